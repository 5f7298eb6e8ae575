// Compiles the tests' precompiled header once; the test programs reuse it.
