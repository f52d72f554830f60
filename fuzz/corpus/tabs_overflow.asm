																														NOP
