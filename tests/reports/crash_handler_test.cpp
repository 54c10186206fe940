// The crash handler: a child process that installs it and dies of a fatal
// signal leaves one report that the next start lists; the signal keeps its
// default course.
#include "reports/CrashHandler.h"
#include "reports/CrashReporter.h"
#include "reports/CrashTime.h"
#include "support/HttpsServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vlx {
namespace {

namespace fs = std::filesystem;

// Checks the report code's own UTC conversion and a real crash end to end. The first test compares
// crash_time::ToUtc with gmtime_r field by field over a spread of instants. The parameterised test
// forks and execs a helper program that installs the handler and crashes in one of four ways. It
// then checks that the child died of the expected signal, that exactly one owner-only report with
// a well-formed name was left, and that the report's text agrees with that name.
TEST(CrashTime, CalendarFieldsMatchTheCLibrary) {
    // Negative values check instants before the epoch, and the large ones check instants far after
    // it, so ToUtc must agree with the C library on both sides.
    for (long long seconds : {0LL, 59LL, 86399LL, 86400LL, 951782400LL /* 2000-02-29 */, 1709164799LL,
                              1709251199LL /* 2024-02-29 23:59:59 */, 1797161400LL, 4107542400LL /* 2100-03-01 */, -1LL,
                              -86401LL, -2208988800LL /* 1900-01-01 */, 253402300799LL /* 9999-12-31 */}) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm expected{};
        // The test stops here if gmtime_r cannot fill the struct, so the comparison never reads an
        // unfilled tm.
        ASSERT_NE(::gmtime_r(&t, &expected), nullptr);
        const crash_time::UtcFields got = crash_time::ToUtc(seconds);
        // tm_year counts from 1900 and tm_mon from zero, so the expected values are shifted; the
        // 1900LL keeps the year sum in long long like the field it is compared with.
        EXPECT_EQ(got.year, expected.tm_year + 1900LL) << seconds;
        EXPECT_EQ(got.month, expected.tm_mon + 1) << seconds;
        EXPECT_EQ(got.day, expected.tm_mday) << seconds;
        EXPECT_EQ(got.hour, expected.tm_hour) << seconds;
        EXPECT_EQ(got.minute, expected.tm_min) << seconds;
        EXPECT_EQ(got.second, expected.tm_sec) << seconds;
    }
}

// mode is the argument that tells the child how to crash, signal is the signal it must die of, and
// signalLine is the text expected after "Signal: " in the report.
struct CrashCase {
    const char* mode;
    int signal;
    const char* signalLine;
};

class RealCrash : public ::testing::TestWithParam<CrashCase> {};

// Runs the crashing child on the folder; its wait status.
int RunChild(const fs::path& folder, const char* mode) {
    // In the child, the core size limit is set to zero so the crash leaves no core file, and then
    // the helper is exec'd with the folder and mode. If exec fails, _exit(127) ends the forked
    // copy without running the parent's exit handlers, and the test then sees an exit rather than
    // a signal.
    const pid_t pid = ::fork();
    if (pid == 0) {
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::execl(VLX_CRASHING_CHILD_PATH, VLX_CRASHING_CHILD_PATH, folder.c_str(), mode, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST_P(RealCrash, TheChildDiesOfItsSignalAndLeavesOneReport) {
    const CrashCase& c = GetParam();
    const fs::path root = test::MakeTempFolder("vlx-crash");
    ASSERT_FALSE(root.empty());
    const fs::path folder = root / "state dir" / "crash-reports";  // made by the handler
    // before and after bracket the crash, so the report's time must fall in the range [before,
    // after].
    const long long before = static_cast<long long>(std::time(nullptr));
    const int status = RunChild(folder, c.mode);
    const long long after = static_cast<long long>(std::time(nullptr));
    // A death by signal shows that the handler let the signal continue to its default action
    // rather than exiting; otherwise the message prints the exit status, for example 127 when exec
    // failed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(WTERMSIG(status), c.signal);

    struct stat folderInfo {};
    ASSERT_EQ(::stat(folder.c_str(), &folderInfo), 0);
    // Masking with 0777 keeps only the permission bits, so the folder the handler created must be
    // owner-only.
    EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);

    const std::vector<std::string> reports = CrashReporter::ReportPaths(CrashReportListing(folder));
    ASSERT_EQ(reports.size(), 1u);
    const std::string name = fs::path(reports[0]).filename().string();
    // "VLXDeviceInterface_<YYYY-MM-DD-hhmmss>_<pid>.crash"
    int f[6] = {};
    long pid = 0;
    // The 7 means every field converted, the date parts, the time digits and the pid.
    ASSERT_EQ(std::sscanf(name.c_str(), "VLXDeviceInterface_%4d-%2d-%2d-%2d%2d%2d_%ld.crash", &f[0], &f[1], &f[2],
                          &f[3], &f[4], &f[5], &pid),
              7)
        << name;
    char expectedName[96];
    // Printing the parsed fields back with zero padding and comparing the result with the name
    // catches any field that was written with too few digits.
    std::snprintf(expectedName, sizeof(expectedName), "VLXDeviceInterface_%04d-%02d-%02d-%02d%02d%02d_%ld.crash", f[0],
                  f[1], f[2], f[3], f[4], f[5], pid);
    EXPECT_EQ(name, expectedName);
    struct stat fileInfo {};
    ASSERT_EQ(::stat(reports[0].c_str(), &fileInfo), 0);
    EXPECT_EQ(fileInfo.st_mode & 0777, 0600u);

    std::ifstream in(reports[0]);
    std::stringstream text;
    text << in.rdbuf();
    const std::string report = text.str();
    EXPECT_TRUE(report.starts_with("VLX Device Interface crash report\nVersion: 9.8.7-test\n")) << report;
    EXPECT_NE(report.find(std::string("\nSignal: ") + c.signalLine + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\nProcess: " + std::to_string(pid) + "\n"), std::string::npos) << report;
    // Only a segmentation fault has a faulting address to report.
    if (c.signal == SIGSEGV) {
        EXPECT_NE(report.find("\nAddress: 0x"), std::string::npos) << report;
    }

    // The time, in seconds and as text, within the run and matching the name.
    const std::size_t timeLine = report.find("\nTime: ");
    ASSERT_NE(timeLine, std::string::npos) << report;
    long long seconds = 0;
    // The format's leading newline matches the newline at timeLine, so the number directly after
    // "Time: " is read.
    ASSERT_EQ(std::sscanf(report.c_str() + timeLine, "\nTime: %lld", &seconds), 1) << report;
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    char expectedTime[96];
    std::snprintf(expectedTime, sizeof(expectedTime), "\nTime: %lld (%04d-%02d-%02d %02d:%02d:%02d UTC)\n", seconds,
                  f[0], f[1], f[2], f[3], f[4], f[5]);
    // The readable UTC text in parentheses must carry the same fields as the file name.
    EXPECT_EQ(report.substr(timeLine, std::strlen(expectedTime)), expectedTime);
    const std::time_t crashed = static_cast<std::time_t>(seconds);
    std::tm utc{};
    ASSERT_NE(::gmtime_r(&crashed, &utc), nullptr);
    // Converting the seconds with gmtime_r must give the name's fields, so both the name and the
    // text are in UTC and come from the same instant.
    EXPECT_EQ((std::vector<int>{utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec}),
              std::vector<int>(f, f + 6));

    // A backtrace with at least the handler's own frames.
    const std::size_t backtrace = report.find("\nBacktrace:\n");
    ASSERT_NE(backtrace, std::string::npos) << report;
    // The search starts at the backtrace heading and needs a frame address and the helper's own
    // binary name after it.
    EXPECT_NE(report.find("[0x", backtrace), std::string::npos) << report;
    EXPECT_NE(report.find("vlx-crashing-child", backtrace), std::string::npos) << report;

    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Signals, RealCrash,
                         ::testing::Values(CrashCase{"segv", SIGSEGV, "SIGSEGV (11)"},
                                           CrashCase{"abort", SIGABRT, "SIGABRT (6)"},
                                           // On the alternate stack.
                                           CrashCase{"overflow", SIGSEGV, "SIGSEGV (11)"},
                                           // On a started thread's own alternate stack.
                                           CrashCase{"thread-overflow", SIGSEGV, "SIGSEGV (11)"}),
                         [](const auto& test) {
                             // Test names may not contain '-', so "thread-overflow" becomes
                             // "thread_overflow".
                             std::string name = test.param.mode;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace vlx
