;
    ; indented comment   
NOP;tight
LBL:;only a comment
	; tab comment
