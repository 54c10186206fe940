/*
 * Runs the simulator's single-threaded loop: each pass runs due timers, lets the console session
 * do its work, drops a closed session, then polls the signal pipe and either the session's
 * descriptor or the listener. Signals reach the loop through a self-pipe, so the handler does
 * nothing but write a byte. A pseudo-terminal run ends when its session closes unless a replug is
 * under way; a TCP run accepts a new connection, plain or TLS, after each close.
 */
#include "Simulator.h"

#include "ConsoleSession.h"
#include "Device.h"
#include "PtyLink.h"
#include "Scheduler.h"
#include "SocketLink.h"
#include "Transcript.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace vlxsim {

namespace {

// Self-pipe: the loop polls the read end and OnSignal writes to the other; both ends are
// non-blocking, so the handler never waits on a full pipe.
int g_signalPipe[2] = {-1, -1};

// The byte written tells which signal came: SIGUSR1 replugs the link, the
// others stop the simulator.
void OnSignal(int number) {
    const char byte = static_cast<char>(number);
    // write is async-signal-safe; its result is ignored.
    [[maybe_unused]] const ssize_t written = write(g_signalPipe[1], &byte, 1);
}

bool InstallSignals() {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGUSR1, &action, nullptr);
    // With SIGPIPE ignored, a write to a closed peer returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

void Ready(const std::string& text) {
    // Flushed at once so a reader of stdout sees the line without waiting for the buffer to fill.
    std::printf("READY %s\n", text.c_str());
    std::fflush(stdout);
}

}  // namespace

int RunSimulator(const SimOptions& options) {
    Transcript transcript;
    if (!options.transcriptFile.empty() && !transcript.Open(options.transcriptFile)) {
        std::fprintf(stderr, "vlx-sim: cannot open transcript %s\n", options.transcriptFile.c_str());
        return 2;
    }
    if (!InstallSignals()) {
        std::perror("vlx-sim: pipe");
        return 2;
    }
    Scheduler scheduler;
    Device device(options, scheduler, transcript);
    std::unique_ptr<ConsoleSession> session;
    std::unique_ptr<TcpListener> listener;
    std::unique_ptr<TlsServer> tls;
    std::string error;

    // A pseudo-terminal link, made again after a replug: a new terminal under
    // the same --link name, as a USB adapter plugged in again.
    const auto openPty = [&]() -> std::string {
        auto pty = PtyLink::Create(options.baud, options.linkPath, error);
        if (!pty) return {};
        const std::string path = pty->Path();
        session = std::make_unique<ConsoleSession>(std::move(pty), options, device, transcript);
        session->Start();
        return path;
    };
    bool replugging = false;
    if (options.link == LinkKind::Pty) {
        const std::string path = openPty();
        if (path.empty()) {
            std::fprintf(stderr, "vlx-sim: %s\n", error.c_str());
            return 2;
        }
        Ready("pty " + path);
    } else {
        if (options.tls) {
            tls = TlsServer::Create(options.certFile, options.keyFile, error);
            if (!tls) {
                std::fprintf(stderr, "vlx-sim: %s\n", error.c_str());
                return 2;
            }
        }
        listener = TcpListener::Create(options.tcpPort, error);
        if (!listener) {
            std::fprintf(stderr, "vlx-sim: %s\n", error.c_str());
            return 2;
        }
        Ready("tcp 127.0.0.1:" + std::to_string(listener->Port()));
    }

    // Scenario events count from the READY line.
    const auto start = Scheduler::Clock::now();
    for (const TimedEvent& event : options.events) {
        const auto when = start + std::chrono::duration_cast<Scheduler::Clock::duration>(
                                      std::chrono::duration<double>(event.atSeconds));
        // event is captured by value and the rest by reference; the action runs only from RunDue
        // inside this loop, while those locals still exist.
        scheduler.At(when, [&, event] {
            if (event.action == "drop-link") {
                if (session) session->Close("dropped by the scenario");
            } else {
                device.RunEvent(event);
            }
        });
    }

    bool servedOne = false;
    while (true) {
        scheduler.RunDue(Scheduler::Clock::now());
        if (session) session->Service();
        if (session && session->Closed()) {
            session.reset();
            // Without a replug, a pseudo-terminal run ends with its session; a TCP run keeps
            // listening unless exitAfterDisconnect is set and a connection was served.
            if (options.link == LinkKind::Pty && !replugging) return 0;
            if (options.exitAfterDisconnect && servedOne) return 0;
        }

        std::vector<pollfd> fds;
        fds.push_back({g_signalPipe[0], POLLIN, 0});
        if (session) {
            fds.push_back({session->Fd(), static_cast<short>(POLLIN | (session->WantsWrite() ? POLLOUT : 0)), 0});
        } else if (listener) {
            fds.push_back({listener->Fd(), POLLIN, 0});
        }
        // Poll waits at most one second, less when a timer is due sooner; ceil rounds up so the
        // loop does not wake just before the deadline and spin.
        int timeout = 1000;
        if (const auto next = scheduler.Next()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Scheduler::Clock::now());
            timeout = static_cast<int>(std::clamp<long long>(wait.count(), 0, 1000));
        }
        // Input already held inside the link does not wake poll, so the loop must not wait at all.
        if (session && session->HasPendingInput()) timeout = 0;
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            std::perror("vlx-sim: poll");
            return 2;
        }
        if (fds[0].revents & POLLIN) {
            char number = 0;
            bool stop = false;
            while (read(g_signalPipe[0], &number, 1) == 1) stop = stop || number != SIGUSR1;
            if (stop) {
                transcript.Note("stopped by a signal");
                return 0;
            }
            // Unplugged: the host's side goes away now, and a new terminal
            // comes under the same link name a moment later.
            if (options.link == LinkKind::Pty && session && !replugging) {
                replugging = true;
                transcript.Note("link unplugged");
                session.reset();
                // The action reopens through openPty; a failure there has no caller to return to,
                // so it exits the process with status 2.
                scheduler.At(Scheduler::Clock::now() + std::chrono::milliseconds(options.replugGapMs), [&] {
                    replugging = false;
                    const std::string path = openPty();
                    if (path.empty()) {
                        std::fprintf(stderr, "vlx-sim: %s\n", error.c_str());
                        std::exit(2);
                    }
                    transcript.Note("link plugged in again: " + path);
                });
            } else if (session) {
                session->Close("dropped by SIGUSR1");
            }
            // Skips the descriptor checks below, since fds[1] may describe a session that was just
            // reset.
            continue;
        }
        if (session) {
            // POLLHUP and POLLERR also go to OnReadable so the session meets the read failure and
            // can close.
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR) || session->HasPendingInput()) session->OnReadable();
        } else if (listener && (fds[1].revents & POLLIN)) {
            std::string peer;
            const int fd = listener->Accept(peer);
            if (fd < 0) continue;
            std::unique_ptr<Link> link;
            if (tls) {
                link = TlsLink::Accept(*tls, fd, peer, error);
                if (!link) {
                    transcript.Note("connection from " + peer + " refused: " + error);
                    // A refused handshake still counts as a served connection for
                    // exitAfterDisconnect.
                    servedOne = true;
                    if (options.exitAfterDisconnect) return 0;
                    continue;
                }
            } else {
                link = std::make_unique<TcpLink>(fd, peer);
            }
            servedOne = true;
            session = std::make_unique<ConsoleSession>(std::move(link), options, device, transcript);
            session->Start();
        }
    }
}

}  // namespace vlxsim
