; A backslash in an apostrophe string is a byte of its own here: '\' is
; a whole string, and the TAB lies in the next one.
	ORG	100H
	DB	'\','	'
SLASH:	CP	'\'	; a backslash
	DB	'\'  ,  '  	  '
