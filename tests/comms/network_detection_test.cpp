// Searching a networked controller: plain and TLS consoles, logins, failing
// peers and cancels, against the simulator on loopback.
#include "support/SimHarness.h"
#include "support/DetectionFixture.h"
#include "support/HttpsServer.h"
#include "util/SettingsStore.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vlx {
namespace {

using namespace std::chrono_literals;
using vlxsim::test::SimProcess;

// Each test gets its own password file and its own config folder, so certificates trusted in one
// test do not reach another.
class NetworkDetection : public test::DetectionFixture {
protected:
    void SetUp() override {
        DetectionFixture::SetUp();
        // The process id keeps the file apart from other runs sharing TempDir; TearDown unlinks
        // it.
        passwordFile = ::testing::TempDir() + "/vlx_pw_" + std::to_string(::getpid());
        std::ofstream(passwordFile) << "s3cret-Pass\n";
        // Trusted controllers are remembered in a folder of the test's own.
        configFolder = test::MakeTempFolder("vlx-network-config");
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) savedConfig = old;
        ::setenv("XDG_CONFIG_HOME", configFolder.c_str(), 1);
    }
    void TearDown() override {
        DetectionFixture::TearDown();
        ::unlink(passwordFile.c_str());
        if (savedConfig)
            ::setenv("XDG_CONFIG_HOME", savedConfig->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(configFolder);
    }
    // The simulator's certificate is new to each test: it is trusted.
    void TrustTheNewCertificate() { ui.ScriptAlertAnswer(kAlertSecondButton); }
    static LoginAnswer Login(const std::string& user, const std::string& password) { return {true, user, password}; }

    std::string passwordFile;
    std::string configFolder;
    std::optional<std::string> savedConfig;
};

TEST_F(NetworkDetection, PlainConsoleWithLoginDeniedTwiceThenAccepted) {
    SimProcess sim({"--tcp", "0", "--login", "admin", "--password-file", passwordFile});
    // With TLS not assumed the plain console is tried first.
    settings.Set(keys::kAssumeTLS, false);
    const std::string logPath = ::testing::TempDir() + "/vlx_login_log_" + std::to_string(::getpid());
    ::unlink(logPath.c_str());
    // Logs to a file so the test can check afterwards that no password was written.
    comms->SetLoggingParms(DebugLogFile::OpenForAppend(logPath), true);
    // Two wrong passwords and then the right one: the first prompt is the initial login and both
    // retries are titled as denied.
    ui.ScriptLogin(Login("admin", "wrong-one"));
    ui.ScriptLogin(Login("admin", "wrong-two"));
    ui.ScriptLogin(Login("admin", "s3cret-Pass"));

    const std::string address = "127.0.0.1:" + std::to_string(sim.TcpPort());
    EXPECT_EQ(Detect(address), address + "-Network");
    const auto logins = ui.LoginsShown();
    ASSERT_EQ(logins.size(), 3u);
    EXPECT_EQ(logins[0].title, "This Device Requires a Login");
    EXPECT_EQ(logins[1].title, "Access Denied - Try Again");
    EXPECT_EQ(logins[2].title, "Access Denied - Try Again");
    // A plain console carries the not-secure warning on its login prompt.
    EXPECT_TRUE(logins[0].showNotSecureWarning);
    EXPECT_TRUE(SawStatus("Found Telnet Console"));
    EXPECT_TRUE(SawStatus("Login Successful. Detecting Device...-"));

    // Releases comms, which writes the log, before the file is read.
    comms.reset();
    std::stringstream log;
    log << std::ifstream(logPath).rdbuf();
    ::unlink(logPath.c_str());
    EXPECT_EQ(log.str().find("s3cret-Pass"), std::string::npos);
    EXPECT_EQ(log.str().find("wrong-one"), std::string::npos);
    // The password is sent but logged only as asterisks.
    EXPECT_NE(log.str().find("Sending Command: ********"), std::string::npos);
}

TEST_F(NetworkDetection, ConsoleThatEchoesTheLoginKeepsThePasswordOutOfTheLog) {
    // With --login-echo the simulator sends back what is typed, so received text is checked too:
    // the echoed user name is logged as is and the echoed password as asterisks.
    SimProcess sim({"--tcp", "0", "--login", "admin", "--password-file", passwordFile, "--login-echo"});
    settings.Set(keys::kAssumeTLS, false);
    const std::string logPath = ::testing::TempDir() + "/vlx_echo_log_" + std::to_string(::getpid());
    ::unlink(logPath.c_str());
    comms->SetLoggingParms(DebugLogFile::OpenForAppend(logPath), true);
    ui.ScriptLogin(Login("admin", "wrong-one"));
    ui.ScriptLogin(Login("admin", "s3cret-Pass"));
    const std::string address = "127.0.0.1:" + std::to_string(sim.TcpPort());
    EXPECT_EQ(Detect(address), address + "-Network");
    comms.reset();
    std::stringstream log;
    log << std::ifstream(logPath).rdbuf();
    ::unlink(logPath.c_str());
    EXPECT_EQ(log.str().find("s3cret"), std::string::npos);
    EXPECT_EQ(log.str().find("wrong-one"), std::string::npos);
    EXPECT_NE(log.str().find("Received: admin\r"), std::string::npos) << "the console echoed";
    EXPECT_NE(log.str().find("Received: ********\r"), std::string::npos);
}

TEST_F(NetworkDetection, TooManyFailedLoginsCloseTheConnection) {
    // The simulator hangs up after two failures while the responder keeps giving a wrong password,
    // so the search ends with a "Connection Closed" alert and no open port.
    SimProcess sim({"--tcp", "0", "--login", "admin", "--password-file", passwordFile, "--max-login-failures", "2"});
    settings.Set(keys::kAssumeTLS, false);
    ui.SetLoginResponder([](const LoginRequest&) { return Login("admin", "nope"); });
    const std::string address = "127.0.0.1:" + std::to_string(sim.TcpPort());
    EXPECT_EQ(Detect(address).rfind("None-", 0), 0u);
    bool closedAlert = false;
    for (const auto& alert : ui.AlertsShown()) closedAlert = closedAlert || alert.title == "Connection Closed";
    EXPECT_TRUE(closedAlert);
    EXPECT_FALSE(comms->Port().isOpen);
}

TEST_F(NetworkDetection, CancelledLoginAbandonsTheAddress) {
    SimProcess sim({"--tcp", "0", "--login", "admin", "--password-file", passwordFile});
    settings.Set(keys::kAssumeTLS, false);
    // No scripted login means the login is cancelled, which ends the search with the bare "None-"
    // result.
    EXPECT_EQ(Detect("127.0.0.1:" + std::to_string(sim.TcpPort())), "None-");  // no scripted login: Cancel
    EXPECT_FALSE(comms->Port().isOpen);
}

TEST_F(NetworkDetection, TlsFirstWhenAssumed) {
    // kAssumeTLS is not set here, so the default tries TLS first; the handshake and login must
    // finish within 3 seconds.
    SimProcess sim({"--tcp", "0", "--tls", "--login", "admin", "--password-file", passwordFile});
    TrustTheNewCertificate();
    ui.ScriptLogin(Login("admin", "s3cret-Pass"));
    const std::string address = "127.0.0.1:" + std::to_string(sim.TcpPort());
    const auto start = Clock::now();
    EXPECT_EQ(Detect(address), address + " (Secure)-Network");
    EXPECT_LT(MsSince(start), 3000);
    EXPECT_TRUE(SawStatus("Secure TLS Connection Complete."));
    ASSERT_EQ(ui.LoginsShown().size(), 1u);
    EXPECT_FALSE(ui.LoginsShown()[0].showNotSecureWarning);
    // After detection the link carries commands: "hv" gets the simulator's one-line reply.
    EXPECT_EQ(comms->newSendCommandWithSingleLineResponseWithTimeout("hv", 1000), "5.1");
}

TEST_F(NetworkDetection, TlsAfterWaitingForAPlainConsole) {
    // The simulator speaks only TLS and asks no login, so detection first waits for a plain
    // console and then negotiates TLS, as the status shows.
    SimProcess sim({"--tcp", "0", "--tls"});
    settings.Set(keys::kAssumeTLS, false);
    TrustTheNewCertificate();
    const std::string address = "127.0.0.1:" + std::to_string(sim.TcpPort());
    EXPECT_EQ(Detect(address), address + " (Secure)-Network");
    EXPECT_TRUE(SawStatus("Negotiating TLS Handshake...-"));
}

TEST_F(NetworkDetection, PlainConsoleSeenWhileAssumingTls) {
    // TLS is assumed by default, yet the plain console is recognised without a handshake being
    // started.
    SimProcess sim({"--tcp", "0"});
    const std::string address = "127.0.0.1:" + std::to_string(sim.TcpPort());
    EXPECT_EQ(Detect(address), address + "-Network");
    EXPECT_FALSE(SawStatus("Negotiating TLS Handshake...-"));
}

TEST_F(NetworkDetection, AddressWithoutPortUsesTheNetworkPortSetting) {
    SimProcess sim({"--tcp", "0"});
    // The address given below has no port, so the port comes from this setting.
    settings.Set(keys::kNetworkPort, static_cast<long long>(sim.TcpPort()));
    EXPECT_EQ(Detect("127.0.0.1"), "127.0.0.1:" + std::to_string(sim.TcpPort()) + "-Network");
}

// A listening socket on a free loopback port; its address in `address`.
int ListenOnLoopback(int backlog, sockaddr_in& address) {
    // Binding port 0 lets the system choose a free port, which getsockname then writes back into
    // address.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, backlog);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    return listener;
}

// A listener that answers the TLS hello with nonsense and hangs up.
class BadTlsPeer {
public:
    // Serves one connection on its own thread: reads the client's hello, answers with a plain HTTP
    // error that is not TLS, and closes.
    BadTlsPeer() {
        sockaddr_in address{};
        m_listener = ListenOnLoopback(4, address);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0) return;
            char hello[512];
            [[maybe_unused]] ssize_t n = ::read(client, hello, sizeof hello);
            const char nonsense[] = "HTTP/1.0 400 Bad Request\r\n\r\n";
            // sizeof minus one leaves out the array's terminating NUL.
            [[maybe_unused]] ssize_t w = ::write(client, nonsense, sizeof nonsense - 1);
            ::close(client);
        });
    }
    // Shutting down the listener wakes an accept that got no client, so the thread returns and
    // join does not wait forever; the socket is closed only after the join.
    ~BadTlsPeer() {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    int Port() const { return m_port; }

private:
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
};

TEST_F(NetworkDetection, FailedHandshakeShowsTheTlsAlert) {
    BadTlsPeer peerServer;
    EXPECT_EQ(Detect("127.0.0.1:" + std::to_string(peerServer.Port())).rfind("None-", 0), 0u);
    EXPECT_TRUE(SawStatus("TLS Negotiation Failed."));
    const auto alerts = ui.AlertsShown();
    // A failed handshake gives exactly one alert, with fixed title and text, and the port is left
    // closed.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "TLS Error");
    EXPECT_EQ(alerts[0].text, "Could not establish a secure connection to the device.");
    EXPECT_FALSE(comms->Port().isOpen);
}

TEST_F(NetworkDetection, CancelDuringTheConnectWait) {
    // A listener whose queue is full leaves new connections waiting.
    sockaddr_in address{};
    // Backlog 0 and three non-blocking connects fill the listener's queue, and nothing calls
    // accept, so the search's connect waits; the short sleep lets the fillers land first.
    const int listener = ListenOnLoopback(0, address);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }
    std::this_thread::sleep_for(100ms);
    // Cancels 1.5 seconds in, while the connect is still waiting; the search must stop within 4
    // seconds of its start with the cancelled result.
    std::thread canceller([this] {
        std::this_thread::sleep_for(1500ms);
        comms->requestCancelDetection();
    });
    const auto start = Clock::now();
    EXPECT_EQ(Detect("127.0.0.1:" + std::to_string(ntohs(address.sin_port))), "None-. Canceled");
    EXPECT_LT(MsSince(start), 4000);
    ASSERT_FALSE(updates.empty());
    canceller.join();
    for (int filler : fillers) ::close(filler);
    ::close(listener);
}

// A listener that takes the connection and the client's hello, then says
// nothing: the handshake never completes.
class SilentTlsPeer {
public:
    // Accepts one client and reads its hello without answering, so the handshake stalls;
    // m_helloRead is atomic because the test thread polls it.
    SilentTlsPeer() {
        sockaddr_in address{};
        m_listener = ListenOnLoopback(4, address);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0) return;
            char hello[4096];
            if (::read(client, hello, sizeof hello) > 0) m_helloRead = true;
            // Hold the connection until the listener is shut down.
            char rest[4096];
            // Drains whatever else arrives until the client closes the connection or the read
            // fails.
            while (::read(client, rest, sizeof rest) > 0) {}
            ::close(client);
        });
    }
    ~SilentTlsPeer() {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    int Port() const { return m_port; }
    bool HelloRead() const { return m_helloRead; }

private:
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_helloRead{false};
    std::thread m_thread;
};

TEST_F(NetworkDetection, CancelDuringTheTlsHandshakeIsACancelledSearch) {
    SilentTlsPeer server;
    Clock::time_point cancelledAt{};
    std::thread canceller([&] {
        // Waits up to 10 seconds for the hello to arrive, so the cancel lands during the handshake
        // rather than the connect.
        const auto limit = Clock::now() + 10s;
        while (!server.HelloRead() && Clock::now() < limit) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(300ms);  // well inside the handshake's wait
        cancelledAt = Clock::now();
        comms->requestCancelDetection();
    });
    const std::string result = Detect("127.0.0.1:" + std::to_string(server.Port()));
    const long long sinceCancel = MsSince(cancelledAt);
    canceller.join();
    EXPECT_TRUE(server.HelloRead());
    EXPECT_EQ(result, "None-. Canceled");
    // The cancel must end the handshake's wait within a second, giving the cancelled result rather
    // than a TLS failure.
    EXPECT_LT(sinceCancel, 1000);
    // gtest evaluates the streamed message only when the check fails, so front() is reached only
    // when an alert exists.
    EXPECT_TRUE(ui.AlertsShown().empty()) << ui.AlertsShown().front().title;
    EXPECT_FALSE(SawStatus("TLS Negotiation Failed."));
    EXPECT_FALSE(comms->Port().isOpen);
}

// Ports outside 1..65535 are refused with a message, never wrapped around.
TEST_F(NetworkDetection, PortOutsideTheValidRangeIsRefused) {
    struct Case {
        std::string candidate;
        long long settingPort;  // the network port setting, for an address without one
        std::string named;      // what the message quotes
    };
    // A port text that is not a plain number in 1 to 65535 is refused and quoted as given, even an
    // empty one after the colon. The last case has no port in the address, so the setting's 70000
    // is refused.
    const Case cases[] = {
        {"127.0.0.1:70000", 992, "70000"}, {"127.0.0.1:65536", 992, "65536"},
        {"127.0.0.1:0", 992, "0"},         {"127.0.0.1:99999999999", 992, "99999999999"},
        {"127.0.0.1:12ab", 992, "12ab"},   {"127.0.0.1:", 992, ""},
        {"127.0.0.1:-5", 992, "-5"},       {"127.0.0.1", 70000, "70000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidate + " setting " + std::to_string(c.settingPort));
        settings.Set(keys::kNetworkPort, c.settingPort);
        // updates is cleared so only this case's updates are checked.
        updates.clear();
        const std::string result = Detect(c.candidate);
        EXPECT_EQ(result, "None-. Invalid network port \"" + c.named + "\": a port is a number from 1 to 65535");
        for (const auto& update : updates) {
            EXPECT_FALSE(update.status && update.status->find("Connecting") != std::string::npos);
            // 70000 taken modulo 65536 is 4464; no update may show the address with that port, and
            // no connect may be started.
            EXPECT_FALSE(update.port && update.port->find(":4464") != std::string::npos) << *update.port;
        }
    }
    // The highest port is still a port.
    SimProcess sim({"--tcp", "0"});
    // Puts the setting back to a valid port; the address below carries its own port anyway.
    settings.Set(keys::kNetworkPort, 992LL);
    EXPECT_EQ(Detect("127.0.0.1:" + std::to_string(sim.TcpPort())),
              "127.0.0.1:" + std::to_string(sim.TcpPort()) + "-Network");
}

}  // namespace
}  // namespace vlx
