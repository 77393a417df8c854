// The sanitizers end a faulty process with status 1 by default, which is the converter's status
// for success: a fault could pass for a conversion. Every sanitized executable gets these.
extern "C" const char* __asan_default_options() { return "exitcode=86:detect_leaks=1"; }
extern "C" const char* __ubsan_default_options() { return "exitcode=87:halt_on_error=1:print_stacktrace=1"; }
extern "C" const char* __lsan_default_options() { return "exitcode=86"; }
extern "C" const char* __tsan_default_options() { return "exitcode=88:halt_on_error=1:second_deadlock_stack=1"; }
