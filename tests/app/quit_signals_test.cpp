// The built application ended from outside: SIGTERM, SIGINT and SIGHUP quit
// it as its Quit command does (window position stored, connection closed,
// exit status 0), and its demonstration simulator never outlives it, not
// even when the application is killed.
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process's state letter from /proc (R, S, Z, ...), or nothing once it
// is gone. A zombie counts as gone: it no longer runs.
std::optional<char> ProcessState(pid_t pid) {
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
    return stat[close + 2];
}

bool Running(pid_t pid) {
    const auto state = ProcessState(pid);
    return state && *state != 'Z' && *state != 'X';
}

// The children of pid whose program is vlx-sim.
std::vector<pid_t> SimulatorChildren(pid_t pid) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::istringstream children(ReadText(task.path() / "children"));
        for (pid_t child; children >> child;)
            if (ReadText("/proc/" + std::to_string(child) + "/comm") == "vlx-sim\n") found.push_back(child);
    }
    return found;
}

class QuitSignalsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vlx-quit-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        scratch = pattern;
        fs::create_directories(scratch / "config" / "VLX Device Interface");
        fs::create_directories(scratch / "state");
    }
    void TearDown() override {
        if (app > 0 && Running(app)) {
            kill(app, SIGKILL);
            waitpid(app, nullptr, 0);
        }
        for (const pid_t started : simulators)
            if (Running(started)) kill(started, SIGKILL);
        std::error_code ec;
        fs::remove_all(scratch, ec);
    }

    fs::path SettingsFile() const { return scratch / "config" / "VLX Device Interface" / "settings.json"; }

    // Starts the application with --demo in the scratch folders and waits
    // for its simulator (or, with waitForSimulator false, a while).
    void StartApplication(bool waitForSimulator = true) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (text.rfind("XDG_", 0) == 0 || text.rfind("HOME=", 0) == 0 || text.rfind("QT_QPA_PLATFORM=", 0) == 0)
                continue;
            environment.push_back(text);
        }
        environment.push_back("QT_QPA_PLATFORM=offscreen");
        environment.push_back("HOME=" + scratch.string());
        environment.push_back("XDG_CONFIG_HOME=" + (scratch / "config").string());
        environment.push_back("XDG_STATE_HOME=" + (scratch / "state").string());
        environment.push_back("XDG_RUNTIME_DIR=" + scratch.string());
        std::vector<char*> envp;
        for (std::string& text : environment) envp.push_back(text.data());
        envp.push_back(nullptr);
        std::string program = VLX_APP_PATH;
        std::string demo = "--demo";
        char* argv[] = {program.data(), demo.data(), nullptr};

        const std::string log = (scratch / "output.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int spawned = posix_spawn(&app, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0) << program;
        if (!waitForSimulator) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            return;
        }

        const auto deadline = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < deadline) {
            const std::vector<pid_t> children = SimulatorChildren(app);
            if (!children.empty()) {
                simulator = children.front();
                simulators.push_back(simulator);
                break;
            }
            ASSERT_TRUE(Running(app)) << ReadText(log);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_GT(simulator, 0) << "no vlx-sim under the application\n" << ReadText(log);
        // Once the window is up: the main loop runs (the demonstration's
        // status line is written before it starts).
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }

    // The application's wait status once it ends within seconds, else nothing.
    std::optional<int> WaitForExit(std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            int status = 0;
            const pid_t done = waitpid(app, &status, WNOHANG);
            if (done == app) {
                app = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    bool SimulatorGoneWithin(std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Running(simulator) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !Running(simulator);
    }

    fs::path scratch;
    pid_t app = -1;
    pid_t simulator = -1;
    std::vector<pid_t> simulators;  // every one seen, stopped at the end
};

TEST_F(QuitSignalsTest, EachQuitSignalStoresThePositionAndStopsTheSimulator) {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        // A stored position that no window can have: only the shutdown
        // replaces it (the window is not placed there).
        std::ofstream(SettingsFile()) << R"({"WindowPositionX": -7777.0, "WindowPositionY": -7777.0})";
        StartApplication();
        ASSERT_EQ(kill(app, signalNumber), 0);
        const std::optional<int> status = WaitForExit(std::chrono::seconds(10));
        ASSERT_TRUE(status) << "still running after the signal\n" << ReadText(scratch / "output.txt");
        EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
        EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 0);
        EXPECT_TRUE(SimulatorGoneWithin(std::chrono::seconds(5)));

        const nlohmann::json settings = nlohmann::json::parse(ReadText(SettingsFile()), nullptr, false);
        ASSERT_TRUE(settings.is_object()) << ReadText(SettingsFile());
        EXPECT_NE(settings.value("WindowPositionX", -7777.0), -7777.0) << settings.dump();
        EXPECT_NE(settings.value("WindowPositionY", -7777.0), -7777.0) << settings.dump();
    }
}

TEST_F(QuitSignalsTest, SignalWhileAnAlertIsOpenStillQuits) {
    // An unreadable settings file: the alert about it is up at the start,
    // before the demonstration starts.
    std::ofstream(SettingsFile()) << "not settings";
    StartApplication(false);
    ASSERT_EQ(kill(app, SIGTERM), 0);
    const std::optional<int> status = WaitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status) << "still running after the signal\n" << ReadText(scratch / "output.txt");
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST_F(QuitSignalsTest, KilledApplicationLeavesNoSimulator) {
    StartApplication();
    ASSERT_EQ(kill(app, SIGKILL), 0);
    const std::optional<int> status = WaitForExit(std::chrono::seconds(5));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    EXPECT_TRUE(SimulatorGoneWithin(std::chrono::seconds(5))) << "vlx-sim " << simulator << " outlived the application";
}

}  // namespace
