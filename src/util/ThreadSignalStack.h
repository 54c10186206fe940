// An alternate signal stack for the calling thread, for as long as the
// object lives. A thread that runs out of its own stack can then still run
// the crash handler (which asks for the alternate stack) and leave a report.
// Every thread the program starts makes one first thing in its body:
//     const ThreadSignalStack signalStack;
// A thread that already has an alternate stack keeps it.
#pragma once

#include <cstddef>

namespace vlx {

class ThreadSignalStack {
public:
    // Enough for the crash handler's report and backtrace.
    static constexpr std::size_t kSize = 256 * 1024;

    ThreadSignalStack();
    ~ThreadSignalStack();
    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

    // Whether this object installed the thread's alternate stack.
    bool Installed() const { return m_memory != nullptr; }

private:
    void* m_memory = nullptr;
    std::size_t m_length = 0;
};

}  // namespace vlx
