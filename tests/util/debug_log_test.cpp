// The debug log file: records, long messages and where the file lives.
#include "util/DebugLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vlx {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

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
    EXPECT_TRUE(record.empty()) << "every record ends with CR";
    return records;
}

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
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
    LogDebugLine("life-cycle", 0, log, true);
    LogDebugLine("unwaited send", 4, log, true);
    LogDebugLine("level five", 5, log, true);
    LogDebugLine("switched off", 0, log, false);
    LogDebugLineStripped("Sending Command: \r\rvs\n", 1, log, true);
    EXPECT_EQ(ReadFile(path), "life-cycle\runwaited send\rSending Command: vs\r");
}

TEST_F(DebugLogTest, LongMessagesAreSplitWithoutLosingText) {
    const fs::path path = folder / "log.txt";
    DebugLogHandle log = DebugLogFile::OpenForAppend(path.string());
    std::string message = "Received: ";
    for (int i = 0; i < 150; ++i) message += "ab\xc3\xa9" "cd";  // two-byte characters throughout
    LogDebugLine(message, 1, log, true);
    const auto records = Records(ReadFile(path));
    ASSERT_GT(records.size(), 1u);
    std::string joined;
    for (const std::string& record : records) {
        EXPECT_LE(record.size(), kDebugLogMaxRecordBytes);
        EXPECT_NE(static_cast<unsigned char>(record.front()) & 0xC0, 0x80) << "split inside a character";
        joined += record;
    }
    EXPECT_EQ(joined, message);
}

TEST_F(DebugLogTest, SessionStartCreatesFolderAndAppends) {
    const fs::path path = folder / "Documents" / kDebugLogFileName;
    {
        std::ofstream earlier(folder / "marker");
    }
    DebugLogHandle first = StartDebugLogSession(path.string());
    ASSERT_TRUE(first);
    first.reset();
    DebugLogHandle second = StartDebugLogSession(path.string());
    second.reset();
    const auto records = Records(ReadFile(path));
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], "Serial communications logging enabled - writing output to " + path.string());
    EXPECT_EQ(records[1].rfind("****************************** New Application Session at : ", 0), 0u);
    EXPECT_EQ(records[1].substr(records[1].size() - 34), " *********************************");
    EXPECT_EQ(records[2], records[0]);
}

TEST_F(DebugLogTest, DocumentsFolderFollowsTheUserDirectories) {
    const std::string home = (folder / "home").string();
    fs::create_directories(folder / "home" / "cfg");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/cfg").c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
    EXPECT_EQ(DocumentsFolder(), home + "/Documents");
    {
        std::ofstream dirs(folder / "home" / "cfg" / "user-dirs.dirs");
        dirs << "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    }
    EXPECT_EQ(DocumentsFolder(), home + "/Dokumente");
    EXPECT_EQ(DefaultDebugLogPath(), home + "/Dokumente/VLX_debuglog.txt");
    ::setenv("XDG_DOCUMENTS_DIR", "/srv/docs", 1);
    EXPECT_EQ(DocumentsFolder(), "/srv/docs");
    ::unsetenv("XDG_DOCUMENTS_DIR");
}

}  // namespace
}  // namespace vlx
