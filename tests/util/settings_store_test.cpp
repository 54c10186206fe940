// The file-backed settings store: value types on disk, defaults, atomic
// writes and write failures, damaged files, concurrency; and the defaults
// table and per-lens keys.
#include "util/FileSettingsStore.h"
#include "util/HeadlessUI.h"
#include "util/SettingsDefaults.h"
#include "util/VersionHelpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vlx {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Reads the whole file as raw bytes, with no line-ending translation. A file that cannot be opened
// yields an empty string rather than an error, so later comparisons fail instead of throwing.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Creates the parent folders first, so a test can plant a file before any store has made its
// folder. It truncates and writes in binary, so text such as "\r\n" reaches disk unchanged.
void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Returns only the file names, in a set, so order does not matter. The tests use it to prove that
// no temporary or extra files were left beside settings.json.
std::set<std::string> FolderEntries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// What the file on disk holds, read by the store's own reader.
std::map<std::string, SettingValue> FileValues(const fs::path& path) {
    // A parse failure records a non-fatal test failure with the parser's reason and returns an
    // empty map. Comparisons against it then fail instead of crashing.
    std::string error;
    auto values = ParseSettingsJson(ReadFile(path), &error);
    EXPECT_TRUE(values) << error;
    return values.value_or(std::map<std::string, SettingValue>{});
}

// Gives each test its own settings folder under the test temp directory. The folder and file are
// never created here, so each store must make them itself.
class FileSettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The pid and test name keep parallel runs and successive tests apart. remove_all clears
        // anything a crashed earlier run left behind.
        root = fs::path(::testing::TempDir()) / ("vlx_settings_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(root);
        folder = root / "VLX Device Interface";
        file = folder / "settings.json";
    }
    void TearDown() override {
        std::error_code ec;
        // Some tests make the folder read-only, which would stop remove_all from deleting its
        // contents, so owner rights are added back first. The error_code overload is used because
        // the folder may not exist.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root);
    }
    fs::path root, folder, file;
};

TEST_F(FileSettingsStoreTest, EveryValueTypeSurvivesASecondStore) {
    // Covers the bool, integer, double, string and list kinds at their edges. Whole doubles such
    // as 76.0 and -478.0 must come back as doubles, not integers.
    const std::map<std::string, SettingValue> values = {
        {"bool true", true},
        {"bool false", false},
        {"integer zero", 0LL},
        {"integer negative", -992LL},
        {"integer min", LLONG_MIN},
        {"integer max", LLONG_MAX},
        {"double whole", 76.0},  // must not come back as an integer
        {"double negative whole", -478.0},
        {"double fraction", 0.1},
        {"double huge", 1.7976931348623157e308},
        {"double tiny", 5e-324},
        {"double small", -2.5e-300},
        {"string empty", std::string()},
        {"string plain", std::string("m")},
        {"list empty", Strings{}},
        {"list", Strings{"/dev/ttyUSB0", "", "192.168.1.20:992"}},
    };
    {
        // The inner scope destroys this store before reread is made, so reread can only see what
        // reached the disk.
        FileSettingsStore store(file);
        EXPECT_EQ(store.LoadError(), "");
        for (const auto& [key, value] : values) store.Set(key, value);
        EXPECT_EQ(store.LastError(), "");
    }
    FileSettingsStore reread(file);
    EXPECT_EQ(reread.LoadError(), "");
    for (const auto& [key, value] : values) {
        const auto got = reread.Get(key);
        ASSERT_TRUE(got) << key;
        // Comparing the index reports a change of kind separately, for example 76.0 read back as
        // the integer 76, before the value comparison.
        EXPECT_EQ(got->index(), value.index()) << key;
        EXPECT_TRUE(*got == value) << key;
    }
    // Parsing the file on its own shows it holds exactly these keys and nothing more.
    EXPECT_EQ(FileValues(file), values);
}

TEST_F(FileSettingsStoreTest, StoredValuesWinAndDefaultsStayInMemory) {
    FileSettingsStore store(file);
    store.RegisterDefaults(ApplicationDefaults());
    // Registering defaults is memory-only: the file still does not exist afterwards.
    EXPECT_FALSE(fs::exists(file)) << "registering defaults writes nothing";
    // 992 and 76.0 are the values ApplicationDefaults gives these keys, since nothing is stored
    // yet.
    EXPECT_EQ(store.GetInteger(keys::kNetworkPort), 992);
    EXPECT_DOUBLE_EQ(store.GetDouble(keys::kWindowPositionX), 76.0);

    store.Set(keys::kNetworkPort, 4433LL);
    store.Set(keys::kAssumeTLS, true);  // equal to its default, stored all the same
    EXPECT_EQ(store.GetInteger(keys::kNetworkPort), 4433);
    // Only explicitly set keys are on disk; none of the registered defaults are written out with
    // them.
    const std::map<std::string, SettingValue> onDisk = {{keys::kNetworkPort, 4433LL}, {keys::kAssumeTLS, true}};
    EXPECT_EQ(FileValues(file), onDisk);

    // Remove drops the stored value and rewrites the file; the registered default then answers
    // reads again.
    store.Remove(keys::kNetworkPort);
    EXPECT_EQ(store.GetInteger(keys::kNetworkPort), 992) << "the default shows again";
    EXPECT_EQ(FileValues(file).count(keys::kNetworkPort), 0u);

    FileSettingsStore reread(file);  // no defaults registered there
    // A store without registered defaults returns nothing for keys that only had defaults, while
    // stored keys still read back.
    EXPECT_FALSE(reread.Get(keys::kNetworkPort));
    EXPECT_FALSE(reread.Get(keys::kWindowPositionX));
    EXPECT_TRUE(reread.GetBool(keys::kAssumeTLS));
}

TEST_F(FileSettingsStoreTest, TextWithUnicodeQuotesBackslashesAndControlsSurvives) {
    // Keys and values hold quotes, backslashes, control characters, non-ASCII text and an empty
    // key. All must round-trip exactly.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"User:>Canon 24-70mm f/2.8L<", "quote \" backslash \\ slash /"},
        {"line\nbreak\r\ttab", "bell \a nul-free controls \x01\x1f del \x7f"},
        {"\u2318\u2192", "\u00e9\u00df \u4e2d\u6587 \U0001F600"},
        {"\\\"", "\"\\\""},
        {"", "the empty key"},
    };
    {
        FileSettingsStore store(file);
        for (const auto& [key, value] : texts) store.Set(key, value);
        store.Set("list", Strings{"a\"b", "c\\d", "e\nf", "\U0001F600"});
        ASSERT_EQ(store.LastError(), "");
    }
    const std::string onDisk = ReadFile(file);
    // Quote and backslash must use the standard JSON escapes, while a slash is written unescaped.
    EXPECT_NE(onDisk.find("\"quote \\\" backslash \\\\ slash /\""), std::string::npos) << onDisk;
    // Line break, carriage return and tab are written as their short two-character escapes.
    EXPECT_NE(onDisk.find("\"line\\nbreak\\r\\ttab\""), std::string::npos) << onDisk;
    EXPECT_NE(onDisk.find("\u2318\u2192"), std::string::npos) << "non-ASCII text is written as it is";

    FileSettingsStore reread(file);
    ASSERT_EQ(reread.LoadError(), "");
    // The "<missing>" fallback tells an absent key apart from a stored empty string, which matters
    // for the empty-key entry.
    for (const auto& [key, value] : texts) EXPECT_EQ(reread.GetString(key, "<missing>"), value) << key;
    EXPECT_EQ(reread.GetStringList("list"), (Strings{"a\"b", "c\\d", "e\nf", "\U0001F600"}));
}

TEST_F(FileSettingsStoreTest, HandEditedFileIsRead) {
    // Mimics hand editing: a leading CRLF, tabs and spaces around colons and commas, -0, exponents
    // in both letter cases, escaped surrogate pairs, \/ \b \f escapes and an empty list.
    WriteFile(file,
              "\r\n{ \"int\":-0 ,\"double\" : 1.0,\t\"exp\": 1E2, \"neg exp\": 25e-1,\n"
              "  \"escapes\": \"\\u00e9\\uD83D\\ude00\\/\\b\\f\", \"flag\": false,\n"
              "  \"list\": [ \"x\" ,\"y\" ], \"empty\": [ ]\n}\n");
    FileSettingsStore store(file);
    ASSERT_EQ(store.LoadError(), "");
    // The number's written form picks its kind. -0 has no point or exponent, so it becomes the
    // integer 0, while 1.0, 1E2 and 25e-1 become doubles (100.0 and 2.5).
    EXPECT_TRUE(*store.Get("int") == SettingValue(0LL));
    EXPECT_TRUE(*store.Get("double") == SettingValue(1.0));
    EXPECT_TRUE(*store.Get("exp") == SettingValue(100.0));
    EXPECT_TRUE(*store.Get("neg exp") == SettingValue(2.5));
    EXPECT_EQ(store.GetString("escapes"), "\u00e9\U0001F600/\b\f");
    EXPECT_TRUE(*store.Get("flag") == SettingValue(false));
    EXPECT_EQ(store.GetStringList("list"), (Strings{"x", "y"}));
    EXPECT_TRUE(*store.Get("empty") == SettingValue(Strings{}));
}

TEST_F(FileSettingsStoreTest, WritesLeaveNoTemporaryFiles) {
    FileSettingsStore store(file);
    // Twenty writes cycle over key0, key1 and key2, leaving key0=18, key1=19 and key2=17. Each
    // write rewrites the file.
    for (int i = 0; i < 20; ++i) store.Set("key" + std::to_string(i % 3), static_cast<long long>(i));
    store.Remove("key0");
    // Removing a key that was never stored must be harmless and must not set LastError.
    store.Remove("never stored");
    EXPECT_TRUE(store.Save());
    // After many rewrites the folder holds only the settings file, so no temporary file outlives a
    // write.
    EXPECT_EQ(FolderEntries(folder), std::set<std::string>{"settings.json"});
    EXPECT_EQ(store.LastError(), "");
}

// A full disk: the process may write only a few bytes per file.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Only the soft limit is lowered. An unprivileged process may raise the soft limit back up
        // to the unchanged hard limit, which the destructor relies on.
        limit.rlim_cur = bytes;
        // ok() is false when the limit could not be set, and the tests assert it before relying on
        // the limit.
        m_ok = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};

TEST_F(FileSettingsStoreTest, AFailedWriteKeepsTheOldFileAndIsReported) {
    FileSettingsStore store(file);
    store.Set(keys::kUserName, std::string("Ada"));
    ASSERT_EQ(store.LastError(), "");
    const std::string before = ReadFile(file);
    // A 100000-byte value is far over the 4096-byte cap set below, so writing it must fail partway
    // through.
    const std::string big(100000, 'x');
    {
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        store.Set(keys::kUserEmail, big);
        EXPECT_NE(store.LastError(), "");
        EXPECT_FALSE(store.Save());
        // The reported error names the settings file path.
        EXPECT_NE(store.LastError().find(file.string()), std::string::npos) << store.LastError();
    }
    // The old content survives intact, so the failed write did not truncate the real file.
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(FolderEntries(folder), std::set<std::string>{"settings.json"}) << "the temporary file is removed";
    EXPECT_EQ(store.GetString(keys::kUserEmail), big) << "the value is kept in memory";

    // With the limit lifted, Save writes the value still held in memory and clears LastError.
    EXPECT_TRUE(store.Save()) << store.LastError();
    EXPECT_EQ(store.LastError(), "");
    EXPECT_EQ(FileSettingsStore(file).GetString(keys::kUserEmail), big);
}

TEST_F(FileSettingsStoreTest, AReadOnlyFolderIsReportedAndTheOldFileStays) {
    FileSettingsStore store(file);
    store.Set(keys::kUserName, std::string("Ada"));
    const std::string before = ReadFile(file);
    // Owner read and execute let the existing file be read but forbid creating entries in the
    // folder.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    // Some users, such as root, ignore permission bits; access() detects that case and the test is
    // skipped.
    if (::access(folder.c_str(), W_OK) == 0) GTEST_SKIP() << "permissions do not bind this user";
    // This write must fail even though settings.json itself still has its write bit, and the old
    // file must stay as it was.
    store.Set(keys::kUserName, std::string("Grace"));
    EXPECT_NE(store.LastError(), "");
    EXPECT_FALSE(store.Save());
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(FolderEntries(folder), std::set<std::string>{"settings.json"});
}

TEST_F(FileSettingsStoreTest, AFolderThatCannotBeMadeIsReported) {
    // A regular file sits where the store's folder must go, so making the folder fails.
    WriteFile(root / "not a folder", "");
    FileSettingsStore store(root / "not a folder" / "settings.json");
    store.Set("key", true);
    EXPECT_NE(store.LastError(), "");
    EXPECT_FALSE(store.Save());
    EXPECT_TRUE(store.GetBool("key")) << "the value is kept in memory";
}

TEST_F(FileSettingsStoreTest, DamagedFilesAreSetAsideIntactAndReported) {
    // Each text breaks a rule of the format the store accepts. The whole file must be rejected,
    // never read in part.
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"not JSON", "RememberMainWindowPosition = YES"},
        {"empty file", ""},
        {"cut short", "{\"a\": 1"},
        {"top level is a list", "[\"a\"]"},
        {"null value", "{\"a\": null}"},
        {"nested object", "{\"a\": {\"b\": 1}}"},
        {"list of numbers", "{\"a\": [1, 2]}"},
        {"nested list", "{\"a\": [[\"x\"]]}"},
        {"repeated key", "{\"a\": 1, \"a\": 2}"},
        {"integer out of range", "{\"a\": 9223372036854775808}"},
        {"double out of range", "{\"a\": 1e999}"},
        {"leading zero", "{\"a\": 01}"},
        {"bare fraction", "{\"a\": .5}"},
        {"trailing comma", "{\"a\": 1,}"},
        {"text after the object", "{} {}"},
        {"invalid UTF-8", "{\"a\": \"\xff\"}"},
        {"overlong UTF-8", "{\"a\": \"\xc0\xaf\"}"},
        {"unpaired surrogate", "{\"a\": \"\\ud800\"}"},
        {"raw line break in a string", "{\"a\": \"x\ny\"}"},
        {"unknown escape", "{\"a\": \"\\x41\"}"},
        {"unquoted key", "{a: 1}"},
        {"byte order mark", "\xef\xbb\xbf{}"},
    };
    for (const auto& [what, text] : damaged) {
        SCOPED_TRACE(what);
        // Clearing the folder each time keeps earlier set-aside copies from building up between
        // cases.
        fs::remove_all(folder);
        WriteFile(file, text);
        FileSettingsStore store(file);
        // The default a=7 proves nothing leaked from a rejected file; for example "{\"a\": 1,}"
        // must not yield a=1.
        store.RegisterDefaults({{"a", 7LL}});

        EXPECT_NE(store.LoadError(), "");
        EXPECT_NE(store.LoadError().find("damaged"), std::string::npos) << store.LoadError();
        // The damaged file is moved into the same folder under a name starting
        // "settings.json.damaged-", byte for byte unchanged.
        const fs::path setAside = store.SetAsidePath();
        EXPECT_EQ(setAside.parent_path(), folder);
        EXPECT_EQ(setAside.filename().string().rfind("settings.json.damaged-", 0), 0u) << setAside;
        EXPECT_EQ(ReadFile(setAside), text);
        // The file was moved, not copied, so the settings path is free for a fresh file.
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(store.GetInteger("a"), 7) << "the store starts empty";

        // The first write after setting the file aside makes a new file holding only b and leaves
        // the copy untouched.
        store.Set("b", true);
        EXPECT_EQ(store.LastError(), "");
        EXPECT_EQ(FileValues(file), (std::map<std::string, SettingValue>{{"b", true}}));
        EXPECT_EQ(ReadFile(setAside), text) << "the damaged copy is left alone";
    }

    // The reason stays short whatever the file holds.
    fs::remove_all(folder);
    // A raw control byte after 100000 characters makes the file damaged. The reported reason must
    // not echo that content and must stay under 1000 characters.
    WriteFile(file, "{\"a\": \"" + std::string(100000, 'x') + "\x01\"}");
    FileSettingsStore store(file);
    EXPECT_NE(store.LoadError().find("damaged"), std::string::npos);
    EXPECT_LT(store.LoadError().size(), 1000u) << store.LoadError().substr(0, 1000);
}

TEST_F(FileSettingsStoreTest, DamagedFilesSetAsideInTheSameSecondKeepTheirOwnCopies) {
    // Each temporary store loads in its constructor and sets the damaged file aside. The second,
    // made moments later, must not overwrite the first copy.
    WriteFile(file, "first damage");
    const fs::path first = FileSettingsStore(file).SetAsidePath();
    WriteFile(file, "second damage");
    const fs::path second = FileSettingsStore(file).SetAsidePath();
    EXPECT_NE(first, second);
    EXPECT_EQ(ReadFile(first), "first damage");
    EXPECT_EQ(ReadFile(second), "second damage");
}

TEST_F(FileSettingsStoreTest, ADamagedFileThatCannotBeMovedIsNeverWrittenOver) {
    WriteFile(file, "{ damaged");
    // A read-only folder makes moving the damaged file impossible, so the store has no set-aside
    // path.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(folder.c_str(), W_OK) == 0) GTEST_SKIP() << "permissions do not bind this user";
    FileSettingsStore store(file);
    EXPECT_NE(store.LoadError().find("could not be set aside"), std::string::npos) << store.LoadError();
    EXPECT_TRUE(store.SetAsidePath().empty());
    // Writing is refused while the damaged file could not be moved, so its content is never
    // replaced.
    store.Set("key", true);
    EXPECT_NE(store.LastError(), "");
    EXPECT_EQ(ReadFile(file), "{ damaged");

    // Once the folder is writable again, Save first sets the damaged file aside, then writes the
    // new content.
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_TRUE(store.Save()) << "the next write sets the file aside first";
    EXPECT_EQ(ReadFile(store.SetAsidePath()), "{ damaged");
    EXPECT_EQ(FileValues(file), (std::map<std::string, SettingValue>{{"key", true}}));
}

TEST_F(FileSettingsStoreTest, AnUnreadableFileIsReportedAndNeverWrittenOver) {
    // A folder in the file's place makes reading fail. That counts as unreadable, not damaged, so
    // nothing is moved.
    fs::create_directories(file);  // reading a folder fails
    FileSettingsStore store(file);
    EXPECT_NE(store.LoadError(), "");
    EXPECT_TRUE(store.SetAsidePath().empty());
    // The write fails and the folder stays, yet the value is still readable from memory.
    store.Set("key", 1LL);
    EXPECT_NE(store.LastError(), "");
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(store.GetInteger("key"), 1);
}

TEST_F(FileSettingsStoreTest, ValuesAFileCannotHoldAreRefused) {
    // NaN and infinity have no JSON form, and the texts, list item and key are not valid UTF-8.
    const std::vector<std::pair<std::string, SettingValue>> refused = {
        {"nan", std::nan("")},
        {"infinity", HUGE_VAL},
        {"bad text", std::string("\xc3")},
        {"bad list item", Strings{"ok", "\xed\xa0\x80"}},  // an encoded surrogate
        {"bad key \xff", true},
    };
    FileSettingsStore store(file);
    store.Set("kept", 1LL);
    const std::string before = ReadFile(file);
    for (const auto& [key, value] : refused) {
        SCOPED_TRACE(key);
        // Unlike a write failure, a refused value is not kept in memory: Get returns nothing and
        // the file stays byte-identical.
        store.Set(key, value);
        EXPECT_NE(store.LastError(), "");
        EXPECT_FALSE(store.Get(key));
    }
    EXPECT_EQ(ReadFile(file), before);
}

TEST_F(FileSettingsStoreTest, ConcurrentSetsLeaveACompleteFile) {
    constexpr int kPerThread = 50;
    {
        FileSettingsStore store(file);
        // Both threads share one store by reference. Each sets its own fifty keys and keeps
        // overwriting and reading "shared" to make them contend.
        auto writer = [&store](const std::string& prefix) {
            for (int i = 0; i < kPerThread; ++i) {
                store.Set(prefix + std::to_string(i), static_cast<long long>(i));
                store.Set("shared", prefix);
                (void)store.Get("shared");
            }
        };
        std::thread a(writer, "a");
        std::thread b(writer, "b");
        // Both threads are joined inside the scope, so the store outlives them and its final write
        // finishes before the file is checked.
        a.join();
        b.join();
        EXPECT_EQ(store.LastError(), "");
    }
    EXPECT_EQ(FolderEntries(folder), std::set<std::string>{"settings.json"});
    const auto values = FileValues(file);
    // 2 × 50 + 1 = 101 keys: a0 to a49, b0 to b49 and shared, so no write was lost.
    EXPECT_EQ(values.size(), 2u * kPerThread + 1);
    FileSettingsStore reread(file);
    for (int i = 0; i < kPerThread; ++i) {
        EXPECT_EQ(reread.GetInteger("a" + std::to_string(i), -1), i);
        EXPECT_EQ(reread.GetInteger("b" + std::to_string(i), -1), i);
    }
    const std::string shared = reread.GetString("shared");
    // Whichever thread wrote "shared" last wins; a mixed or empty value would mean a torn write.
    EXPECT_TRUE(shared == "a" || shared == "b") << shared;
}

// ---- What cannot be read or written ----------------------------------------------------

// Counts what the store hands to its write-failure handler.
struct FailureLog {
    // One entry per handler call, in order, so tests can count how often a failure was told.
    std::vector<std::string> errors;
    void Attach(FileSettingsStore& store) {
        // The handler captures this log and the store by reference, so both must still exist
        // whenever the store calls it.
        store.SetWriteFailureHandler([this, &store](const std::string& error) {
            errors.push_back(error);
            (void)store.Get("key");  // no lock of the store is held
        });
    }
};

// Makes a store at file, giving up (and unblocking it) if that takes more
// than a few seconds: opening must never wait on a pipe.
std::unique_ptr<FileSettingsStore> OpenStore(const fs::path& file) {
    // The store is built on another thread so a constructor stuck opening a pipe cannot hang the
    // test. get() runs before returning, so the captured file reference stays valid.
    auto opened = std::async(std::launch::async, [&file] { return std::make_unique<FileSettingsStore>(file); });
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "opening the settings waits";
        // A non-blocking write-open of a FIFO succeeds only while a reader is waiting. Opening and
        // closing it gives the blocked reader an end of file so construction can finish.
        const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);  // lets a waiting reader go on
        if (writer >= 0) ::close(writer);
    }
    return opened.get();
}

struct UnwritableCase {
    const char* name;
    std::function<void(const fs::path& file)> setUp;
    // An empty string means the test expects LoadError to be empty.
    const char* loadError;                               // part of LoadError(); empty: none
    std::function<bool(const fs::path& file)> unharmed;  // what was in place is still there
};

// Every way a write can fail that binds root as well: reported through
// LastError and the handler (once for a run of the same failure), the value
// kept in memory, and nothing in the file's place touched.
TEST_F(FileSettingsStoreTest, EveryKindOfUnwritableFileIsReported) {
    // symlink_status checks the entry itself, so a link to a folder does not count as a folder.
    const auto isFolder = [](const fs::path& path) { return fs::is_directory(fs::symlink_status(path)); };
    const std::vector<UnwritableCase> cases = {
        {"a folder in the file's place", [](const fs::path& f) { fs::create_directories(f); }, "Is a directory",
         isFolder},
        {"a pipe in the file's place", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         "not a regular file", [](const fs::path& f) { return fs::is_fifo(fs::symlink_status(f)); }},
        {"a link to an endless device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
         "not a regular file",
         [](const fs::path& f) {
             // The link must still be a link, and its target still the character device. The store
             // must never read the endless device or replace the link.
             return fs::is_symlink(fs::symlink_status(f)) && fs::is_character_file(fs::status("/dev/zero"));
         }},
        {"a folder that is a file",
         [](const fs::path& f) {
             // The store's own folder is replaced by a regular file of the same name. Opening
             // finds no settings and reports nothing, but every write fails.
             fs::remove_all(f.parent_path());
             WriteFile(f.parent_path().parent_path() / "VLX Device Interface", "not a folder");
         },
         "", [](const fs::path& f) { return fs::is_regular_file(f.parent_path()); }},
    };
    for (const UnwritableCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty root with only the settings folder made.
        fs::remove_all(root);
        fs::create_directories(folder);
        c.setUp(file);
        const auto store = OpenStore(file);
        // *c.loadError is zero only for the empty string, which selects the no-error expectation.
        if (*c.loadError) {
            EXPECT_NE(store->LoadError().find(c.loadError), std::string::npos) << store->LoadError();
        } else {
            EXPECT_EQ(store->LoadError(), "");
        }
        FailureLog failures;
        failures.Attach(*store);

        store->Set("key", 1LL);
        const std::string error = store->LastError();
        EXPECT_NE(error.find("Could not save the settings to " + file.string()), std::string::npos) << error;
        // The first failure reaches the handler once, with exactly the text LastError holds.
        EXPECT_EQ(failures.errors, std::vector<std::string>{error});
        store->Set("key", 2LL);
        store->Remove("other");
        // Another failing Set, a Remove of an absent key and an explicit Save all hit the same
        // failure and must not notify again.
        EXPECT_FALSE(store->Save());
        EXPECT_EQ(failures.errors.size(), 1u) << "a failure that goes on is told once";
        EXPECT_EQ(store->GetInteger("key"), 2) << "the value is kept in memory";
        EXPECT_TRUE(c.unharmed(file));
    }
}

TEST_F(FileSettingsStoreTest, AFullDiskIsToldAgainAfterAWriteThatWorked) {
    FileSettingsStore store(file);
    FailureLog failures;
    failures.Attach(store);
    // key=1 is written under no limit, so the file starts out valid and small.
    store.Set("key", 1LL);
    const std::string big(100000, 'x');
    {
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        // The big value fails on the cap and is told once. key=2 then hits the same failure and is
        // not told again.
        store.Set("big", big);
        store.Set("key", 2LL);
    }
    ASSERT_EQ(failures.errors.size(), 1u);
    EXPECT_NE(failures.errors[0].find("File too large"), std::string::npos) << failures.errors[0];
    // With the cap lifted, Save writes both the big value and key=2.
    EXPECT_TRUE(store.Save());
    EXPECT_EQ(FileSettingsStore(file).GetString("big"), big);
    {
        FileSizeLimit limit(4096);
        // The file now far exceeds 4096 bytes, so even this small change fails. Because a good
        // write came between, it counts as a new failure.
        store.Set("key", 3LL);
    }
    EXPECT_EQ(failures.errors.size(), 2u) << "a new failure after a good write is told again";
    // The file still holds key=2 from the last good write.
    EXPECT_EQ(FileSettingsStore(file).GetInteger("key"), 2);
}

TEST_F(FileSettingsStoreTest, AnOversizedFileIsSetAsideUnread) {
    fs::create_directories(folder);
    {
        std::ofstream out(file, std::ios::binary);
        out << "{\"a\": \"";
        const std::string block(1 << 20, 'x');
        // Blocks are written while written <= the limit, so the content always exceeds it. For a 3
        // MiB limit the loop writes four 1 MiB blocks.
        for (std::size_t written = 0; written <= kMaxSettingsFileSize; written += block.size()) out << block;
        out << "\"}\n";
    }
    FileSettingsStore store(file);
    // The oversized file is set aside without being parsed, so even its valid first key is absent.
    EXPECT_NE(store.LoadError().find("damaged (larger than"), std::string::npos) << store.LoadError();
    EXPECT_FALSE(store.Get("a"));
    // The set-aside copy is the whole oversized file, not a truncated part.
    EXPECT_GT(fs::file_size(store.SetAsidePath()), kMaxSettingsFileSize);
}

TEST_F(FileSettingsStoreTest, ALinkedFileIsWrittenThroughAndStaysALink) {
    const fs::path elsewhere = root / "dotfiles";
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    const std::vector<std::pair<const char*, fs::path>> links = {
        {"absolute", elsewhere / "settings.json"},
        {"relative", fs::path("..") / "dotfiles" / "settings.json"},
    };
    for (const auto& [what, linkText] : links) {
        SCOPED_TRACE(what);
        // fs::remove deletes the link itself, not its target, and ignores an absent path.
        fs::remove(file);
        fs::remove(elsewhere / "settings.json");
        fs::create_symlink(linkText, file);
        {
            // The dangling link loads as an empty store without error, and the first write creates
            // the target through the link.
            FileSettingsStore store(file);  // a dangling link: an empty store, and its file is made
            EXPECT_EQ(store.LoadError(), "");
            store.Set("key", std::string("first"));
            EXPECT_EQ(store.LastError(), "");
        }
        // Unusual permissions on the target let the test see whether a rewrite keeps them.
        fs::permissions(elsewhere / "settings.json",
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        FileSettingsStore store(file);
        EXPECT_EQ(store.GetString("key"), "first");
        store.Set("key", std::string("second"));
        EXPECT_EQ(store.LastError(), "");

        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(file)));
        // The link text is unchanged, so the write went through the link rather than replacing it.
        EXPECT_EQ(fs::read_symlink(file), linkText);
        EXPECT_EQ(FileValues(elsewhere / "settings.json"),
                  (std::map<std::string, SettingValue>{{"key", std::string("second")}}));
        EXPECT_EQ(fs::status(elsewhere / "settings.json").permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
            << "the file keeps its permissions";
        // Neither folder gains temporary files, whichever side of the link the write happened on.
        EXPECT_EQ(FolderEntries(folder), std::set<std::string>{"settings.json"});
        EXPECT_EQ(FolderEntries(elsewhere), std::set<std::string>{"settings.json"});
    }
}

TEST_F(FileSettingsStoreTest, WriteFailuresBecomeAlerts) {
    HeadlessUI ui;
    // Installs the headless UI so alerts are recorded instead of shown; it is uninstalled at the
    // end.
    InstallUIServices(&ui);
    fs::create_directories(file);  // nothing can be written
    FileSettingsStore store(file);
    AlertOnSettingsWriteFailures(store);

    store.Set("key", true);  // on the main thread: shown at once
    ASSERT_EQ(ui.AlertsShown().size(), 1u);
    EXPECT_EQ(ui.AlertsShown()[0].title, "Settings Could Not Be Saved");
    // The alert text embeds the store's own error message.
    EXPECT_NE(ui.AlertsShown()[0].text.find(store.LastError()), std::string::npos) << ui.AlertsShown()[0].text;

    // The empty folder is removed so the second store opens cleanly, then recreated so its write
    // fails.
    fs::remove(file);
    FileSettingsStore other(file);
    AlertOnSettingsWriteFailures(other);
    fs::create_directories(file);
    std::thread([&other] { other.Set("key", true); }).join();  // elsewhere: queued, the thread goes on
    // The alert from the other thread waits in the queue until ProcessPending runs it.
    EXPECT_EQ(ui.AlertsShown().size(), 1u);
    ui.ProcessPending();
    ASSERT_EQ(ui.AlertsShown().size(), 2u);
    EXPECT_NE(ui.AlertsShown()[1].text.find("Is a directory"), std::string::npos) << ui.AlertsShown()[1].text;
    // Uninstalling keeps later tests from reaching this stack object after it is gone.
    InstallUIServices(nullptr);
}

// Restores one environment variable when it goes.
class SavedEnv {
public:
    // Records the variable's value, or that it was unset. The destructor puts that state back, so
    // m_name must outlive the object, as a string literal does.
    explicit SavedEnv(const char* name) : m_name(name) {
        if (const char* value = std::getenv(name)) m_value = value;
    }
    ~SavedEnv() {
        if (m_value)
            ::setenv(m_name, m_value->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_value;
};

TEST(FileSettingsStorePath, FollowsXdgConfigHomeElseHomeConfig) {
    SavedEnv home("HOME"), xdg("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/ada", 1);
    // An absolute XDG_CONFIG_HOME is used directly, while unset, empty or relative values fall
    // back to $HOME/.config.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"/srv/cfg", "/srv/cfg/VLX Device Interface/settings.json"},
        {nullptr, "/home/ada/.config/VLX Device Interface/settings.json"},
        {"", "/home/ada/.config/VLX Device Interface/settings.json"},
        {"relative/cfg", "/home/ada/.config/VLX Device Interface/settings.json"},
    };
    for (const auto& [xdgValue, expected] : cases) {
        if (xdgValue)
            ::setenv("XDG_CONFIG_HOME", xdgValue, 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(FileSettingsStore::DefaultPath(), fs::path(expected)) << (xdgValue ? xdgValue : "(unset)");
    }
}

TEST(SettingsDefaults, ApplicationDefaultsHoldTheEngineDefaults) {
    const auto all = ApplicationDefaults();
    // Every communications default must appear in the application defaults with an equal value.
    for (const auto& [key, value] : CommunicationsDefaults()) {
        const auto it = all.find(key);
        ASSERT_NE(it, all.end()) << key;
        EXPECT_TRUE(it->second == value) << key;
    }
    // The first-run key for the running version must default to true.
    const auto firstRun = all.find(FirstRunKey(ApplicationVersionString()));
    ASSERT_NE(firstRun, all.end());
    EXPECT_TRUE(firstRun->second == SettingValue(true));
}

TEST(SettingsDefaults, PerLensKeysAndFocusScaleItems) {
    EXPECT_EQ(LensFocusScaleKey("Canon EF 50mm"), "User:>Canon EF 50mm<");
    EXPECT_EQ(LensFocusPresetKey("EF 50mm"), "UserFocus:>EF 50mm<");
    EXPECT_EQ(LensAperturePresetKey(""), "UserAperture:><");
    EXPECT_EQ(FirstRunKey("1.4.2"), "FirstRun_1.4.2");

    // Names sort bytewise ("VDx…" before "max" before "min"), which sets the encoded order no
    // matter how the item was written.
    const ArchivedItem item = {{"VDxname", 65535}, {"VDxpos", -1}, {"min", LLONG_MIN}, {"max", LLONG_MAX}};
    const std::string text = EncodeArchivedItem(item);
    EXPECT_EQ(text, "VDxname=65535;VDxpos=-1;max=9223372036854775807;min=-9223372036854775808");
    EXPECT_EQ(DecodeArchivedItem(text), item);
    // A name containing the separator cannot be encoded, and an empty string is returned.
    EXPECT_EQ(EncodeArchivedItem({{"bad;name", 1}}), "");

    // Rejects a missing '=', an empty name or value, stray separators, junk after digits, a
    // leading '+', overflow past long long, a space in the name and a repeated name.
    for (const char* bad : {"", "VDxname", "VDxname=", "=5", "VDxname=5;", ";VDxname=5", "VDxname=5x", "VDxname=+5",
                            "VDxname=99999999999999999999", "VDx name=5", "a=1;a=2"}) {
        EXPECT_FALSE(DecodeArchivedItem(bad)) << bad;
    }

    // A focus scale goes through the file like any other list.
    const fs::path path = fs::path(::testing::TempDir()) / ("vlx_lens_" + std::to_string(::getpid())) / "s.json";
    const Strings scale = {EncodeArchivedItem({{"VDxname", 30}, {"VDxpos", 0}}),
                           EncodeArchivedItem({{"VDxname", 65535}, {"VDxpos", 16383}})};
    // Each temporary store is destroyed at the end of its statement, so the second one reads what
    // the first wrote to disk.
    FileSettingsStore(path).Set(LensFocusScaleKey("Canon EF 50mm"), scale);
    const Strings back = FileSettingsStore(path).GetStringList(LensFocusScaleKey("Canon EF 50mm"));
    fs::remove_all(path.parent_path());
    ASSERT_EQ(back, scale);
    EXPECT_EQ(DecodeArchivedItem(back[1]), (ArchivedItem{{"VDxname", 65535}, {"VDxpos", 16383}}));
}

}  // namespace
}  // namespace vlx
