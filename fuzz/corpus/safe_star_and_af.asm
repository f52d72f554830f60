*X: NOP
  *Y: NOP
  af' x
XAF'	' y
