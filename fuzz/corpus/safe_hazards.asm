MSG	DB	":],./_ab"
LOOP::	DJNZ	LOOP
	DB	'a	b:c'
	EX	AF,AF'	; swap
* a comment	line
	DB	"a\"b;	c"
	DB	"open  
START LD A,B
1X: NOP
