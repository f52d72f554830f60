; The apostrophe of AF' opens no string.
	ORG	100H
	EX	AF,AF'	; the other set: AF'
	LD	A,':'
