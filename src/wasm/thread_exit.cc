// The module's one thread never exits and the module is never unloaded, so
// the destructors of thread_local objects (the LZW table the core keeps per
// thread) are registered with nothing: wasi-libc, built without threads,
// has no __cxa_thread_atexit of its own.
extern "C" int __cxa_thread_atexit(void (*)(void*), void*, void*) { return 0; }
