/*
 * Runs the simulator binary as a child process with its standard output on a pipe, and takes its
 * first line as the READY line that names the pseudo-terminal path or TCP port. SimProcess later
 * signals, waits for and reaps the child. Client keeps every received byte in one buffer filled by
 * Pump through the ReadSome of a subclass. FdClient serves pseudo-terminals and TCP sockets, and
 * TlsClient wraps an OpenSSL session. WaitFor, Ask and ReadByte all work on that buffer.
 * SendXmodem drives a checksum XMODEM transfer over any Client.
 */
#include "support/SimHarness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn so the simulator inherits the test's environment, sanitizer options
// included.
extern char** environ;

namespace vlxsim::test {

namespace {

// Gives the milliseconds left until the deadline, truncated and clamped at zero, so a passed
// deadline makes poll return at once. A deadline 2.7 ms away gives 2.
int WaitMs(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

std::string DescribeStatus(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")" +
               (WCOREDUMP(status) ? ", core dumped" : "");
    }
    return "status " + std::to_string(status);
}

// Returns an empty string when the file cannot be opened.
std::string FirstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// What a process that will not end is doing: its scheduler state, the
// kernel function and system call it waits in, and a backtrace when gdb is
// installed.
std::string DescribeStuck(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string state;
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
        // rfind with position 0 is a starts-with test. The TracerPid line is nonzero while another
        // process traces the simulator.
        if (line.rfind("State:", 0) == 0 || line.rfind("TracerPid:", 0) == 0) state += line + " ";
    }
    std::string text = state + "wchan " + FirstLine(proc + "/wchan") + "; syscall " + FirstLine(proc + "/syscall");
    // timeout bounds gdb to 30 seconds, and its error output is discarded so only backtraces reach
    // the report.
    const std::string command =
        "timeout 30 gdb -batch -nx -p " + std::to_string(pid) + " -ex 'thread apply all bt' 2>/dev/null";
    if (access("/usr/bin/gdb", X_OK) == 0) {
        if (FILE* pipe = popen(command.c_str(), "r")) {
            text += "\n";
            char buffer[512];
            while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
            pclose(pipe);
        }
    }
    return text;
}

// poll also counts hang-up and error events, so a closed peer reads as readable, and the following
// read then reports the close.
bool Readable(int fd, int waitMs) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, waitMs) > 0;
}

// Serves pseudo-terminals and TCP sockets and closes the descriptor it owns. In ReadSome, end of
// file or a hard error returns -1, which marks the client closed.
class FdClient : public Client {
public:
    explicit FdClient(int fd) : m_fd(fd) {}
    ~FdClient() override {
        if (m_fd >= 0) close(m_fd);
    }
    void Write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t count = write(m_fd, bytes.data(), bytes.size());
            // EAGAIN happens because OpenPty opens the terminal non-blocking.
            if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd entry{m_fd, POLLOUT, 0};
                poll(&entry, 1, 100);
                continue;
            }
            if (count <= 0) return;
            bytes.remove_prefix(static_cast<size_t>(count));
        }
    }

protected:
    long ReadSome(char* buffer, size_t size, int waitMs) override {
        if (!Readable(m_fd, waitMs)) return 0;
        const ssize_t count = read(m_fd, buffer, size);
        if (count > 0) return count;
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        return -1;
    }
    int m_fd;
};

class TlsClient : public Client {
public:
    // Takes ownership of the socket, the context and the session, and frees them in the reverse
    // order of creation.
    TlsClient(int fd, SSL_CTX* context, SSL* ssl) : m_fd(fd), m_context(context), m_ssl(ssl) {}
    ~TlsClient() override {
        SSL_free(m_ssl);
        SSL_CTX_free(m_context);
        close(m_fd);
    }
    void Write(std::string_view bytes) override {
        if (!bytes.empty()) SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size()));
    }

protected:
    long ReadSome(char* buffer, size_t size, int waitMs) override {
        // Bytes OpenSSL has already decrypted do not make the socket readable, so SSL_pending is
        // checked before waiting on the descriptor.
        if (SSL_pending(m_ssl) == 0 && !Readable(m_fd, waitMs)) return 0;
        const int count = SSL_read(m_ssl, buffer, static_cast<int>(size));
        if (count > 0) return count;
        const int reason = SSL_get_error(m_ssl, count);
        // WANT_READ means only part of a record has arrived, so it counts as nothing yet. Every
        // other failure counts as closed.
        return reason == SSL_ERROR_WANT_READ ? 0 : -1;
    }

private:
    int m_fd;
    SSL_CTX* m_context;
    SSL* m_ssl;
};

// Connects only to the loopback address and returns -1 when the connection is refused.
int ConnectSocket(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& arguments) {
    int pipeFds[2];
    // Both ends are close-on-exec. The dup2 onto standard output gives the child a copy without
    // that flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    std::vector<std::string> all = {VLX_SIM_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers point into the strings of all, which must outlive posix_spawn.
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const int result = posix_spawn(&m_pid, VLX_SIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end so that reads see end of file once the child
    // exits.
    close(pipeFds[1]);
    m_stdout = pipeFds[0];
    if (result != 0) {
        m_pid = -1;
        ADD_FAILURE() << "cannot start " << VLX_SIM_PATH;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::string text;
    // Reads until a newline arrives or 5 seconds pass. Bytes after the first newline in the same
    // read are dropped.
    while (text.find('\n') == std::string::npos && Readable(m_stdout, WaitMs(deadline))) {
        char buffer[256];
        const ssize_t count = read(m_stdout, buffer, sizeof buffer);
        if (count <= 0) break;
        text.append(buffer, static_cast<size_t>(count));
    }
    const auto end = text.find('\n');
    if (end == std::string::npos) {
        ADD_FAILURE() << "no READY line from vlx-sim, got \"" << text << "\"";
        return;
    }
    m_ready = text.substr(0, end);
}

SimProcess::~SimProcess() {
    // A clean exit on SIGTERM also means no crash and no sanitizer report.
    if (m_pid >= 0) {
        // Only a simulator still running at destruction is checked. One that was already stopped
        // or awaited keeps its earlier result.
        EXPECT_EQ(Stop(), 0) << "vlx-sim did not exit cleanly: " << m_exitReport;
    }
    if (m_stdout >= 0) close(m_stdout);
}

std::string SimProcess::PtyPath() const {
    const std::string prefix = "READY pty ";
    // With "READY pty PATH", this returns PATH. Any other READY line gives an empty string.
    return m_ready.rfind(prefix, 0) == 0 ? m_ready.substr(prefix.size()) : std::string();
}

int SimProcess::TcpPort() const {
    const std::string prefix = "READY tcp 127.0.0.1:";
    return m_ready.rfind(prefix, 0) == 0 ? std::stoi(m_ready.substr(prefix.size())) : -1;
}

int SimProcess::WaitExit(std::chrono::milliseconds limit) {
    if (m_pid < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        // Polls every 10 ms with WNOHANG instead of blocking, so the time limit holds. Death by a
        // signal returns -1, and m_exitReport says which signal.
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            m_exitReport = DescribeStatus(status);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // A waitpid failure other than EINTR, such as no such child, also gives up the process id.
        if (done < 0 && errno != EINTR) {
            m_exitReport = std::string("waitpid: ") + std::strerror(errno);
            m_pid = -1;
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // m_pid is kept on a timeout, so Stop can still kill and reap the process.
            m_exitReport = "still running after " + std::to_string(limit.count()) + " ms; " + DescribeStuck(m_pid);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
}

int SimProcess::Stop() {
    if (m_pid < 0) return -1;
    // A paused simulator must run to see the signal, so it is resumed first.
    // A SIGCONT is never sent otherwise: arriving while the simulator exits,
    // it would cancel the SIGSTOP with which LeakSanitizer's tracer stops the
    // process for its leak check, and that check would then wait for ever.
    if (m_paused) Resume();
    kill(m_pid, SIGTERM);
    // Generous: a sanitizer build checks for leaks on the way out.
    const int status = WaitExit(10s);
    // Set only when WaitExit timed out. The blocking waitpid after SIGKILL leaves no zombie, and
    // the -1 from the timeout is returned.
    if (m_pid >= 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    return status;
}

void SimProcess::Pause() {
    if (m_pid < 0) return;
    kill(m_pid, SIGSTOP);
    m_paused = true;
}

void SimProcess::Replug() {
    if (m_pid >= 0) kill(m_pid, SIGUSR1);
}

void SimProcess::Resume() {
    // SIGCONT is sent only to a simulator this object paused, in keeping with the rule in Stop.
    if (m_pid < 0 || !m_paused) return;
    kill(m_pid, SIGCONT);
    m_paused = false;
}

// Returns true only when bytes arrived. A -1 from ReadSome closes the client for good, so later
// waits return at once.
bool Client::Pump(std::chrono::steady_clock::time_point deadline) {
    if (m_closed) return false;
    char buffer[4096];
    const long count = ReadSome(buffer, sizeof buffer, WaitMs(deadline));
    if (count < 0) {
        m_closed = true;
        return false;
    }
    m_received.append(buffer, static_cast<size_t>(count));
    return count > 0;
}

bool Client::WaitFor(std::string_view text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Searches everything received since the last Clear, including bytes ReadByte already handed
    // out.
    while (m_received.find(text) == std::string::npos) {
        if (m_closed || std::chrono::steady_clock::now() >= deadline) return false;
        Pump(deadline);
    }
    return true;
}

bool Client::WaitClosed(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_closed && std::chrono::steady_clock::now() < deadline) Pump(deadline);
    return m_closed;
}

void Client::Drain(std::chrono::milliseconds time) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (!m_closed && std::chrono::steady_clock::now() < deadline) Pump(deadline);
}

std::string Client::Ask(std::string_view command, std::chrono::milliseconds limit) {
    // Clearing first keeps earlier output from being taken as the answer.
    Clear();
    Write(command);
    if (!WaitFor("\r\n", limit)) return {};
    return m_received.substr(0, m_received.find("\r\n"));
}

int Client::ReadByte(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Bytes are never removed from m_received. m_consumed indexes the next byte to hand out.
    while (m_consumed >= m_received.size()) {
        if (m_closed || std::chrono::steady_clock::now() >= deadline) return -1;
        Pump(deadline);
    }
    return static_cast<unsigned char>(m_received[m_consumed++]);
}

std::unique_ptr<Client> OpenPty(const std::string& path, int baud) {
    // Non-blocking, so reads and writes go through poll. O_NOCTTY keeps the terminal from becoming
    // the test's controlling terminal.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    termios settings{};
    tcgetattr(fd, &settings);
    cfmakeraw(&settings);
    // Any other speed falls back to 115200, so 38400 gives B115200.
    const speed_t speed = baud == 9600 ? B9600 : baud == 57600 ? B57600 : baud == 230400 ? B230400 : B115200;
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    tcsetattr(fd, TCSANOW, &settings);
    // Discards anything queued before the settings took effect.
    tcflush(fd, TCIOFLUSH);
    return std::make_unique<FdClient>(fd);
}

std::unique_ptr<Client> ConnectTcp(int port) {
    const int fd = ConnectSocket(port);
    return fd < 0 ? nullptr : std::make_unique<FdClient>(fd);
}

std::unique_ptr<Client> ConnectTls(int port) {
    const int fd = ConnectSocket(port);
    if (fd < 0) return nullptr;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    // On failure everything created here is freed. On success TlsClient takes ownership of it all.
    if (SSL_connect(ssl) != 1) {
        SSL_free(ssl);
        SSL_CTX_free(context);
        close(fd);
        return nullptr;
    }
    return std::make_unique<TlsClient>(fd, context, ssl);
}

XmodemResult SendXmodem(Client& client, std::string_view image) {
    constexpr int kAck = 0x06, kNak = 0x15, kCan = 0x18;
    XmodemResult result;
    // The receiver starts with NAK.
    int first;
    do {
        // Bytes other than NAK are skipped, and each wait gets its own 3 seconds. So a steady
        // stream of other bytes keeps this loop going.
        first = client.ReadByte(3s);
    } while (first >= 0 && first != kNak);
    if (first != kNak) {
        result.report = "no NAK to start";
        return result;
    }
    // Rounds up: a 300-byte image gives 3 packets, and the last one holds 44 image bytes padded
    // with 0xFF. An empty image sends only EOT.
    const size_t packets = (image.size() + 127) / 128;
    // The report is the unexpected byte plus the rest of its line up to LF, with each further byte
    // waited for up to 1 second. Trailing CRs are then stripped.
    const auto readReport = [&](int byte) {
        result.report = std::string(1, static_cast<char>(byte));
        for (int next; (next = client.ReadByte(1s)) >= 0 && next != '\n';) result.report += static_cast<char>(next);
        while (!result.report.empty() && (result.report.back() == '\r')) result.report.pop_back();
    };
    for (size_t index = 0; index < packets; ++index) {
        std::string packet(132, '\0');
        // Block numbers start at 1 and wrap to 0 after 255, so the 256th packet carries block 0.
        const auto block = static_cast<unsigned char>((index + 1) & 0xFF);
        packet[0] = 0x01;
        packet[1] = static_cast<char>(block);
        packet[2] = static_cast<char>(255 - block);
        unsigned sum = 0;
        for (size_t i = 0; i < 128; ++i) {
            const size_t at = index * 128 + i;
            const auto byte = static_cast<unsigned char>(at < image.size() ? image[at] : 0xFF);
            packet[3 + i] = static_cast<char>(byte);
            sum += byte;
        }
        // The checksum is the low byte of the sum of the 128 data bytes.
        packet[131] = static_cast<char>(sum & 0xFF);
        for (int attempt = 0;; ++attempt) {
            // Attempts 0 to 5 send the packet, so a packet is sent at most six times. Every NAK is
            // recorded in naks, so one packet may appear more than once.
            if (attempt > 5) {
                result.report = "too many NAKs";
                return result;
            }
            client.Write(packet);
            const int answer = client.ReadByte(3s);
            if (answer == kAck) break;
            if (answer == kNak) {
                result.naks.push_back(static_cast<int>(index + 1));
                continue;
            }
            if (answer == kCan) {
                // Counts as cancelled only when a second CAN follows within 1 second.
                result.cancelled = client.ReadByte(1s) == kCan;
                return result;
            }
            if (answer < 0) {
                result.report = "no answer";
            } else {
                readReport(answer);
            }
            return result;
        }
    }
    // EOT is sent once. completed is set only by an ACK, and a NAK or silence leaves it false with
    // no report.
    client.Write("\x04");
    const int last = client.ReadByte(3s);
    if (last == kAck) {
        result.completed = true;
    } else if (last >= 0) {
        readReport(last);
    }
    return result;
}

std::string TempPath(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = info ? std::string(info->test_suite_name()) + "_" + info->name() : "sim";
    // Slashes, which would otherwise make directories in the path, become underscores.
    for (char& c : test) {
        if (c == '/') c = '_';
    }
    // The process id keeps runs of different test processes apart. Outside a running test, the
    // name part is "sim".
    return (std::ostringstream() << "/tmp/vlx-sim-test-" << getpid() << "-" << test << "-" << name).str();
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // Reads in binary mode. A missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace vlxsim::test
