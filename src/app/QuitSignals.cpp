/*
 * Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the main thread. The handler writes the
 * signal number as one byte into a non-blocking pipe; a socket notifier on the read end calls
 * ReadPipe, which emits quitRequested once per byte. The pipe and the pending flag are
 * process-wide, so only one instance installs anything.
 */
#include "app/QuitSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vlx::app {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_pending = 0;

// Async-signal-safe: a flag, write(2), and on a repeat the default action.
void OnQuitSignal(int number) {
    const int savedErrno = errno;
    // A second signal restores the default action and raises the signal again, so the process ends
    // as if no handler were set.
    if (g_pending) {
        std::signal(number, SIG_DFL);
        std::raise(number);
        errno = savedErrno;
        return;
    }
    g_pending = 1;
    const unsigned char byte = static_cast<unsigned char>(number);
    // The write end is non-blocking, so a full pipe drops the byte instead of stalling the
    // handler.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

QuitSignals::QuitSignals() {
    // An open pipe means another instance is installed; then, or when pipe2 fails, m_notifier
    // stays null and Installed() is false.
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_pending = 0;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::ReadPipe);
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls carry on, as they would without a handler.
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals) sigaction(number, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    if (!m_notifier) return;
    // Defaults come back first, so a signal arriving from here on no longer reaches the handler.
    for (const int number : kSignals) std::signal(number, SIG_DFL);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    // Marking the pipe closed lets a later instance install again.
    g_pipe[0] = g_pipe[1] = -1;
}

void QuitSignals::ReadPipe() {
    unsigned char bytes[16];
    ssize_t count;
    // The read end is non-blocking, so the loop stops once the pipe is empty instead of waiting.
    while ((count = ::read(g_pipe[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < count; ++i) emit quitRequested(bytes[i]);
}

}  // namespace vlx::app
