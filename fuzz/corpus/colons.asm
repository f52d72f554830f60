COUNT::	LD	A,B
X:::Y
::
A: :B ; c::d
Q:	:R
