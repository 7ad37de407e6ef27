// The library that holds the test programs' shared precompiled header (tests/CMakeLists.txt);
// a library needs one source file of its own.
