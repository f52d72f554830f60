; A TAB inside a string is a byte of the string.
	ORG	100H
	DB	"a	b",0
	DB	'x	y'
