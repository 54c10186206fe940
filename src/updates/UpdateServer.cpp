#include "updates/UpdateServer.h"

#include "util/SettingsStore.h"
#include "util/TextHelpers.h"
#include "util/VersionHelpers.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <mutex>

namespace vlx::updates {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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

// A file:// address: the local file, read with the same size cap.
FetchResult ReadLocal(const std::string& url, const FetchOptions& options) {
    FetchResult result;
    std::string_view rest = std::string_view(url).substr(7);
    // "file://localhost/path" and "file:///path".
    if (rest.starts_with("localhost/")) rest.remove_prefix(9);
    if (!rest.starts_with("/")) {
        result.error = "not a local file address: " + url;
        return result;
    }
    const std::string path = PercentDecoded(rest);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        result.error = path + ": " + std::strerror(errno);
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        result.error = path + ": not a regular file";
        return result;
    }
    if (static_cast<std::uint64_t>(info.st_size) > options.maxBytes) {
        ::close(fd);
        result.error = path + ": larger than " + std::to_string(options.maxBytes) + " bytes";
        return result;
    }
    result.data.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < result.data.size()) {
        const ssize_t n = ::read(fd, result.data.data() + got, result.data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    result.data.resize(got);
    result.ok = true;
    return result;
}

struct Transfer {
    const FetchOptions* options;
    std::vector<std::uint8_t>* data;
    bool tooLarge = false;
};

std::size_t Receive(char* bytes, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (transfer->data->size() + length > transfer->options->maxBytes) {
        transfer->tooLarge = true;
        return 0;  // ends the transfer
    }
    transfer->data->insert(transfer->data->end(), bytes, bytes + length);
    return length;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    return transfer->options->cancelled && transfer->options->cancelled() ? 1 : 0;
}

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
    server.primaryDomain = settings.GetString(keys::kUpdatePrimaryDomain);
    server.backupDomain = settings.GetString(keys::kUpdateBackupDomain);
    return server;
}

FetchOptions DefaultFetchOptions(std::size_t maxBytes) {
    FetchOptions options;
    options.maxBytes = maxBytes;
    options.caFile = CurrentServerSettings().caFile;
    return options;
}

std::string ResolveServerURL(const std::string& base, const std::string& url) {
    if (url.find("://") != std::string::npos) return url;
    std::string relative = url;
    while (relative.starts_with("/")) relative.erase(0, 1);
    return base + "/" + PercentEncodeWhitespace(relative);
}

FetchResult Fetch(const std::string& url, const FetchOptions& options) {
    if (url.starts_with("file://")) return ReadLocal(url, options);
    FetchResult result;
    if (!url.starts_with("https://")) {
        result.error = "only https:// and file:// addresses are fetched: " + url;
        return result;
    }
    GlobalInit();
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = "cannot start a transfer";
        return result;
    }
    Transfer transfer{&options, &result.data};
    char errorText[CURL_ERROR_SIZE] = {};
    const std::string agent = "VLX Device Interface/" + ApplicationVersionString();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    // A transfer that moves less than a byte a second for the stall time.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>((options.stallTimeout.count() + 999) / 1000)));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code == CURLE_OK) {
        result.ok = true;
        return result;
    }
    result.data.clear();
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        result.error = "the file is larger than " + std::to_string(options.maxBytes) + " bytes";
    else if (code == CURLE_ABORTED_BY_CALLBACK)
        result.error = "cancelled";
    else
        result.error = errorText[0] ? errorText : curl_easy_strerror(code);
    return result;
}

FetchResult FetchWithRetry(const std::string& url, const FetchOptions& options) {
    FetchResult result = Fetch(url, options);
    if (result.ok || (options.cancelled && options.cancelled())) return result;
    return Fetch(url, options);
}

std::string ServerFileURL(const std::string& base, const std::string& path) {
    return base + "/" + PercentEncodeWhitespace(path);
}

std::string RewriteDownloadURL(const std::string& url, const std::string& backupDomain,
                               const std::string& primaryDomain) {
    std::string out = url;
    if (out.starts_with("http://")) out = "https://" + out.substr(7);
    if (!backupDomain.empty()) {
        for (std::size_t at = out.find(backupDomain); at != std::string::npos;
             at = out.find(backupDomain, at + primaryDomain.size()))
            out.replace(at, backupDomain.size(), primaryDomain);
    }
    return PercentEncodeWhitespace(out);
}

}  // namespace vlx::updates
