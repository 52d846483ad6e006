// Loads the thread-local module (argv[1]), fills its thread-local data in the main thread and in
// threads still running when the process exits, as a library's own threads may be, and returns
// from main. With "leak" (argv[2]) the module also loses one allocation.
#include <dlfcn.h>
#include <semaphore.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
	if (argc != 3)
	{
		std::fprintf(stderr, "usage: %s MODULE hold|leak\n", argv[0]);
		return 2;
	}
	void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
	if (!module)
	{
		std::fprintf(stderr, "%s\n", dlerror());
		return 2;
	}
	auto hold = reinterpret_cast<void (*)()>(dlsym(module, "hold_in_thread_local"));
	auto leak = reinterpret_cast<void (*)()>(dlsym(module, "leak_from_module"));
	if (!hold || !leak)
		return 2;

	static sem_t started;
	sem_init(&started, 0, 0);
	// Where a thread's block of the module's data lands depends on how much the thread allocated
	// before: thread i first takes i blocks of the same size class, so that some thread's block
	// lies at each of the 64 places of a page that such blocks take.
	constexpr int kThreads = 64;
	for (int i = 0; i < kThreads; ++i)
		std::thread([hold, i] {
			[[maybe_unused]] void* volatile before[kThreads];
			for (int k = 0; k < i; ++k)
				before[k] = std::malloc(40);
			hold();
			sem_post(&started);
			for (;;)
				pause();
		}).detach();
	for (int i = 0; i < kThreads; ++i)
		while (sem_wait(&started) != 0)
		{
		}
	hold();
	if (std::string(argv[2]) == "leak")
		leak();
	return 0;
}
