LBL:	LD A,1
