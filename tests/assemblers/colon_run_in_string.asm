; A run of colons inside a string stays.
	ORG	100H
	DB	'::',"a::b"
