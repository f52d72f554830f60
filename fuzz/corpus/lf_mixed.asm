A:	NOP
B
C
