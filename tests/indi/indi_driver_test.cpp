// The built INDI driver under the real indiserver, driven by indi-bin's
// command-line clients (indi_setprop, indi_getprop, indi_eval) like any INDI
// client would, against a spawned vlx-sim: connection over the serial port
// and over the network console with TLS and login, moves that the simulator
// reports, abort, disconnection, and the driver's configuration file. Each
// test has its own home and settings folders and its own indiserver.
#include "support/SimHarness.h"

#include "device/FocusScale.h"
#include "device/VLXDistanceLabel.h"
#include "util/FileSettingsStore.h"
#include "util/SettingsDefaults.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vlxsim::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDevice = "VLX Lens Controller";

std::string Prop(const std::string& property) { return std::string(kDevice) + "." + property; }

// INDI property states as indi_eval reads them.
constexpr int kIdle = 0;
constexpr int kOk = 1;
constexpr int kBusy = 2;
constexpr int kAlert = 3;

bool HaveIndiTools() {
    for (const char* tool : {"indiserver", "indi_setprop", "indi_getprop", "indi_eval"})
        if (!fs::exists(std::string("/usr/bin/") + tool)) return false;
    return true;
}

int FreeTcpPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

struct RunResult {
    int status = -1;  // exit status; -1 when it did not exit normally in time
    std::string out;
};

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Runs a client to its end (stdout and stderr together), killing it after
// the limit.
RunResult RunClient(std::vector<std::string> argv, std::chrono::seconds limit = 40s) {
    RunResult result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args = Pointers(argv);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        ADD_FAILURE() << "cannot start " << argv[0];
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timedOut = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd entry{pipeFds[0], POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t count = read(pipeFds[0], buffer, sizeof buffer);
        if (count <= 0) break;
        result.out.append(buffer, static_cast<size_t>(count));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (timedOut) ADD_FAILURE() << argv[0] << " did not finish in time";
    if (!timedOut && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

// One indiserver with the driver, in its own process group so that the
// driver goes with it; HOME and the settings folder are the test's.
class IndiServer {
public:
    IndiServer(const std::string& root) {
        m_port = FreeTcpPort();
        // Its own local socket too (by default one name for every server).
        // (An abstract name: short, it must fit a socket address.)
        const std::string socket = "/tmp/vlx-indi-" + std::to_string(getpid()) + "-" + std::to_string(m_port);
        std::vector<std::string> argv{"indiserver", "-p", std::to_string(m_port), "-u", socket, INDI_DRIVER_PATH};
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (text.rfind("HOME=", 0) != 0 && text.rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(text);
        }
        env.push_back("HOME=" + root + "/home");
        env.push_back("XDG_CONFIG_HOME=" + root + "/config");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = root + "/indiserver.log";
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<char*> args = Pointers(argv), envp = Pointers(env);
        if (posix_spawnp(&m_pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (m_pid > 0 && !Accepts(m_port) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
    }
    ~IndiServer() {
        if (m_pid <= 0) return;
        kill(-m_pid, SIGTERM);
        for (int i = 0; i < 100 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
        // The driver and anything else left in the group.
        kill(-m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    IndiServer(const IndiServer&) = delete;
    IndiServer& operator=(const IndiServer&) = delete;

    bool Running() const { return m_pid > 0 && Accepts(m_port); }
    std::string Port() const { return std::to_string(m_port); }

private:
    pid_t m_pid = -1;
    int m_port = -1;
};

class IndiDriver : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveIndiTools()) GTEST_SKIP() << "indi-bin is not installed";
        m_root = TempPath("indi");
        fs::remove_all(m_root);
        fs::create_directories(m_root + "/home");
        fs::create_directories(m_root + "/config");
    }
    void TearDown() override {
        m_server.reset();
        m_sim.reset();
        if (!m_root.empty() && !getenv("VLX_KEEP_TEST_FILES")) fs::remove_all(m_root);
    }

    void StartSim(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.end(), {"--transcript", Transcript()});
        m_sim = std::make_unique<SimProcess>(arguments);
    }
    // The simulator's TLS console with a certificate that openssl makes now;
    // with known, its fingerprint is in the known-controllers file of the
    // driver's user for the simulator's address, as vlxctl --trust-new leaves it.
    void StartTlsSim(std::vector<std::string> arguments, bool known) {
        const std::string cert = m_root + "/sim-cert.pem", key = m_root + "/sim-key.pem";
        const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=vlx-sim -keyout '" + key +
                                 "' -out '" + cert + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(make.c_str()), 0);
        std::string fingerprint;
        if (FILE* pipe = popen(("openssl x509 -noout -fingerprint -sha256 -in '" + cert + "'").c_str(), "r")) {
            char line[256];
            while (fgets(line, sizeof line, pipe))
                for (const char* c = std::strchr(line, '=') ? std::strchr(line, '=') + 1 : line; *c; ++c)
                    if (std::isxdigit(static_cast<unsigned char>(*c)))
                        fingerprint.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*c))));
            pclose(pipe);
        }
        ASSERT_EQ(fingerprint.size(), 64u);
        arguments.insert(arguments.end(), {"--tcp", "0", "--tls", "--cert", cert, "--key", key});
        StartSim(arguments);
        if (!known) return;
        fs::create_directories(m_root + "/config/VLX Device Interface");
        std::ofstream(m_root + "/config/VLX Device Interface/known-controllers")
            << "127.0.0.1:" << m_sim->TcpPort() << " " << fingerprint << "\n";
    }
    void StartServer() {
        m_server = std::make_unique<IndiServer>(m_root);
        ASSERT_TRUE(m_server->Running()) << ReadFile(m_root + "/indiserver.log");
    }

    // indi_setprop with "PROPERTY.ELEMENT=value" settings of the device. One
    // run sends them grouped by kind, not in the order given: settings whose
    // order matters are set one at a time.
    void Set(const std::vector<std::string>& settings) {
        std::vector<std::string> argv{"indi_setprop", "-p", m_server->Port()};
        for (const std::string& setting : settings) argv.push_back(Prop(setting));
        const RunResult run = RunClient(argv);
        ASSERT_EQ(run.status, 0) << run.out;
    }
    // indi_eval -w: waits until the expression holds; false after the limit.
    bool WaitFor(const std::string& expression, int seconds = 20) {
        const RunResult run =
            RunClient({"indi_eval", "-p", m_server->Port(), "-w", "-t", std::to_string(seconds), expression});
        return run.status == 0;
    }
    // The value of one "PROPERTY.ELEMENT"; "<absent>" when the device shows
    // none within the time (indi_getprop ends as soon as it has the value).
    std::string Get(const std::string& element, int seconds = 5) {
        const RunResult run =
            RunClient({"indi_getprop", "-p", m_server->Port(), "-t", std::to_string(seconds), Prop(element)});
        const std::string prefix = Prop(element) + "=";
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
        return "<absent>";
    }
    // Get until the element shows value (a text that follows the session's
    // state may come a moment after another); its last value otherwise.
    std::string GetWhen(const std::string& element, const std::string& value) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::string seen = Get(element);
        while (seen != value && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            seen = Get(element);
        }
        return seen;
    }
    static std::string Is(const std::string& element, int value) {
        return "\"" + Prop(element) + "\"==" + std::to_string(value);
    }

    void ConnectSerial() {
        Set({"DEVICE_PORT.PORT=" + m_sim->PtyPath()});
        Set({"CONNECTION.CONNECT=On"});
        ASSERT_TRUE(WaitFor(Is("CONNECTION._STATE", kOk) + " && " + Is("CONNECTION.CONNECT", 1)))
            << "CONNECTION is " << Get("CONNECTION._STATE");
    }
    // Moves to target and waits for the move to end as it does for a client.
    void MoveTo(int target) {
        Set({"ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION=" + std::to_string(target)});
        ASSERT_TRUE(WaitFor(Is("ABS_FOCUS_POSITION._STATE", kOk) + " && " +
                            Is("ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION", target)))
            << "ABS_FOCUS_POSITION is " << Get("ABS_FOCUS_POSITION._STATE") << " at "
            << Get("ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION");
        // The simulator reported the target (its transcript record may
        // follow the report by a moment).
        char report[32];
        std::snprintf(report, sizeof report, ">> %%:%x\\r\\n", static_cast<unsigned>(target));
        EXPECT_TRUE(WaitForTranscript(report)) << report << " missing";
    }

    // The commands the host sent, in order (the transcript's "<<" records).
    std::vector<std::string> Sent() const {
        std::vector<std::string> sent;
        std::istringstream lines(ReadFile(Transcript()));
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find(" << ");
            if (at != std::string::npos) sent.push_back(line.substr(at + 4));
        }
        return sent;
    }
    bool WaitForTranscript(const std::string& part) const {
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (ReadFile(Transcript()).find(part) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // Waits (a few seconds) until the host has sent a command holding part.
    bool WaitForSent(const std::string& part) const {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!Has(Sent(), part)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    static bool Has(const std::vector<std::string>& sent, const std::string& part) {
        for (const std::string& line : sent)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    std::string Transcript() const { return m_root + "/transcript.log"; }
    std::string ConfigFile() const { return m_root + "/home/.indi/" + kDevice + "_config.xml"; }

    std::string m_root;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<IndiServer> m_server;
};

TEST_F(IndiDriver, ConnectsOverTheSerialPortMovesTheFocusAndDisconnects) {
    StartSim({"--pty", "--lens", "24-70"});
    StartServer();
    ConnectSerial();
    EXPECT_EQ(GetWhen("LENS_INFO.NAME", "EF24-70mm f/2.8L II USM"), "EF24-70mm f/2.8L II USM");
    EXPECT_EQ(GetWhen("VLX_DEVICE_INFO.SERIAL_NUMBER", "VL5-20417"), "VL5-20417");
    EXPECT_EQ(Get("FOCUS_MAX.FOCUS_MAX_VALUE"), "16383");
    // No focus scale is stored for the lens: no distance.
    EXPECT_EQ(Get("FOCUS_DISTANCE.DISTANCE", 1), "<absent>");

    // The first move learns the focus stops on its way; the move ends when
    // the controller reports the target ("eh" carries it in hex).
    MoveTo(15000);
    std::vector<std::string> sent = Sent();
    EXPECT_TRUE(Has(sent, "la")) << "the focus stops were not learned";
    EXPECT_TRUE(Has(sent, "eh3a98,")) << ReadFile(Transcript());

    // Relative moves go from where the lens is.
    Set({"FOCUS_MOTION.FOCUS_OUTWARD=On"});
    Set({"REL_FOCUS_POSITION.FOCUS_RELATIVE_POSITION=250"});
    ASSERT_TRUE(WaitFor(Is("REL_FOCUS_POSITION._STATE", kOk) + " && " +
                        Is("ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION", 15250)));
    Set({"FOCUS_MOTION.FOCUS_INWARD=On"});
    Set({"REL_FOCUS_POSITION.FOCUS_RELATIVE_POSITION=1250"});
    ASSERT_TRUE(WaitFor(Is("REL_FOCUS_POSITION._STATE", kOk) + " && " +
                        Is("ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION", 14000)));
    sent = Sent();
    EXPECT_TRUE(Has(sent, "eh3b92,")) << "15250";
    EXPECT_TRUE(Has(sent, "eh36b0,")) << "14000";

    // The aperture, in steps, with its f-number.
    Set({"LENS_APERTURE.STEP=4"});
    ASSERT_TRUE(WaitFor(Is("LENS_APERTURE.STEP", 4)));
    EXPECT_TRUE(WaitForSent("ma4"));
    EXPECT_NE(Get("LENS_F_NUMBER.F_NUMBER"), "");

    // Disconnected: the focuser's properties go and the controller is left
    // alone; connecting again finds it again on the same port.
    Set({"CONNECTION.DISCONNECT=On"});
    ASSERT_TRUE(WaitFor(Is("CONNECTION.DISCONNECT", 1)));
    ASSERT_TRUE(WaitFor(Is("CONNECTION._STATE", kIdle)));
    EXPECT_EQ(Get("ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION", 1), "<absent>");
    ConnectSerial();
    MoveTo(4100);
}

TEST_F(IndiDriver, TheFocusDistanceIsShownWhereAFocusScaleIsStoredForTheLens) {
    // The scale as the application stores it for the lens, in the settings
    // file the driver shares with it.
    {
        vlx::FileSettingsStore settings(m_root + "/config/VLX Device Interface/settings.json");
        std::vector<std::string> items;
        for (auto [centimetres, position] : {std::pair{38, 0}, {100, 10158}, {vlx::kInfinityDistance, 16383}}) {
            vlx::VLXDistanceLabel stop(centimetres, position, vlx::kStoredFocusScale);
            stop.labelString() = vlx::ScaleText{"stop", vlx::FocusScale::kDistanceFont};
            items.push_back(vlx::EncodeArchivedItem(stop.Archive()));
        }
        settings.Set(vlx::LensFocusScaleKey("EF 24-70mm f/2.8L II USM"), items);
    }
    StartSim({"--pty", "--lens", "24-70"});
    StartServer();
    ConnectSerial();
    MoveTo(10158);
    EXPECT_EQ(GetWhen("FOCUS_DISTANCE.DISTANCE", "1.00m"), "1.00m");
    MoveTo(16383);
    EXPECT_EQ(GetWhen("FOCUS_DISTANCE.DISTANCE", "∞"), "∞");
}

TEST_F(IndiDriver, AMoveEndsWithTheControllersReportNotWithTheCommand) {
    StartSim({"--pty", "--lens", "24-70"});
    StartServer();
    ConnectSerial();
    MoveTo(16000);
    // From one end to the other the simulated lens takes 16 steps of 40 ms:
    // an Ok sooner than that came before the lens got there.
    const auto start = std::chrono::steady_clock::now();
    MoveTo(0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
    // One step: the only report repeats the position the command recorded.
    MoveTo(900);
}

TEST_F(IndiDriver, AbortStopsFollowingTheMoveAndSendsNothingToTheController) {
    StartSim({"--pty", "--lens", "24-70"});
    StartServer();
    ConnectSerial();
    MoveTo(100);
    // The lens poll has gone out at least once: what the session sends
    // anyway is known.
    ASSERT_TRUE(WaitForSent("lc"));
    const size_t before = Sent().size();
    std::set<std::string> known;
    for (const std::string& line : Sent()) known.insert(line);

    // The abort follows the move at once, while the lens is still on its
    // way (more than half a second in the simulator).
    Set({"ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION=16000"});
    Set({"FOCUS_ABORT_MOTION.ABORT=On"});
    ASSERT_TRUE(WaitFor(Is("FOCUS_ABORT_MOTION._STATE", kOk)));
    // The lens finishes the move on its own; the driver shows where it is
    // and leaves the move's state as the abort set it.
    ASSERT_TRUE(WaitFor(Is("ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION", 16000)));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Get("ABS_FOCUS_POSITION._STATE"), "Idle");

    // After the move's own command, only what the session always sends (the
    // lens poll): no stop command was made up.
    const std::vector<std::string> sent = Sent();
    bool moveSeen = false;
    for (size_t i = before; i < sent.size(); ++i) {
        if (sent[i].find("eh3e80,") != std::string::npos) {
            moveSeen = true;
            continue;
        }
        EXPECT_TRUE(known.count(sent[i])) << "sent after the abort: " << sent[i];
    }
    EXPECT_TRUE(moveSeen);

    // The next move is accepted at once.
    MoveTo(15000);
}

TEST_F(IndiDriver, ALostLinkIsReconnectedWithoutMovingTheLens) {
    // The controller's port goes away for a while (an unplugged adapter)
    // and comes back under the same name.
    const std::string link = m_root + "/link";
    StartSim({"--link", link, "--replug-gap", "7000", "--lens", "24-70"});
    StartServer();
    Set({"DEVICE_PORT.PORT=" + link});
    Set({"CONNECTION.CONNECT=On"});
    ASSERT_TRUE(WaitFor(Is("CONNECTION._STATE", kOk) + " && " + Is("CONNECTION.CONNECT", 1)));
    MoveTo(6000);
    const size_t before = Sent().size();

    m_sim->Replug();
    // Waiting: still connected for clients, the controller's information busy,
    // and a move is refused rather than kept for later.
    ASSERT_TRUE(WaitFor(Is("VLX_DEVICE_INFO._STATE", kBusy))) << ReadFile(m_root + "/indiserver.log");
    EXPECT_EQ(Get("CONNECTION._STATE"), "Ok");
    Set({"ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION=7000"});
    ASSERT_TRUE(WaitFor(Is("ABS_FOCUS_POSITION._STATE", kAlert)));

    ASSERT_TRUE(WaitFor(Is("VLX_DEVICE_INFO._STATE", kOk), 40)) << ReadFile(m_root + "/indiserver.log");
    EXPECT_EQ(GetWhen("VLX_DEVICE_INFO.SERIAL_NUMBER", "VL5-20417"), "VL5-20417");
    EXPECT_EQ(GetWhen("LENS_INFO.NAME", "EF24-70mm f/2.8L II USM"), "EF24-70mm f/2.8L II USM");
    // Identified and asked again; nothing moved the lens on the way.
    const std::vector<std::string> sent = Sent();
    for (size_t i = before; i < sent.size(); ++i)
        for (const char* move : {"eh", "ma", "in\\r", "\\rla"})
            EXPECT_EQ(sent[i].find(move), std::string::npos) << sent[i];
    MoveTo(7000);
}

TEST_F(IndiDriver, AMoveWithoutALensIsRefused) {
    StartSim({"--pty", "--lens", "none"});
    StartServer();
    ConnectSerial();
    Set({"ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION=3000"});
    ASSERT_TRUE(WaitFor(Is("ABS_FOCUS_POSITION._STATE", kAlert)));
    EXPECT_FALSE(Has(Sent(), "eh0bb8,"));
}

TEST_F(IndiDriver, NoControllerAtThePortEndsTheConnectionInAnAlert) {
    StartServer();
    Set({"DEVICE_PORT.PORT=" + m_root + "/no-such-port"});
    Set({"CONNECTION.CONNECT=On"});
    ASSERT_TRUE(WaitFor(Is("CONNECTION._STATE", kAlert)));
    EXPECT_EQ(Get("CONNECTION.CONNECT"), "Off");
}

TEST_F(IndiDriver, NetworkConsoleWithTlsAndLoginKeepsThePasswordOutOfTheConfiguration) {
    const std::string secret = "pw-" + std::to_string(getpid()) + "-never-shown";
    const std::string passwordFile = m_root + "/password";
    std::ofstream(passwordFile) << secret << "\n";
    StartTlsSim({"--login", "astro", "--password-file", passwordFile}, true);
    StartServer();
    const std::string port = std::to_string(m_sim->TcpPort());

    Set({"CONNECTION_MODE.CONNECTION_TCP=On"});
    Set({"DEVICE_ADDRESS.ADDRESS=127.0.0.1", "DEVICE_ADDRESS.PORT=" + port});
    Set({"DEVICE_LOGIN.USER=astro", "DEVICE_LOGIN.PASSWORD=" + secret});
    // The password is taken but never shown back.
    EXPECT_EQ(Get("DEVICE_LOGIN.USER"), "astro");
    EXPECT_EQ(Get("DEVICE_LOGIN.PASSWORD"), "");
    Set({"CONNECTION.CONNECT=On"});
    ASSERT_TRUE(WaitFor(Is("CONNECTION._STATE", kOk) + " && " + Is("CONNECTION.CONNECT", 1), 30))
        << "CONNECTION is " << Get("CONNECTION._STATE");
    MoveTo(2000);
    EXPECT_TRUE(Has(Sent(), "eh07d0,"));

    Set({"CONFIG_PROCESS.CONFIG_SAVE=On"});
    ASSERT_TRUE(WaitFor(Is("CONFIG_PROCESS._STATE", kOk)));
    const std::string config = ReadFile(ConfigFile());
    EXPECT_NE(config.find("astro"), std::string::npos) << config;
    EXPECT_NE(config.find(port), std::string::npos) << config;
    EXPECT_EQ(config.find(secret), std::string::npos) << config;
    EXPECT_EQ(config.find("PASSWORD"), std::string::npos) << config;

    // A new driver loads what was saved: the address and the user name.
    m_server.reset();
    StartServer();
    EXPECT_EQ(Get("CONNECTION_MODE.CONNECTION_TCP"), "On");
    EXPECT_EQ(Get("DEVICE_ADDRESS.PORT"), port);
    EXPECT_EQ(Get("DEVICE_LOGIN.USER"), "astro");
    EXPECT_EQ(Get("DEVICE_LOGIN.PASSWORD"), "");
}

TEST_F(IndiDriver, ARefusedLoginEndsTheConnectionInAnAlert) {
    const std::string passwordFile = m_root + "/password";
    std::ofstream(passwordFile) << "right\n";
    StartTlsSim({"--login", "astro", "--password-file", passwordFile}, true);
    StartServer();
    Set({"CONNECTION_MODE.CONNECTION_TCP=On"});
    Set({"DEVICE_ADDRESS.ADDRESS=127.0.0.1", "DEVICE_ADDRESS.PORT=" + std::to_string(m_sim->TcpPort())});
    Set({"DEVICE_LOGIN.USER=astro", "DEVICE_LOGIN.PASSWORD=wrong"});
    Set({"CONNECTION.CONNECT=On"});
    ASSERT_TRUE(WaitFor(Is("CONNECTION._STATE", kAlert), 30));
    EXPECT_EQ(Get("CONNECTION.CONNECT"), "Off");
}

TEST_F(IndiDriver, AControllerNotKnownBeforeIsRefusedBeforeItsLogin) {
    const std::string passwordFile = m_root + "/password";
    std::ofstream(passwordFile) << "right\n";
    StartTlsSim({"--login", "astro", "--password-file", passwordFile}, false);
    StartServer();
    Set({"CONNECTION_MODE.CONNECTION_TCP=On"});
    Set({"DEVICE_ADDRESS.ADDRESS=127.0.0.1", "DEVICE_ADDRESS.PORT=" + std::to_string(m_sim->TcpPort())});
    Set({"DEVICE_LOGIN.USER=astro", "DEVICE_LOGIN.PASSWORD=right"});
    Set({"CONNECTION.CONNECT=On"});
    ASSERT_TRUE(WaitFor(Is("CONNECTION._STATE", kAlert), 30));
    EXPECT_EQ(Get("CONNECTION.CONNECT"), "Off");
    EXPECT_FALSE(Has(Sent(), "astro")) << "no login goes to a controller that is not trusted";
    EXPECT_FALSE(fs::exists(m_root + "/config/VLX Device Interface/known-controllers"));
}

}  // namespace
}  // namespace vlxsim::test
