; a short program
	ORG	100H
START:	LD	HL,MSG	; pointer
	CALL	PRINT
	RET
