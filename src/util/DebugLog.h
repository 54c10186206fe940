// The communications debug log: "VLX_debuglog.txt" in the user's documents
// folder. One record per message: the message's UTF-8 bytes and one CR, no
// time stamp, no LF, written at once. Levels: 0 life-cycle, 1 traffic,
// 2 receive detail, 3 dropped lines, 4 unwaited sends; every level up to 4 is
// written while logging is on.
//
// The log is bounded: a record that would take the file past its size limit
// first moves the file to the one older file ("VLX_debuglog.1.txt", replacing
// an earlier one) and starts a new file, so the two together never hold much
// more than twice the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vlx {

inline constexpr const char* kDebugLogFileName = "VLX_debuglog.txt";
// A record holds at most this many bytes of text; longer messages are split
// into several records (never inside a UTF-8 sequence), so nothing is lost.
inline constexpr std::size_t kDebugLogMaxRecordBytes = 499;
// Size limit of the log file.
inline constexpr std::uint64_t kDebugLogDefaultMaxBytes = 50ull * 1024 * 1024;

// Where a full log file goes: "name.1.txt" for "name.txt", else "path.1".
std::string OlderDebugLogPath(const std::string& path);

// An open log file, appended to. Records from several threads never mix.
class DebugLogFile {
public:
    // Opens (creating when missing) the file for appending, bounded to
    // maxBytes. Returns nullptr and sets error when it cannot be opened.
    static std::shared_ptr<DebugLogFile> OpenForAppend(const std::string& path, std::string* error = nullptr,
                                                       std::uint64_t maxBytes = kDebugLogDefaultMaxBytes);
    ~DebugLogFile();
    DebugLogFile(const DebugLogFile&) = delete;
    DebugLogFile& operator=(const DebugLogFile&) = delete;

    void WriteRecord(std::string_view message);
    const std::string& Path() const { return m_path; }

private:
    DebugLogFile(int fd, std::string path, std::uint64_t maxBytes, std::uint64_t size)
        : m_fd(fd), m_path(std::move(path)), m_maxBytes(maxBytes), m_size(size) {}
    void WriteLocked(const char* data, std::size_t size);
    // Moves the full file aside and starts a new one (m_lock held).
    void RotateLocked();
    int m_fd;
    std::string m_path;
    std::uint64_t m_maxBytes;
    std::uint64_t m_size;  // bytes in the current file; guarded by m_lock
    std::mutex m_lock;
};

using DebugLogHandle = std::shared_ptr<DebugLogFile>;

// Writes message when enabled and level <= 4.
void LogDebugLine(std::string_view message, int level, const DebugLogHandle& logFile, bool enabled);
// The same, with every CR and LF removed first.
void LogDebugLineStripped(std::string_view message, int level, const DebugLogHandle& logFile, bool enabled);

// The user's documents folder: $XDG_DOCUMENTS_DIR, else the XDG user-dirs
// setting, else ~/Documents.
std::string DocumentsFolder();
// The user's desktop folder: $XDG_DESKTOP_DIR, else the XDG user-dirs
// setting, else ~/Desktop.
std::string DesktopFolder();
// The local date and time as the log's records show it
// ("2026-12-12 21:04:05 +0000").
std::string LocalTimeText();
// Full path of the debug log in the documents folder.
std::string DefaultDebugLogPath();

// Opens the debug log at path (the documents folder's log when empty),
// creating the folder and file when missing, and writes the two records that
// start a session. Returns nullptr when the file cannot be opened.
DebugLogHandle StartDebugLogSession(const std::string& path = {}, std::string* error = nullptr,
                                    std::uint64_t maxBytes = kDebugLogDefaultMaxBytes);

}  // namespace vlx
