/*
 * Finds and fetches a user manual. downloadManual reads the manual's address from the server's
 * application versions file, and LoadManual downloads the PDF from that address or falls back to
 * the shipped copy. ManualSource runs LoadManual once on its own queue and posts the result to the
 * main thread. Cancellation reaches the worker through the shared m_cancelled flag placed in the
 * fetch options. Delivery is gated by the weak m_alive token, which is checked on the worker and
 * again on the main thread.
 */
#include "updates/ManualSource.h"

#include "updates/VersionFiles.h"
#include "util/LensList.h"
#include "util/TextHelpers.h"
#include "util/UIServices.h"

#include <algorithm>
#include <string_view>
#include <system_error>

namespace vlx::updates {

namespace {

// Uses the error_code overload, so a missing or unreadable path yields false instead of throwing.
bool IsFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::filesystem::path ShippedManualPath(bool applicationManual) {
    const std::filesystem::path path =
        GeneratedResourcePath(applicationManual ? kApplicationManualFileName : kLibraryManualFileName);
    // When the resource is not a regular file, the empty path is returned, which is what
    // ManualDocument::shippedFile holds when no copy exists.
    return !path.empty() && IsFile(path) ? path : std::filesystem::path();
}

std::string downloadManual(const std::string& baseURL, bool applicationManual, const FetchOptions& options) {
    try {
        if (baseURL.empty()) return {};
        FetchOptions versionOptions = options;
        // The versions file is read under its own size cap, whatever cap the caller's options
        // carry. LoadManual puts the manual's cap back for the PDF itself.
        versionOptions.maxBytes = kMaxVersionFileBytes;
        const FetchResult fetched = FetchWithRetry(ServerFileURL(baseURL, kAppVersionsPath), versionOptions);
        if (!fetched.ok) return {};
        const std::optional<PlistValue> file = ReadVersionsFile(fetched.data);
        if (!file) return {};
        const std::string url = ManualURL(*file, applicationManual);
        // An entry without an address ends here, and LoadManual reports it as the server naming no
        // manual.
        if (url.empty()) return {};
        // A mirror folder names its manuals relative to itself; a server
        // names only https:// addresses, a mirror only its own files.
        return ResolveServerURL(baseURL, PercentEncodeWhitespace(url));
    } catch (...) {
        // Any exception counts as "no address", so LoadManual also treats it as "the server named
        // no manual".
        return {};
    }
}

bool LooksLikePdf(const std::vector<std::uint8_t>& bytes) {
    // Scans at most the first 1024 bytes, or fewer when the data is shorter. Empty data gives
    // false.
    const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 1024));
    return head.find("%PDF-") != std::string_view::npos;
}

ManualDocument LoadManual(const std::string& baseURL, bool applicationManual, const FetchOptions& options) {
    ManualDocument document;
    try {
        document.sourceURL = downloadManual(baseURL, applicationManual, options);
        if (document.sourceURL.empty()) {
            document.error = "the server named no manual";
        } else {
            FetchOptions manualOptions = options;
            manualOptions.maxBytes = kMaxManualBytes;
            FetchResult fetched = FetchWithRetry(document.sourceURL, manualOptions);
            if (!fetched.ok) {
                document.error = fetched.error;
            } else if (!LooksLikePdf(fetched.data)) {
                // The source URL is kept in the error, so the log shows which address served
                // non-PDF bytes.
                document.error = document.sourceURL + ": not a PDF";
            } else {
                document.data = std::move(fetched.data);
                return document;
            }
        }
    } catch (const std::exception& error) {
        document.error = error.what();
    } catch (...) {
        document.error = "the manual could not be fetched";
    }
    // Every failure path reaches this point, and partial data is dropped so an offline document
    // never carries bytes. shippedFile may still come back empty.
    document.data.clear();
    document.offline = true;
    document.shippedFile = ShippedManualPath(applicationManual);
    return document;
}

ManualSource::ManualSource(bool applicationManual) : m_applicationManual(applicationManual) {}

ManualSource::~ManualSource() {
    // Results still on their way to the main thread find the token gone; a
    // fetch still running gives up at its next progress check.
    m_alive.reset();
    // The flag lives in a shared_ptr held by the options' cancel check, so the worker can still
    // read it after this object is gone.
    m_cancelled->store(true);
}

bool ManualSource::Start(std::function<void(ManualDocument)> done, const std::string& baseURL) {
    // Start works only once per object; a later call returns false without starting anything.
    if (m_started) return false;
    m_started = true;
    // The settings are read here, on the main thread.
    const std::string base = baseURL.empty() ? CurrentServerSettings().baseURL : baseURL;
    FetchOptions options = DefaultFetchOptions(kMaxManualBytes);
    options.cancelled = [cancelled = m_cancelled] { return cancelled->load(); };
    const bool application = m_applicationManual;
    std::weak_ptr<int> alive = m_alive;
    m_loader.Run([base, options, application, alive, done = std::move(done)]() mutable {
        ManualDocument document = LoadManual(base, application, options);
        // Checked before posting, so a destroyed source costs no main-thread task. It is checked
        // again in the posted task, because the object may go in between.
        if (alive.expired()) return;
        Services().PostToMain([alive, done = std::move(done), document = std::move(document)]() mutable {
            if (alive.expired() || !done) return;
            done(std::move(document));
        });
    });
    return true;
}

}  // namespace vlx::updates
