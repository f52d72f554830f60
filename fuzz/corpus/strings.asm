MSG:	DB	'Hello: world; bye',0
	DB	"a:b;c",0DH
	LD	A,':'
Q'S:	NOP
"X:	DB 1
	DB	'it''s;'
