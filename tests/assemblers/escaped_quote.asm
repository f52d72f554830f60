; A backslash in a string takes the next byte with it.
	ORG	100H
	DB	"b\"c	d",0
