A:	NOP

	RET
