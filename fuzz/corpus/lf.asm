START:	LD	A,5	; load
	RET
