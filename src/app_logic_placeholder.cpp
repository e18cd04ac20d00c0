// The library needs one source until its first class lands.
