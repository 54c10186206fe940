// A real SMTP submission server on 127.0.0.1 for tests: aiosmtpd (Debian's
// python3-aiosmtpd, run by /usr/bin/python3) with STARTTLS required and the
// "localhost" certificate of the test CA (support/HttpsServer.h). It keeps
// every command it receives and the exact bytes of every message. Other
// modes misbehave on purpose.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace vlx::test {

class SmtpServer {
public:
    enum class Mode {
        Normal,          // STARTTLS offered and required
        NoStartTls,      // STARTTLS not offered; MAIL and RCPT accepted in the clear
        RefuseStartTls,  // STARTTLS offered, answered with 454
        Greeting554,     // greets with 554, answers every command with 503
        OtherNameCert,   // the certificate of the test CA for another host name
        Silent,          // accepts connections and never says anything
        RefuseMessage,   // as Normal up to the message, which it refuses with 554 (nothing kept)
    };

    explicit SmtpServer(Mode mode = Mode::Normal);
    ~SmtpServer();
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    // False (with the reason) when /usr/bin/python3 cannot import aiosmtpd:
    // the tests that need the server skip then.
    static bool Available(std::string* reason = nullptr);

    bool Running() const { return m_port > 0; }
    int Port() const { return m_port; }
    // The commands received so far, in order, as sent ("MAIL FROM:<a@b>"),
    // without the message lines.
    std::vector<std::string> Commands() const;
    // The messages received, each exactly as it arrived after DATA, with the
    // transparency dots removed and without the final ".".
    std::vector<std::string> Messages() const;

private:
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_folder;
};

}  // namespace vlx::test
