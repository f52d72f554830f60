; A colon inside double quotes ends no label.
	ORG	100H
MSG:	DB	":],./_ab"
	DB	"Time: 12"
	LD	A,":"
