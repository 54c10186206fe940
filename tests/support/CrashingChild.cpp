// A program that installs the crash handler and then dies, for the crash
// report tests:
//     vlx-crashing-child FOLDER segv|overflow|thread-overflow|abort
// segv writes to a page that may not be touched, overflow recurses until
// the stack runs out, thread-overflow does the same on a worker of a
// background queue (a thread the program starts, not the one that installed
// the handler), abort calls abort(). It exits with 3 if it survives.
#include "reports/CrashHandler.h"
#include "util/BackgroundQueue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/mman.h>

// Under AddressSanitizer the crash handler, not the sanitizer's own, must
// see the fault (the child stands for the real application).
extern "C" const char* __asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
}

namespace {

volatile bool g_stop = false;

__attribute__((noinline)) int Recurse(int depth) {
    volatile char frame[512];
    frame[depth % 512] = static_cast<char>(depth);
    if (g_stop) return depth;
    return Recurse(depth + 1) + frame[depth % 512];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vlx-crashing-child FOLDER segv|overflow|thread-overflow|abort\n");
        return 2;
    }
    std::string error;
    if (!vlx::InstallCrashHandler(argv[1], "9.8.7-test", &error)) {
        std::fprintf(stderr, "vlx-crashing-child: %s\n", error.c_str());
        return 2;
    }
    const std::string mode = argv[2];
    if (mode == "segv") {
        // A page with no access at all: writing to it faults for certain.
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) return 2;
        *static_cast<volatile int*>(page) = 1;
    } else if (mode == "overflow") {
        std::printf("%d\n", Recurse(0));
    } else if (mode == "thread-overflow") {
        vlx::BackgroundQueue queue("Crash Test", 1);
        queue.Run([] { std::printf("%d\n", Recurse(0)); });
        queue.WaitIdle();
    } else if (mode == "abort") {
        std::abort();
    }
    return 3;
}
