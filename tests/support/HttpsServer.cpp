/*
 * Runs a test HTTPS server as a Python child process, plus the temporary-folder, file and
 * certificate helpers it uses. The constructor takes the once-per-process certificates and writes
 * the embedded script and an empty request log into a fresh folder. It then starts python3 with
 * the script, root, certificate, key and log path. StartPythonServer reads the child's stdout
 * through a pipe until the "READY <port>" line gives the port. The destructor ends the child with
 * SIGTERM and reaps it.
 */
#include "support/HttpsServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace vlx::test {

namespace fs = std::filesystem;

namespace {

// The log line is appended before a request is handled, so stalled and dripping requests still
// show in RequestLog. Request counts live in the server process, so ".fail-once" fails only the
// very first request for a path. The listening port is 0, so the system picks a free one. Daemon
// threads keep a stalled request from holding up others or the exit.
constexpr const char* kServerScript = R"PY(
import http.server, os, socketserver, ssl, sys, time
root, cert, key, log = sys.argv[1:5]
counts = {}
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)
    def log_message(self, *a):
        pass
    def do_GET(self):
        with open(log, "a") as f:
            f.write(self.path + "\n")
        counts[self.path] = counts.get(self.path, 0) + 1
        if self.path.startswith("/stall/"):
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.flush()
            time.sleep(120)
            return
        if self.path.startswith("/drip/"):
            # No length: the body ends when the connection does.
            self.send_response(200)
            self.end_headers()
            try:
                for _ in range(100000):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(0.5)
            except OSError:
                pass
            return
        local = self.translate_path(self.path)
        if os.path.exists(local + ".fail-once") and counts[self.path] == 1:
            self.send_error(503)
            return
        super().do_GET()
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("READY", server.server_address[1], flush=True)
server.serve_forever()
)PY";

// Discards all output; success means the shell command exited with status 0.
bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

TestCertificates MakeCertificates() {
    TestCertificates c;
    c.folder = MakeTempFolder("vlx-test-ca");
    const std::string d = c.folder;
    c.caFile = d + "/ca.pem";
    c.serverCert = d + "/server.pem";
    c.serverKey = d + "/server.key";
    c.otherNameCert = d + "/other.pem";
    c.otherNameKey = d + "/other.key";
    WriteTestFile(d, "server.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    WriteTestFile(d, "other.ext", "subjectAltName=DNS:wrong.example\n");
    const bool ok =
        Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + d + "/ca.key' -out '" + c.caFile +
            "' -days 2 -subj '/CN=VLX Test CA'") &&
        Run("openssl req -newkey rsa:2048 -nodes -keyout '" + c.serverKey + "' -out '" + d +
            "/server.csr' -subj '/CN=localhost'") &&
        Run("openssl x509 -req -in '" + d + "/server.csr' -CA '" + c.caFile + "' -CAkey '" + d +
            "/ca.key' -CAcreateserial -out '" + c.serverCert + "' -days 2 -extfile '" + d + "/server.ext'") &&
        Run("openssl req -newkey rsa:2048 -nodes -keyout '" + c.otherNameKey + "' -out '" + d +
            "/other.csr' -subj '/CN=wrong.example'") &&
        Run("openssl x509 -req -in '" + d + "/other.csr' -CA '" + c.caFile + "' -CAkey '" + d +
            "/ca.key' -CAcreateserial -out '" + c.otherNameCert + "' -days 2 -extfile '" + d + "/other.ext'");
    if (!ok) ADD_FAILURE() << "openssl could not make the test certificates in " << d;
    return c;
}

}  // namespace

std::string MakeTempFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in place. On failure the returned path still ends in XXXXXX.
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary folder";
    return pattern;
}

void WriteTestFile(const std::string& root, const std::string& relative, const std::string& text) {
    const fs::path path = fs::path(root) / relative;
    fs::create_directories(path.parent_path());
    // trunc replaces any earlier content of the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

const TestCertificates& Certificates() {
    // A function-local static, made on the first call and shared by every later one.
    static const TestCertificates certificates = MakeCertificates();
    return certificates;
}

pid_t StartPythonServer(std::vector<std::string> arguments, int& port, const std::string& what) {
    port = 0;
    int pipeFds[2];
    // O_CLOEXEC keeps the read end out of the child. The dup2 onto stdout gives a descriptor
    // without that flag, so the child keeps its stdout.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return -1;
    }
    // Debian's own Python: the first python3 on the path may be another.
    arguments.insert(arguments.begin(), {"/usr/bin/python3", "-u"});
    std::vector<char*> argv;
    // The pointers point into the strings of arguments, which stay alive until posix_spawn
    // returns.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (result != 0) {
        ::close(pipeFds[0]);
        ADD_FAILURE() << "cannot start /usr/bin/python3";
        return -1;
    }
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Reads until a newline, end of file, an error, or 10 seconds. The 100 ms poll keeps the
    // deadline checked.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{pipeFds[0], POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        char buffer[128];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    // rfind at position 0 tests the prefix. atoi stops at the newline, so "READY 8443\n" gives
    // 8443.
    if (line.rfind("READY ", 0) == 0) port = std::atoi(line.c_str() + 6);
    if (port <= 0) ADD_FAILURE() << "the " << what << " did not start: " << line;
    // The pid is returned even when no port was read, so the caller can still stop the child.
    return pid;
}

void StopPythonServer(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

HttpsServer::HttpsServer(const std::string& root, bool otherName) {
    const TestCertificates& certificates = Certificates();
    const std::string folder = MakeTempFolder("vlx-https");
    const std::string script = folder + "/server.py";
    WriteTestFile(folder, "server.py", kServerScript);
    m_log = folder + "/requests.log";
    WriteTestFile(folder, "requests.log", "");
    // otherName picks the certificate for wrong.example, signed by the same CA.
    const std::string cert = otherName ? certificates.otherNameCert : certificates.serverCert;
    const std::string key = otherName ? certificates.otherNameKey : certificates.serverKey;
    m_pid = StartPythonServer({script, root, cert, key, m_log}, m_port, "HTTPS server");
}

HttpsServer::~HttpsServer() { StopPythonServer(m_pid); }

// Uses "localhost" rather than the address, so the host name matches the normal server
// certificate.
std::string HttpsServer::BaseURL() const { return "https://localhost:" + std::to_string(m_port); }

std::string HttpsServer::RequestLog() const {
    // Rereads the whole log on each call.
    std::ifstream in(m_log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace vlx::test
