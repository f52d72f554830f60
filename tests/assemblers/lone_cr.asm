; A CR alone (a soft return) ends no line for pasmo and z80asm.
	ORG	100H
	LD	A,1	; one  more words
	NOP
X:	DB	2 ; ab	c
