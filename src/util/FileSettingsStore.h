// The per-user settings store kept in one file, shared by the application
// and vlxctl: by default "$XDG_CONFIG_HOME/VLX Device Interface/settings.json"
// (XDG_CONFIG_HOME defaults to ~/.config).
//
// The file is a JSON object, one member per stored key, keys in byte order:
//     bool -> true / false
//     long long -> an integer ("992", "-5")
//     double -> a number that always has a '.' or an exponent ("76.0", "1e+300"),
//               written in the shortest form that reads back to the same value
//     std::string -> a string (UTF-8; '"', '\' and control characters escaped)
//     std::vector<std::string> -> an array of strings
// Anything else in the file (null, nested objects, arrays of non-strings,
// integers out of range, repeated keys, invalid UTF-8, trailing text, a byte
// order mark) makes the file damaged, and so does a file larger than
// kMaxSettingsFileSize. Values a file cannot hold (non-finite doubles, text
// that is not valid UTF-8) are refused by Set.
//
// Only a regular file is read: opening never waits (a pipe in its place) and
// reading stops at the size limit (a link to an endless device). A pipe,
// device or folder in the file's place is reported and never written over.
//
// Registered defaults live only in memory; a stored value wins over its
// default. Every Set and Remove rewrites the whole file atomically
// (WriteFileAtomically: temporary file beside it, write, fsync, rename, fsync
// of the folder), so the file on disk is always either the old or the new
// version. A settings file that is a symbolic link stays one: the file it
// points to is replaced, atomically, beside itself. When writing fails, the
// value stays in memory, the old file stays as it was, LastError() tells why
// and the write-failure handler is told. As every write holds all values, an
// empty LastError() means the file holds everything set so far. The last
// writer wins: two processes writing at once each leave a complete file, one
// of them.
//
// A damaged file is never replaced or deleted: it is renamed to
// "settings.json.damaged-<timestamp>" (LoadError() says why, SetAsidePath()
// where it went) and the store starts empty. If it cannot be renamed, the
// store does not write until it can.
//
// All members may be called from any thread.
#pragma once

#include "util/SettingsStore.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vlx {

// A settings file larger than this is taken as damaged.
inline constexpr std::size_t kMaxSettingsFileSize = 8u << 20;

class FileSettingsStore : public SettingsStore {
public:
    // "$XDG_CONFIG_HOME/VLX Device Interface/settings.json"; a relative or
    // empty XDG_CONFIG_HOME counts as unset, giving "$HOME/.config/...".
    static std::filesystem::path DefaultPath();
    // "$XDG_STATE_HOME/VLX Device Interface" (default "~/.local/state/..."):
    // the program's own history, logs and crash reports.
    static std::filesystem::path StateFolder();
    // "$XDG_DATA_HOME/VLX Device Interface" (default "~/.local/share/..."):
    // what the program keeps for the user, such as configuration backups.
    static std::filesystem::path DataFolder();

    // Reads the file at once; a missing file is an empty store.
    explicit FileSettingsStore(std::filesystem::path file = DefaultPath());

    std::optional<SettingValue> Get(const std::string& key) const override;
    void Set(const std::string& key, SettingValue value) override;
    void Remove(const std::string& key) override;
    void RegisterDefaults(const std::map<std::string, SettingValue>& defaults) override;

    // Writes the stored values (not the defaults) to the file. False, with
    // LastError(), when that failed.
    bool Save();

    const std::filesystem::path& FilePath() const { return m_file; }
    // Why the last Set, Remove or Save did not reach the file; empty when it
    // did.
    std::string LastError() const;
    // Why the file could not be read when the store was made; empty when it
    // was read or did not exist.
    std::string LoadError() const;
    // Where a damaged file was moved to; empty when none was.
    std::filesystem::path SetAsidePath() const;

    // Called with LastError() when a Set, Remove or Save did not reach the
    // file: once for each run of failures with the same reason (a write that
    // succeeds starts over). It runs on the thread that made the change, with
    // no lock of the store held, so it may use the store.
    void SetWriteFailureHandler(std::function<void(const std::string& error)> handler);

private:
    void Load();
    bool SetAsideDamagedFile();
    bool SaveLocked();
    // After a change: the failure to hand to the handler, if it is a new one.
    std::function<void()> FailureReportLocked();

    const std::filesystem::path m_file;
    mutable std::mutex m_lock;
    std::map<std::string, SettingValue> m_values;
    std::map<std::string, SettingValue> m_defaults;
    std::string m_lastError;
    std::string m_loadError;
    std::string m_unreadableWhy;  // why the file in place could not be read
    std::filesystem::path m_setAsidePath;
    std::function<void(const std::string&)> m_failureHandler;
    std::string m_reportedError;  // the failure last handed to the handler
    // What is on disk at m_file, as far as writing is concerned. A damaged
    // file still in place is set aside before the next write; a file that
    // could not be read at all blocks writing, so it is never replaced.
    enum class FileState { Usable, DamagedInPlace, Unreadable };
    FileState m_fileState = FileState::Usable;
};

// The file's text for these values, and back. ParseSettingsJson gives nothing
// (and the reason in *error) for text that is not exactly the format above.
// WriteSettingsJson expects values that Set would take.
std::string WriteSettingsJson(const std::map<std::string, SettingValue>& values);
std::optional<std::map<std::string, SettingValue>> ParseSettingsJson(const std::string& text, std::string* error);

// Shows every write failure the store reports as an alert through the
// user-interface services: at once on the main thread, else queued for it
// without waiting; on stderr when no services are installed.
void AlertOnSettingsWriteFailures(FileSettingsStore& store);

}  // namespace vlx
