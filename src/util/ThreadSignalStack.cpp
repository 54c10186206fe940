/*
 * Sets up a guarded alternate signal stack in the constructor and removes it in the destructor,
 * but only when the thread had none. A non-null m_memory marks that this object owns the mapping.
 */
#include "util/ThreadSignalStack.h"

#include <csignal>

#include <sys/mman.h>
#include <unistd.h>

namespace vlx {

ThreadSignalStack::ThreadSignalStack() {
    stack_t current{};
    // A failed query or an already enabled alternate stack leaves the object uninstalled, so the
    // destructor will not touch it.
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
    // A guard page below the stack: a handler that overruns it faults
    // instead of writing over other memory.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t length = kSize + page;
    void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) return;
    ::mprotect(memory, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(memory) + page;
    stack.ss_size = kSize;
    stack.ss_flags = 0;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, length);
        return;
    }
    m_memory = memory;
    m_length = length;
}

ThreadSignalStack::~ThreadSignalStack() {
    if (!m_memory) return;
    // The stack is disabled before it is unmapped, so the thread is never left pointing at freed
    // memory.
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(m_memory, m_length);
}

}  // namespace vlx
