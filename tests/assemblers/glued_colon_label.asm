; A colon label with no blank behind its colon: pasmo and z80asm read
; READLP1:CALL as they read READLP1: CALL.
	ORG	100H
READLP1:CALL	READI2C
  L1:ld a,1
compcol:db	0
READI2C:RET
