// The debug log file: records, long messages and where the file lives.
#include "util/DebugLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vlx {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that the carriage returns separating records reach the caller unchanged.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Splits the log text at each CR, the record terminator used by the log. A CR closes the current
// record even if it is empty, and LF stays inside a record as ordinary text.
std::vector<std::string> Records(const std::string& content) {
    std::vector<std::string> records;
    std::string record;
    for (char c : content) {
        if (c == '\r') {
            records.push_back(record);
            record.clear();
        } else {
            record.push_back(c);
        }
    }
    // Text after the last CR would mean a record was written without its terminator. The check
    // also passes for an empty file.
    EXPECT_TRUE(record.empty()) << "every record ends with CR";
    return records;
}

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is named after the process id, so test processes running at the same time use
        // different folders. Removing it first clears anything a killed earlier run left behind.
        folder = fs::path(::testing::TempDir()) / ("vlx_log_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

TEST_F(DebugLogTest, RecordsEndWithOneCarriageReturnAndLevelsUpToFourAreWritten) {
    const fs::path path = folder / "log.txt";
    DebugLogHandle log = DebugLogFile::OpenForAppend(path.string());
    ASSERT_TRUE(log);
    // These calls show the rules: levels 0 and 4 are written, level 5 is dropped, and a false last
    // argument drops even level 0.
    LogDebugLine("life-cycle", 0, log, true);
    LogDebugLine("unwaited send", 4, log, true);
    LogDebugLine("level five", 5, log, true);
    LogDebugLine("switched off", 0, log, false);
    // The stripped variant removes CR and LF from the message, so "Sending Command: \r\rvs\n"
    // becomes one record, "Sending Command: vs".
    LogDebugLineStripped("Sending Command: \r\rvs\n", 1, log, true);
    EXPECT_EQ(ReadFile(path), "life-cycle\runwaited send\rSending Command: vs\r");
}

TEST_F(DebugLogTest, LongMessagesAreSplitWithoutLosingText) {
    const fs::path path = folder / "log.txt";
    DebugLogHandle log = DebugLogFile::OpenForAppend(path.string());
    std::string message = "Received: ";
    for (int i = 0; i < 150; ++i)
        message +=
            "ab\xc3\xa9"
            "cd";  // two-byte characters throughout
    // The message is 10 + 150 × 6 = 910 bytes, which the test treats as too long for a single
    // record.
    LogDebugLine(message, 1, log, true);
    const auto records = Records(ReadFile(path));
    ASSERT_GT(records.size(), 1u);
    std::string joined;
    for (const std::string& record : records) {
        EXPECT_LE(record.size(), kDebugLogMaxRecordBytes);
        // A first byte with top bits 10 is a UTF-8 continuation byte, so a record starting with
        // one was cut inside a two-byte character.
        EXPECT_NE(static_cast<unsigned char>(record.front()) & 0xC0, 0x80) << "split inside a character";
        joined += record;
    }
    // Rejoining gives the exact message, so splitting adds no marker text and drops no bytes.
    EXPECT_EQ(joined, message);
}

TEST_F(DebugLogTest, FullLogMovesToOneOlderFileAndNothingGrowsPastTheLimit) {
    const fs::path path = folder / "VLX_debuglog.txt";
    const fs::path older = folder / "VLX_debuglog.1.txt";
    // For a .txt name the ".1" goes before the extension; for the .log example it is appended at
    // the end.
    EXPECT_EQ(OlderDebugLogPath(path.string()), older.string());
    EXPECT_EQ(OlderDebugLogPath("/tmp/x.log"), "/tmp/x.log.1");
    constexpr std::uint64_t kLimit = 20000;
    DebugLogHandle log = DebugLogFile::OpenForAppend(path.string(), nullptr, kLimit);
    ASSERT_TRUE(log);
    // Each record is about 90 bytes, so 2000 of them make roughly 180 KB against a 20000-byte
    // limit, forcing many rotations.
    for (int i = 0; i < 2000; ++i) LogDebugLine("record " + std::to_string(i) + std::string(80, '.'), 1, log, true);
    ASSERT_TRUE(fs::exists(older));
    EXPECT_LE(fs::file_size(path), kLimit);
    EXPECT_LE(fs::file_size(older), kLimit);
    // The rotations keep only one older file, never a ".2" one.
    EXPECT_FALSE(fs::exists(folder / "VLX_debuglog.2.txt"));
    // The records continue from the older file into the current one.
    const auto previous = Records(ReadFile(older));
    const auto current = Records(ReadFile(path));
    ASSERT_GE(current.size(), 2u);
    // The first record of the fresh file is a notice pointing to the older file.
    EXPECT_EQ(current[0].rfind("(The log reached its size limit; earlier records are in ", 0), 0u);
    EXPECT_EQ(current.back(), "record 1999" + std::string(80, '.'));
    // substr(7) skips "record ", and stoi stops at the first dot, giving the record's number.
    const int firstCurrent = std::stoi(current[1].substr(7));
    EXPECT_EQ(previous.back(), "record " + std::to_string(firstCurrent - 1) + std::string(80, '.'));
}

TEST_F(DebugLogTest, OversizedLogFromAnEarlierSessionIsMovedAsideAtTheFirstRecord) {
    const fs::path path = folder / "VLX_debuglog.txt";
    // A 5000-byte file with no CR stands for a log left by an earlier run that is already over the
    // 4096-byte limit.
    std::ofstream(path) << std::string(5000, 'x');
    DebugLogHandle log = StartDebugLogSession(path.string(), nullptr, 4096);
    ASSERT_TRUE(log);
    EXPECT_EQ(fs::file_size(folder / "VLX_debuglog.1.txt"), 5000u);
    EXPECT_LE(fs::file_size(path), 4096u);
    // Three records: one more than the two that a session start writes in
    // SessionStartCreatesFolderAndAppends.
    EXPECT_EQ(Records(ReadFile(path)).size(), 3u);
}

TEST_F(DebugLogTest, LogThatCannotBeMovedAsideStartsOver) {
    const fs::path path = folder / "VLX_debuglog.txt";
    // A non-empty directory at the older path makes the rename fail.
    fs::create_directories(folder / "VLX_debuglog.1.txt" / "in-the-way");  // rename(2) refuses
    DebugLogHandle log = DebugLogFile::OpenForAppend(path.string(), nullptr, 3000);
    // 200 records of 100 bytes is 20000 bytes against a 3000-byte limit. The last record is 99
    // copies of 'a' + 199 % 26, that is 'r'.
    for (int i = 0; i < 200; ++i) LogDebugLine(std::string(99, 'a' + i % 26), 1, log, true);
    EXPECT_LE(fs::file_size(path), 3000u);
    const auto records = Records(ReadFile(path));
    EXPECT_EQ(records.back(), std::string(99, 'a' + 199 % 26));
}

TEST_F(DebugLogTest, ThreadsWritingAcrossRotationsNeverMixRecords) {
    const fs::path path = folder / "VLX_debuglog.txt";
    DebugLogHandle log = DebugLogFile::OpenForAppend(path.string(), nullptr, 8000);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            // 4 threads × 500 records × 61 bytes is about 122 KB against an 8000-byte limit, so
            // rotations happen while other threads are writing.
            for (int i = 0; i < 500; ++i) LogDebugLine(std::string(60, static_cast<char>('A' + t)), 1, log, true);
        });
    for (auto& writer : writers) writer.join();
    for (const fs::path& file : {path, folder / "VLX_debuglog.1.txt"}) {
        EXPECT_LE(fs::file_size(file), 8000u);
        for (const std::string& record : Records(ReadFile(file))) {
            // Notice records start with '(' and are not single-letter records.
            if (record.front() == '(') continue;
            // Each thread writes 60 copies of its own letter, so interleaved writes would show up
            // as mixed letters or a wrong length.
            EXPECT_EQ(record, std::string(60, record.front()));
        }
    }
}

TEST_F(DebugLogTest, SessionStartCreatesFolderAndAppends) {
    const fs::path path = folder / "Documents" / kDebugLogFileName;
    { std::ofstream earlier(folder / "marker"); }
    DebugLogHandle first = StartDebugLogSession(path.string());
    ASSERT_TRUE(first);
    // Releasing the first handle before the second session starts means both sessions write to the
    // file one after the other.
    first.reset();
    DebugLogHandle second = StartDebugLogSession(path.string());
    second.reset();
    const auto records = Records(ReadFile(path));
    // Each session writes two records, and the second session appends rather than truncating.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], "Serial communications logging enabled - writing output to " + path.string());
    EXPECT_EQ(records[1].rfind("****************************** New Application Session at : ", 0), 0u);
    // The banner ends with a space followed by 33 asterisks, 34 characters in all.
    EXPECT_EQ(records[1].substr(records[1].size() - 34), " *********************************");
    EXPECT_EQ(records[2], records[0]);
}

TEST_F(DebugLogTest, DocumentsFolderFollowsTheUserDirectories) {
    const std::string home = (folder / "home").string();
    fs::create_directories(folder / "home" / "cfg");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/cfg").c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
    // With no user-dirs.dirs file and no XDG_DOCUMENTS_DIR, the folder is HOME plus "/Documents".
    EXPECT_EQ(DocumentsFolder(), home + "/Documents");
    {
        std::ofstream dirs(folder / "home" / "cfg" / "user-dirs.dirs");
        dirs << "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    }
    // The XDG_DOCUMENTS_DIR entry in user-dirs.dirs is used, with $HOME replaced by the home
    // directory.
    EXPECT_EQ(DocumentsFolder(), home + "/Dokumente");
    EXPECT_EQ(DefaultDebugLogPath(), home + "/Dokumente/VLX_debuglog.txt");
    ::setenv("XDG_DOCUMENTS_DIR", "/srv/docs", 1);
    // The XDG_DOCUMENTS_DIR environment variable takes precedence over the entry in the file.
    EXPECT_EQ(DocumentsFolder(), "/srv/docs");
    ::unsetenv("XDG_DOCUMENTS_DIR");
}

}  // namespace
}  // namespace vlx
