; DEMO.ASM - prints a greeting and counts down from 9
;	built with the MOX assembler

CR	EQU	0DH
LF:	EQU	0AH
	ORG	100H
START:	LD	HL,MSG	; the greeting
	CALL	PRINT_STRING
  LD  B,9
COUNT::	LD	A,B		; digit to print
	ADD	A,'0'
	CALL	PUTCH
	DJNZ	COUNT   
	RET

PRINT_STRING:	LD	A,(HL)	; string ends at 0
	OR	A
	RET	Z
	CALL	PUTCH
	INC	HL
	JR	PRINT_STRING
PUTCH:	PUSH	HL
	LD	C,2
	POP	HL
	RET

MSG:	DB	'Hello: world',CR,LF,0   
    ; end of DEMO.ASM   
