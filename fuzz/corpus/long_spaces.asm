	NOP                                                                                                                                                                                                                                                                                                            
	RET
