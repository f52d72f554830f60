A:	NOP
	RET
B:

C: NOP

