// The lens commands of the built vlxctl program against a spawned vlx-sim on
// a pseudo-terminal: what each prints, when it returns, what it stores, and
// how it fails. Every run gets its own settings folder and desktop folder.
#include "support/HttpsServer.h"
#include "support/SmtpServer.h"
#include "support/SimHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <regex>
#include <set>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process environment, copied into every spawned child before the overrides are applied.
extern char** environ;

namespace vlxsim::test {
namespace {

namespace fs = std::filesystem;

// The settings key under which learn-scale stores the scale of the simulator's default lens; tests
// look for it in the settings file.
constexpr const char* kScaleKey = "User:>EF 24-70mm f/2.8L II USM<";

struct RunResult {
    int status = -1;  // exit status; -1 when it did not exit normally in time
    std::string out;
    std::string err;

    // The "key: value" lines of stdout; a repeated key keeps every value.
    std::multimap<std::string, std::string> Values() const {
        // Each line is split at its first ": ", so values may hold further colons, and lines
        // without one are ignored. A multimap inserts equal keys at the end of their range, so
        // repeated keys keep the order in which they were printed.
        std::multimap<std::string, std::string> values;
        std::istringstream stream(out);
        for (std::string line; std::getline(stream, line);) {
            const auto colon = line.find(": ");
            if (colon != std::string::npos) values.emplace(line.substr(0, colon), line.substr(colon + 2));
        }
        return values;
    }
    // Returns the first value printed for key, or the marker "<absent>" that tests compare
    // against; stdout is parsed again on each call.
    std::string Value(const std::string& key) const {
        const auto values = Values();
        const auto found = values.find(key);
        return found == values.end() ? "<absent>" : found->second;
    }
    // Every value of key, in the order printed.
    std::vector<std::string> All(const std::string& key) const {
        std::vector<std::string> all;
        const auto values = Values();
        for (auto [at, end] = values.equal_range(key); at != end; ++at) all.push_back(at->second);
        return all;
    }
};

// Used by gtest failure messages, so a failed check shows the exit status and both streams.
std::ostream& operator<<(std::ostream& stream, const RunResult& run) {
    return stream << "exit " << run.status << "\n--- stdout\n" << run.out << "--- stderr\n" << run.err;
}

// Runs a program (looked up in PATH) with the given environment overrides,
// input on its stdin (without input: /dev/null, no terminal, so a login
// question must not wait for an answer); sends it SIGINT after interruptAfter
// when given; gives up (killing it) after a minute.
RunResult RunProgram(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
                     const std::optional<std::string>& input = std::nullopt,
                     std::optional<std::chrono::milliseconds> interruptAfter = std::nullopt) {
    // The child gets the parent's entries minus those being overridden, then the overrides, so
    // each key appears once. An entry's key is the text before its first '='.
    std::vector<std::string> envText;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (!env.count(text.substr(0, text.find('=')))) envText.push_back(text);
    }
    for (const auto& [key, value] : env) envText.push_back(key + "=" + value);
    std::vector<char*> argp, envp;
    // argv is taken by value, so these pointers into its strings stay valid until the spawn.
    for (std::string& text : argv) argp.push_back(text.data());
    argp.push_back(nullptr);
    for (std::string& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);

    // inPipe stays at -1 when there is no input, so nothing closes it by mistake.
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    RunResult result;
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || (input && pipe(inPipe) != 0)) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    if (input) {
        // Small inputs only: all of it goes into the pipe before the start.
        if (input->size() > 16384 || write(inPipe[1], input->data(), input->size()) != ssize_t(input->size()))
            ADD_FAILURE() << "cannot write the input";
        // Closing the write end gives the child end-of-file after the last input byte.
        close(inPipe[1]);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr go to the write ends; the child does not keep the read ends.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    // Without input, stdin is /dev/null, so any read by the child ends at once instead of waiting
    // for a terminal.
    if (input)
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // posix_spawnp looks the program up through the caller's PATH, not the PATH passed in envp,
    // which applies only inside the child.
    const int spawned = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copies of the write ends; otherwise read would never see end-of-file
    // after the child exits.
    close(outPipe[1]);
    close(errPipe[1]);
    if (input) close(inPipe[0]);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argp[0] << ": " << std::strerror(spawned);
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }

    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + 60s;
    std::optional<std::chrono::steady_clock::time_point> interruptAt;
    if (interruptAfter) interruptAt = started + *interruptAfter;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // The number of output streams still open; the loop ends once both have reached end-of-file.
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        // SIGINT is sent once; clearing interruptAt leaves the minute deadline as the only limit
        // from then on.
        if (interruptAt && std::chrono::steady_clock::now() >= *interruptAt) {
            kill(pid, SIGINT);
            interruptAt.reset();
        }
        // poll sleeps only until the nearer of the deadline and a pending interrupt.
        const auto until = interruptAt ? std::min(deadline, *interruptAt) : deadline;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // A due interrupt is not a time-out: the next pass sends it, and only the deadline kills
        // the child.
        if (left.count() <= 0 && !interruptAt) {
            timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // A negative timeout would make poll wait for ever, so it is clamped to 0. EINTR just
        // repeats the pass.
        if (poll(fds, 2, static_cast<int>(std::max<long long>(left.count(), 0))) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // Hang-up and error are read too, so the read returns 0 and the stream is closed. poll
            // ignores entries already set to -1.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // After a time-out or a poll failure, the streams still open are closed here.
    for (pollfd& entry : fds)
        if (entry.fd >= 0) close(entry.fd);
    int status = 0;
    // The child is reaped even after SIGKILL, so no zombie is left.
    waitpid(pid, &status, 0);
    if (timedOut) ADD_FAILURE() << argv.front() << " did not finish within a minute";
    // Death by a signal or a time-out leaves status at -1.
    if (!timedOut && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

// VLXCTL_PATH, the built program, becomes argv[0] in front of the given arguments.
RunResult RunVlxctl(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& env,
                    const std::optional<std::string>& input = std::nullopt,
                    std::optional<std::chrono::milliseconds> interruptAfter = std::nullopt) {
    std::vector<std::string> argv{VLXCTL_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, env, input, interruptAfter);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A simulator with a transcript, and the folders one test's vlxctl runs use.
class LensCommands : public ::testing::Test {
protected:
    // Any root left by an earlier run is removed, so each test starts with empty config and
    // desktop folders.
    void SetUp() override {
        m_root = TempPath("home");
        fs::remove_all(m_root);
        fs::create_directories(m_root + "/config");
        fs::create_directories(m_root + "/desktop");
    }
    // The simulator is stopped first, since it writes its transcript inside the root being
    // removed.
    void TearDown() override {
        m_sim.reset();
        fs::remove_all(m_root);
    }

    // Each simulator runs on a pseudo-terminal and records its traffic in the root's transcript;
    // the caller's arguments come first.
    void StartSim(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.end(), {"--pty", "--transcript", Transcript()});
        m_sim = std::make_unique<SimProcess>(arguments);
    }
    // The simulator's pty goes in front as --port, so StartSim must have run before Run.
    RunResult Run(std::vector<std::string> arguments, const std::optional<std::string>& input = std::nullopt) {
        arguments.insert(arguments.begin(), {"--port", m_sim->PtyPath()});
        return RunVlxctl(arguments, Environment(), input);
    }
    // The XDG variables send vlxctl's settings, data and desktop to the test root, away from the
    // user's own files. m_desktop replaces the desktop when a test sets it.
    std::map<std::string, std::string> Environment() const {
        return {{"XDG_CONFIG_HOME", m_root + "/config"},
                {"XDG_DATA_HOME", m_root + "/data"},
                {"XDG_DESKTOP_DIR", m_desktop.empty() ? m_root + "/desktop" : m_desktop}};
    }
    std::string Transcript() const { return m_root + "/transcript.log"; }
    std::string SettingsFile() const { return m_root + "/config/VLX Device Interface/settings.json"; }

    std::string m_root;
    std::string m_desktop;  // another desktop folder when set
    std::unique_ptr<SimProcess> m_sim;
};

// ---- Controllers over TLS -----------------------------------------------------------

class ControllersOverTls : public LensCommands {
protected:
    // vlxctl in a session of its own: there is no terminal to ask on.
    RunResult RunWithoutTerminal(std::vector<std::string> arguments) {
        // setsid starts vlxctl in a session with no controlling terminal; -w waits and passes on
        // its exit status.
        arguments.insert(arguments.begin(), {"setsid", "-w", VLXCTL_PATH});
        return RunProgram(arguments, Environment());
    }
    std::string KnownFile() const { return m_root + "/config/VLX Device Interface/known-controllers"; }
};

// The simulator listens on TCP port 0, which means any free port, with TLS and no pty. The test
// goes through the trust states in turn: refused, trusted with --trust-new, then known and
// accepted with neither a question nor the option.
TEST_F(ControllersOverTls, ANewCertificateIsRefusedWithoutATerminalAndTrustedWithTrustNew) {
    m_sim = std::make_unique<SimProcess>(std::vector<std::string>{"--tcp", "0", "--tls"});
    const std::string address = "127.0.0.1:" + std::to_string(m_sim->TcpPort());

    const RunResult refused = RunWithoutTerminal({"--address", address, "detect"});
    EXPECT_EQ(refused.status, 3) << refused;
    EXPECT_TRUE(Contains(refused.err, "Unknown Controller Certificate")) << refused;
    EXPECT_TRUE(Contains(refused.err, "SHA-256 ")) << refused;
    EXPECT_TRUE(Contains(refused.err, "give --trust-new")) << refused;
    // Refusing stores nothing, so the known-controllers file must not exist yet.
    EXPECT_FALSE(fs::exists(KnownFile()));

    const RunResult trusted = RunWithoutTerminal({"--address", address, "--trust-new", "detect"});
    ASSERT_EQ(trusted.status, 0) << trusted;
    EXPECT_TRUE(Contains(trusted.out, address + " (Secure)-Network")) << trusted;
    // Known now: no question, no option needed.
    const RunResult known = RunWithoutTerminal({"--address", address, "detect"});
    EXPECT_EQ(known.status, 0) << known;
    EXPECT_FALSE(Contains(known.err, "Unknown Controller Certificate")) << known;

    const RunResult list = RunVlxctl({"known-controllers", "list"}, Environment());
    ASSERT_EQ(list.status, 0) << list;
    const std::string entry = list.Value("controller");
    EXPECT_TRUE(Contains(entry, address + " SHA-256 ")) << list;
    // The text from "SHA-256 " onward in the listed entry must appear in the refusal, so the
    // fingerprint stored is the one that was asked about.
    EXPECT_TRUE(Contains(refused.err, entry.substr(entry.find("SHA-256 ")))) << "the fingerprint asked about";

    const RunResult forget = RunVlxctl({"known-controllers", "forget", address}, Environment());
    EXPECT_EQ(forget.status, 0) << forget;
    EXPECT_EQ(forget.Value("forgotten"), address);
    EXPECT_EQ(RunVlxctl({"known-controllers", "list"}, Environment()).out, "");
    // Forgetting an address twice gives 1; an address containing '/' is rejected as usage with 2.
    EXPECT_EQ(RunVlxctl({"known-controllers", "forget", address}, Environment()).status, 1);
    EXPECT_EQ(RunVlxctl({"known-controllers", "forget", "a/b"}, Environment()).status, 2);
}

// ---- Identity ---------------------------------------------------------------------

struct LensCase {
    const char* preset;
    const char* lens;  // the name the lens reports, else the list's
    const char* listName;
    const char* zoomRange;
    const char* zoom;
    const char* widest;
    const char* narrowest;
    const char* steps;
    const char* focusRange;
};

// Lets gtest print a parameter as its preset name instead of raw bytes.
void PrintTo(const LensCase& c, std::ostream* out) { *out << c.preset; }

class LensIdentity : public LensCommands, public ::testing::WithParamInterface<LensCase> {};

// One run per preset: a fresh session reports the lens's identity and ranges, and it reports the
// learnable state as not yet known.
TEST_P(LensIdentity, PrintsTheIdentifiedLensAndItsState) {
    const LensCase& c = GetParam();
    StartSim({"--lens", c.preset});
    const RunResult run = Run({"lens"});
    ASSERT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.Value("library"), "Vorlix Lens Library v2.05.1");
    EXPECT_EQ(run.Value("lens"), c.lens);
    EXPECT_EQ(run.Value("lens-list-name"), c.listName);
    EXPECT_EQ(run.Value("zoom-range"), c.zoomRange);
    EXPECT_EQ(run.Value("zoom"), c.zoom);
    EXPECT_EQ(run.Value("aperture-widest"), c.widest);
    EXPECT_EQ(run.Value("aperture-narrowest"), c.narrowest);
    EXPECT_EQ(run.Value("aperture-steps"), c.steps);
    EXPECT_EQ(run.Value("focus-range"), c.focusRange);
    // A fresh session knows neither the focus stops nor the aperture, and the
    // controller has not reported a position yet.
    EXPECT_EQ(run.Value("focus-stops-learned"), "no");
    EXPECT_EQ(run.Value("aperture-initialised"), "no");
    EXPECT_EQ(run.Value("focus"), "unknown");
    EXPECT_EQ(run.Value("aperture-step"), "unknown");
    EXPECT_EQ(run.Value("port-0"), "low");
    EXPECT_EQ(run.Value("port-1-level"), "low");
}

// Test names may hold only letters, digits and underscores, so the name generator turns preset
// "24-70" into "Lens24_70".
INSTANTIATE_TEST_SUITE_P(Presets, LensIdentity,
                         ::testing::Values(LensCase{"24-70", "EF24-70mm f/2.8L II USM", "EF 24-70mm f/2.8L II USM",
                                                    "24-70mm", "24mm", "f/2.8", "f/22.0", "24", "fmin:0 fmax:1195"},
                                           LensCase{"50", "EF50mm f/1.4 USM", "EF 50mm f/1.4 USM", "50mm", "50mm",
                                                    "f/1.4", "f/22.0", "32", "fmin:0 fmax:890"},
                                           LensCase{"75-300", "EF 75-300mm f/4-5.6 III", "EF 75-300mm f/4-5.6 III",
                                                    "75-300mm", "75mm", "f/4.0", "f/32.0", "24", "fmin:0 fmax:1560"}),
                         [](const auto& param) {
                             std::string name = std::string("Lens") + param.param.preset;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// With no lens attached, the lens command still succeeds and prints "none", while every command
// that moves or learns exits with 1.
TEST_F(LensCommands, WithoutALensOnlyTheStateIsShown) {
    StartSim({"--lens", "none"});
    const RunResult lens = Run({"lens"});
    ASSERT_EQ(lens.status, 0) << lens;
    EXPECT_EQ(lens.Value("lens"), "none");
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"focus", "100"}, {"aperture", "2"}, {"learn-stops"}, {"learn-scale"}}) {
        const RunResult run = Run(command);
        EXPECT_EQ(run.status, 1) << command[0] << ": " << run;
        EXPECT_TRUE(Contains(run.err, "no lens is attached")) << run;
    }
}

// ---- Commands that wait for the controller's report ---------------------------------

struct ReportCase {
    // The test name shown in the list of tests.
    const char* name;
    std::vector<std::string> command;
    // Sent by the controller before vlxctl returned (as the transcript writes it).
    const char* report;
    std::vector<std::pair<const char*, const char*>> state;
};

// Prints a parameter as its name in gtest messages.
void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

class Reports : public LensCommands, public ::testing::WithParamInterface<ReportCase> {};

// The transcript is read as soon as vlxctl exits, so the report must already be in it; this proves
// the command waited for the report. The transcript writes CR LF as the literal text "\r\n", which
// is why the search string escapes its backslashes.
TEST_P(Reports, ReturnOnlyOnceTheControllerReportedTheResult) {
    const ReportCase& c = GetParam();
    StartSim();
    const RunResult run = Run(c.command);
    // Read at once: a report still to come would be missing.
    const std::string transcript = ReadFile(Transcript());
    ASSERT_EQ(run.status, 0) << run;
    EXPECT_TRUE(Contains(transcript, std::string(">> ") + c.report + "\\r\\n")) << transcript;
    for (const auto& [key, value] : c.state) EXPECT_EQ(run.Value(key), value) << key << "\n" << run;
}

// Positions come back in hexadecimal, e.g. focus 12000 as "%:2ee0" and 42 as "%:2a".
INSTANTIATE_TEST_SUITE_P(
    Vlxctl, Reports,
    ::testing::Values(
        // The first move learns the focus stops; the lens then travels from
        // mid-range in several reported steps.
        ReportCase{"Focus", {"focus", "12000"}, "%:2ee0", {{"focus", "12000"}, {"focus-stops-learned", "yes"}}},
        ReportCase{"FocusToAnEnd", {"focus", "0"}, "%:0", {{"focus", "0"}}},
        // Three fine steps of ceil(16383 / 1195) = 14 counts, from the
        // slider's start at 0.
        ReportCase{"FocusStepOut", {"focus-step", "+3"}, "%:2a", {{"focus", "42"}, {"focus-fine-step", "14"}}},
        ReportCase{"Aperture",
                   {"aperture", "4"},
                   "&:8",
                   {{"aperture-step", "4"}, {"aperture", "f/4.0"}, {"aperture-initialised", "yes"}}},
        ReportCase{"InitAperture", {"init-aperture"}, "&:0", {{"aperture-step", "0"}, {"aperture-initialised", "yes"}}},
        ReportCase{"LearnStops", {"learn-stops"}, "DONE:LA", {{"focus-stops-learned", "yes"}}},
        ReportCase{"PortHigh",
                   {"port", "0", "high"},
                   "#:4",
                   {{"port-0", "high"}, {"port-0-level", "high"}, {"port-1", "low"}}},
        ReportCase{"PortInput", {"port", "1", "input"}, "#:2", {{"port-1", "input"}, {"port-0", "low"}}}),
    [](const auto& param) { return std::string(param.param.name); });

// Each port keeps its state in the controller between runs, and every run reports both ports.
TEST_F(LensCommands, PortsFollowEachOtherAcrossRuns) {
    StartSim();
    ASSERT_EQ(Run({"port", "0", "high"}).status, 0);
    const RunResult both = Run({"port", "1", "high"});
    ASSERT_EQ(both.status, 0) << both;
    EXPECT_EQ(both.Value("port-0"), "high");
    EXPECT_EQ(both.Value("port-1"), "high");
    const RunResult low = Run({"port", "0", "low"});
    ASSERT_EQ(low.status, 0) << low;
    EXPECT_EQ(low.Value("port-0"), "low");
    EXPECT_EQ(low.Value("port-0-level"), "low");
    EXPECT_EQ(low.Value("port-1"), "high");
}

// learn-stops runs first, so the later focus run must not send the learn command "\rla" again; its
// report of 3000 reads "%:bb8".
TEST_F(LensCommands, FocusAfterTheStopsAreKnownMovesWithoutLearning) {
    StartSim();
    ASSERT_EQ(Run({"learn-stops"}).status, 0);
    // The transcript length at this point marks where the second run's traffic begins.
    const std::size_t learned = ReadFile(Transcript()).size();
    const RunResult run = Run({"focus", "3000"});
    ASSERT_EQ(run.status, 0) << run;
    const std::string after = ReadFile(Transcript()).substr(learned);
    EXPECT_FALSE(Contains(after, "<< \\rla")) << after;
    EXPECT_TRUE(Contains(after, ">> %:bb8\\r\\n")) << after;
    EXPECT_EQ(run.Value("focus"), "3000");
}

// ---- Focus scale ------------------------------------------------------------------------

TEST_F(LensCommands, LearnScaleStoresTheScaleAndKeepsItUnlessReplaced) {
    // A first learn-scale stores 15 stops, from 38 cm at position 0 to infinity at 16383, under
    // kScaleKey.
    StartSim();
    const RunResult first = Run({"learn-scale"});
    ASSERT_EQ(first.status, 0) << first;
    EXPECT_EQ(first.Value("scale-stored"), "yes");
    EXPECT_EQ(first.Value("scale-lens"), "EF 24-70mm f/2.8L II USM");
    const std::vector<std::string> stops = first.All("stop");
    ASSERT_EQ(stops.size(), 15u) << first;
    EXPECT_EQ(stops.front(), "38 cm at 0");
    EXPECT_EQ(stops[7], "100 cm at 10158");
    EXPECT_EQ(stops.back(), "infinity at 16383");
    const std::string stored = ReadFile(SettingsFile());
    ASSERT_TRUE(Contains(stored, kScaleKey)) << stored;

    // A second run asks before overwriting; without --replace the answer is Cancel.
    const RunResult kept = Run({"learn-scale"});
    ASSERT_EQ(kept.status, 0) << kept;
    EXPECT_EQ(kept.Value("scale-stored"), "kept");
    EXPECT_TRUE(Contains(kept.err, "Focus Scale Already Stored")) << kept;
    EXPECT_TRUE(Contains(kept.err, "Cancel")) << kept;
    // Without --replace the stored file stays byte-for-byte unchanged.
    EXPECT_EQ(ReadFile(SettingsFile()), stored);

    const RunResult replaced = Run({"learn-scale", "--replace"});
    ASSERT_EQ(replaced.status, 0) << replaced;
    EXPECT_EQ(replaced.Value("scale-stored"), "replaced");
    EXPECT_TRUE(Contains(replaced.err, "answered OK")) << replaced;

    // The next session loads the stored scale for the lens.
    const RunResult lens = Run({"lens"});
    ASSERT_EQ(lens.status, 0) << lens;
    // The next session loads the stored stops, and focus at 10158, the 100 cm stop, reads as
    // 1.00m.
    EXPECT_EQ(lens.Value("focus-scale-stops"), "15");
    EXPECT_EQ(lens.All("stop"), stops);
    // ... and reads the distance of a reported focus position from it.
    const RunResult focus = Run({"focus", "10158"});
    ASSERT_EQ(focus.status, 0) << focus;
    EXPECT_EQ(focus.Value("distance"), "1.00m");
}

// --macro writes a text file to the desktop folder the environment names.
TEST_F(LensCommands, LearnScaleWritesTheMacroFileOnRequest) {
    StartSim();
    const RunResult run = Run({"learn-scale", "--macro"});
    ASSERT_EQ(run.status, 0) << run;
    const std::string file = m_root + "/desktop/VLX_DistanceStopMacro.txt";
    EXPECT_EQ(run.Value("macro-file"), file);
    const std::string macro = ReadFile(file);
    // The count first, then two bytes per position and per distance.
    EXPECT_EQ(macro.rfind("wx 44,f\r", 0), 0u) << macro;
    // Each line ends with CR: one count line, then four lines per stop, 1 + 15 × 4 = 61.
    EXPECT_EQ(std::count(macro.begin(), macro.end(), '\r'), 1 + 15 * 4) << macro;

    // A desktop folder that does not exist makes the write fail with exit 1 instead of creating
    // the folder.
    m_desktop = m_root + "/no-such-folder";
    const RunResult missing = Run({"learn-scale", "--macro"});
    EXPECT_EQ(missing.status, 1) << missing;
    EXPECT_TRUE(Contains(missing.err, "could not write")) << missing;
}

// ---- Failures -------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::vector<std::string> simArguments;
    std::vector<std::string> command;
    const char* message;  // part of stderr
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class Failures : public LensCommands, public ::testing::WithParamInterface<FailureCase> {};

// Each case starts the simulator in a state that makes the command fail; every failure exits with
// 1 and names its reason on stderr.
TEST_P(Failures, ExitWithOneAndSayWhy) {
    const FailureCase& c = GetParam();
    StartSim(c.simArguments);
    const RunResult run = Run(c.command);
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_TRUE(Contains(run.err, c.message)) << run;
}

// The aperture refusal quotes the default lens's range 0..24, so 25 is the first value outside it.
INSTANTIATE_TEST_SUITE_P(
    Vlxctl, Failures,
    ::testing::Values(
        FailureCase{"FocusInManualFocus", {"--manual-focus"}, {"focus", "100"}, "manual focus"},
        FailureCase{"FocusStepInManualFocus", {"--manual-focus"}, {"focus-step", "-1"}, "manual focus"},
        FailureCase{"LearnStopsInManualFocus", {"--manual-focus"}, {"learn-stops"}, "manual focus"},
        FailureCase{"ApertureBeyondTheLens", {}, {"aperture", "25"}, "outside this lens's range 0..24"},
        FailureCase{"FocusWithoutALibrary", {"--state", "no-library"}, {"focus", "3"}, "runs no lens library"},
        FailureCase{"PortWithoutALibrary", {"--state", "no-library"}, {"port", "0", "high"}, "runs no lens library"},
        FailureCase{"ScaleOfALensWithoutOne", {"--lens", "75-300"}, {"learn-scale"}, "does not report a focus scale"},
        FailureCase{"ScaleInFastModeRefused", {"--fast-stops-error"}, {"learn-scale"}, "fast collection mode"},
        // Fifteen stops 30 ms apart do not fit into 100 ms.
        FailureCase{"ScaleTimesOut", {}, {"learn-scale", "--timeout", "100"}, "timed out"}),
    [](const auto& param) { return std::string(param.param.name); });

// A learn-scale that times out stores no scale. Its stream was stopped, so the next run receives
// exactly 15 stops and none left over from the first.
TEST_F(LensCommands, AScaleRunThatTimedOutIsStoppedAndStoresNothing) {
    StartSim();
    ASSERT_EQ(Run({"learn-scale", "--timeout", "100"}).status, 1);
    EXPECT_FALSE(Contains(ReadFile(SettingsFile()), kScaleKey));
    // The stream was stopped: the next run gets a whole scale of its own.
    const RunResult again = Run({"learn-scale"});
    ASSERT_EQ(again.status, 0) << again;
    EXPECT_EQ(again.All("stop").size(), 15u) << again;
    EXPECT_EQ(again.Value("scale-stored"), "yes");
}

// Nothing answers on /dev/null, so the device search fails with exit 3 without any simulator.
TEST(VlxctlLensCommands, NoDeviceExitsWithThree) {
    const std::string config = TempPath("config");
    const RunResult run = RunVlxctl({"--port", "/dev/null", "lens"}, {{"XDG_CONFIG_HOME", config}});
    fs::remove_all(config);
    EXPECT_EQ(run.status, 3) << run;
    EXPECT_TRUE(Contains(run.err, "No VLX Device Found")) << run;
}

// No simulator and no --port: exit 2 with the usage line shows each case is turned down as bad
// arguments, not as a missing device.
TEST(VlxctlLensCommands, BadArgumentsAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"focus"},
        {"focus", "16384"},
        {"focus", "12ab"},
        {"focus-step", "0"},
        {"focus-step", "x"},
        {"aperture", "-1"},
        {"port", "2", "high"},
        {"port", "0", "up"},
        {"port", "0"},
        {"lens", "extra"},
        {"focus", "5", "--replace"},
        {"port", "1", "low", "--macro"},
        // Reports: a type, one word, and options of their own.
        {"report"},
        {"report", "praise"},
        {"report", "bug", "extra"},
        {"report", "bug", "--comment"},
        {"report", "bug", "--yes"},
        {"info", "--print"},
        {"lens", "--comment", "x"},
        {"update", "check", "--direct"},
        // Diagnostics: show, save FILE or erase; --erase only with save.
        {"diag", "save"},
        {"diag", "erase", "x"},
        {"diag", "--erase"},
        {"diag", "erase", "--erase"},
        {"diag", "load", "x"},
        {"lens", "--erase"},
    };
    const std::string config = TempPath("config");
    for (const auto& arguments : cases) {
        const RunResult run = RunVlxctl(arguments, {{"XDG_CONFIG_HOME", config}});
        std::string text;
        for (const std::string& argument : arguments) text += argument + " ";
        EXPECT_EQ(run.status, 2) << text << run;
        EXPECT_TRUE(Contains(run.err, "usage: vlxctl")) << text << run;
    }
    fs::remove_all(config);
}

// ---- Configuration ------------------------------------------------------------------

TEST_F(LensCommands, ConfigChangesSavesAndRestoresTheControllersSettings) {
    // The simulator's defaults are shown first. set then changes two settings, and --nvm also
    // writes them to the controller's memory, as the transcript notes.
    StartSim();
    const RunResult shown = Run({"config"});
    ASSERT_EQ(shown.status, 0) << shown;
    EXPECT_EQ(shown.Value("distance-step"), "10");
    EXPECT_EQ(shown.Value("address"), "192.168.1.20");
    EXPECT_EQ(shown.Value("unsaved"), "no");

    const RunResult set = Run({"config", "set", "distance-step", "20", "master-unit", "on", "--nvm"});
    ASSERT_EQ(set.status, 0) << set;
    EXPECT_EQ(set.Value("distance-step"), "20");
    EXPECT_EQ(set.Value("master-unit"), "on");
    EXPECT_TRUE(Contains(ReadFile(Transcript()), "settings written to memory"));

    const std::string file = m_root + "/camera.vlxcfg";
    // The saved file must bring distance-step back to 20 after it was changed to 30; --push also
    // sends it to the controller.
    ASSERT_EQ(Run({"config", "save", file, "--mark", "--lock"}).status, 0);
    ASSERT_EQ(Run({"config", "set", "distance-step", "30"}).status, 0);
    const RunResult restored = Run({"config", "restore", file, "--push"});
    ASSERT_EQ(restored.status, 0) << restored;
    EXPECT_EQ(restored.Value("distance-step"), "20");
    EXPECT_EQ(Run({"config"}).Value("distance-step"), "20") << "pushed to the controller";

    // Refusals: a value out of range, a setting this controller lacks, a bad file.
    const RunResult tooBig = Run({"config", "set", "distance-step", "51"});
    // A value out of range and a file that cannot be read are refusals (1); a missing value and
    // --push with save are usage errors (2).
    EXPECT_EQ(tooBig.status, 1);
    EXPECT_TRUE(Contains(tooBig.err, "distance-step takes a whole number from 0 to 50")) << tooBig;
    const RunResult missing = Run({"config", "restore", m_root + "/none.vlxcfg"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(Contains(missing.err, "it may be corrupt")) << missing;
    EXPECT_EQ(Run({"config", "set", "distance-step"}).status, 2);
    EXPECT_EQ(Run({"config", "save", file, "--push"}).status, 2);
}

// ---- Settings that cannot be saved ------------------------------------------------------

// A full disk for the runs made while it lives: every process started then may
// write only a few bytes per file (the test process writes nothing meanwhile).
class FullDisk {
public:
    // Lowers the soft limit on file size, which every process spawned while this object lives
    // inherits.
    explicit FullDisk(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);  // inherited: a write fails instead of killing
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        // m_ok is false when the limit could not be set; the test asserts on it before relying on
        // the limit.
        m_ok = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Both the limit and the SIGXFSZ disposition go back to what they were before.
    ~FullDisk() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    // The SIGXFSZ disposition in force before, put back by the destructor.
    void (*m_handler)(int) = nullptr;
    bool m_ok = false;
};

// A scale is stored first; the replacement then runs under a 100-byte limit, and the earlier file
// must survive byte-for-byte.
TEST_F(LensCommands, AScaleThatCouldNotBeSavedExitsWithOneAndSaysWhy) {
    StartSim();
    // A stored scale, then a replacement that cannot reach the disk.
    ASSERT_EQ(Run({"learn-scale"}).status, 0);
    const std::string stored = ReadFile(SettingsFile());
    // The stored file is over 200 bytes, so a rewrite cannot fit within the 100-byte limit.
    ASSERT_GT(stored.size(), 200u);
    RunResult full;
    {
        // The block ends the limit before the test itself reads files again.
        FullDisk disk(100);
        ASSERT_TRUE(disk.ok());
        full = Run({"learn-scale", "--replace"});
    }
    EXPECT_EQ(full.status, 1) << full;
    EXPECT_NE(full.Value("scale-stored"), "replaced") << full;
    EXPECT_TRUE(Contains(full.err, "could not be stored")) << full;
    // "File too large" is the system's text for EFBIG, the error a write past the limit gets while
    // SIGXFSZ is ignored.
    EXPECT_TRUE(Contains(full.err, "File too large")) << full;
    EXPECT_EQ(ReadFile(SettingsFile()), stored);

    // A folder in place of the settings file: nothing can be stored at all
    // (this fails for root too, unlike a read-only folder).
    fs::remove(SettingsFile());
    // create_directories makes a folder at the very path of the settings file, so no file can be
    // written there.
    fs::create_directories(SettingsFile());
    const RunResult blocked = Run({"learn-scale"});
    EXPECT_EQ(blocked.status, 1) << blocked;
    EXPECT_NE(blocked.Value("scale-stored"), "yes") << blocked;
    EXPECT_TRUE(Contains(blocked.err, "could not be stored")) << blocked;
    EXPECT_TRUE(fs::is_directory(SettingsFile()));
}

// ---- Lost links, the send time-out and options in any position ------------------------

// The controller closes its side in the middle of the identification: the
// run fails with a message instead of printing empty fields.
TEST_F(LensCommands, LinkLostDuringTheIdentificationIsAnError) {
    // The simulator drops the link when it receives "sn", partway through the identification.
    const std::vector<std::vector<std::string>> commands = {{"info"}, {"lens"}, {"send", "hv", "sn 1", "lv 1"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command.front());
        // Starting a new simulator destroys the previous one, so each command gets a fresh link to
        // lose.
        StartSim({"--drop-at", "sn"});
        const RunResult run = Run(command);
        EXPECT_EQ(run.status, 1) << run;
        EXPECT_TRUE(Contains(run.err, "lost")) << run;
        // An empty serial field in the output would mean the run went on after the loss.
        EXPECT_FALSE(Contains(run.out, "serial: \n")) << run;
    }
}

TEST_F(LensCommands, SendWaitsUpToItsTimeoutForTheExpectedReply) {
    StartSim();
    // Options after the texts, too.
    auto start = std::chrono::steady_clock::now();
    // The expected text never arrives, so the run waits the full 3000 ms yet still exits 0 and
    // prints the reply it did get; the options stand after the command text.
    const RunResult waited = Run({"send", "hv", "--expect", "NEVER", "--timeout", "3000"});
    const auto waitedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(waited.status, 0) << waited;
    EXPECT_EQ(waited.out, "5.1\n");
    EXPECT_GE(waitedMs.count(), 3000) << "the wait ended before its time-out";

    // Without --expect the first reply line still ends the command.
    start = std::chrono::steady_clock::now();
    // Without --expect the first reply line ends the wait, well before the time-out.
    const RunResult first = Run({"send", "--timeout", "3000", "hv"});
    const auto firstMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(first.out, "5.1\n");
    EXPECT_LT(firstMs.count(), 3000);
}

// The config flags are taken wherever they stand: before the file, before
// the action, before the command.
TEST_F(LensCommands, ConfigFlagsAnywhereOnTheCommandLine) {
    StartSim();
    const std::string file = m_root + "/anywhere.vlxcfg";
    // If a flag were taken for the file name, a file called "--mark" would appear in the working
    // folder. It is removed before and after each order.
    const std::string stray = fs::current_path() / "--mark";
    fs::remove(stray);
    const std::vector<std::vector<std::string>> orders = {{"config", "save", "--mark", file},
                                                          {"config", "--mark", "save", file, "--lock"},
                                                          {"--mark", "config", "save", file}};
    for (const auto& order : orders) {
        fs::remove(file);
        const RunResult saved = Run(order);
        EXPECT_EQ(saved.status, 0) << saved;
        EXPECT_TRUE(fs::exists(file)) << saved;
        EXPECT_FALSE(fs::exists(stray)) << "the flag was taken for the file name";
        fs::remove(stray);
    }
    // distance-step 25 is stored in the controller, so restoring a file saved at the default 10
    // must bring 10 back.
    ASSERT_EQ(Run({"config", "set", "--nvm", "distance-step", "25"}).status, 0);
    const RunResult restored = Run({"config", "--push", "restore", file});
    EXPECT_EQ(restored.status, 0) << restored;
    EXPECT_EQ(restored.Value("distance-step"), "10");
}

TEST(VlxctlOptions, UnknownOptionsAndRefusedValuesAreUsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"send", "hv", "--bogus"}, "unknown option --bogus"},
        {{"upload", "--bogus"}, "unknown option --bogus"},
        {{"lens", "--mark"}, "--mark belongs to config"},
        {{"send", "hv", "--force"}, "--force belongs to config"},
        {{"config", "save", "x.vlxcfg", "--force"}, "config save does not take --force"},
        {{"update", "check", "--no-backup"}, "--no-backup belongs to upload and update device"},
        {{"send", "hv", "--timeout", "-5"}, "--timeout takes milliseconds"},
        {{"send", "hv", "--timeout", "99999999999999999999"}, "--timeout takes milliseconds"},
        {{"send", "hv", "--timeout", "1e3"}, "--timeout takes milliseconds"},
    };
    const std::string config = TempPath("config");
    for (const Case& c : cases) {
        // --port /dev/null makes any case that got past the parser end in exit 3 instead of
        // waiting on a real port.
        std::vector<std::string> arguments = {"--port", "/dev/null"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const RunResult run = RunVlxctl(arguments, {{"XDG_CONFIG_HOME", config}});
        std::string text;
        for (const std::string& argument : c.arguments) text += argument + " ";
        EXPECT_EQ(run.status, 2) << text << run;
        EXPECT_TRUE(Contains(run.err, c.message)) << text << run;
    }
    // After "--" a word that looks like an option is a command text: the run
    // goes on to the search (and finds nothing at /dev/null).
    const RunResult literal =
        RunVlxctl({"--port", "/dev/null", "send", "--", "--bogus"}, {{"XDG_CONFIG_HOME", config}});
    EXPECT_EQ(literal.status, 3) << literal;
    fs::remove_all(config);
}

// ---- Configuration: what is refused ---------------------------------------------------

// Whether the controller received a settings byte command ("*se<address>,...").
bool ReceivedByteCommand(const std::string& transcript) {
    // Matches a received line ("<< ") holding "*se", digits and a comma; static, so the pattern is
    // compiled once.
    static const std::regex byteCommand(R"(<< .*\*se[0-9]+,)");
    return std::regex_search(transcript, byteCommand);
}

// With blank settings the controller's configuration cannot be read. Showing, setting and saving
// all fail with 1 without printing its zeros, no file is written and no settings byte is sent.
TEST_F(LensCommands, ConfigOfAnUnreadControllerIsNeitherShownChangedNorSaved) {
    StartSim({"--blank-settings"});
    const std::string file = m_root + "/blank.vlxcfg";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"config"}, {"config", "set", "distance-step", "20"}, {"config", "save", file}}) {
        const RunResult run = Run(arguments);
        EXPECT_EQ(run.status, 1) << run;
        EXPECT_TRUE(Contains(run.err, "the controller's configuration could not be read")) << run;
        EXPECT_EQ(run.Value("distance-step"), "<absent>") << "its zeros are not shown" << run;
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(ReceivedByteCommand(ReadFile(Transcript())));
}

TEST_F(LensCommands, ConfigRestoreFailsWhenThePushIsNotConfirmed) {
    StartSim();
    const std::string file = m_root + "/delay.vlxcfg";
    // The saved file differs from a fresh unit in power-up-delay, so restoring it must push bytes.
    ASSERT_EQ(Run({"config", "set", "power-up-delay", "999"}).status, 0);
    ASSERT_EQ(Run({"config", "save", file}).status, 0);
    // The first simulator stops before its transcript is removed, so the next transcript holds
    // only the second unit's traffic.
    m_sim.reset();
    fs::remove(Transcript());

    // A fresh unit (250) that stops answering at the second byte of the delay.
    StartSim({"--silent-from", "1,*se8,"});
    const RunResult run = Run({"config", "restore", file, "--push", "--commit"});
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_TRUE(Contains(run.err, "did not confirm every setting")) << run;
    // The simulator records what it read; under load it may read the last
    // line a moment after vlxctl has gone.
    std::string wire;
    // The transcript is read again up to 50 times, 100 ms apart (5 s in all); wire keeps the last
    // read.
    for (int i = 0; i < 50 && !Contains(wire = ReadFile(Transcript()), "*se8,3,1"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(Contains(wire, "*se8,3,1")) << wire;
    // The push was not confirmed, so the commit command "*we" must not follow it.
    EXPECT_FALSE(Contains(wire, "*we")) << "nothing is committed after an unconfirmed push\n" << wire;
}

TEST_F(LensCommands, ConfigRestoreOfAFileForAnotherControllerNeedsForce) {
    StartSim({"--serial", "VL5-99999"});
    const std::string file = m_root + "/other.vlxcfg";
    ASSERT_EQ(Run({"config", "set", "power-up-delay", "999"}).status, 0);
    // --mark ties the saved file to the unit with serial VL5-99999, so a different unit refuses
    // it.
    ASSERT_EQ(Run({"config", "save", file, "--mark"}).status, 0);
    m_sim.reset();
    fs::remove(Transcript());

    StartSim();
    // The refusal names the file's serial and --force, and sends neither a settings byte nor a
    // commit.
    const RunResult refused = Run({"config", "restore", file, "--push", "--commit"});
    EXPECT_EQ(refused.status, 1) << refused;
    EXPECT_TRUE(Contains(refused.err, "VL5-99999")) << refused;
    EXPECT_TRUE(Contains(refused.err, "--force")) << refused;
    const std::string wire = ReadFile(Transcript());
    EXPECT_FALSE(ReceivedByteCommand(wire)) << "nothing is pushed\n" << wire;
    EXPECT_FALSE(Contains(wire, "*we")) << wire;

    const RunResult forced = Run({"config", "restore", file, "--push", "--force"});
    EXPECT_EQ(forced.status, 0) << forced;
    EXPECT_EQ(forced.Value("power-up-delay"), "999") << forced;
    EXPECT_EQ(Run({"config"}).Value("power-up-delay"), "999") << "pushed to the controller";
}

TEST_F(LensCommands, ConfigSetRefusesABaudRateItCannotUse) {
    StartSim();
    // A word, trailing letters, a rate below 300 and a number larger than 2^32 are all refused
    // with the same message.
    for (const char* value : {"abc", "9600x", "100", "4294976896"}) {
        const RunResult run = Run({"config", "set", "baud", value});
        EXPECT_EQ(run.status, 1) << value << "\n" << run;
        EXPECT_TRUE(Contains(run.err, "baud takes a rate from 300 to 230400")) << run;
    }
    // A rate off the list is taken as the custom rate is: rounded down to 100.
    const RunResult custom = Run({"config", "set", "baud", "57650"});
    // 57650 is not a standard rate, so it is taken as a custom rate and rounded down to 57600.
    EXPECT_EQ(custom.status, 0) << custom;
    EXPECT_EQ(custom.Value("baud"), "57600") << custom;
}

// ---- The console ------------------------------------------------------------------------

void WriteText(const std::string& path, const std::string& text) {
    // Binary mode and truncation make the file hold exactly text, with no line-end changes and
    // nothing from an earlier file.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // An ASSERT in a void helper ends only the helper; the test continues.
    ASSERT_TRUE(file.good()) << path;
}

// The simulator's reply to "vs", counted to see how often that command was sent.
constexpr const char* kSignOn = "s:V1v2.05.1";

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Each search starts after the previous match, so matches are counted without overlap.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Commands from a pipe: one a line, each answered before the next goes; the
// controller's echo, its ">" prompts and the empty lines of its CR LF line
// ends are not shown.
TEST_F(LensCommands, ConsoleFromAPipeSendsEachLineAndPrintsWhatComesBack) {
    struct Case {
        const char* what;
        const char* input;
        const char* out;
    };
    // The expected output holds only the reply lines: the controller's echo, its prompts and the
    // blank lines from CR LF line ends are gone.
    const Case cases[] = {
        {"verbose mode: echo and prompts", "rm 1,1\nvs\nlv\n", "OK\ns:V1v2.05.1\nVorlix Lens Library v2.05.1\n"},
        {"quiet mode", "vs\nhv\n", "s:V1v2.05.1\n5.1\n"},
        {"CR LF input, the last line without its end", "rm 1,1\r\nvs\r\nhv", "OK\ns:V1v2.05.1\n5.1\n"},
        {"exit ends the input", "vs\nexit\nhv\n", "s:V1v2.05.1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh simulator per case keeps a mode switched on in one case from changing the next.
        StartSim();
        const RunResult run = Run({"console"}, std::string(c.input));
        EXPECT_EQ(run.status, 0) << run;
        EXPECT_EQ(run.out, c.out) << run;
    }
}

// Lines the controller sends by itself are printed too, and each one starts
// the quiet time (--timeout) again: the second line comes later than the
// quiet time after the start, but within it after the first line.
TEST_F(LensCommands, ConsoleFromAPipeWaitsUntilTheControllerIsQuiet) {
    const std::string events = m_root + "/events.txt";
    // Events come at 2.5 s and 4.3 s. With a quiet time of 3000 ms, the second comes more than 3 s
    // after the start but only 1.8 s after the first, so it is printed only because the first
    // restarted the wait.
    WriteText(events, "at 2.5 send first news\nat 4.3 send second news\n");
    StartSim({"--scenario", events});
    // Empty input: the console sends nothing and only waits for the controller's own lines.
    const RunResult run = Run({"console", "--timeout", "3000"}, std::string());
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.out, "first news\nsecond news\n") << run;
}

TEST_F(LensCommands, ConsoleSaysConnectionLostAndExitsWithThree) {
    StartSim({"--drop-at", "sn"});
    // The link drops at "sn". The reply to "vs" is printed, "hv" is never answered, and the run
    // ends with Connection Lost and exit 3.
    const RunResult run = Run({"console"}, std::string("vs\nsn\nhv\n"));
    EXPECT_EQ(run.status, 3) << run;
    EXPECT_EQ(run.out, "s:V1v2.05.1\n") << "the reply before the loss is shown\n" << run;
    EXPECT_TRUE(Contains(run.err, "Connection Lost")) << run;
}

TEST(VlxctlConsole, NoDeviceExitsWithThreeAndArgumentsAreUsageErrors) {
    const std::string config = TempPath("config");
    // Nothing answers on /dev/null, so even with input waiting the console exits 3.
    const RunResult none = RunVlxctl({"--port", "/dev/null", "console"}, {{"XDG_CONFIG_HOME", config}}, "vs\n");
    EXPECT_EQ(none.status, 3) << none;
    const RunResult extra = RunVlxctl({"console", "vs"}, {{"XDG_CONFIG_HOME", config}});
    EXPECT_EQ(extra.status, 2) << extra;
    EXPECT_TRUE(Contains(extra.err, "console takes no arguments")) << extra;
    fs::remove_all(config);
}

// Drives a program on a pseudo-terminal. argv[1]: JSON steps, ["type", TEXT]
// or ["see", TEXT, N] (wait up to 20 s until TEXT has been printed N times
// in all); the rest: the program and its arguments. Prints what the program
// wrote, then "STATUS <exit status>" ("None" when it had to be killed).
constexpr const char* kTerminalDriver = R"PY(
import json, os, pty, select, sys, time
steps = json.loads(sys.argv[1])
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
seen = b""
def read(until=None, count=1, limit=20.0):
    global seen
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if until is not None and seen.count(until) >= count:
            return True
        ready, _, _ = select.select([fd], [], [], 0.05)
        if not ready:
            continue
        try:
            data = os.read(fd, 4096)
        except OSError:
            data = b""
        if not data:
            break
        seen += data
    return until is not None and seen.count(until) >= count
missing = None
for step in steps:
    if step[0] == "type":
        os.write(fd, step[1].encode())
    elif not read(step[1].encode(), step[2]):
        missing = step
        break
status = None
end = time.monotonic() + 20
while status is None and time.monotonic() < end:
    read(limit=0.05)
    done, code = os.waitpid(pid, os.WNOHANG)
    if done:
        status = os.waitstatus_to_exitcode(code)
    else:
        time.sleep(0.02)
if status is None:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
sys.stdout.write(seen.decode(errors="replace"))
if missing:
    sys.stdout.write("\nNOT SEEN %r\n" % (missing,))
sys.stdout.write("\nSTATUS %s\n" % status)
)PY";

// The console on a terminal: the typed command is sent, Up brings it back,
// and the history, without the login command, is there for the next run.
TEST_F(LensCommands, ConsoleOnATerminalEditsAndKeepsItsHistory) {
    // The console's line editing needs a real terminal, so a Python driver runs vlxctl on a
    // pseudo-terminal and types and reads for it.
    StartSim();
    const std::string driver = m_root + "/terminal.py";
    WriteText(driver, kTerminalDriver);
    std::map<std::string, std::string> env = Environment();
    // HOME and XDG_STATE_HOME keep the history file inside the test root.
    env["HOME"] = m_root;
    env["XDG_STATE_HOME"] = m_root + "/state";
    // A terminal type for the console to drive.
    env["TERM"] = "xterm";
    const auto console = [&](const std::string& steps) {
        return RunProgram({"python3", driver, steps, VLXCTL_PATH, "--port", m_sim->PtyPath(), "console"}, env);
    };

    // The steps wait for the greeting and a prompt, then type "vs" and see its reply. Up (ESC [ A)
    // brings "vs" back, so "> vs" is seen twice in all, and Enter sends it again. A login line and
    // "lv" follow, and Ctrl-D (EOT) ends the input.
    const RunResult first = console(R"([
        ["see", "leaves", 1], ["see", "> ", 1],
        ["type", "vs\r"], ["see", "s:V1v2.05.1", 1],
        ["type", "\u001b[A"], ["see", "> vs", 2], ["type", "\r"], ["see", "s:V1v2.05.1", 2],
        ["type", "cuser admin,secret\r"], ["type", "lv\r"], ["see", "Library", 1],
        ["type", "\u0004"]])");
    EXPECT_TRUE(Contains(first.out, "STATUS 0\n")) << first;
    // Two sign-on replies: the typed "vs" and the recalled one.
    EXPECT_EQ(Occurrences(first.out, kSignOn), 2u) << first;
    // Both commands are in the history, but the login line and its password are not.
    const std::string history = ReadFile(m_root + "/state/VLX Device Interface/console_history");
    EXPECT_TRUE(Contains(history, "\nvs\n")) << history;
    EXPECT_TRUE(Contains(history, "\nlv\n")) << history;
    EXPECT_FALSE(Contains(history, "cuser")) << history;
    EXPECT_FALSE(Contains(history, "secret")) << history;

    // Up twice: past "lv" to "vs" of the first run.
    const RunResult second = console(R"([
        ["see", "leaves", 1], ["see", "> ", 1],
        ["type", "\u001b[A"], ["see", "> lv", 1], ["type", "\u001b[A"], ["see", "> vs", 1],
        ["type", "\r"], ["see", "s:V1v2.05.1", 1], ["type", "exit\r"]])");
    EXPECT_TRUE(Contains(second.out, "STATUS 0\n")) << second;
    // Only the recalled "vs" was sent in the second run, so the sign-on appears once.
    EXPECT_EQ(Occurrences(second.out, kSignOn), 1u) << second;
}

// ---- Updates --------------------------------------------------------------------

constexpr const char* kAppVersionsPath = "products/lens_controller/app_versions/currentversions.txt";
constexpr const char* kLibraryVersionsPath = "products/lens_controller/library_versions/currentversions.txt";

// One-shot SHA-256 through OpenSSL's EVP interface, written as lower-case hex, two characters per
// byte; the three-character buffer holds two digits and the terminating NUL.
std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// An update server's folder: the versions files, release notes and one
// library image (a whole number of XMODEM blocks, so the simulator's copy,
// padded to its blocks, is the same bytes).
struct UpdateTree {
    // Low enough that the application under test counts as up to date.
    std::string appVersion = "0.0.1";
    std::string libraryKey = "Vorlix_Lens_Library";
    // One above the simulator's library number 105, so a check finds a newer library.
    std::string number = "106";
    std::string sha256;  // "match": the image's own
    std::string libraryURL = "library/Lens Library v106.vlx";
    std::string image;

    UpdateTree() {
        // 4096 bytes make 32 blocks of 128, the whole number of blocks the struct comment asks
        // for; the pattern is fixed, so each run gets the same image.
        for (int i = 0; i < 4096; ++i) image.push_back(static_cast<char>((i * 37 + i / 256) & 0xFF));
    }
    // Writes the application versions file, the library versions file and the image. The default
    // libraryURL is the image's own path within the tree.
    void WriteTo(const std::string& root) const {
        // Wraps one dict body in the XML property list envelope.
        const auto plist = [](const std::string& body) {
            return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body +
                   "</dict>\n</plist>\n";
        };
        vlx::test::WriteTestFile(
            root, kAppVersionsPath,
            plist("<key>org.vlx.DeviceInterface</key><dict><key>version</key><string>" + appVersion +
                  "</string><key>downloadurl</key><string>https://example.org/"
                  "</string></dict>\n"));
        std::string library = "<key>" + libraryKey + "</key><dict><key>numericalversion</key><string>" + number +
                              "</string><key>letterversion</key><string></string><key>downloadurl</key><string>" +
                              libraryURL +
                              "</string><key>filename</key>"
                              "<string>VLX-106.vlx</string>";
        // The sha256 key is written only when set; "match" writes the image's real digest, and any
        // other text is written as it is.
        if (!sha256.empty())
            library += "<key>sha256</key><string>" + (sha256 == "match" ? Sha256Hex(image) : sha256) + "</string>";
        vlx::test::WriteTestFile(root, kLibraryVersionsPath, plist(library + "</dict>\n"));
        vlx::test::WriteTestFile(root, "library/Lens Library v106.vlx", image);
    }
};

// One test's update server folder, served over HTTPS on demand, and the
// arguments that point vlxctl at it.
class UpdateCommands : public LensCommands {
protected:
    void SetUp() override {
        LensCommands::SetUp();
        // Each test's served files go into a temporary folder of their own.
        m_tree = vlx::test::MakeTempFolder("vlxctl-updates");
    }
    // The server stops before its folder is removed, then the base class stops the simulator and
    // removes the root.
    void TearDown() override {
        m_server.reset();
        fs::remove_all(m_tree);
        LensCommands::TearDown();
    }
    // Starts a new HTTPS server over the tree, replacing any earlier one. With otherName the
    // server is one whose certificate vlxctl refuses, as the refusal tests expect.
    std::string Serve(bool otherName = false) {
        m_server = std::make_unique<vlx::test::HttpsServer>(m_tree, otherName);
        EXPECT_TRUE(m_server->Running());
        return m_server->BaseURL();
    }
    // vlxctl with --server base and the test CA, without a device.
    RunResult Update(const std::string& base, std::vector<std::string> arguments) {
        // No --port is given, so the update commands run without a device.
        arguments.insert(arguments.begin(), "update");
        arguments.insert(arguments.end(), {"--server", base, "--ca-file", vlx::test::Certificates().caFile});
        return RunVlxctl(arguments, Environment());
    }
    // The same against the simulator.
    RunResult UpdateDevice(const std::string& base, std::vector<std::string> arguments) {
        // The simulator's pty goes before "update"; the server and the test CA follow the
        // arguments.
        arguments.insert(arguments.begin(), {"--port", m_sim->PtyPath(), "update"});
        arguments.insert(arguments.end(), {"--server", base, "--ca-file", vlx::test::Certificates().caFile});
        return RunVlxctl(arguments, Environment());
    }

    std::string m_tree;
    std::unique_ptr<vlx::test::HttpsServer> m_server;
};

// Without a controller the check compares only the application: exit 0 when it is up to date and 5
// when the server offers a newer one. The library stays unknown.
TEST_F(UpdateCommands, CheckWithoutADeviceExitsByTheApplicationsVersion) {
    UpdateTree tree;
    tree.libraryKey = "Canon_ZR-904_Library";  // what is offered without a controller
    struct Case {
        std::string appVersion;
        int status;
        const char* text;
    };
    for (const Case& c : {Case{"0.0.1", 0, "Your Application is Up-To-Date"},
                          Case{"999.0.0", 5, "A Newer Version of the Application is Available"}}) {
        tree.appVersion = c.appVersion;
        tree.WriteTo(m_tree);
        // The HTTPS server and the same files as a mirror folder answer alike.
        for (const std::string& base : {Serve(), "file://" + m_tree}) {
            SCOPED_TRACE(c.appVersion + " from " + base);
            const RunResult run = Update(base, {"check"});
            EXPECT_EQ(run.status, c.status) << run;
            EXPECT_EQ(run.Value("status"), c.text) << run;
            EXPECT_EQ(run.Value("latest-application"), c.appVersion);
            EXPECT_EQ(run.Value("library"), "unknown");
            EXPECT_EQ(run.Value("current-library-version"), "My Library Version: ?");
            EXPECT_EQ(run.Value("latest-library"), "Canon ZR-904 Library 106");
            EXPECT_FALSE(run.Value("application").empty());
        }
    }
}

// Every way of failing to use the server ends with 6: a refused certificate, nothing listening, a
// versions file that is not a property list, and a CA file that cannot be read.
TEST_F(UpdateCommands, CheckExitsWithSixWhenTheServerCannotBeUsed) {
    UpdateTree tree;
    tree.libraryKey = "Canon_ZR-904_Library";
    tree.WriteTo(m_tree);
    const std::string otherName = Serve(true);
    const RunResult refused = Update(otherName, {"check"});
    EXPECT_EQ(refused.status, 6) << refused;
    EXPECT_EQ(refused.Value("status"), "Could Not Access Application Server") << refused;
    m_server.reset();

    // Nothing listens where the server was.
    const RunResult unreachable = Update(otherName, {"check"});
    EXPECT_EQ(unreachable.status, 6) << unreachable;
    EXPECT_EQ(unreachable.Value("library-status"), "Could Not Access Library Server") << unreachable;

    // A versions file that is not one.
    vlx::test::WriteTestFile(m_tree, kAppVersionsPath, "<html>moved</html>");
    EXPECT_EQ(Update("file://" + m_tree, {"check"}).status, 6);
    // A CA file that cannot be read.
    const RunResult noCA =
        RunVlxctl({"update", "check", "--server", "file://" + m_tree, "--ca-file", m_tree + "/none"}, Environment());
    EXPECT_EQ(noCA.status, 6) << noCA;
    EXPECT_TRUE(Contains(noCA.err, "cannot read the CA file")) << noCA;
}

// Why the server could not be used goes to stderr with its address; a CA
// file that is a FIFO is refused at once.
TEST_F(UpdateCommands, AFailedCheckSaysWhyOnStderr) {
    // The stderr text names the server's address and the underlying reason.
    UpdateTree tree;
    tree.libraryKey = "Canon_ZR-904_Library";
    tree.WriteTo(m_tree);
    const std::string otherName = Serve(true);
    const RunResult refused = Update(otherName, {"check"});
    EXPECT_EQ(refused.status, 6) << refused;
    EXPECT_TRUE(Contains(refused.err, "Could Not Access Application Server (" + otherName + "): ")) << refused;
    EXPECT_TRUE(Contains(refused.err, "certificate") || Contains(refused.err, "SSL")) << refused;
    m_server.reset();

    vlx::test::WriteTestFile(m_tree, kAppVersionsPath, "<html>moved</html>");
    const RunResult unparsable = Update("file://" + m_tree, {"check"});
    EXPECT_EQ(unparsable.status, 6) << unparsable;
    EXPECT_TRUE(Contains(unparsable.err, "not a property list")) << unparsable;

    // Opening a FIFO for reading blocks until a writer appears, so ending within 10 s shows the CA
    // file's type is checked before it is opened.
    const std::string fifo = m_root + "/ca.pem";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    const RunResult blocked =
        RunVlxctl({"update", "check", "--server", "file://" + m_tree, "--ca-file", fifo}, Environment());
    EXPECT_EQ(blocked.status, 6) << blocked;
    EXPECT_TRUE(Contains(blocked.err, "not a regular file")) << blocked;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A served versions file that names a local file: neither saved nor written
// into the controller.
TEST_F(UpdateCommands, AServerCannotNameALocalFile) {
    const std::string secret = m_root + "/secret.txt";
    vlx::test::WriteTestFile(m_root, "secret.txt", "not a library");
    UpdateTree tree;
    tree.libraryURL = "file://" + secret;
    tree.libraryKey = "Canon_ZR-904_Library";  // what is offered without a controller
    tree.WriteTo(m_tree);
    const std::string base = Serve();
    const std::string saved = m_root + "/library.vlx";
    const RunResult download = Update(base, {"download-library", saved});
    EXPECT_EQ(download.status, 6) << download;
    EXPECT_TRUE(Contains(download.err, "file://" + secret)) << download;
    EXPECT_FALSE(fs::exists(saved));

    // The library key matching the simulator's library sends the device update down the same path.
    tree.libraryKey = "Vorlix_Lens_Library";
    tree.WriteTo(m_tree);
    const std::string received = m_root + "/received.bin";
    StartSim({"--image-out", received});
    const RunResult device = UpdateDevice(base, {"device", "--yes"});
    EXPECT_EQ(device.status, 6) << device;
    EXPECT_TRUE(Contains(device.err, "file://" + secret)) << device;
    // No image reached the controller and no upload command was sent.
    EXPECT_FALSE(fs::exists(received));
    EXPECT_FALSE(Contains(ReadFile(Transcript()), "fupdate")) << "no upload was started";
}

// The simulator runs library 105 and the server offers 106, so the check exits 5; the application
// is still up to date.
TEST_F(UpdateCommands, CheckOfTheSimulatorsLibraryFindsTheNewerOne) {
    UpdateTree tree;
    tree.WriteTo(m_tree);
    StartSim();
    const RunResult run = UpdateDevice(Serve(), {"check"});
    EXPECT_EQ(run.status, 5) << run;
    EXPECT_EQ(run.Value("library"), "Vorlix Lens Library 105") << run;
    EXPECT_EQ(run.Value("library-version"), "105");
    EXPECT_EQ(run.Value("current-library-version"), "My Library Version: 105");
    EXPECT_EQ(run.Value("latest-library"), "Vorlix Lens Library 106");
    EXPECT_EQ(run.Value("library-status"), "A Newer Version of the Library is Available");
    EXPECT_EQ(run.Value("status"), "Your Application is Up-To-Date");

    // The server's library is the controller's own: up to date.
    tree.number = "105";
    tree.WriteTo(m_tree);
    // With the same number on the server, the check exits 0.
    const RunResult same = UpdateDevice("file://" + m_tree, {"check"});
    EXPECT_EQ(same.status, 0) << same;
    EXPECT_EQ(same.Value("library-status"), "Your Library is Up-To-Date") << same;
}

TEST_F(UpdateCommands, DeviceUpdateWritesTheServedImageIntoTheController) {
    UpdateTree tree;
    tree.sha256 = "match";
    tree.WriteTo(m_tree);
    const std::string received = m_root + "/received.bin";
    StartSim({"--image-out", received});
    const RunResult run = UpdateDevice(Serve(), {"device", "--yes"});
    ASSERT_EQ(run.status, 0) << run;
    // The confirmation question is still printed with --yes; --yes only answers it.
    EXPECT_TRUE(Contains(run.err,
                         "Are you sure you want to update from Vorlix Lens Library v2.05.1 to Vorlix Lens "
                         "Library v106?"))
        << run;
    EXPECT_TRUE(Contains(run.err, "Progress: 100%")) << run;
    EXPECT_TRUE(Contains(run.err, "upload complete")) << run;
    // The simulator's copy of the received image must equal the served bytes exactly.
    EXPECT_EQ(ReadFile(received), tree.image);
}

TEST_F(UpdateCommands, ALibraryFoundUnderTheDefaultNameIsWrittenAfterTheMismatchWarning) {
    UpdateTree tree;
    tree.libraryKey = "Canon_ZR-904_Library";
    tree.WriteTo(m_tree);
    const std::string received = m_root + "/received.bin";
    // The simulator's library has a name the server does not list, so the server's default library
    // is offered and a mismatch warning replaces the usual confirmation.
    StartSim({"--library-name", "Other Library v", "--image-out", received});
    const RunResult run = UpdateDevice("file://" + m_tree, {"device", "--yes"});
    ASSERT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.Value("library"), "Other Library 105") << run;
    EXPECT_TRUE(Contains(run.err,
                         "Warning - Library Mismatch: Your library name is Other Library, while the server "
                         "library is Canon ZR-904 Library. Are you sure you want to continue?"))
        << run;
    EXPECT_FALSE(Contains(run.err, "Confirm Device Update")) << run;
    EXPECT_EQ(ReadFile(received), tree.image);
}

TEST_F(UpdateCommands, AnUploadTheControllerCancelsExitsWithFour) {
    UpdateTree tree;
    tree.WriteTo(m_tree);
    // The simulator cancels the upload partway, which vlxctl reports as a failed upload with exit
    // 4.
    StartSim({"--cancel-at", "3"});
    const RunResult run = UpdateDevice("file://" + m_tree, {"device", "--yes"});
    EXPECT_EQ(run.status, 4) << run;
    EXPECT_TRUE(Contains(run.err, "upload failed: -11")) << run;
}

TEST_F(UpdateCommands, DeviceUpdateNeedsADeviceAndAConfirmation) {
    UpdateTree tree;
    tree.WriteTo(m_tree);
    const RunResult noDevice =
        RunVlxctl({"--port", "/dev/null", "update", "device", "--yes", "--server", "file://" + m_tree}, Environment());
    EXPECT_EQ(noDevice.status, 3) << noDevice;
    // Without a terminal to ask on (a session of its own has none) and
    // without --yes, nothing is asked, fetched or sent.
    StartSim({"--transcript", Transcript()});
    // In a session without a terminal and without --yes, the update is a usage error (2) and no
    // upload starts.
    const RunResult unasked = RunProgram(
        {"setsid", "-w", VLXCTL_PATH, "--port", m_sim->PtyPath(), "update", "device", "--server", "file://" + m_tree},
        Environment());
    EXPECT_EQ(unasked.status, 2) << unasked;
    EXPECT_TRUE(Contains(unasked.err, "give --yes")) << unasked;
    EXPECT_FALSE(Contains(ReadFile(Transcript()), "fupdate"));
}

TEST_F(UpdateCommands, AnImageThatDoesNotMatchItsCheckValueIsNeitherSentNorSaved) {
    UpdateTree tree;
    // Sixty-four 'a's have the form of a SHA-256 digest but do not match the image.
    tree.sha256 = std::string(64, 'a');
    tree.WriteTo(m_tree);
    const std::string received = m_root + "/received.bin";
    StartSim({"--image-out", received, "--transcript", Transcript()});
    const std::string base = Serve();
    const RunResult device = UpdateDevice(base, {"device", "--yes"});
    EXPECT_EQ(device.status, 1) << device;
    EXPECT_TRUE(Contains(device.err, "SHA-256")) << device;
    EXPECT_FALSE(fs::exists(received));
    EXPECT_FALSE(Contains(ReadFile(Transcript()), "fupdate")) << "no upload was started";

    const std::string saved = m_root + "/library.vlx";
    const RunResult download = UpdateDevice(base, {"download-library", saved});
    EXPECT_EQ(download.status, 1) << download;
    EXPECT_TRUE(Contains(download.err, "SHA-256")) << download;
    EXPECT_FALSE(fs::exists(saved));
}

// Both server kinds must save exactly the served image to the given path.
TEST_F(UpdateCommands, DownloadLibrarySavesTheServedImage) {
    UpdateTree tree;
    tree.sha256 = "match";
    tree.libraryKey = "Canon_ZR-904_Library";
    tree.WriteTo(m_tree);
    const std::string saved = m_root + "/library.vlx";
    for (const std::string& base : {Serve(), "file://" + m_tree}) {
        SCOPED_TRACE(base);
        fs::remove(saved);
        const RunResult run = Update(base, {"download-library", saved});
        ASSERT_EQ(run.status, 0) << run;
        EXPECT_EQ(ReadFile(saved), tree.image);
    }
    // A library the server does not have: nothing saved.
    fs::remove(saved);
    // With the image gone from the tree, the download fails with 6 and leaves no partial file.
    fs::remove(m_tree + "/library/Lens Library v106.vlx");
    const RunResult missing = Update("file://" + m_tree, {"download-library", saved});
    EXPECT_EQ(missing.status, 6) << missing;
    EXPECT_FALSE(fs::exists(saved));
}

// The second --server case has the wrong scheme and the third is not a URL. --server belongs only
// to update and --ca-file does not go with upload, so each case is a usage error.
TEST(VlxctlUpdate, BadArgumentsAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"update"},
        {"update", "everything"},
        {"update", "check", "extra"},
        {"update", "download-library"},
        {"update", "check", "--yes"},
        {"update", "check", "--server", "http://updates.example.org"},
        {"update", "check", "--server", "mirror"},
        {"info", "--server", "file:///tmp"},
        {"upload", "x.vlx", "--ca-file", "ca.pem"},
    };
    const std::string config = TempPath("config");
    for (const auto& arguments : cases) {
        const RunResult run = RunVlxctl(arguments, {{"XDG_CONFIG_HOME", config}});
        std::string text;
        for (const std::string& argument : arguments) text += argument + " ";
        EXPECT_EQ(run.status, 2) << text << run;
        EXPECT_TRUE(Contains(run.err, "usage: vlxctl")) << text << run;
    }
    fs::remove_all(config);
}

// ---- Reports ----------------------------------------------------------------------

// A stand-in for the desktop's opener, first in PATH: it records the address
// it was given and succeeds (or fails when told to).
class ReportCommand : public LensCommands {
protected:
    // A shell script named xdg-open in the root's bin folder. It writes its first argument to
    // "opened" and exits with FAKE_OPEN_STATUS, or 0 when that is unset.
    void SetUp() override {
        LensCommands::SetUp();
        fs::create_directories(m_root + "/bin");
        std::ofstream opener(m_root + "/bin/xdg-open");
        opener << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << m_root << "/opened\"\nexit ${FAKE_OPEN_STATUS:-0}\n";
        opener.close();
        // Owner read, write and execute, so the script can be run.
        fs::permissions(m_root + "/bin/xdg-open", fs::perms::owner_all);
    }
    RunResult Report(std::vector<std::string> arguments, std::map<std::string, std::string> extra = {}) {
        arguments.insert(arguments.begin(), {"--port", m_sim->PtyPath(), "report"});
        std::map<std::string, std::string> env = Environment();
        // The bin folder goes first in the child's PATH, so vlxctl finds the fake opener. When the
        // test's own PATH is unset, /usr/bin and /bin follow.
        env["PATH"] = m_root + "/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        // Extra variables override the environment for this run only.
        for (auto& [key, value] : extra) env[key] = value;
        return RunVlxctl(arguments, env);
    }
    std::string Opened() const { return ReadFile(m_root + "/opened"); }
};

// --print writes the report body to stdout and never runs the opener.
TEST_F(ReportCommand, PrintShowsTheBodyWithTheControllerAndSendsNothing) {
    StartSim({"--unit", "legacy", "--serial", "4242"});
    const RunResult run = Report({"lens", "--problem", "General Comment", "--comment", "Sharp.", "--print"});
    ASSERT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.out.rfind("User Generated Report from VLX Device Interface Mac Application\n\n", 0), 0u) << run;
    for (const char* line :
         {"Report Type         : Lens Report\n", "Library/Status      : Canon ZR-904 Library",
          "Serial Number       : 4242\n", "Lens Name           : EF 24-70mm f/2.8L II USM\n",
          "Lens Summary        : General Comment\n", "\nUser Comments:\n\nSharp.\n\n\nLens Data:\n\n"})
        EXPECT_TRUE(Contains(run.out, line)) << line << "\n" << run;
    // The lens data is the enciphered report: hexadecimal in whole blocks.
    const std::string data = run.out.substr(run.out.find("Lens Data:\n\n") + 12);
    // The lens data must hold only upper-case hex digits and line breaks; 12 is the length of
    // "Lens Data:\n\n", skipped first.
    EXPECT_EQ(data.find_first_not_of("0123456789ABCDEF\n"), std::string::npos) << data;
    EXPECT_FALSE(fs::exists(m_root + "/opened"));
}

TEST_F(ReportCommand, MailProgramGetsTheEncodedAddressAndItsFailureIsReported) {
    StartSim();
    RunResult run = Report({"bug", "--comment", "50% of \u221e & more", "--support-address", "help desk@example.org"});
    ASSERT_EQ(run.status, 0) << run;
    const std::string url = Opened();
    EXPECT_EQ(url.rfind("mailto:help%20desk@example.org?SUBJECT=Mac%20App%20-%20Bug%20Report&BODY=User%20Generated", 0),
              0u)
        << url;
    // The comment is percent-encoded: '%' becomes %25, '&' becomes %26, and the infinity sign is
    // spelled out as a word before encoding.
    EXPECT_TRUE(Contains(url, "50%25%20of%20infinity%20%26%20more")) << url;
    EXPECT_FALSE(Contains(url, "Lens%20Data")) << "no lens data unless asked";

    // The opener exits 3 this time, so the report fails with 1.
    run = Report({"feature"}, {{"FAKE_OPEN_STATUS", "3"}});
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_TRUE(Contains(run.err, "mail program could not be opened")) << run;
}

// Sent to a real mail server: the message arrives, and the exit status says
// whether it was accepted.
TEST_F(ReportCommand, DirectSendingWaitsForTheServersAnswer) {
    std::string why;
    // The test is skipped with the reason when no SMTP server can be run here.
    if (!vlx::test::SmtpServer::Available(&why)) GTEST_SKIP() << why;
    StartSim({"--serial", "VL5-777"});
    RunResult run = Report({"bug", "--direct", "--smtp-server", "localhost:25"});
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_TRUE(Contains(run.err, "no sender address")) << run;
    // The sender, as the preferences store it.
    fs::create_directories(fs::path(SettingsFile()).parent_path());
    // The sender is written straight into the settings file as JSON, the way the preferences store
    // it.
    std::ofstream(SettingsFile()) << R"({"UserEmail": "ann@example.org", "UserName": "Ann Example"})";
    vlx::test::SmtpServer server;
    ASSERT_TRUE(server.Running());
    const std::string ca = vlx::test::Certificates().caFile;
    const std::string address = "localhost:" + std::to_string(server.Port());
    // The comment holds a line consisting of a single '.'. Sent as it is, that line would end the
    // SMTP DATA section, yet the message must still arrive with it.
    run = Report({"feature", "--direct", "--smtp-server", address, "--ca-file", ca, "--comment",
                  "More.\n.\nStill more.", "--support-address", "desk@vlx.example"});
    ASSERT_EQ(run.status, 0) << run;
    EXPECT_TRUE(Contains(run.out, "sent to desk@vlx.example: Mac App - Feature Request")) << run;
    ASSERT_EQ(server.Messages().size(), 1u);
    const std::string message = server.Messages()[0];
    EXPECT_TRUE(Contains(message, "From: Ann Example <ann@example.org>\r\n")) << message;
    EXPECT_TRUE(Contains(message, "Subject: Mac App - Feature Request\r\n")) << message;
    EXPECT_TRUE(Contains(message, "Serial Number       : VL5-777\r\n")) << message;
    EXPECT_TRUE(Contains(message, "User Comments:\r\n\r\nMore.\r\n.\r\nStill more.\r\n")) << message;
    const auto commands = server.Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "RCPT TO:<desk@vlx.example>"), commands.end());
    EXPECT_FALSE(fs::exists(m_root + "/opened")) << "the mail program is left alone";

    // Without the test CA the server's certificate is refused: nothing sent.
    run = Report({"bug", "--direct", "--smtp-server", address});
    // Without the test CA the server's certificate is refused, the report fails with 1, and the
    // server still holds one message.
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_TRUE(Contains(run.err, "the report was not sent")) << run;
    EXPECT_EQ(server.Messages().size(), 1u);

    // 99999 is beyond the TCP port range, so the server argument is a usage error.
    run = Report({"bug", "--direct", "--smtp-server", "localhost:99999"});
    EXPECT_EQ(run.status, 2) << run;
}

// --from names the sender for this run only: the message goes out with it
// and the settings keep none.
TEST_F(ReportCommand, FromGivesTheSenderWithoutStoringIt) {
    std::string why;
    if (!vlx::test::SmtpServer::Available(&why)) GTEST_SKIP() << why;
    StartSim();
    vlx::test::SmtpServer server;
    ASSERT_TRUE(server.Running());
    const std::string address = "localhost:" + std::to_string(server.Port());
    const std::string ca = vlx::test::Certificates().caFile;
    RunResult run = Report({"bug", "--direct", "--smtp-server", address, "--ca-file", ca, "--from", "bo@example.org"});
    ASSERT_EQ(run.status, 0) << run;
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_TRUE(Contains(server.Messages()[0], "bo@example.org>\r\n")) << server.Messages()[0];
    const auto commands = server.Commands();
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const std::string& command) {
        return command.starts_with("MAIL FROM:<bo@example.org>");
    }));
    EXPECT_FALSE(Contains(ReadFile(SettingsFile()), "bo@example.org")) << "never stored";
    // A sender the mail cannot carry is a usage error.
    run = Report({"bug", "--direct", "--smtp-server", address, "--from", "bo@example.org\r\nBcc: eve@example.org"});
    // A sender holding CR LF could add a header line, so it is refused as usage and no second
    // message arrives.
    EXPECT_EQ(run.status, 2) << run;
    EXPECT_TRUE(Contains(run.err, "--from takes an e-mail address")) << run;
    EXPECT_EQ(server.Messages().size(), 1u);
}

// ---- Diagnostics -----------------------------------------------------------------

// The report text the simulator sent, from "report:" on (without it) to the
// end of its line, as its transcript records it.
std::string DiagnosticsReportSent(const std::string& transcript) {
    // The text after ">> report:", whose 3 + 7 = 10 characters are skipped, up to the escaped line
    // end. Without an end, substr keeps the rest of the transcript.
    const auto start = transcript.find(">> report:");
    if (start == std::string::npos) return {};
    const auto from = start + 10;
    return transcript.substr(from, transcript.find("\\r\\n", from) - from);
}

// Everything the simulator received, as its transcript escapes it, joined
// across reads.
std::string ReceivedBySim(const std::string& transcript) {
    // Joins what was received across transcript lines, so a command split over several reads is
    // found whole.
    std::string received;
    std::istringstream lines(transcript);
    for (std::string line; std::getline(lines, line);) {
        const auto mark = line.find(" << ");
        if (mark != std::string::npos) received += line.substr(mark + 4);
    }
    return received;
}

TEST_F(LensCommands, DiagShowsTheMemoryUseAsTheWindowDoes) {
    const std::string oneByte = m_root + "/one-byte";
    std::ofstream(oneByte, std::ios::binary) << "x";
    struct Case {
        std::vector<std::string> sim;
        int status;
        const char* shown;
    };
    // 1000 bytes of memory with no file shows 0%; a one-byte file against the same 1000 shows 1%,
    // not 0%.
    for (const Case& c :
         {Case{{"--diag-memory", "1000"}, 0, "0%"}, Case{{"--diag-memory", "1000", "--diag-file", oneByte}, 0, "1%"},
          Case{{"--no-diag"}, 1, "(unable to read memory usage)"}}) {
        SCOPED_TRACE(c.shown);
        StartSim(c.sim);
        const RunResult run = Run({"diag"});
        EXPECT_EQ(run.status, c.status) << run;
        EXPECT_EQ(run.Value("diagnostics-memory"), c.shown) << run;
        // Only a unit that did not answer the memory query adds the stderr message.
        if (c.status != 0) {
            EXPECT_TRUE(Contains(run.err, "did not report its diagnostics memory usage")) << run;
        }
        EXPECT_TRUE(Contains(ReceivedBySim(ReadFile(Transcript())), "\\rdtype\\r")) << "asked with \"\\rdtype\"";
        // The simulator is stopped and its transcript removed, so the next case sees only its own
        // traffic.
        m_sim.reset();
        fs::remove(Transcript());
    }
}

// Three stored reports are saved twice: once keeping them on the device and once with --erase.
TEST_F(LensCommands, DiagSaveWritesTheReportAsReceivedAndErasesOnlyWhenAsked) {
    StartSim({"--diag-reports", "3"});
    const std::string kept = m_root + "/kept.ediag";
    const RunResult save = Run({"diag", "save", kept});
    ASSERT_EQ(save.status, 0) << save;
    EXPECT_EQ(save.Value("saved"), kept);
    const std::string sent = DiagnosticsReportSent(ReadFile(Transcript()));
    ASSERT_GT(sent.size(), 16u);
    EXPECT_EQ(ReadFile(kept), sent);
    // Without --erase the erase command "ediag" is never sent.
    EXPECT_FALSE(Contains(ReadFile(Transcript()), "ediag")) << "kept in the device without --erase";

    const std::string erased = m_root + "/erased.ediag";
    const RunResult again = Run({"diag", "save", erased, "--erase"});
    ASSERT_EQ(again.status, 0) << again;
    // The reports were still on the device, so the erasing save writes the same bytes.
    EXPECT_EQ(ReadFile(erased), sent) << "the same reports, as they were still there";
    EXPECT_EQ(again.Value("diagnostics-memory"), "0%");
    EXPECT_TRUE(Contains(ReceivedBySim(ReadFile(Transcript())), "\\rediag\\r"));

    // Nothing left: an error, and no file.
    const std::string nothing = m_root + "/nothing.ediag";
    // With the memory empty, saving fails with 1 and creates no file.
    const RunResult empty = Run({"diag", "save", nothing});
    EXPECT_EQ(empty.status, 1) << empty;
    EXPECT_TRUE(Contains(empty.err, "Diagnostics Memory Empty")) << empty;
    EXPECT_FALSE(fs::exists(nothing));
}

TEST_F(LensCommands, DiagEraseEmptiesTheMemory) {
    StartSim({"--diag-reports", "2"});
    const RunResult before = Run({"diag"});
    ASSERT_EQ(before.status, 0) << before;
    EXPECT_NE(before.Value("diagnostics-memory"), "0%");
    const RunResult erase = Run({"diag", "erase"});
    ASSERT_EQ(erase.status, 0) << erase;
    EXPECT_EQ(erase.Value("diagnostics-memory"), "0%");
}

// The simulator stalls mid-download, so the 500 ms time-out ends the run; the old file stays as it
// was and nothing is erased.
TEST_F(LensCommands, ADiagDownloadThatStopsKeepsTheOldFile) {
    StartSim({"--diag-reports", "3", "--diag-stall", "60"});
    const std::string file = m_root + "/old.ediag";
    std::ofstream(file) << "old";
    const RunResult run = Run({"diag", "save", file, "--erase", "--timeout", "500"});
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_TRUE(Contains(run.err, "Timeout while trying to download data.")) << run;
    EXPECT_EQ(ReadFile(file), "old");
    EXPECT_FALSE(Contains(ReadFile(Transcript()), "ediag"));
}

// A report whose CRC-32 does not match its bytes is neither saved nor
// erased, even with --erase.
TEST_F(LensCommands, ADamagedDiagDownloadIsNeitherSavedNorErased) {
    // A bad CRC makes the download count as damaged: no file is written and the reports are not
    // erased, even with --erase.
    StartSim({"--diag-reports", "3", "--diag-bad-crc"});
    const std::string file = m_root + "/damaged.ediag";
    const RunResult run = Run({"diag", "save", file, "--erase"});
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_TRUE(Contains(run.err, "damaged")) << run;
    EXPECT_FALSE(fs::exists(file)) << run;
    EXPECT_FALSE(Contains(ReceivedBySim(ReadFile(Transcript())), "ediag")) << "the reports stay in the device";
}

// Ctrl-C during a download from a unit that sends one character now and
// then (never quiet for the inactivity time) ends the run at once, with
// nothing saved or erased.
TEST_F(LensCommands, CtrlCEndsADiagDownloadThatDrips) {
    // A character arriving every 50 ms keeps resetting the inactivity wait, so only the SIGINT
    // sent after 8 s ends the run. It must end within 20 s with exit 1, leaving no file and the
    // reports in place.
    StartSim({"--diag-reports", "3", "--diag-drip", "50"});
    const std::string file = m_root + "/dripped.ediag";
    const auto started = std::chrono::steady_clock::now();
    const RunResult run =
        RunVlxctl({"--port", m_sim->PtyPath(), "diag", "save", file, "--erase"}, Environment(), std::nullopt, 8s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << run;
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_TRUE(Contains(run.err, "cancelled while downloading")) << run;
    EXPECT_FALSE(fs::exists(file)) << run;
    EXPECT_FALSE(Contains(ReceivedBySim(ReadFile(Transcript())), "ediag"));
}

// ---- JSON output --------------------------------------------------------------------

using Json = nlohmann::ordered_json;

// The stdout of a --json run: one JSON object on one line. An empty object
// (and a failure) when it is not one.
// One JSON object per line of stdout (the console's form).
std::vector<Json> JsonLines(const RunResult& run) {
    // Each stdout line is parsed on its own. A line that is not JSON adds a failure, and the lines
    // that parse are kept in order.
    std::vector<Json> objects;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        try {
            objects.push_back(Json::parse(line));
            EXPECT_TRUE(objects.back().is_object()) << line;
        } catch (const std::exception& error) {
            ADD_FAILURE() << "not JSON: " << error.what() << ": " << line << "\n" << run;
        }
    }
    return objects;
}

Json ParseJson(const RunResult& run) {
    // Exactly one newline, at the very end, so the output is one line. On any failure an empty
    // object comes back, so callers' lookups fall back to their defaults.
    const bool oneLine =
        !run.out.empty() && run.out.back() == '\n' && std::count(run.out.begin(), run.out.end(), '\n') == 1;
    EXPECT_TRUE(oneLine) << "not one line\n" << run;
    try {
        Json parsed = Json::parse(run.out);
        EXPECT_TRUE(parsed.is_object()) << run;
        return parsed.is_object() ? parsed : Json::object();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not JSON: " << error.what() << "\n" << run;
        return Json::object();
    }
}

// A JSON value compared with its "key: value" line: strings alike, numbers
// in decimal, booleans as yes/no or on/off.
bool SameAsText(const Json& value, const std::string& text) {
    // Integers are compared through std::to_string; floating-point and other types never match.
    if (value.is_string()) return value.get<std::string>() == text;
    if (value.is_number_integer()) return std::to_string(value.get<long long>()) == text;
    if (value.is_boolean())
        return value.get<bool>() ? (text == "yes" || text == "on") : (text == "no" || text == "off");
    return false;
}

// Every "key: value" line of text has its key in json, with the same value
// (a repeated key as an array of as many items); json has no other key.
// Keys in mayDiffer only need to be there.
void ExpectSameKeysAndValues(const RunResult& text, const Json& json, const std::set<std::string>& mayDiffer) {
    // Keys are gathered once, then each is checked against the JSON by its kind.
    std::set<std::string> textKeys;
    for (const auto& [key, value] : text.Values()) textKeys.insert(key);
    for (const std::string& key : textKeys) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(json.contains(key)) << json.dump();
        const Json& value = json[key];
        const std::vector<std::string> lines = text.All(key);
        // The text joins the candidate names on one line, so the array is joined the same way and
        // compared.
        if (key == "lens-candidates") {  // one line, the names joined by " | "
            ASSERT_TRUE(value.is_array());
            std::string joined;
            for (const Json& name : value) joined += (joined.empty() ? "" : " | ") + name.get<std::string>();
            EXPECT_EQ(joined, lines.front());
        } else if (key == "diagnostics-memory" && value.is_number_integer()) {  // "42%"
            EXPECT_EQ(std::to_string(value.get<long long>()) + "%", lines.front());
        } else if (value.is_array()) {
            ASSERT_EQ(value.size(), lines.size()) << value.dump();
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (value[i].is_string()) {
                    EXPECT_EQ(value[i].get<std::string>(), lines[i]);
                }
            }
        } else {
            EXPECT_EQ(lines.size(), 1u);
            if (!mayDiffer.count(key)) {
                EXPECT_TRUE(SameAsText(value, lines.front())) << value.dump() << " vs " << lines.front();
            }
        }
    }
    // The reverse check: a key present only in the JSON fails.
    for (const auto& [key, value] : json.items()) EXPECT_TRUE(textKeys.count(key)) << "JSON only: " << key;
}

struct JsonCase {
    std::vector<std::string> arguments;
    std::vector<std::string> sim;          // the simulator's own arguments
    std::set<std::string> mayDiffer;       // values a second run changes
    std::map<std::string, Json> expected;  // typed values the JSON must hold
};

void PrintTo(const JsonCase& c, std::ostream* out) {
    for (const std::string& argument : c.arguments) *out << argument << " ";
}

class JsonOutput : public LensCommands, public ::testing::WithParamInterface<JsonCase> {};

// Each command once with --json and once without, on the same simulator: the
// object holds the same keys and values as the lines, typed.
TEST_P(JsonOutput, HoldsTheKeysOfTheTextTyped) {
    // The JSON run comes first and the plain run second on the same simulator. A value the first
    // run changes, such as scale-stored, goes in mayDiffer.
    const JsonCase& c = GetParam();
    StartSim(c.sim);
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("--json");
    const RunResult json = Run(arguments);
    ASSERT_EQ(json.status, 0) << json;
    const Json parsed = ParseJson(json);
    EXPECT_FALSE(parsed.contains("error")) << json;
    const RunResult text = Run(c.arguments);
    ASSERT_EQ(text.status, 0) << text;
    ExpectSameKeysAndValues(text, parsed, c.mayDiffer);
    // value(key, Json()) gives null for a missing key, so a missing key fails against the typed
    // value.
    for (const auto& [key, value] : c.expected)
        EXPECT_EQ(parsed.value(key, Json()), value) << key << " in " << json.out;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, JsonOutput,
    ::testing::Values(
        JsonCase{{"info"}, {}, {}, {{"library-revision", 105}, {"in-bootloader", false}, {"serial", "VL5-20417"}}},
        JsonCase{{"lens"},
                 {},
                 {},
                 {{"powered", true},
                  {"aperture-steps", 24},
                  {"focus", "unknown"},
                  {"lens-candidates", Json::array({"EF 24-70mm f/2.8L II USM", "EF 24-70mm f/2.8L USM"})}}},
        JsonCase{{"lens"}, {"--lens", "none"}, {}, {{"lens", "none"}}},
        JsonCase{{"focus", "8000"}, {}, {}, {{"focus", 8000}, {"focus-stops-learned", true}}},
        JsonCase{{"focus-step", "+2"}, {}, {}, {}},
        JsonCase{{"aperture", "3"}, {}, {}, {{"aperture-step", 3}, {"aperture-initialised", true}}},
        JsonCase{{"init-aperture"}, {}, {}, {{"aperture-step", 0}}},
        JsonCase{{"learn-stops"}, {}, {}, {{"focus-stops-learned", true}}},
        JsonCase{{"learn-scale"}, {}, {"scale-stored"}, {{"scale-stored", "yes"}, {"focus-scale-stops", 15}}},
        JsonCase{{"port", "1", "high"}, {}, {}, {{"port-1", "high"}}},
        JsonCase{{"config"}, {}, {}, {{"baud", 115200}, {"distance-step", 10}, {"tcpip", true}, {"unsaved", false}}},
        JsonCase{{"config"}, {"--unit", "legacy"}, {}, {{"platform", "legacy"}}},
        JsonCase{{"diag"}, {"--diag-reports", "4"}, {}, {}}));

// The scale's stops and the configuration's applications are objects.
TEST_F(LensCommands, JsonListsHoldObjects) {
    StartSim();
    const Json scale = ParseJson(Run({"learn-scale", "--json"}));
    ASSERT_TRUE(scale.contains("stop")) << scale.dump();
    EXPECT_EQ(scale["stop"].size(), 15u);
    // The last stop is infinity at the end position, 16383, with its flag set.
    EXPECT_EQ(scale["stop"].back(), (Json{{"distance", "infinity"}, {"position", 16383}, {"shown", true}}));
    const Json config = ParseJson(Run({"config", "--json"}));
    ASSERT_TRUE(config.contains("application")) << config.dump();
    EXPECT_EQ(config["application"][1], (Json{{"index", 1},
                                              {"name", "Vorlix Lens Library"},
                                              {"version", "2.05.1"},
                                              {"running", true},
                                              {"boots", false}}));
}

// The commands whose text form is not "key: value" lines.
TEST_F(LensCommands, JsonOfTheCommandsThatPrintLines) {
    StartSim({"--diag-reports", "2"});
    const RunResult detect = Run({"detect", "--json"});
    EXPECT_EQ(detect.status, 0) << detect;
    // detect reports the port path joined to its baud rate, and found as a boolean.
    EXPECT_EQ(ParseJson(detect), (Json{{"result", m_sim->PtyPath() + "-115200"}, {"found", true}}));

    // --json may come before the command. send lists one object per command, holding its text and
    // its reply lines.
    const RunResult send = Run({"--json", "send", "\\rvs", "hv"});
    EXPECT_EQ(send.status, 0) << send;
    EXPECT_EQ(
        ParseJson(send)["replies"],
        (Json::array({{{"command", "\\rvs"}, {"reply", {"s:V1v2.05.1"}}}, {{"command", "hv"}, {"reply", {"5.1"}}}})));

    const RunResult console = Run({"--json", "console"}, std::string("vs\nhv\n"));
    EXPECT_EQ(console.status, 0) << console;
    // In console mode each line is an object of its own, and the output ends with an empty object.
    EXPECT_EQ(JsonLines(console), (std::vector<Json>{{{"line", "s:V1v2.05.1"}}, {{"line", "5.1"}}, Json::object()}));

    const RunResult report = Run({"--json", "report", "bug", "--print", "--comment", "Focus \"jumps\""});
    EXPECT_EQ(report.status, 0) << report;
    const Json printed = ParseJson(report);
    EXPECT_TRUE(Contains(printed.value("text", ""), "Focus \"jumps\"")) << report;
    EXPECT_FALSE(printed.value("subject", "").empty()) << report;

    const std::string certificate = m_root + "/certificate.pem";
    std::ofstream(certificate, std::ios::binary) << std::string(1000, 'c');
    // upload --kind 1 sends the 1000-byte file, and the JSON holds only the result.
    const RunResult upload = Run({"--json", "upload", "--kind", "1", certificate});
    EXPECT_EQ(upload.status, 0) << upload;
    EXPECT_EQ(ParseJson(upload), (Json{{"uploaded", true}}));

    const std::string saved = m_root + "/reports.ediag";
    const RunResult diag = Run({"--json", "diag", "save", saved, "--erase"});
    EXPECT_EQ(diag.status, 0) << diag;
    EXPECT_EQ(ParseJson(diag), (Json{{"saved", saved}, {"diagnostics-memory", 0}}));
}

// A failure is {"error": the reason also on stderr, "code": the exit status},
// with what was gathered before it.
// A controller that never goes quiet: from a pipe each wait ends at the
// command limit, with a note, and the run ends (exit 1) instead of waiting
// for ever. In JSON every line is an object of its own as it comes.
TEST_F(LensCommands, ConsoleFromAPipeEndsWhenTheControllerNeverGoesQuiet) {
    std::string events;
    // One event every 0.1 s, from 0.5 s until just before 90 s. std::to_string on a double writes
    // six decimals, e.g. "0.500000".
    for (int tenth = 5; tenth < 900; ++tenth) events += "at " + std::to_string(tenth / 10.0) + " send chatter\n";
    WriteText(m_root + "/chatter.txt", events);
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        StartSim({"--scenario", m_root + "/chatter.txt"});
        // The controller is never quiet, so the 1500 ms command limit ends the wait after "vs",
        // and the run fails with 1 instead of waiting for ever.
        std::vector<std::string> arguments = {"console", "--command-limit", "1500"};
        if (json) arguments.push_back("--json");
        const auto started = std::chrono::steady_clock::now();
        const RunResult run = Run(arguments, std::string("vs\n"));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << run;
        EXPECT_EQ(run.status, 1) << run;
        EXPECT_TRUE(Contains(run.err, "was not quiet within 1500 ms after \"vs\"")) << run;
        EXPECT_TRUE(Contains(run.err, "at the end of the input")) << run;
        if (!json) {
            EXPECT_TRUE(Contains(run.out, "s:V1v2.05.1\n") && Contains(run.out, "chatter\n")) << run;
            continue;
        }
        const std::vector<Json> objects = JsonLines(run);
        ASSERT_GE(objects.size(), 3u) << run;
        // The last object carries the exit status as its code.
        EXPECT_EQ(objects.back().value("code", 0), 1) << run;
        int replies = 0;
        for (std::size_t i = 0; i + 1 < objects.size(); ++i) {
            // A bool adds 1 when equal, so replies counts the sign-on lines; every other object
            // must be a chatter line.
            replies += objects[i] == Json{{"line", "s:V1v2.05.1"}};
            if (objects[i] != Json{{"line", "s:V1v2.05.1"}}) EXPECT_EQ(objects[i], (Json{{"line", "chatter"}}));
        }
        EXPECT_EQ(replies, 1) << run;
    }
}

// Settings from the command line, with the preferences window's checks.
TEST_F(LensCommands, SettingsSetChecksLikeThePreferencesAndListHidesSecrets) {
    // Settings need no device, so these runs get no --port.
    const auto settings = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "settings");
        return RunVlxctl(arguments, Environment());
    };
    struct Accepted {
        const char* key;
        const char* value;
        const char* shown;
    };
    // The accepted values include a URL trimmed of its spaces, an empty e-mail address, a port
    // list shown as JSON array text, and booleans shown as yes or no.
    for (const Accepted& c : {Accepted{"AssumeTLS", "off", "no"}, Accepted{"NetworkPort", "8443", "8443"},
                              Accepted{"UpdateServerURL", " file:///srv/mirror ", "file:///srv/mirror"},
                              Accepted{"UserEmail", "ann@example.org", "ann@example.org"},
                              Accepted{"UserEmail", "", ""}, Accepted{"DistanceUnits", "ft", "ft"},
                              Accepted{"ExcludedPorts", "/dev/ttyS0, /dev/ttyS1", "[\"/dev/ttyS0\",\"/dev/ttyS1\"]"},
                              Accepted{"FocusOutFineKey", "F", "F"}}) {
        SCOPED_TRACE(c.key);
        const RunResult set = settings({"set", c.key, c.value});
        EXPECT_EQ(set.status, 0) << set;
        EXPECT_EQ(set.Value(c.key), c.shown) << set;
        EXPECT_EQ(settings({"get", c.key}).Value(c.key), c.shown);
    }
    struct Refused {
        const char* key;
        const char* value;
        const char* why;
    };
    // Each refusal is a usage error (2) that names its rule; a key that is not a preference,
    // secret or not, is refused the same way.
    for (const Refused& c :
         {Refused{"NetworkPort", "0", "from 1 to 65535"}, Refused{"NetworkPort", "65536", "from 1 to 65535"},
          Refused{"ApertureMovement", "11", "from 1 to 10"}, Refused{"AssumeTLS", "maybe", "yes or no"},
          Refused{"DistanceUnits", "yd", "m or ft"}, Refused{"UpdateServerURL", "http://x.example", "https://"},
          Refused{"UserEmail", "ann example.org", "e-mail address"},
          Refused{"UserName", "Ann\r\nBcc: eve@example.org", "control characters"},
          Refused{"FocusInFineKey", "F", "already the shortcut for FocusOutFineKey"},
          Refused{"LensReportKeyWords", "00000000", "not one of the preferences"},
          Refused{"NoSuchSetting", "1", "not one of the preferences"}}) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        const RunResult set = settings({"set", c.key, c.value});
        EXPECT_EQ(set.status, 2) << set;
        EXPECT_TRUE(Contains(set.err, c.why)) << set;
    }
    // The refused header text never reaches the file.
    const std::string file = ReadFile(SettingsFile());
    EXPECT_TRUE(Contains(file, "8443")) << file;
    EXPECT_FALSE(Contains(file, "Bcc")) << file;

    const RunResult list = settings({"list"});
    EXPECT_EQ(list.status, 0) << list;
    EXPECT_EQ(list.Value("NetworkPort"), "8443");
    EXPECT_EQ(list.Value("AssumeTLS"), "no");
    // Secret values are listed as asterisks, in text and in JSON.
    EXPECT_EQ(list.Value("LensReportKeyWords"), "********") << list;
    EXPECT_FALSE(Contains(list.out, "564C5831")) << "the lens report's key is never printed\n" << list;
    const RunResult json = settings({"list", "--json"});
    const Json typed = ParseJson(json);
    EXPECT_EQ(typed["NetworkPort"], 8443);
    EXPECT_EQ(typed["AssumeTLS"], false);
    EXPECT_EQ(typed["ExcludedPorts"], (Json::array({"/dev/ttyS0", "/dev/ttyS1"})));
    EXPECT_EQ(typed["LensReportSeedMultiplier"], "********");
    // Getting an unknown key fails with 1; setting a key without a value is a usage error.
    EXPECT_EQ(settings({"get", "NoSuchSetting"}).status, 1);
    EXPECT_EQ(settings({"set", "NetworkPort"}).status, 2);
}

// In JSON a failure is an object holding the reason and the exit status as code, and the same
// reason is printed on stderr after "vlxctl: ".
TEST_F(LensCommands, JsonFailuresCarryTheReasonAndTheExitStatus) {
    StartSim();
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {{"diag", "save", m_root + "/none.ediag"}, 1, "holds no diagnostics reports"},
        {{"config", "set", "baud", "100"}, 1, "baud takes a rate from 300 to 230400"},
        {{"focus", "99999"}, 2, "focus takes a position from 0 to 16383"},
        {{"frobnicate"}, 2, "unknown command frobnicate"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("--json");
        const RunResult run = Run(arguments);
        SCOPED_TRACE(c.arguments.front());
        EXPECT_EQ(run.status, c.status) << run;
        const Json parsed = ParseJson(run);
        EXPECT_EQ(parsed.value("code", -1), c.status) << run;
        const std::string reason = parsed.value("error", "");
        EXPECT_TRUE(Contains(reason, c.reason)) << run;
        EXPECT_TRUE(Contains(run.err, "vlxctl: " + reason)) << run;
    }
    // The configuration as the controller kept it comes with the refusal.
    const Json refused = ParseJson(Run({"--json", "config", "set", "baud", "100"}));
    // The refusal object also carries the configuration the controller kept, so baud is still
    // 115200.
    EXPECT_EQ(refused.value("baud", 0), 115200) << refused.dump();
}

// For each command, no device means code 3 with No VLX Device Found in the error.
TEST(VlxctlJson, NoDeviceAndNoServerAreErrorObjects) {
    const std::string config = TempPath("config");
    const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", config}};
    for (const char* command : {"detect", "info", "lens", "console"}) {
        const RunResult run = RunVlxctl({"--json", "--port", "/dev/null", command}, env);
        SCOPED_TRACE(command);
        EXPECT_EQ(run.status, 3) << run;
        const Json parsed = ParseJson(run);
        EXPECT_EQ(parsed.value("code", -1), 3) << run;
        EXPECT_TRUE(Contains(parsed.value("error", ""), "No VLX Device Found")) << run;
    }
    // update check: 6 (no server) is a failure; the versions are still there.
    const RunResult update = RunVlxctl({"--json", "update", "check", "--server", "file:///nonexistent/mirror"}, env);
    EXPECT_EQ(update.status, 6) << update;
    const Json parsed = ParseJson(update);
    EXPECT_EQ(parsed.value("code", -1), 6) << update;
    EXPECT_FALSE(parsed.value("error", "").empty()) << update;
    // Without a device the library version is reported as -1.
    EXPECT_EQ(parsed.value("library-version", 0), -1) << update;
    fs::remove_all(config);
}

// 5 (something newer) is an answer of update check, not a failure.
TEST_F(UpdateCommands, JsonOfACheckThatFindsANewerLibraryIsNoError) {
    UpdateTree tree;
    tree.WriteTo(m_tree);
    StartSim();
    const RunResult run = UpdateDevice("file://" + m_tree, {"check", "--json"});
    EXPECT_EQ(run.status, 5) << run;
    const Json parsed = ParseJson(run);
    EXPECT_FALSE(parsed.contains("error")) << run;
    EXPECT_EQ(parsed.value("library-version", 0), 105) << run;
    // The default true makes a missing key fail, so release-notes must be present and false.
    EXPECT_EQ(parsed.value("release-notes", true), false) << run;
    EXPECT_EQ(parsed.value("latest-library", ""), "Vorlix Lens Library 106") << run;
}

// ---- Usage errors, --help and --version -----------------------------------------------

TEST(VlxctlOptions, UsageErrorsSayWhatAndGiveOneLineOfUsage) {
    struct Case {
        std::vector<std::string> arguments;
        const char* error;
        const char* usage;  // the start of the usage line
    };
    // Each usage error prints two stderr lines: the error and one usage line ending in a hint at
    // --help.
    const std::vector<Case> cases = {
        {{}, "no command given", "usage: vlxctl [OPTIONS] COMMAND [ARGS]"},
        {{"lens", "--bogus"}, "unknown option --bogus", "usage: vlxctl [OPTIONS] lens"},
        {{"--port"}, "--port needs a value", "usage: vlxctl [OPTIONS] COMMAND"},
        {{"focus"}, "focus takes one focus position", "usage: vlxctl [OPTIONS] focus N"},
        {{"send"}, "send needs at least one command text", "usage: vlxctl [OPTIONS] send TEXT..."},
        {{"config", "frob"}, "config takes show, set", "usage: vlxctl [OPTIONS] config [show]"},
        {{"update"}, "update takes check", "usage: vlxctl [OPTIONS] update check"},
        {{"diag", "save"}, "diag takes show", "usage: vlxctl [OPTIONS] diag"},
        {{"send", "hv", "--timeout"}, "--timeout needs a value", "usage: vlxctl [OPTIONS] send"},
        {{"--port", "/dev/null", "focus", "x"}, "focus takes a position", "usage: vlxctl [OPTIONS] focus N"},
    };
    const std::string config = TempPath("config");
    for (const Case& c : cases) {
        std::string text;
        for (const std::string& argument : c.arguments) text += argument + " ";
        SCOPED_TRACE(text);
        for (const bool json : {false, true}) {
            std::vector<std::string> arguments = c.arguments;
            if (json) arguments.insert(arguments.begin(), "--json");
            const RunResult run = RunVlxctl(arguments, {{"XDG_CONFIG_HOME", config}});
            EXPECT_EQ(run.status, 2) << run;
            // Two lines: the error and the usage, not the whole help.
            std::istringstream lines(run.err);
            std::string error, usage, more;
            std::getline(lines, error);
            std::getline(lines, usage);
            EXPECT_TRUE(error.starts_with(std::string("vlxctl: ") + c.error)) << run;
            EXPECT_TRUE(usage.starts_with(c.usage)) << run;
            EXPECT_TRUE(Contains(usage, "--help")) << run;
            // A third stderr line means more of the help was printed than the one usage line.
            EXPECT_FALSE(std::getline(lines, more)) << run;
            if (json) {
                const Json parsed = ParseJson(run);
                // substr(8) drops the 8-character "vlxctl: " prefix; the JSON error holds the rest
                // with code 2.
                EXPECT_EQ(parsed, (Json{{"error", error.substr(8)}, {"code", 2}})) << run;
            } else {
                // In text mode a usage error writes nothing to stdout.
                EXPECT_EQ(run.out, "") << run;
            }
        }
    }
    fs::remove_all(config);
}

// --help, -h, help and --version answer with exit 0 wherever they stand, even after a command.
TEST(VlxctlOptions, HelpAndVersionAnswerAnywhereOnTheLine) {
    const std::string config = TempPath("config");
    const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", config}};
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"focus", "--help"}, {"help"}}) {
        const RunResult run = RunVlxctl(arguments, env);
        EXPECT_EQ(run.status, 0) << run;
        EXPECT_TRUE(run.out.starts_with("Usage: vlxctl [OPTIONS] COMMAND [ARGS]\n")) << run;
        EXPECT_TRUE(Contains(run.out, "--json")) << run;
    }
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--version"}, {"lens", "--version"}}) {
        const RunResult run = RunVlxctl(arguments, env);
        EXPECT_EQ(run.status, 0) << run;
        EXPECT_TRUE(std::regex_match(run.out, std::regex(R"(vlxctl \d+\.\d+\.\d+\n)"))) << run;
    }
    fs::remove_all(config);
}

// ---- The configuration backup around firmware updates --------------------------------

class UpdateBackups : public UpdateCommands {
protected:
    // Backups go under XDG_DATA_HOME, which the environment points into the test root.
    std::string BackupFolder() const { return m_root + "/data/VLX Device Interface/backups"; }
    // An empty list when the folder does not exist yet.
    std::vector<std::string> Backups() const {
        std::vector<std::string> files;
        if (fs::exists(BackupFolder()))
            for (const auto& entry : fs::directory_iterator(BackupFolder())) files.push_back(entry.path().string());
        return files;
    }
    // Writes a fresh 4096-byte image on each call and returns its path.
    std::string Image() const {
        const std::string path = m_root + "/library.vlx";
        std::string bytes;
        for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>(i * 13));
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A printed "vlxctl ..." command line, run by the shell with the built program.
    RunResult RunPrinted(const std::string& command) {
        // Only the first 7 characters, "vlxctl ", are replaced by the built program; the shell
        // then reads the rest with its quoting, the way a pasted command would be read.
        EXPECT_TRUE(command.starts_with("vlxctl ")) << command;
        auto env = Environment();
        env["VLXCTL"] = VLXCTL_PATH;
        return RunProgram({"/bin/sh", "-c", "\"$VLXCTL\" " + command.substr(7)}, env);
    }
};

// The update resets the settings: the backup holds them, the differences
// name them, and the printed command writes them back.
TEST_F(UpdateBackups, UploadShowsWhatTheUpdateResetAndTheRestoreCommandBringsItBack) {
    // The simulator resets its settings on update. Two settings are changed and stored first, so
    // the update has something to reset.
    StartSim({"--update-resets-settings"});
    ASSERT_EQ(Run({"config", "set", "autodetect-delay", "1234", "telnet", "off", "--nvm"}).status, 0);
    const std::string serial = Run({"info"}).Value("serial");

    const RunResult run = Run({"upload", Image()});
    ASSERT_EQ(run.status, 0) << run;
    const std::string backup = run.Value("backup");
    EXPECT_EQ(Backups(), std::vector<std::string>{backup});
    // The backup file is named after the unit's serial, an 8-digit and a 6-digit number, and
    // .vlxcfg.
    EXPECT_TRUE(std::regex_match(backup, std::regex(BackupFolder() + "/" + serial + R"(-\d{8}-\d{6}\.vlxcfg)"))) << run;
    EXPECT_EQ(run.Value("configuration-changed"), "yes") << run;
    const std::vector<std::string> differences = run.All("difference");
    // Each difference reads "Name: before -> after".
    for (const char* line : {"Autodetect Delay: 1234 -> 500", "Telnet: off -> on"})
        EXPECT_NE(std::find(differences.begin(), differences.end(), line), differences.end()) << line << run;
    const std::string restore = run.Value("restore");
    // The printed command quotes the backup path and pushes and commits it.
    EXPECT_EQ(restore, "vlxctl --port " + m_sim->PtyPath() + " config restore '" + backup + "' --push --commit");

    const RunResult restored = RunPrinted(restore);
    ASSERT_EQ(restored.status, 0) << restored;
    const RunResult shown = Run({"config"});
    EXPECT_EQ(shown.Value("autodetect-delay"), "1234") << shown;
    EXPECT_EQ(shown.Value("telnet"), "off") << shown;
    // unsaved "no" shows that the restore also stored the settings in the controller's memory.
    EXPECT_EQ(shown.Value("unsaved"), "no") << "stored in the controller's memory";
}

// Without a readable configuration nothing is written, unless --no-backup
// says so; --no-backup writes no file.
TEST_F(UpdateBackups, NothingIsWrittenWithoutABackupUnlessNoBackupIsGiven) {
    // An unreadable configuration means no backup, so the upload is refused with a hint at
    // --no-backup.
    StartSim({"--blank-settings"});
    const RunResult refused = Run({"upload", Image()});
    EXPECT_EQ(refused.status, 1) << refused;
    EXPECT_TRUE(Contains(refused.err, "the controller's configuration could not be read")) << refused;
    EXPECT_TRUE(Contains(refused.err, "--no-backup")) << refused;
    EXPECT_FALSE(Contains(ReadFile(Transcript()), "fupdate")) << "nothing was written";

    // With --no-backup the image is written, and neither a backup nor differences are reported.
    const RunResult written = Run({"upload", Image(), "--no-backup"});
    EXPECT_EQ(written.status, 0) << written;
    EXPECT_EQ(written.Value("backup"), "<absent>") << written;
    EXPECT_EQ(written.Value("difference"), "<absent>") << written;
    EXPECT_TRUE(Contains(ReadFile(Transcript()), "fupdate"));
    EXPECT_TRUE(Backups().empty());
}

// One reply lost during the backup read: the backup lacks a part, so it is
// none and nothing is written.
TEST_F(UpdateBackups, ABackupWithAPartMissingIsNone) {
    // Losing one reply leaves the console settings missing, so the backup counts as none and the
    // upload is refused.
    StartSim({"--lose-reply", "*sdr x,254"});
    const RunResult refused = Run({"upload", Image()});
    EXPECT_EQ(refused.status, 1) << refused;
    EXPECT_TRUE(Contains(refused.err, "the console settings")) << refused;
    EXPECT_EQ(refused.Value("difference"), "<absent>") << refused;
    EXPECT_FALSE(Contains(ReadFile(Transcript()), "fupdate")) << "nothing was written";
    EXPECT_TRUE(Backups().empty());
}

// An image the unit cannot take is refused before the backup reads anything.
TEST_F(UpdateBackups, AnUnfitImageIsRefusedBeforeTheBackup) {
    // The legacy unit cannot take this image, so the upload fails before the configuration read
    // ("\rde\r") is sent.
    StartSim({"--unit", "legacy"});
    const RunResult refused = Run({"upload", Image()});
    EXPECT_EQ(refused.status, 4) << refused;
    EXPECT_TRUE(Contains(refused.err, "upload failed: -5")) << refused;
    EXPECT_FALSE(Contains(ReadFile(Transcript()), "\\rde\\r")) << "no configuration read";
    EXPECT_EQ(refused.Value("backup"), "<absent>") << refused;
    EXPECT_TRUE(Backups().empty());
}

// A device update also backs up first and lists what it reset; a second update with --no-backup
// adds no file.
TEST_F(UpdateBackups, DeviceUpdateBacksUpFirstAndPrintsTheDifferences) {
    UpdateTree tree;
    tree.WriteTo(m_tree);
    StartSim({"--update-resets-settings"});
    ASSERT_EQ(Run({"config", "set", "distance-step", "20", "--nvm"}).status, 0);
    const RunResult run = UpdateDevice("file://" + m_tree, {"device", "--yes"});
    ASSERT_EQ(run.status, 0) << run;
    EXPECT_EQ(Backups(), std::vector<std::string>{run.Value("backup")}) << run;
    const std::vector<std::string> differences = run.All("difference");
    EXPECT_NE(std::find(differences.begin(), differences.end(), "Distance Stop Step Size: 20 -> 10"), differences.end())
        << run;
    EXPECT_TRUE(Contains(run.Value("restore"), " config restore ")) << run;

    // The same update again with --no-backup: no second file.
    const RunResult unsaved = UpdateDevice("file://" + m_tree, {"device", "--yes", "--no-backup"});
    ASSERT_EQ(unsaved.status, 0) << unsaved;
    EXPECT_EQ(unsaved.Value("backup"), "<absent>") << unsaved;
    EXPECT_EQ(Backups().size(), 1u);
}

}  // namespace
}  // namespace vlxsim::test
