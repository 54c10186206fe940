#include "util/FileSettingsStore.h"

#include "util/Utf8.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace vlx {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderName = "VLX Device Interface";
constexpr const char* kFileName = "settings.json";

std::string ErrnoText(int error) { return std::strerror(error); }

// Why a value cannot go into the file; empty when it can.
std::string Unstorable(const std::string& key, const SettingValue& value) {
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

void WriteString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out += kHex[(c >> 4) & 0x0F];
                    out += kHex[c & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void WriteDouble(std::string& out, double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out += text;
    // Keeps the number a double when it is read back.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void WriteValue(std::string& out, const SettingValue& value) {
    if (const bool* b = std::get_if<bool>(&value)) {
        out += *b ? "true" : "false";
    } else if (const long long* i = std::get_if<long long>(&value)) {
        out += std::to_string(*i);
    } else if (const double* d = std::get_if<double>(&value)) {
        WriteDouble(out, *d);
    } else if (const std::string* s = std::get_if<std::string>(&value)) {
        WriteString(out, *s);
    } else {
        const auto& list = std::get<std::vector<std::string>>(value);
        if (list.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (std::size_t n = 0; n < list.size(); ++n) {
            out += "    ";
            WriteString(out, list[n]);
            out += n + 1 < list.size() ? ",\n" : "\n";
        }
        out += "  ]";
    }
}

// --- Reading -----------------------------------------------------------------

class Parser {
public:
    explicit Parser(const std::string& text) : m_text(text) {}

    std::optional<std::map<std::string, SettingValue>> Document(std::string* error) {
        std::map<std::string, SettingValue> values;
        if (!Object(values)) {
            if (error) *error = "line " + std::to_string(Line()) + ": " + m_error;
            return std::nullopt;
        }
        return values;
    }

private:
    bool Fail(std::string why) {
        if (m_error.empty()) m_error = std::move(why);
        return false;
    }
    bool AtEnd() const { return m_pos >= m_text.size(); }
    char Peek() const { return AtEnd() ? '\0' : m_text[m_pos]; }
    int Line() const {
        int line = 1;
        for (std::size_t i = 0; i < m_pos && i < m_text.size(); ++i)
            if (m_text[i] == '\n') ++line;
        return line;
    }
    void SkipSpace() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++m_pos;
    }
    bool Expect(char c) {
        SkipSpace();
        if (Peek() != c) return Fail(std::string("expected '") + c + "'");
        ++m_pos;
        return true;
    }
    bool Literal(std::string_view word) {
        if (m_text.compare(m_pos, word.size(), word) != 0) return false;
        m_pos += word.size();
        return true;
    }

    bool Object(std::map<std::string, SettingValue>& values) {
        if (!Expect('{')) return false;
        SkipSpace();
        if (Peek() == '}') {
            ++m_pos;
        } else {
            while (true) {
                SkipSpace();
                std::string key;
                if (Peek() != '"') return Fail("expected a key");
                if (!String(key)) return false;
                if (!Expect(':')) return false;
                SettingValue value;
                if (!Value(value)) return false;
                if (!values.emplace(std::move(key), std::move(value)).second) return Fail("a key appears twice");
                SkipSpace();
                if (Peek() == ',') {
                    ++m_pos;
                    continue;
                }
                if (!Expect('}')) return false;
                break;
            }
        }
        SkipSpace();
        return AtEnd() || Fail("text after the end of the settings");
    }

    bool Value(SettingValue& value) {
        SkipSpace();
        const char c = Peek();
        if (c == '"') {
            std::string text;
            if (!String(text)) return false;
            value = std::move(text);
            return true;
        }
        if (c == '[') return List(value);
        if (c == '-' || (c >= '0' && c <= '9')) return Number(value);
        if (Literal("true")) {
            value = true;
            return true;
        }
        if (Literal("false")) {
            value = false;
            return true;
        }
        if (c == '{') return Fail("a nested object is not a setting value");
        if (Literal("null")) return Fail("null is not a setting value");
        return Fail("expected a value");
    }

    bool List(SettingValue& value) {
        ++m_pos;  // '['
        std::vector<std::string> items;
        SkipSpace();
        if (Peek() == ']') {
            ++m_pos;
        } else {
            while (true) {
                SkipSpace();
                if (Peek() != '"') return Fail("a list holds only strings");
                std::string item;
                if (!String(item)) return false;
                items.push_back(std::move(item));
                SkipSpace();
                if (Peek() == ',') {
                    ++m_pos;
                    continue;
                }
                if (!Expect(']')) return false;
                break;
            }
        }
        value = std::move(items);
        return true;
    }

    bool Hex4(char32_t& code) {
        if (m_pos + 4 > m_text.size()) return Fail("short \\u escape");
        code = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = m_text[m_pos++];
            int digit = -1;
            if (h >= '0' && h <= '9') digit = h - '0';
            if (h >= 'a' && h <= 'f') digit = h - 'a' + 10;
            if (h >= 'A' && h <= 'F') digit = h - 'A' + 10;
            if (digit < 0) return Fail("bad \\u escape");
            code = (code << 4) | static_cast<char32_t>(digit);
        }
        return true;
    }

    bool String(std::string& out) {
        ++m_pos;  // opening quote
        while (true) {
            if (AtEnd()) return Fail("unterminated string");
            const char c = m_text[m_pos++];
            if (c == '"') break;
            if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (AtEnd()) return Fail("unterminated string");
            switch (m_text[m_pos++]) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    char32_t code = 0;
                    if (!Hex4(code)) return false;
                    if (code >= 0xDC00 && code <= 0xDFFF) return Fail("unpaired surrogate");
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        char32_t low = 0;
                        if (!Literal("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF)
                            return Fail("unpaired surrogate");
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    AppendUtf8(out, code);
                    break;
                }
                default: return Fail("bad escape in a string");
            }
        }
        if (!IsValidUtf8(out)) return Fail("a string is not valid UTF-8");
        return true;
    }

    bool Digits() {
        const std::size_t start = m_pos;
        while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++m_pos;
        return m_pos > start;
    }

    bool Number(SettingValue& value) {
        const std::size_t start = m_pos;
        if (Peek() == '-') ++m_pos;
        if (Peek() == '0') {
            ++m_pos;
        } else if (!Digits()) {
            return Fail("bad number");
        }
        bool integral = true;
        if (Peek() == '.') {
            ++m_pos;
            integral = false;
            if (!Digits()) return Fail("bad number");
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++m_pos;
            integral = false;
            if (Peek() == '+' || Peek() == '-') ++m_pos;
            if (!Digits()) return Fail("bad number");
        }
        if (Peek() >= '0' && Peek() <= '9') return Fail("bad number");  // a leading zero
        const char* first = m_text.data() + start;
        const char* last = m_text.data() + m_pos;
        if (integral) {
            long long number = 0;
            const auto result = std::from_chars(first, last, number);
            if (result.ec != std::errc() || result.ptr != last) return Fail("integer out of range");
            value = number;
        } else {
            double number = 0;
            const auto result = std::from_chars(first, last, number);
            if (result.ec != std::errc() || result.ptr != last || !std::isfinite(number))
                return Fail("number out of range");
            value = number;
        }
        return true;
    }

    const std::string& m_text;
    std::size_t m_pos = 0;
    std::string m_error;
};

// --- Files ---------------------------------------------------------------------

// 0 on success, else errno.
int WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Makes a rename or a new file in the folder durable. Some file systems
// cannot sync a folder (EINVAL); that is no failure of ours.
int SyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    if (::fsync(fd) != 0 && errno != EINVAL) error = errno;
    ::close(fd);
    return error;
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
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    return ::unlink(from.c_str()) == 0;
}

}  // namespace

std::string WriteSettingsJson(const std::map<std::string, SettingValue>& values) {
    if (values.empty()) return "{}\n";
    std::string out = "{\n";
    std::size_t n = 0;
    for (const auto& [key, value] : values) {
        out += "  ";
        WriteString(out, key);
        out += ": ";
        WriteValue(out, value);
        out += ++n < values.size() ? ",\n" : "\n";
    }
    out += "}\n";
    return out;
}

std::optional<std::map<std::string, SettingValue>> ParseSettingsJson(const std::string& text, std::string* error) {
    return Parser(text).Document(error);
}

fs::path FileSettingsStore::DefaultPath() {
    fs::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        config = fs::path(home && *home ? home : "/") / ".config";
    }
    return config / kFolderName / kFileName;
}

FileSettingsStore::FileSettingsStore(fs::path file) : m_file(std::move(file)) {
    std::lock_guard<std::mutex> lock(m_lock);
    Load();
}

void FileSettingsStore::Load() {
    const int fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return;
        m_loadError = "Could not read the settings file " + m_file.string() + ": " + ErrnoText(errno);
        m_fileState = FileState::Unreadable;
        return;
    }
    std::string text;
    char buffer[65536];
    int readError = 0;
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readError = errno;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (readError != 0) {
        m_loadError = "Could not read the settings file " + m_file.string() + ": " + ErrnoText(readError);
        m_fileState = FileState::Unreadable;
        return;
    }

    std::string why;
    if (auto values = ParseSettingsJson(text, &why)) {
        m_values = std::move(*values);
        return;
    }
    m_loadError = "The settings file " + m_file.string() + " is damaged (" + why + ")";
    m_fileState = FileState::DamagedInPlace;
    if (SetAsideDamagedFile()) {
        if (!m_setAsidePath.empty()) m_loadError += "; it was kept as " + m_setAsidePath.string();
        m_loadError += "; the settings start empty";
    } else {
        m_loadError += "; it could not be set aside (" + m_lastError + ") and will not be written over";
        m_lastError.clear();
    }
}

bool FileSettingsStore::SetAsideDamagedFile() {
    const std::string base = m_file.string() + ".damaged-" + Timestamp();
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
        if (errno != EEXIST) break;
    }
    m_lastError = ErrnoText(errno);
    return false;
}

bool FileSettingsStore::SaveLocked() {
    const auto fail = [this](const std::string& why) {
        m_lastError = "Could not save the settings to " + m_file.string() + ": " + why;
        return false;
    };
    if (m_fileState == FileState::Unreadable) return fail("the existing file could not be read, so it is left alone");
    if (m_fileState == FileState::DamagedInPlace && !SetAsideDamagedFile())
        return fail("the damaged file could not be set aside (" + m_lastError + ")");

    const fs::path folder = m_file.parent_path().empty() ? fs::path(".") : m_file.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());

    std::string temp = (folder / (m_file.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(ErrnoText(errno));
    int error = WriteAll(fd, WriteSettingsJson(m_values));
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), m_file.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return fail(ErrnoText(error));
    }
    if (const int syncError = SyncFolder(folder); syncError != 0) return fail(ErrnoText(syncError));
    m_lastError.clear();
    return true;
}

std::optional<SettingValue> FileSettingsStore::Get(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (auto it = m_values.find(key); it != m_values.end()) return it->second;
    if (auto it = m_defaults.find(key); it != m_defaults.end()) return it->second;
    return std::nullopt;
}

void FileSettingsStore::Set(const std::string& key, SettingValue value) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (std::string why = Unstorable(key, value); !why.empty()) {
        m_lastError = "Setting not stored: " + why;
        return;
    }
    m_values[key] = std::move(value);
    SaveLocked();
}

void FileSettingsStore::Remove(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_values.erase(key);
    SaveLocked();
}

void FileSettingsStore::RegisterDefaults(const std::map<std::string, SettingValue>& defaults) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& [key, value] : defaults) m_defaults[key] = value;
}

bool FileSettingsStore::Save() {
    std::lock_guard<std::mutex> lock(m_lock);
    return SaveLocked();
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

}  // namespace vlx
