// The core test program encodes videos: libx265 keeps a few process-wide allocations after
// its last encoder has closed, which LeakSanitizer would report. Named once here for every
// test file of the program; leaks of our own code are still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
