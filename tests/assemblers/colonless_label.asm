; A name in column 1 without a colon is a label.
	ORG	100H
START	LD	A,5
	JP	START
