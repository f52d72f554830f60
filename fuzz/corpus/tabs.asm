		NOP
AB	CD	EF	GH
1234567	X
12345678	Y
 	 	;	comment	
