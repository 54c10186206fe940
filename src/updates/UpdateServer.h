// The maker's update server: where its files are, and fetching them. A base
// address is an https:// address or a file:// folder holding the same paths
// (an offline mirror). Fetches check the server's certificate and host name
// (against the system's store, or the CA file of the settings), follow
// redirects only to https, give up on a connection that does not open, a
// transfer that stalls or one that takes longer than its size cap allows,
// and read at most a given size. They block: run them on a background
// thread, never the main one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vlx::updates {

// This application's identifier: its key in the application versions file
// (also the desktop file's and AppStream's id).
inline constexpr const char* kApplicationIdentifier = "org.vlx.DeviceInterface";

inline constexpr const char* kAppVersionsPath = "products/lens_controller/app_versions/currentversions.txt";
inline constexpr const char* kLibraryVersionsPath = "products/lens_controller/library_versions/currentversions.txt";
inline constexpr const char* kReleaseNotesPath =
    "products/lens_controller/release_notes/Vorlix Release Notes.rtfd/TXT.rtf";

// Size caps of what is read.
inline constexpr std::size_t kMaxVersionFileBytes = 1u << 20;
inline constexpr std::size_t kMaxReleaseNotesBytes = 4u << 20;
inline constexpr std::size_t kMaxLibraryBytes = 8u << 20;
inline constexpr std::size_t kMaxManualBytes = 64u << 20;
// A CA file of the settings or an option.
inline constexpr std::size_t kMaxCAFileBytes = 4u << 20;
// The slowest transfer rate a whole fetch is allowed: its overall limit is
// the connection's time-out, a few seconds, and its size cap at this rate.
inline constexpr std::size_t kMinBytesPerSecond = 64u << 10;

// The server settings as they stand (see SettingsStore keys): the primary
// base address without a trailing "/", the two domain names of the
// download-address rewrite, and the CA file (empty: the system's store).
struct ServerSettings {
    std::string baseURL;
    std::string primaryDomain;
    std::string backupDomain;
    std::string caFile;
};
ServerSettings CurrentServerSettings();
// For this process only, never stored: the base address and the CA file
// used instead of the settings' (the demonstration's mirror folder, vlxctl's
// --server and --ca-file). Empty text removes an override.
void OverrideServerBase(std::string base);
void OverrideCAFile(std::string caFile);
// An address a versions file at base gives, made fit to fetch: without a
// scheme it is relative to the base address (white space percent-encoded).
// What a server names may only be https://; a file:// address only when
// the base is a file:// mirror folder too, and then only a file inside that
// folder (after ".." and symbolic links). Empty, with why set, when refused.
std::string ResolveServerURL(const std::string& base, const std::string& url, std::string* why = nullptr);

struct FetchOptions {
    std::size_t maxBytes = kMaxVersionFileBytes;
    std::string caFile;  // empty: the system's store
    std::chrono::milliseconds connectTimeout{10000};
    // A transfer that moves no byte for this long is given up.
    std::chrono::milliseconds stallTimeout{15000};
    // The whole fetch, connection included; zero: from the size cap (see
    // TotalTimeLimit).
    std::chrono::milliseconds totalTimeout{0};
    // Checked while the transfer runs; true ends it (error "cancelled").
    std::function<bool()> cancelled;
};
// Options with the CA file in force and the given size cap.
FetchOptions DefaultFetchOptions(std::size_t maxBytes);
// How long a fetch with these options may take in all: totalTimeout, or the
// connection time-out plus 5 s plus maxBytes at kMinBytesPerSecond.
std::chrono::milliseconds TotalTimeLimit(const FetchOptions& options);

struct FetchResult {
    bool ok = false;
    std::vector<std::uint8_t> data;
    std::string error;  // why it failed, for messages and logs
    // It ran out of its overall time (a second attempt would too).
    bool outOfTime = false;
};

// One GET (or one read of a file:// address).
FetchResult Fetch(const std::string& url, const FetchOptions& options);
// Every server file gets two attempts; the second is not made once
// options.cancelled says so, nor after a first that ran out of time.
FetchResult FetchWithRetry(const std::string& url, const FetchOptions& options);

// "base/path" with every white-space character of the path percent-encoded.
std::string ServerFileURL(const std::string& base, const std::string& path);
// A library download address as the server gives it, made fit to fetch:
// "http://" becomes "https://", the backup server's domain the primary's,
// white space percent-encoded.
std::string RewriteDownloadURL(const std::string& url, const std::string& backupDomain,
                               const std::string& primaryDomain);

}  // namespace vlx::updates
