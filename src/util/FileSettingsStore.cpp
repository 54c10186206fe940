/*
 * Keeps the per-user settings as one JSON file behind a mutex, loading it once on construction and
 * rewriting it in full after each change. Load reads at most the size limit, parses through
 * SettingsReader, and either fills m_values or renames the damaged file aside via
 * SetAsideDamagedFile. Set, Remove and Save call SaveLocked under m_lock, which refuses to write
 * while m_fileState says an unreadable or unmoved damaged file sits in place. FailureReportLocked
 * then builds the handler call, which runs only after the lock is released so the handler may call
 * back into the store.
 */
#include "util/FileSettingsStore.h"

#include "util/AtomicFile.h"
#include "util/UIServices.h"
#include "util/Utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlx {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderName = "VLX Device Interface";
constexpr const char* kFileName = "settings.json";

std::string ErrnoText(int error) { return std::strerror(error); }

// Why a value cannot go into the file; empty when it can.
std::string Unstorable(const std::string& key, const SettingValue& value) {
    // Checks run in order and the first failure wins, so a bad key is reported before any problem
    // with its value.
    if (!IsValidUtf8(key)) return "the key is not valid UTF-8";
    if (const double* d = std::get_if<double>(&value); d && !std::isfinite(*d))
        return "the value of \"" + key + "\" is not a finite number";
    if (const std::string* s = std::get_if<std::string>(&value); s && !IsValidUtf8(*s))
        return "the value of \"" + key + "\" is not valid UTF-8";
    if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
        for (const std::string& item : *list)
            if (!IsValidUtf8(item)) return "an item of \"" + key + "\" is not valid UTF-8";
    }
    return {};
}

// --- Writing -----------------------------------------------------------------

nlohmann::json ToJson(const SettingValue& value) {
    // Each arm returns as soon as its type matches; the vector alternative is the only one left
    // when none of the four does.
    if (const bool* b = std::get_if<bool>(&value)) return *b;
    // Widened to a fixed 64-bit type so the library stores it as a signed integer, written without
    // a decimal point.
    if (const long long* i = std::get_if<long long>(&value)) return static_cast<std::int64_t>(*i);
    if (const double* d = std::get_if<double>(&value)) return *d;
    if (const std::string* text = std::get_if<std::string>(&value)) return *text;
    return std::get<std::vector<std::string>>(value);
}

// --- Reading -----------------------------------------------------------------

// Builds the values straight from the parser's events, refusing anything
// but one object of setting values as soon as it shows.
class SettingsReader : public nlohmann::json_sax<nlohmann::json> {
public:
    // Filled as the parser reads; ParseSettingsJson hands it on only when the whole parse
    // succeeded.
    std::map<std::string, SettingValue> values;
    // Holds the first failure only; later Fail calls leave it unchanged.
    std::string error;

    bool null() override { return Fail("null is not a setting value"); }
    bool boolean(bool value) override { return Scalar(value); }
    bool number_integer(number_integer_t value) override { return Scalar(static_cast<long long>(value)); }
    bool number_unsigned(number_unsigned_t value) override {
        // A literal such as 9223372036854775808 fits the parser's unsigned type but not long long,
        // so it is refused here rather than wrapped negative.
        if (value > static_cast<number_unsigned_t>(LLONG_MAX)) return Fail("integer out of range");
        return Scalar(static_cast<long long>(value));
    }
    bool number_float(number_float_t value, const string_t& text) override {
        // The parser turns an integer too large for 64 bits into a double.
        if (text.find_first_not_of("-0123456789") == string_t::npos) return Fail("integer out of range");
        // An exponent too large for a double, such as 1e400, would give an infinity that Set
        // itself refuses.
        if (!std::isfinite(value)) return Fail("number out of range");
        return Scalar(value);
    }
    bool string(string_t& text) override {
        if (!IsValidUtf8(text)) return Fail("a string is not valid UTF-8");
        // Inside an array strings are collected until end_array stores the whole list under m_key.
        if (m_inList) {
            m_list.push_back(std::move(text));
            return true;
        }
        return Scalar(std::move(text));
    }
    bool binary(binary_t&) override { return Fail("expected a value"); }
    bool start_object(std::size_t) override {
        // Depth 1 means the top-level object is open; any object met there, including one inside
        // an array, is nested.
        if (m_depth != 0) return Fail("a nested object is not a setting value");
        m_depth = 1;
        return true;
    }
    bool key(string_t& key) override {
        if (!IsValidUtf8(key)) return Fail("a key is not valid UTF-8");
        // Only keys already finished are in values, which is enough because each key is stored
        // before the next key arrives.
        if (values.count(key) != 0) return Fail("a key appears twice");
        m_key = std::move(key);
        return true;
    }
    bool end_object() override {
        m_depth = 0;
        return true;
    }
    bool start_array(std::size_t) override {
        // An array is refused at the top level and inside another array, so a list is always a
        // direct member of the object.
        if (m_depth == 0) return Fail("the settings are not an object");
        if (m_inList) return Fail("a list holds only strings");
        m_inList = true;
        m_list.clear();
        return true;
    }
    bool end_array() override {
        m_inList = false;
        // An empty array still stores an empty list under its key.
        values.emplace(m_key, std::move(m_list));
        m_list = {};
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& problem) override {
        // "[json.exception.parse_error.101] parse error at line 1, column 8: ..."
        std::string text = problem.what();
        // Strips the library's bracketed tag and the space after it, keeping the position and
        // message text.
        if (const auto end = text.find("] "); text.rfind("[json.", 0) == 0 && end != std::string::npos)
            text.erase(0, end + 2);
        return Fail(std::move(text));
    }

private:
    bool Fail(std::string why) {
        // The parser quotes what it last read, which may be a whole string.
        constexpr std::size_t kLongest = 200;
        if (why.size() > kLongest) {
            std::size_t cut = kLongest;
            while (cut > 0 && (static_cast<unsigned char>(why[cut]) & 0xC0) == 0x80) --cut;
            why.resize(cut);
            why += "...";
        }
        if (error.empty()) error = std::move(why);
        return false;
    }
    bool Scalar(SettingValue value) {
        // A bare scalar as the whole document, with no object open, is refused here.
        if (m_depth == 0) return Fail("the settings are not an object");
        if (m_inList) return Fail("a list holds only strings");
        values.emplace(m_key, std::move(value));
        return true;
    }

    int m_depth = 0;
    bool m_inList = false;
    std::string m_key;
    std::vector<std::string> m_list;
};

// --- Files ---------------------------------------------------------------------

// Makes a rename in the folder durable. Some file systems cannot sync a
// folder; the rename has happened either way.
void SyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string Timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Renames without ever replacing what is at `to`: false with errno EEXIST
// when something is.
bool RenameNoReplace(const fs::path& from, const fs::path& to) {
    // RENAME_NOREPLACE makes the existence check and the move one step, so nothing appearing at
    // `to` meanwhile can be overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL or ENOSYS means the flag is not supported; any other error, EEXIST included, is
    // final.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    // The file is now reachable under both names, so removing the old one completes the move.
    return ::unlink(from.c_str()) == 0;
}

}  // namespace

std::string WriteSettingsJson(const std::map<std::string, SettingValue>& values) {
    // Keys come out in std::map order, which is byte order for std::string.
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [key, value] : values) document[key] = ToJson(value);
    // The strict handler throws on invalid UTF-8 instead of replacing bytes; SaveLocked catches
    // that and reports it.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict) + "\n";
}

std::optional<std::map<std::string, SettingValue>> ParseSettingsJson(const std::string& text, std::string* error) {
    // Sets *error only when a pointer was given, so callers may pass nullptr.
    const auto fail = [error](std::string why) -> std::optional<std::map<std::string, SettingValue>> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    // The parser would skip one silently; the format has none.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) return fail("a byte order mark before the settings");
    SettingsReader reader;
    bool parsed = false;
    try {
        // Strict parsing also rejects text after the object; a false return means a callback or
        // parse_error refused something.
        parsed = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, false);
    } catch (const std::exception& problem) {
        return fail(problem.what());
    }
    // The fallback text covers a parse stopped without any recorded reason.
    if (!parsed) return fail(reader.error.empty() ? std::string("not a settings file") : reader.error);
    return std::move(reader.values);
}

namespace {

// An XDG base folder: the variable's absolute path, else the default under
// the home folder.
fs::path XdgBaseFolder(const char* variable, const fs::path& underHome) {
    // A relative or empty value counts as unset; with XDG_CONFIG_HOME unset and HOME unset,
    // DefaultPath gives "/.config/VLX Device Interface/settings.json".
    if (const char* xdg = std::getenv(variable); xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / underHome;
}

}  // namespace

fs::path FileSettingsStore::DefaultPath() {
    return XdgBaseFolder("XDG_CONFIG_HOME", ".config") / kFolderName / kFileName;
}

fs::path FileSettingsStore::StateFolder() {
    return XdgBaseFolder("XDG_STATE_HOME", fs::path(".local") / "state") / kFolderName;
}

fs::path FileSettingsStore::DataFolder() {
    return XdgBaseFolder("XDG_DATA_HOME", fs::path(".local") / "share") / kFolderName;
}

FileSettingsStore::FileSettingsStore(fs::path file) : m_file(std::move(file)) {
    // Load touches the guarded members, so it runs with m_lock held like every other access.
    std::lock_guard<std::mutex> lock(m_lock);
    Load();
}

void FileSettingsStore::Load() {
    const auto unreadable = [this](const std::string& why) {
        m_loadError = "Could not read the settings file " + m_file.string() + ": " + why;
        m_unreadableWhy = why;
        m_fileState = FileState::Unreadable;
    };
    // Not blocking: a pipe in the file's place must not hold the open up.
    const int fd = ::open(m_file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // No file, or a file where a folder of its path should be: nothing
        // to read or to keep (writing will say what is wrong).
        if (errno == ENOENT || errno == ENOTDIR) return;
        return unreadable(ErrnoText(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return unreadable(ErrnoText(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return unreadable(S_ISDIR(info.st_mode) ? ErrnoText(EISDIR)
                                                : std::string("it is not a regular file (a pipe, socket or device)"));
    }

    std::string text;
    // A size already over the limit skips reading entirely.
    bool tooLarge = static_cast<std::uintmax_t>(info.st_size) > kMaxSettingsFileSize;
    int readError = 0;
    if (!tooLarge) {
        // The size may change while it is read: never more than the limit.
        char buffer[65536];
        while (text.size() <= kMaxSettingsFileSize) {
            // Asks for at most one byte past the limit: with the 8 MiB limit, reading stops once
            // 8388609 bytes are in, which is enough to tell the file grew too large without
            // reading more.
            const std::size_t want = std::min(sizeof buffer, kMaxSettingsFileSize + 1 - text.size());
            const ssize_t n = ::read(fd, buffer, want);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) readError = errno;
            // Zero is end of file, negative an error already noted; either ends the loop.
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        tooLarge = text.size() > kMaxSettingsFileSize;
    }
    ::close(fd);
    if (readError != 0) return unreadable(ErrnoText(readError));

    std::string why;
    std::optional<std::map<std::string, SettingValue>> values;
    if (tooLarge)
        why = "larger than " + std::to_string(kMaxSettingsFileSize >> 20) + " MiB";
    else
        values = ParseSettingsJson(text, &why);
    if (values) {
        m_values = std::move(*values);
        return;
    }
    m_loadError = "The settings file " + m_file.string() + " is damaged (" + why + ")";
    m_fileState = FileState::DamagedInPlace;
    // Setting aside switches the state back to Usable, so later saves can write a fresh file.
    if (SetAsideDamagedFile()) {
        if (!m_setAsidePath.empty()) m_loadError += "; it was kept as " + m_setAsidePath.string();
        m_loadError += "; the settings start empty";
    } else {
        m_loadError += "; it could not be set aside (" + m_lastError + ") and will not be written over";
        // SetAsideDamagedFile leaves a raw errno text here; it belongs to the load message only,
        // so it is cleared to keep LastError empty until a write fails.
        m_lastError.clear();
    }
}

bool FileSettingsStore::SetAsideDamagedFile() {
    const std::string base = m_file.string() + ".damaged-" + Timestamp();
    // Tries the plain timestamped name, then "-2" to "-99", so two damaged files set aside in the
    // same second do not collide.
    for (int attempt = 1; attempt < 100; ++attempt) {
        fs::path target = attempt == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(attempt));
        if (RenameNoReplace(m_file, target)) {
            SyncFolder(m_file.parent_path());
            m_setAsidePath = std::move(target);
            m_fileState = FileState::Usable;
            return true;
        }
        if (errno == ENOENT) {  // someone else moved it away already
            m_fileState = FileState::Usable;
            return true;
        }
        // Only a name collision is worth another attempt; any other error ends the loop with errno
        // still describing it.
        if (errno != EEXIST) break;
    }
    // When all names were taken, errno is still EEXIST from the last attempt.
    m_lastError = ErrnoText(errno);
    return false;
}

bool FileSettingsStore::SaveLocked() {
    const auto fail = [this](const std::string& why) {
        m_lastError = "Could not save the settings to " + m_file.string() + ": " + why;
        return false;
    };
    // An unreadable file blocks every write, so a pipe, device or folder in its place is never
    // replaced.
    if (m_fileState == FileState::Unreadable)
        return fail("what is there could not be read (" + m_unreadableWhy + "), so it is left alone");
    // A damaged file must be renamed first; the reason text is built from m_lastError before fail
    // overwrites it.
    if (m_fileState == FileState::DamagedInPlace && !SetAsideDamagedFile())
        return fail("the damaged file could not be set aside (" + m_lastError + ")");

    // A bare file name has an empty parent, which create_directories would not accept, so the
    // current folder stands in.
    const fs::path folder = m_file.parent_path().empty() ? fs::path(".") : m_file.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());

    std::string text;
    try {
        text = WriteSettingsJson(m_values);
    } catch (const std::exception& problem) {
        return fail(problem.what());
    }
    // Only this user's: the file holds e-mail addresses and connection history.
    if (const int error = WriteFileAtomically(m_file.string(), text, 0600); error != 0) return fail(ErrnoText(error));
    // Cleared only after the file is written, which resets FailureReportLocked's memory of the
    // last reported failure.
    m_lastError.clear();
    return true;
}

std::function<void()> FileSettingsStore::FailureReportLocked() {
    // A success forgets the reported failure, so the same failure coming back later is reported
    // again.
    if (m_lastError.empty()) {
        m_reportedError.clear();
        return {};
    }
    // A repeat of the failure just reported, or no handler, gives nothing to call.
    if (m_lastError == m_reportedError || !m_failureHandler) return {};
    m_reportedError = m_lastError;
    // Copies the handler and text so the call can run after the lock is released, even if the
    // handler is replaced meanwhile.
    return [handler = m_failureHandler, error = m_lastError] { handler(error); };
}

std::optional<SettingValue> FileSettingsStore::Get(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_lock);
    // A stored value is returned before a registered default for the same key.
    if (auto it = m_values.find(key); it != m_values.end()) return it->second;
    if (auto it = m_defaults.find(key); it != m_defaults.end()) return it->second;
    return std::nullopt;
}

void FileSettingsStore::Set(const std::string& key, SettingValue value) {
    std::function<void()> report;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A refused value never reaches m_values; the old value, if any, stays and nothing is
        // written.
        if (std::string why = Unstorable(key, value); !why.empty()) {
            m_lastError = "Setting not stored: " + why;
        } else {
            m_values[key] = std::move(value);
            SaveLocked();
        }
        report = FailureReportLocked();
    }
    // Runs outside the lock, so the handler may call Get, Set or LastError without deadlock.
    if (report) report();
}

void FileSettingsStore::Remove(const std::string& key) {
    std::function<void()> report;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Erasing a key that is not stored still rewrites the file.
        m_values.erase(key);
        SaveLocked();
        report = FailureReportLocked();
    }
    if (report) report();
}

void FileSettingsStore::RegisterDefaults(const std::map<std::string, SettingValue>& defaults) {
    std::lock_guard<std::mutex> lock(m_lock);
    // A key registered again takes the newer default.
    for (const auto& [key, value] : defaults) m_defaults[key] = value;
}

bool FileSettingsStore::Save() {
    std::function<void()> report;
    bool saved = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        saved = SaveLocked();
        report = FailureReportLocked();
    }
    if (report) report();
    return saved;
}

std::string FileSettingsStore::LastError() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastError;
}

std::string FileSettingsStore::LoadError() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_loadError;
}

fs::path FileSettingsStore::SetAsidePath() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_setAsidePath;
}

void FileSettingsStore::SetWriteFailureHandler(std::function<void(const std::string& error)> handler) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_failureHandler = std::move(handler);
    // Clearing it lets the new handler hear a failure that is already current, on the next change
    // that hits it.
    m_reportedError.clear();
}

void AlertOnSettingsWriteFailures(FileSettingsStore& store) {
    store.SetWriteFailureHandler([](const std::string& error) {
        // The text is built once and copied into the lambda, so a queued alert still has it after
        // the handler returns.
        const std::string text = error + ". The change holds until the application quits, but it is not kept.";
        const auto show = [text] { ShowAlert("Settings Could Not Be Saved", text, "OK"); };
        // Falls back to stderr so the failure is not lost when no user interface is left to show
        // it.
        if (!HasUIServices()) {  // the application is already gone
            std::fprintf(stderr, "%s\n", text.c_str());
            return;
        }
        // Never makes the thread that changed a setting wait for the user.
        if (Services().IsMainThread())
            show();
        else
            Services().PostToMain(show);
    });
}

}  // namespace vlx
