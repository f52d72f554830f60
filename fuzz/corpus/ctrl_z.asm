A:	NOP
	RET
B:	after the end
