// A real HTTPS server on 127.0.0.1 for tests: Python's http.server behind
// ssl, serving a folder, with a certificate for "localhost" signed by a test
// CA that openssl makes at test time. A few paths misbehave on purpose:
//   a file next to which "<name>.fail-once" exists fails (503) on its first
//   request and is served on the second;
//   "/stall/..." sends its headers and then nothing;
//   "/drip/..." sends its headers and then one byte every half second.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace vlx::test {

// The test CA and certificates, made once per process in a temporary folder.
struct TestCertificates {
    std::string folder;
    std::string caFile;      // the CA's certificate (PEM): what clients trust
    std::string serverCert;  // for localhost and 127.0.0.1
    std::string serverKey;
    std::string otherNameCert;  // signed by the same CA, for another host name only
    std::string otherNameKey;
};
// Fails the test (and returns empty paths) when openssl cannot make them.
const TestCertificates& Certificates();

class HttpsServer {
public:
    // Serves root; with otherName, presents the certificate for another name.
    explicit HttpsServer(const std::string& root, bool otherName = false);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    bool Running() const { return m_port > 0; }
    int Port() const { return m_port; }
    // "https://localhost:PORT"
    std::string BaseURL() const;
    // The paths requested so far, in order (one per line), from the server's log.
    std::string RequestLog() const;

private:
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_log;
};

// Starts /usr/bin/python3 -u with the arguments (the script first) and waits
// for its first line, "READY <port>". Returns the process (-1 when it could
// not start); port stays 0 when it did not get ready (a test failure).
pid_t StartPythonServer(std::vector<std::string> arguments, int& port, const std::string& what);
// Ends a process started so and waits for it.
void StopPythonServer(pid_t pid);

// A fresh empty folder under the system's temporary folder.
std::string MakeTempFolder(const std::string& prefix);
// Writes text to root/relative, making the folders.
void WriteTestFile(const std::string& root, const std::string& relative, const std::string& text);

}  // namespace vlx::test
