// The direct mail path against a real SMTP server on 127.0.0.1 (aiosmtpd with
// STARTTLS and the test CA), and the mail server setting's parsing.
#include "reports/SmtpTransport.h"

#include "support/HttpsServer.h"
#include "support/SmtpServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ctime>

namespace vlx {
namespace {

using test::SmtpServer;

// Each case pairs a mail server setting with whether ParseMailServer accepts it and, if it does,
// the host and port it must give. A missing port becomes 587 and brackets are stripped from IPv6
// hosts. Refused are ports outside 1..65535, overflowing digits, trailing text, a bare IPv6
// address, spaces, a user part and a URL scheme.
TEST(ParseMailServer, ReadsHostAndPort) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        unsigned port;
    };
    const Case cases[] = {
        {"smtp.example.org", true, "smtp.example.org", 587},
        {"smtp.example.org:2525", true, "smtp.example.org", 2525},
        {"127.0.0.1:25", true, "127.0.0.1", 25},
        {"[::1]:2525", true, "::1", 2525},
        {"[::1]", true, "::1", 587},
        {"host:65535", true, "host", 65535},
        {"", false, "", 0},
        {":587", false, "", 0},
        {"host:", false, "", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:99999999999", false, "", 0},
        {"host:25x", false, "", 0},
        {"host:-1", false, "", 0},
        {"::1", false, "", 0},
        {"[::1", false, "", 0},
        {"[::1]x", false, "", 0},
        {"[]:25", false, "", 0},
        {"smtp example.org", false, "", 0},
        {"user@host", false, "", 0},
        {"smtp://host", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto server = ParseMailServer(c.text);
        // ASSERT rather than EXPECT stops the case here, so a wrongly refused text never reaches
        // the dereference of an empty optional below.
        ASSERT_EQ(server.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(server->host, c.host);
        EXPECT_EQ(server->port, c.port);
        // A parsed setting carries no CA file; only ServerFor adds the test CA for the live tests.
        EXPECT_TRUE(server->caFile.empty());
    }
}

// Shared by the live-server tests. SetUp skips the whole test when SmtpServer::Available gives a
// reason no server can run. It also fills one plain message from one sender to one recipient,
// which each test then edits.
class SmtpTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!SmtpServer::Available(&reason)) GTEST_SKIP() << reason;
        message.name = "Jane Doe";
        message.from = "jane@example.org";
        message.to = {"support@vlx.example"};
        message.subject = "Bug Report";
        message.body = "Hello";
    }

    // Connects by the name localhost with the test CA file as added trust, and allows 5 s for the
    // connection and 5 s for each wait. Tests change single fields of the result to test one rule
    // at a time.
    MailServer ServerFor(const SmtpServer& smtp) const {
        MailServer server;
        server.host = "localhost";
        server.port = static_cast<unsigned>(smtp.Port());
        server.caFile = test::Certificates().caFile;
        server.connectTimeoutMs = 5000;
        server.idleTimeoutMs = 5000;
        return server;
    }

    // rfind(prefix, 0) only looks at position 0, so this is a starts-with test: "RCPT TO:<a>"
    // matches "RCPT", but "XRCPT" does not.
    static bool AnyStartsWith(const std::vector<std::string>& commands, const std::string& prefix) {
        return std::any_of(commands.begin(), commands.end(),
                           [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }

    // Keeps matching commands in the order the server got them, so a test can compare the complete
    // list of RCPT lines, order included.
    static std::vector<std::string> Starting(const std::vector<std::string>& commands, const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& c : commands)
            if (c.rfind(prefix, 0) == 0) found.push_back(c);
        return found;
    }

    // Sends and checks that the server got exactly the message text.
    void SendAndExpectWhole(const SmtpServer& smtp) {
        // The message text depends on a time given to MessageText, so the seconds just before and
        // after the send bracket it. Each second in that span is tried, and one match is enough,
        // which keeps the check from failing when the send crosses a second boundary.
        const std::time_t before = std::time(nullptr);
        const MailResult result = SendBySmtp(ServerFor(smtp), message);
        const std::time_t after = std::time(nullptr);
        ASSERT_TRUE(result.sent) << result.error;
        const std::vector<std::string> received = smtp.Messages();
        // Exactly one message must arrive; received[0] is read only after this holds.
        ASSERT_EQ(received.size(), 1u);
        bool same = false;
        for (std::time_t t = before; t <= after && !same; ++t) same = received[0] == MessageText(message, t);
        EXPECT_TRUE(same) << received[0];
    }

    MailMessage message;
};

TEST_F(SmtpTransportTest, TheMessageArrivesWholeAfterStartTls) {
    SmtpServer smtp;
    ASSERT_TRUE(smtp.Running());
    // Dot lines (the transparency rule), bare line feeds, a lone CR, UTF-8
    // ("∞" goes unchanged by this path) and no line end at the end.
    message.body = "First line\n.\n.starts with a dot\n..two dots\r\nbare\rCR\n\nInfinity \xE2\x88\x9E\nlast";
    SendAndExpectWhole(smtp);
    const std::string text = smtp.Messages().at(0);
    // Every line end (bare LF, lone CR, CRLF) arrives as CRLF. The dot lines arrive as typed, so
    // the sender escaped them and a lone "." did not end DATA early. A final CRLF is added to the
    // unterminated last line.
    EXPECT_NE(
        text.find("\r\n.\r\n.starts with a dot\r\n..two dots\r\nbare\r\nCR\r\n\r\nInfinity \xE2\x88\x9E\r\nlast\r\n"),
        std::string::npos);
    // With no cc addresses, no Cc header is written at all.
    EXPECT_EQ(text.find("Cc:"), std::string::npos);

    const std::vector<std::string> commands = smtp.Commands();
    // At least EHLO, STARTTLS, a second EHLO, MAIL, RCPT and DATA must be present before indexing
    // into the list.
    ASSERT_GE(commands.size(), 6u);
    EXPECT_EQ(commands[0].rfind("EHLO ", 0), 0u);
    EXPECT_GT(commands[0].size(), 5u);  // the local host's name
    EXPECT_EQ(commands[1], "STARTTLS");
    // EHLO is sent again after STARTTLS, because what the server offered before TLS no longer
    // counts once TLS is on.
    EXPECT_EQ(commands[2].rfind("EHLO ", 0), 0u);
    // The envelope in its bracketed forms, only after the TLS start.
    EXPECT_EQ(commands[3].rfind("MAIL FROM:<jane@example.org>", 0), 0u) << commands[3];
    EXPECT_EQ(Starting(commands, "RCPT"), std::vector<std::string>{"RCPT TO:<support@vlx.example>"});
    // Only one DATA, so the body went over in a single transaction.
    EXPECT_EQ(Starting(commands, "DATA").size(), 1u);
}

TEST_F(SmtpTransportTest, CopyRecipientsGetTheirOwnRcptAndTheCcHeader) {
    SmtpServer smtp;
    ASSERT_TRUE(smtp.Running());
    message.to = {"support@vlx.example", "lab@vlx.example"};
    message.cc = {"copy@example.org"};
    message.body = "Ends with a line end\n";
    SendAndExpectWhole(smtp);
    EXPECT_NE(smtp.Messages().at(0).find("\r\nCc: copy@example.org\r\n"), std::string::npos);
    // The to addresses come first in their given order, then the cc addresses. Each address gets
    // its own RCPT, so a cc recipient is delivered to and not only named in the header.
    EXPECT_EQ(Starting(smtp.Commands(), "RCPT"),
              (std::vector<std::string>{"RCPT TO:<support@vlx.example>", "RCPT TO:<lab@vlx.example>",
                                        "RCPT TO:<copy@example.org>"}));
}

// A server that never offers STARTTLS and one that answers it with 454 must both end the exchange
// after EHLO. No envelope command or message may be sent, and the error must not be empty.
TEST_F(SmtpTransportTest, WithoutStartTlsNoAddressIsSent) {
    for (const SmtpServer::Mode mode : {SmtpServer::Mode::NoStartTls, SmtpServer::Mode::RefuseStartTls}) {
        SmtpServer smtp(mode);
        ASSERT_TRUE(smtp.Running());
        const MailResult result = SendBySmtp(ServerFor(smtp), message);
        EXPECT_FALSE(result.sent);
        EXPECT_FALSE(result.error.empty());
        const std::vector<std::string> commands = smtp.Commands();
        EXPECT_TRUE(AnyStartsWith(commands, "EHLO"));
        EXPECT_FALSE(AnyStartsWith(commands, "MAIL"));
        EXPECT_FALSE(AnyStartsWith(commands, "RCPT"));
        EXPECT_FALSE(AnyStartsWith(commands, "DATA"));
        EXPECT_TRUE(smtp.Messages().empty());
        if (mode == SmtpServer::Mode::RefuseStartTls) {
            // The reason carries the server's own words.
            EXPECT_NE(result.error.find("454 4.7.0 TLS not available now"), std::string::npos) << result.error;
        }
    }
}

// A 554 greeting must end the exchange before any command at all, and the error keeps the server's
// reply code.
TEST_F(SmtpTransportTest, AGreetingOtherThan220EndsBeforeEhlo) {
    SmtpServer smtp(SmtpServer::Mode::Greeting554);
    ASSERT_TRUE(smtp.Running());
    const MailResult result = SendBySmtp(ServerFor(smtp), message);
    EXPECT_FALSE(result.sent);
    EXPECT_NE(result.error.find("554"), std::string::npos) << result.error;
    const std::vector<std::string> commands = smtp.Commands();
    for (const char* command : {"EHLO", "HELO", "MAIL", "RCPT", "DATA"})
        EXPECT_FALSE(AnyStartsWith(commands, command)) << command;
}

TEST_F(SmtpTransportTest, AnUntrustedOrMisnamedCertificateIsRefused) {
    {
        // Signed by the test CA, but for another host name.
        SmtpServer smtp(SmtpServer::Mode::OtherNameCert);
        ASSERT_TRUE(smtp.Running());
        const MailResult result = SendBySmtp(ServerFor(smtp), message);
        EXPECT_FALSE(result.sent);
        // The certificate is refused during the TLS handshake, so the envelope is never sent over
        // the connection.
        EXPECT_FALSE(AnyStartsWith(smtp.Commands(), "MAIL"));
    }
    {
        // The right name, but the system's store does not know the test CA.
        SmtpServer smtp;
        ASSERT_TRUE(smtp.Running());
        MailServer server = ServerFor(smtp);
        server.caFile.clear();
        const MailResult result = SendBySmtp(server, message);
        EXPECT_FALSE(result.sent);
        EXPECT_FALSE(AnyStartsWith(smtp.Commands(), "MAIL"));
        // No message may arrive, not even over an unchecked connection.
        EXPECT_TRUE(smtp.Messages().empty());
    }
}

// The server accepts the connection but never greets. With 1 s per wait, the send must fail with a
// reason well inside 4 s.
TEST_F(SmtpTransportTest, ASilentServerEndsWithinTheTimeOut) {
    SmtpServer smtp(SmtpServer::Mode::Silent);
    ASSERT_TRUE(smtp.Running());
    MailServer server = ServerFor(smtp);
    server.connectTimeoutMs = 1000;
    server.idleTimeoutMs = 1000;
    const auto started = std::chrono::steady_clock::now();
    const MailResult result = SendBySmtp(server, message);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(result.sent);
    EXPECT_FALSE(result.error.empty());
    // The 4 s bound leaves room over the 1 s waits for connecting and closing, but not for a wait
    // that ignores the limit.
    EXPECT_LT(elapsed, std::chrono::seconds(4));
}

// A FIFO, a folder and a missing path given as the CA file must each be refused with an error
// naming the CA file, each within 2 s. The file is checked before connecting, so the server
// records no command at all.
TEST_F(SmtpTransportTest, ACAFileThatIsNotARegularFileIsRefusedBeforeConnecting) {
    SmtpServer smtp;
    ASSERT_TRUE(smtp.Running());
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vlx-mail-ca-fifo";
    // Removes what an earlier run may have left, so mkfifo does not fail on an existing name.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path fifo = folder / "ca.pem";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO nobody writes to: opening it for reading the usual way would
    // wait for ever.
    for (const std::filesystem::path& path : {fifo, folder, folder / "missing.pem"}) {
        MailServer server = ServerFor(smtp);
        server.caFile = path.string();
        const auto started = std::chrono::steady_clock::now();
        const MailResult result = SendBySmtp(server, message);
        EXPECT_FALSE(result.sent) << path;
        EXPECT_NE(result.error.find("CA file"), std::string::npos) << result.error;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << path;
    }
    EXPECT_TRUE(smtp.Commands().empty());
    std::filesystem::remove_all(folder);
}

TEST_F(SmtpTransportTest, TheWholeExchangeHasALimit) {
    // Every single wait may be long; the exchange as a whole is not.
    SmtpServer smtp(SmtpServer::Mode::Silent);
    ASSERT_TRUE(smtp.Running());
    MailServer server = ServerFor(smtp);
    server.connectTimeoutMs = 60000;
    server.idleTimeoutMs = 60000;
    // Each single wait may take 60 s, but the whole exchange is capped at 1500 ms. A finish under
    // 20 s, far below one 60 s wait, shows the total cap ended it.
    server.totalTimeoutMs = 1500;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendBySmtp(server, message).sent);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

    // Without one given: the connect time, 15 s, and the message at the
    // slowest pace a server is waited for.
    server.totalTimeoutMs = 0;
    server.connectTimeoutMs = 15000;
    // With totalTimeoutMs at 0 the limit is derived. For an empty message it is 15000 ms of
    // connect time plus 15000 ms, giving 30000.
    EXPECT_EQ(MailTotalTimeoutMs(server, 0), 30000);
    // 8u << 20 is 8388608 bytes; the extra 512000 ms matches 16384 bytes per second (8388608 /
    // 16384 = 512 s) on top of the 30000.
    EXPECT_EQ(MailTotalTimeoutMs(server, 8u << 20), 30000 + 512000);
}

// An empty sender, a recipient holding CRLF and a second RCPT command, and an empty recipient list
// must each fail before any connection. The server's empty command log at the end proves that no
// typed address text reached the server as a command.
TEST_F(SmtpTransportTest, UnusableAddressesAreRefusedBeforeConnecting) {
    SmtpServer smtp;
    ASSERT_TRUE(smtp.Running());
    const MailServer server = ServerFor(smtp);
    MailMessage bad = message;
    bad.from = "";
    EXPECT_FALSE(SendBySmtp(server, bad).sent);
    bad = message;
    bad.to = {"support@vlx.example\r\nRCPT TO:<evil@example.org>"};
    EXPECT_FALSE(SendBySmtp(server, bad).sent);
    bad = message;
    bad.to.clear();
    EXPECT_FALSE(SendBySmtp(server, bad).sent);
    EXPECT_TRUE(smtp.Commands().empty());
}

}  // namespace
}  // namespace vlx
