// A library with thread-local data, loaded at run time as a plug-in and its dependencies are:
// each thread's block of that data is then allocated on the heap when the thread first uses it.
#include <cstdlib>

namespace
{
	// 48 bytes: the runtime's allocator puts a block of that size 16 bytes past the start of a
	// page, the layout that GCC 12's leak checker takes for an old glibc's TLS header.
	thread_local void* volatile held[6];

	void* volatile lost = nullptr;
}

/// Keeps an allocation that only this thread's thread-local data points to.
extern "C" __attribute__((visibility("default"))) void hold_in_thread_local()
{
	held[0] = std::malloc(40);
}

/// Allocates 24 bytes that nothing points to afterwards.
extern "C" __attribute__((visibility("default"))) void leak_from_module()
{
	lost = std::malloc(24);
	lost = nullptr;
}
