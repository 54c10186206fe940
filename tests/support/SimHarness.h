// Drives the built vlx-sim binary from outside, like a host would: spawns it,
// reads its READY line, and talks to it over a raw pseudo-terminal, TCP or
// TLS client. Every spawned simulator is stopped and reaped by its owner.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vlxsim::test {

using namespace std::chrono_literals;

class SimProcess {
public:
    // Starts vlx-sim with arguments and waits (5 s) for its READY line; the
    // test fails when none comes.
    explicit SimProcess(const std::vector<std::string>& arguments);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& ReadyLine() const { return m_ready; }
    std::string PtyPath() const;  // from "READY pty PATH"
    int TcpPort() const;          // from "READY tcp 127.0.0.1:PORT"
    // SIGTERM, then the exit status (-1 when it had to be killed).
    int Stop();
    // Freezes the simulator (SIGSTOP), so nothing it would send arrives,
    // and lets it go on (SIGCONT).
    void Pause();
    void Resume();
    // Unplugs the link (SIGUSR1): a pseudo-terminal comes back a second later
    // under the same --link name; a TCP connection just closes.
    void Replug();
    // Waits for the process to end by itself; its exit status or -1.
    int WaitExit(std::chrono::milliseconds limit);

private:
    pid_t m_pid = -1;
    bool m_paused = false;
    // How the last wait ended, for failure messages: the exit status, the
    // signal that killed it, or where a process that would not stop was.
    std::string m_exitReport;
    int m_stdout = -1;
    std::string m_ready;
};

// A byte-level client: everything received is kept in order.
class Client {
public:
    virtual ~Client() = default;
    virtual void Write(std::string_view bytes) = 0;

    // Waits until the received bytes (since the last Clear) contain text.
    bool WaitFor(std::string_view text, std::chrono::milliseconds limit = 3s);
    // Waits until the peer closes the link.
    bool WaitClosed(std::chrono::milliseconds limit = 3s);
    // Collects whatever arrives within the time.
    void Drain(std::chrono::milliseconds time);
    // Clear, write the command, and return the first line that arrives
    // (without its CR LF); empty after the time-out.
    std::string Ask(std::string_view command, std::chrono::milliseconds limit = 2s);
    // The next byte, or -1 after the time-out or when the link is closed.
    int ReadByte(std::chrono::milliseconds limit);

    const std::string& Received() const { return m_received; }
    void Clear() {
        m_received.clear();
        m_consumed = 0;
    }

protected:
    // Reads what arrives within waitMs: > 0 bytes, 0 nothing, -1 closed.
    virtual long ReadSome(char* buffer, size_t size, int waitMs) = 0;

private:
    bool Pump(std::chrono::steady_clock::time_point deadline);

    std::string m_received;
    size_t m_consumed = 0;  // bytes handed out by ReadByte
    bool m_closed = false;
};

// Opens the terminal side, raw, at the given speed.
std::unique_ptr<Client> OpenPty(const std::string& path, int baud = 115200);
std::unique_ptr<Client> ConnectTcp(int port);
// TLS client without certificate checks; null when the handshake fails.
std::unique_ptr<Client> ConnectTls(int port);

// A minimal XMODEM checksum sender.
struct XmodemResult {
    bool completed = false;  // every packet and EOT acknowledged
    bool cancelled = false;  // the receiver sent CAN CAN
    std::string report;      // a text report the receiver sent instead of a control byte
    std::vector<int> naks;   // packet numbers (1 = first) that were NAKed, in order
};
XmodemResult SendXmodem(Client& client, std::string_view image);

std::string TempPath(const std::string& name);
std::string ReadFile(const std::string& path);

}  // namespace vlxsim::test
