/*
 * Keeps a size-bounded debug log: records end in '\r' and are appended through one file descriptor
 * under a mutex. When a write would pass the limit, the file is renamed to its ".1" sibling and a
 * fresh one opened, or truncated in place if that fails. LogDebugLine and LogDebugLineStripped
 * filter by the enabled flag and the level before writing. The rest finds the user's Documents and
 * Desktop folders from the environment or user-dirs.dirs, and StartDebugLogSession creates the
 * log's folder, opens the file and writes a session header.
 */
#include "util/DebugLog.h"

#include "util/TextHelpers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vlx {

// ".1" goes before a ".txt" extension, otherwise at the end: "/logs/debug.txt" becomes
// "/logs/debug.1.txt" and "/logs/debug" becomes "/logs/debug.1". A name that is only ".txt" gets
// ".txt.1", because the test needs a non-empty stem.
std::string OlderDebugLogPath(const std::string& path) {
    static constexpr std::string_view kText = ".txt";
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (path.size() > nameStart + kText.size() && path.compare(path.size() - kText.size(), kText.size(), kText) == 0)
        return path.substr(0, path.size() - kText.size()) + ".1" + std::string(kText);
    return path + ".1";
}

std::shared_ptr<DebugLogFile> DebugLogFile::OpenForAppend(const std::string& path, std::string* error,
                                                          std::uint64_t maxBytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    // The starting size counts what earlier sessions left, so the limit holds across sessions; if
    // fstat fails, it starts at 0.
    const std::uint64_t size = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return std::shared_ptr<DebugLogFile>(new DebugLogFile(fd, path, maxBytes, size));
}

DebugLogFile::~DebugLogFile() {
    if (m_fd >= 0) ::close(m_fd);
}

namespace {

// Longest prefix of at most max bytes that does not end inside a UTF-8
// sequence.
std::size_t Utf8Cut(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text.size();
    // Bytes of the form 10xxxxxx continue a sequence, so the cut steps back to a byte that starts
    // one. Example: with max 5 and a two-byte character at 4 and 5, text[5] continues it and the
    // cut becomes 4.
    std::size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // If only continuation bytes lie back to the start, a hard cut at max is used.
    return cut == 0 ? max : cut;
}

void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a log that cannot be written must not disturb the caller
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void DebugLogFile::WriteRecord(std::string_view message) {
    std::lock_guard<std::mutex> lock(m_lock);
    // A message longer than a record is split into several records, each with its own '\r'. Being
    // a do-while, an empty message still writes one record holding just '\r'.
    do {
        const std::size_t take = Utf8Cut(message, kDebugLogMaxRecordBytes);
        // One byte more than a record, for the terminator.
        char record[kDebugLogMaxRecordBytes + 1];
        std::memcpy(record, message.data(), take);
        record[take] = '\r';
        WriteLocked(record, take + 1);
        message.remove_prefix(take);
    } while (!message.empty());
}

void DebugLogFile::WriteLocked(const char* data, std::size_t size) {
    // m_size > 0 keeps a record that alone passes the limit from rotating an empty file; such a
    // record is written whole.
    if (m_size > 0 && m_size + size > m_maxBytes) RotateLocked();
    WriteAll(m_fd, data, size);
    m_size += size;
}

void DebugLogFile::RotateLocked() {
    const std::string older = OlderDebugLogPath(m_path);
    int fresh = -1;
    // The path is reopened only after the rename succeeded; O_TRUNC clears anything already there.
    if (::rename(m_path.c_str(), older.c_str()) == 0)
        fresh = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_TRUNC, 0644);
    if (fresh >= 0) {
        ::close(m_fd);
        m_fd = fresh;
    } else {
        // The file cannot be moved aside (or no new one made): it starts
        // over in place, so that it stays bounded all the same.
        [[maybe_unused]] const int result = ::ftruncate(m_fd, 0);
    }
    m_size = 0;
    // The note is the first line of the new or truncated file and counts toward its size.
    const std::string note = fresh >= 0 ? "(The log reached its size limit; earlier records are in " + older + ")\r"
                                        : std::string("(The log reached its size limit and starts over)\r");
    WriteAll(m_fd, note.data(), note.size());
    m_size += note.size();
}

void LogDebugLine(std::string_view message, int level, const DebugLogHandle& logFile, bool enabled) {
    // Levels above 4 are dropped, as is everything when no log file was opened.
    if (!enabled || level > 4 || !logFile) return;
    logFile->WriteRecord(message);
}

void LogDebugLineStripped(std::string_view message, int level, const DebugLogHandle& logFile, bool enabled) {
    if (!enabled || level > 4 || !logFile) return;
    logFile->WriteRecord(StripLineEndings(message));
}

namespace {

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    // An unset or empty HOME falls back to "/".
    return home && *home ? home : "/";
}

// The folder named by key (such as "XDG_DOCUMENTS_DIR") in the user-dirs
// file, with $HOME expanded; empty when the file does not give an absolute
// path for it.
std::string FolderFromUserDirs(const std::string& key) {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::string config = configHome && *configHome ? configHome : HomeFolder() + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    const std::string prefix = key + "=";
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::string value = line.substr(prefix.size());
        // The quotes are stripped before $HOME is expanded. Example:
        // XDG_DOCUMENTS_DIR="$HOME/Docs" with HOME=/home/u gives "/home/u/Docs".
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) value = HomeFolder() + value.substr(5);
        // A value that is not absolute after expansion is skipped, and later lines are still
        // searched; a missing file gives empty.
        if (!value.empty() && value.front() == '/') return value;
    }
    return {};
}

// A user folder: the environment variable key when it holds an absolute
// path, else the user-dirs setting of the same name, else ~/fallback.
std::string UserFolder(const std::string& key, const char* fallback) {
    const char* env = std::getenv(key.c_str());
    // A relative value in the variable is ignored.
    if (env && *env == '/') return env;
    std::string fromFile = FolderFromUserDirs(key);
    if (!fromFile.empty()) return fromFile;
    return HomeFolder() + "/" + fallback;
}

void MakeFolder(const std::string& path) {
    std::string partial;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        // Each prefix that ends before a '/' after the first character is made, then the whole
        // path, like mkdir -p; errors such as EEXIST are ignored. Example: "/a/b" makes "/a" and
        // then "/a/b".
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            partial = path.substr(0, i);
            ::mkdir(partial.c_str(), 0755);
        }
    }
}

}  // namespace

std::string LocalTimeText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    // %z adds the UTC offset, such as +0100.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
}

std::string DocumentsFolder() { return UserFolder("XDG_DOCUMENTS_DIR", "Documents"); }

std::string DesktopFolder() { return UserFolder("XDG_DESKTOP_DIR", "Desktop"); }

std::string DefaultDebugLogPath() { return DocumentsFolder() + "/" + kDebugLogFileName; }

DebugLogHandle StartDebugLogSession(const std::string& path, std::string* error, std::uint64_t maxBytes) {
    // An empty path selects the default file in the Documents folder.
    std::string target = path.empty() ? DefaultDebugLogPath() : path;
    const auto slash = target.rfind('/');
    // A bare name or a file at the root needs no folder made.
    if (slash != std::string::npos && slash > 0) MakeFolder(target.substr(0, slash));
    DebugLogHandle log = DebugLogFile::OpenForAppend(target, error, maxBytes);
    if (!log) return nullptr;
    // These header records are written at every session start and can trigger rotation like any
    // record.
    log->WriteRecord("Serial communications logging enabled - writing output to " + target);
    log->WriteRecord("****************************** New Application Session at : " + LocalTimeText() +
                     " *********************************");
    return log;
}

}  // namespace vlx
