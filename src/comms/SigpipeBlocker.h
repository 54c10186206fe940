// Keeps SIGPIPE from ending the process while this thread writes to a peer
// that may have closed: the write fails with EPIPE instead.
#pragma once

#include <csignal>
#include <pthread.h>

namespace vlx {

class SigpipeBlocker {
public:
    SigpipeBlocker() {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &m_old);
    }
    ~SigpipeBlocker() {
        if (!m_wasPending) {
            // Take a SIGPIPE raised meanwhile, so it is not delivered later.
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            const timespec zero{0, 0};
            while (sigtimedwait(&pipeOnly, nullptr, &zero) > 0) {}
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigpipeBlocker(const SigpipeBlocker&) = delete;
    SigpipeBlocker& operator=(const SigpipeBlocker&) = delete;

private:
    sigset_t m_old{};
    bool m_wasPending = false;
};

}  // namespace vlx
