// The network console: the "Telnet Console" sign-on, the login, TLS, and
// the link faults, over loopback TCP.
#include "support/SimHarness.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vlxsim::test {
namespace {

// Only the first line of the file is the password; the login tests show the second line is not
// accepted.
std::string PasswordFile(const std::string& password) {
    const std::string path = TempPath("password");
    std::ofstream(path) << password << "\nsecond line is not the password\n";
    return path;
}

TEST(TcpConsole, SignsOnWithPromptAndServesOneConnectionAfterAnother) {
    // --tcp 0 lets the system pick a free port, read back through TcpPort.
    SimProcess sim({"--tcp", "0"});
    ASSERT_GT(sim.TcpPort(), 0);
    {
        auto client = ConnectTcp(sim.TcpPort());
        ASSERT_TRUE(client);
        EXPECT_TRUE(client->WaitFor("Telnet Console\r\n>")) << client->Received();
        // A TCP console answers qp with 2, where the pty console answers 0.
        EXPECT_EQ(client->Ask("qp\r"), "2");
        EXPECT_EQ(client->Ask("*qsec\r"), "Plain connection");
        // ex enters the bootloader, which prints its banner unsolicited.
        client->Write("\rex\r");
        EXPECT_TRUE(client->WaitFor("Vorlix Engineering Bootloader"));
        // quit closes only this connection; the process keeps listening.
        EXPECT_EQ(client->Ask("quit\r"), "Bye");
        EXPECT_TRUE(client->WaitClosed());
    }
    // The unit is still in its bootloader for the next connection.
    auto next = ConnectTcp(sim.TcpPort());
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->WaitFor("Telnet Console\r\n>"));
    // The next connection gets the bootloader sign-on, so the unit's state outlives the
    // disconnect.
    EXPECT_EQ(next->Ask("\rvs\r"), "s:VEv55");
}

TEST(TcpConsole, LoginDeniedThenAccepted) {
    const std::string password = PasswordFile("s3cret");
    SimProcess sim({"--tcp", "0", "--login", "admin", "--password-file", password});
    auto client = ConnectTcp(sim.TcpPort());
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->WaitFor("Telnet Console\r\nLogin:"));
    client->Drain(100ms);
    // The drain shows that nothing follows "Login:", so waits must match it as a prefix rather
    // than as a whole line.
    EXPECT_EQ(client->Received(), "Telnet Console\r\nLogin:") << "the prompt has no line end";

    client->Clear();
    // User name and password go on separate lines; a wrong password gives Access denied and a new
    // Login: prompt.
    client->Write("admin\r");
    client->Write("wrong\r");
    EXPECT_TRUE(client->WaitFor("Access denied\r\nLogin:"));
    client->Clear();
    // Both lines in one write are accepted too.
    client->Write("admin\rs3cret\r");
    EXPECT_TRUE(client->WaitFor("Logged in successfully\r\n>"));
    EXPECT_EQ(client->Ask("\rvs\r"), "s:V1v2.05.1");
    unlink(password.c_str());
}

TEST(TcpConsole, ClosesAfterTooManyFailedLogins) {
    const std::string password = PasswordFile("pw");
    // --max-login-failures 2 closes the link at the second failed login.
    SimProcess sim({"--tcp", "0", "--login", "admin", "--password-file", password, "--max-login-failures", "2"});
    auto client = ConnectTcp(sim.TcpPort());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->WaitFor("Login:"));
    client->Write("admin\rno\r");
    ASSERT_TRUE(client->WaitFor("Access denied\r\nLogin:"));
    client->Write("\rvs\r");  // taken as the next user name
    // This password completes the second failure, so the link closes and vs never runs as a
    // command.
    client->Write("no\r");
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_EQ(client->Received().find("s:V1"), std::string::npos);
    unlink(password.c_str());
}

TEST(TlsConsole, HandshakeFirstThenConsole) {
    SimProcess sim({"--tcp", "0", "--tls"});
    // ConnectTls completes the handshake before any console text is read.
    auto client = ConnectTls(sim.TcpPort());
    ASSERT_TRUE(client) << "TLS handshake failed";
    EXPECT_TRUE(client->WaitFor("Telnet Console\r\n>"));
    EXPECT_EQ(client->Ask("\rvs\r"), "s:V1v2.05.1");
    EXPECT_EQ(client->Ask("*qsec\r"), "Secure connection");
}

TEST(TlsConsole, PlainClientGetsNoSignOn) {
    SimProcess sim({"--tcp", "0", "--tls"});
    auto plain = ConnectTcp(sim.TcpPort());
    ASSERT_TRUE(plain);
    plain->Write("\rvs\r");
    // A plain client on a TLS port gets no sign-on within 300 ms, even after sending a command.
    plain->Drain(300ms);
    EXPECT_EQ(plain->Received().find("Telnet Console"), std::string::npos);
}

TEST(TcpFaults, DropsTheLinkAfterNBytes) {
    // --drop-after 8 closes the link once 8 bytes have arrived from the client.
    SimProcess sim({"--tcp", "0", "--drop-after", "8"});
    auto client = ConnectTcp(sim.TcpPort());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->WaitFor(">"));
    EXPECT_EQ(client->Ask("\rvs\r"), "s:V1v2.05.1");  // 4 bytes
    client->Write("\rvs\r");                          // bytes 5 to 8: answered, then closed
    EXPECT_TRUE(client->WaitClosed());
}

TEST(TcpFaults, GarbageComesBeforeTheSignOn) {
    SimProcess sim({"--tcp", "0", "--garbage"});
    auto client = ConnectTcp(sim.TcpPort());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->WaitFor("Telnet Console\r\n>"));
    const std::string noise = client->Received().substr(0, client->Received().find("Telnet Console"));
    EXPECT_GT(noise.size(), 1000u);
    // The noise must contain at least one of these high byte values.
    EXPECT_NE(noise.find_first_of("\x80\x9f\xc3\xff"), std::string::npos);
    size_t longestRun = 0;
    // Measures the longest stretch without CR or LF; find_first_of gives npos at the end, which
    // min clamps to the size.
    for (size_t start = 0; start < noise.size();) {
        const size_t end = std::min(noise.find_first_of("\r\n", start), noise.size());
        longestRun = std::max(longestRun, end - start);
        start = end + 1;
    }
    EXPECT_GE(longestRun, 1000u);
    // The console answers normally once the noise is over.
    EXPECT_EQ(client->Ask("\rvs\r"), "s:V1v2.05.1");
}

TEST(TcpConsole, ExitsAfterTheFirstDisconnectWhenAsked) {
    SimProcess sim({"--tcp", "0", "--exit-after-disconnect"});
    {
        auto client = ConnectTcp(sim.TcpPort());
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->WaitFor(">"));
    }
    // Leaving the block closes the only client, and the process must then exit with status 0
    // within 3 s.
    EXPECT_EQ(sim.WaitExit(3s), 0);
}

}  // namespace
}  // namespace vlxsim::test
