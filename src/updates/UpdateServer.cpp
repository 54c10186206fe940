#include "updates/UpdateServer.h"

#include "util/RegularFile.h"
#include "util/SettingsStore.h"
#include "util/TextHelpers.h"
#include "util/VersionHelpers.h"

#include <curl/curl.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>

namespace vlx::updates {

namespace fs = std::filesystem;

namespace {

// The value of one hexadecimal digit of either case, or -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes each "%" followed by two hex digits, so "a%20b" becomes "a b"; a "%" without two hex
// digits after it, as in "50%" or "%4G", is kept as it is.
std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The local path of a file:// address ("file:///path" or
// "file://localhost/path"), percent-decoded; nothing when it is not one.
std::optional<std::string> LocalPath(std::string_view url) {
    if (!url.starts_with("file://")) return std::nullopt;
    std::string_view rest = url.substr(7);
    // Removes only "localhost" and keeps its "/", so the next check sees an absolute path; any
    // other host leaves text that does not start with "/" and is refused.
    if (rest.starts_with("localhost/")) rest.remove_prefix(9);
    if (!rest.starts_with("/")) return std::nullopt;
    std::string path = PercentDecoded(rest);
    // A NUL would end the path the system sees before the one checked.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

// The path with its ".." and symbolic links resolved as far as it exists.
fs::path Resolved(const std::string& path) {
    std::error_code error;
    // weakly_canonical resolves the existing leading part through the file system and normalises
    // the rest; if it fails, the lexical form is used so that a comparison still takes place.
    fs::path resolved = fs::weakly_canonical(fs::path(path), error);
    if (error) resolved = fs::path(path).lexically_normal();
    return resolved;
}

// inside lies in folder (below it, not the folder itself).
bool LiesIn(const fs::path& inside, const fs::path& folder) {
    // lexically_relative gives an empty path when the two cannot be related, "." for the folder
    // itself and a path starting with ".." outside it: "/m/a" against "/m" gives "a", "/x" against
    // "/m" gives "../x".
    const fs::path relative = inside.lexically_relative(folder);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// A file:// address: the local file, read with the same size cap.
FetchResult ReadLocal(const std::string& url, const FetchOptions& options) {
    FetchResult result;
    const std::optional<std::string> path = LocalPath(url);
    if (!path) {
        result.error = "not a local file address: " + url;
        return result;
    }
    RegularFileRead read = ReadRegularFile(*path, options.maxBytes);
    if (!read.ok) {
        result.error = std::move(read.error);
        return result;
    }
    result.data.assign(read.data.begin(), read.data.end());
    result.ok = true;
    return result;
}

// Shared by Fetch, Receive and Progress for one transfer; data points into the FetchResult that
// Fetch is filling, so the record is only valid during that call.
struct Transfer {
    const FetchOptions* options;
    std::vector<std::uint8_t>* data;
    std::chrono::steady_clock::time_point deadline;
    bool tooLarge = false;
    bool outOfTime = false;
};

std::size_t Receive(char* bytes, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (transfer->data->size() + length > transfer->options->maxBytes) {
        // Lets Fetch tell this abort, which libcurl reports as a write error, apart from other
        // failures; the check comes before appending, so data never grows past maxBytes.
        transfer->tooLarge = true;
        return 0;  // ends the transfer
    }
    transfer->data->insert(transfer->data->end(), bytes, bytes + length);
    return length;
}

// libcurl calls this again and again while the transfer runs, also when no bytes arrive, so
// cancellation and the deadline are noticed on a silent connection; a non-zero return aborts the
// transfer.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    // Cancellation is checked first, so a cancelled fetch is not marked as out of time.
    if (transfer->options->cancelled && transfer->options->cancelled()) return 1;
    if (std::chrono::steady_clock::now() >= transfer->deadline) {
        transfer->outOfTime = true;
        return 1;
    }
    return 0;
}

void GlobalInit() {
    static std::once_flag once;
    // curl_global_init is not thread-safe and fetches run on worker threads; call_once makes the
    // first fetch on any thread do it, and only once.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Workers read these through CurrentServerSettings while the main thread may set them, hence the
// lock.
std::mutex g_overrideLock;
std::string g_baseOverride;
std::string g_caFileOverride;

}  // namespace

void OverrideServerBase(std::string base) {
    std::lock_guard<std::mutex> lock(g_overrideLock);
    g_baseOverride = std::move(base);
}

void OverrideCAFile(std::string caFile) {
    std::lock_guard<std::mutex> lock(g_overrideLock);
    g_caFileOverride = std::move(caFile);
}

ServerSettings CurrentServerSettings() {
    SettingsStore& settings = Settings();
    ServerSettings server;
    {
        std::lock_guard<std::mutex> lock(g_overrideLock);
        server.baseURL = g_baseOverride;
        server.caFile = g_caFileOverride;
    }
    if (server.baseURL.empty()) server.baseURL = settings.GetString(keys::kUpdateServerURL);
    if (server.caFile.empty()) server.caFile = settings.GetString(keys::kUpdateCAFile);
    while (!server.baseURL.empty() && server.baseURL.back() == '/') server.baseURL.pop_back();
    // The two domains come only from the settings; no override touches them.
    server.primaryDomain = settings.GetString(keys::kUpdatePrimaryDomain);
    server.backupDomain = settings.GetString(keys::kUpdateBackupDomain);
    return server;
}

FetchOptions DefaultFetchOptions(std::size_t maxBytes) {
    FetchOptions options;
    options.maxBytes = maxBytes;
    // Reads the settings anew on every call, so a CA override set in the meantime is used; the
    // time-outs keep their defaults.
    options.caFile = CurrentServerSettings().caFile;
    return options;
}

std::chrono::milliseconds TotalTimeLimit(const FetchOptions& options) {
    if (options.totalTimeout.count() > 0) return options.totalTimeout;
    // kMinBytesPerSecond / 1000 is 65 bytes per millisecond in integer arithmetic. For the 1 MiB
    // versions-file cap that gives 1048576 / 65 = 16131 ms, and with the 10000 ms connection
    // time-out and 5 s the limit is 31131 ms.
    const auto transfer = std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(options.maxBytes / (kMinBytesPerSecond / 1000)));
    return options.connectTimeout + std::chrono::seconds(5) + transfer;
}

std::string ResolveServerURL(const std::string& base, const std::string& url, std::string* why) {
    const auto refuse = [&](std::string reason) {
        if (why) *why = std::move(reason);
        return std::string();
    };
    std::string resolved;
    // Any "://" marks an absolute address, which is taken as it stands; otherwise leading "/" are
    // dropped, so "/a/b" and "a/b" both become "base/a/b".
    if (url.find("://") != std::string::npos) {
        resolved = url;
    } else {
        std::string relative = url;
        while (relative.starts_with("/")) relative.erase(0, 1);
        resolved = base + "/" + PercentEncodeWhitespace(relative);
    }
    if (resolved.starts_with("https://")) return resolved;
    if (!resolved.starts_with("file://")) return refuse("the server named an address that is not https://: " + url);
    // A local file only for a mirror folder, and only one of its own.
    const std::optional<std::string> root = LocalPath(base);
    if (!root) return refuse("a server on the network named a local file: " + url);
    const std::optional<std::string> path = LocalPath(resolved);
    if (!path) return refuse("not a local file address: " + url);
    // Both the path as written and the path with its symbolic links resolved must lie below the
    // folder. A link inside the mirror that points elsewhere fails the second test, and naming the
    // folder itself fails both.
    if (!LiesIn(fs::path(*path).lexically_normal(), fs::path(*root).lexically_normal()) ||
        !LiesIn(Resolved(*path), Resolved(*root)))
        return refuse("the mirror folder named a file outside itself: " + url);
    return resolved;
}

FetchResult Fetch(const std::string& url, const FetchOptions& options) {
    if (url.starts_with("file://")) return ReadLocal(url, options);
    FetchResult result;
    if (!url.starts_with("https://")) {
        result.error = "only https:// and file:// addresses are fetched: " + url;
        return result;
    }
    GlobalInit();
    // The CA file is read here, not by the TLS library: a FIFO or a device
    // in its place must not hold the fetch up.
    RegularFileRead ca;
    if (!options.caFile.empty()) {
        // If the CA file cannot be read, the fetch stops before any connection opens, rather than
        // falling back to the system's store.
        ca = ReadRegularFile(options.caFile, kMaxCAFileBytes);
        if (!ca.ok) {
            result.error = "the CA file cannot be used: " + ca.error;
            return result;
        }
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = "cannot start a transfer";
        return result;
    }
    const std::chrono::milliseconds limit = TotalTimeLimit(options);
    // The deadline counts from here, so connecting, redirects and the body all fall within one
    // limit.
    Transfer transfer{&options, &result.data, std::chrono::steady_clock::now() + limit};
    char errorText[CURL_ERROR_SIZE] = {};
    const std::string agent = "VLX Device Interface/" + ApplicationVersionString();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // Stops libcurl from using signals, which it may use for name-resolution time-outs and which
    // do not mix with transfers on several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty()) {
        // CURL_BLOB_COPY makes libcurl keep its own copy of the certificates, so it does not
        // matter that the blob is local to this block.
        curl_blob blob{ca.data.data(), ca.data.size(), CURL_BLOB_COPY};
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }
    // An HTTP status of 400 or above becomes a failure, so an error page is never taken for the
    // file.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    // A transfer that moves less than a byte a second for the stall time.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The stall time in whole seconds, rounded up and at least 1: 15000 ms gives 15, and 1 ms
    // gives 1.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>((options.stallTimeout.count() + 999) / 1000)));
    // The progress check ends it at the limit; this is the backstop.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count() + 2000));
    // Lets libcurl refuse a transfer whose announced size is over the cap before the body arrives;
    // Receive still counts what actually arrives.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Without this, libcurl never calls Progress.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code == CURLE_OK) {
        result.ok = true;
        return result;
    }
    // The partial bytes of a failed transfer are dropped, so callers never see a truncated file.
    result.data.clear();
    // A fetch counts as out of time when Progress hit the deadline or libcurl's backstop fired
    // after it. A libcurl time-out before the deadline, such as a stall or a connection that does
    // not open, stays an ordinary failure and so gets its retry.
    const bool late = transfer.outOfTime ||
                      (code == CURLE_OPERATION_TIMEDOUT && std::chrono::steady_clock::now() >= transfer.deadline);
    // The size reason wins over the others, whether Receive or libcurl's check of the announced
    // size stopped the transfer.
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        result.error = "the file is larger than " + std::to_string(options.maxBytes) + " bytes";
    } else if (late) {
        result.outOfTime = true;
        // The limit is shown rounded up to whole seconds, so 31131 ms reads "32 s".
        result.error = "the transfer took longer than " + std::to_string((limit.count() + 999) / 1000) +
                       " s, the limit for a file of at most " + std::to_string(options.maxBytes) + " bytes";
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        // Reached when Progress aborted before the deadline had passed, that is, on cancellation.
        result.error = "cancelled";
    } else {
        // Uses libcurl's detailed text when it wrote one, else the generic text for the code.
        result.error = errorText[0] ? errorText : curl_easy_strerror(code);
    }
    return result;
}

FetchResult FetchWithRetry(const std::string& url, const FetchOptions& options) {
    FetchResult result = Fetch(url, options);
    // A fetch gets at most two attempts. Success, an overall time-out (which a second attempt
    // would repeat) or a cancellation ends it after the first; every other failure is tried once
    // more.
    if (result.ok || result.outOfTime || (options.cancelled && options.cancelled())) return result;
    return Fetch(url, options);
}

std::string ServerFileURL(const std::string& base, const std::string& path) {
    // Unlike ResolveServerURL, this keeps any leading "/" of path and makes no scheme check.
    return base + "/" + PercentEncodeWhitespace(path);
}

std::string RewriteDownloadURL(const std::string& url, const std::string& backupDomain,
                               const std::string& primaryDomain) {
    std::string out = url;
    if (out.starts_with("http://")) out = "https://" + out.substr(7);
    // An empty backup name is skipped, because find would match it at every position.
    if (!backupDomain.empty()) {
        // The search resumes after the inserted primary name. So when the primary contains the
        // backup, as with backup "a.com" and primary "b.a.com", the new text is not rewritten
        // again.
        for (std::size_t at = out.find(backupDomain); at != std::string::npos;
             at = out.find(backupDomain, at + primaryDomain.size()))
            out.replace(at, backupDomain.size(), primaryDomain);
    }
    return PercentEncodeWhitespace(out);
}

}  // namespace vlx::updates
