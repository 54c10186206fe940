// The user manuals: the application manual and the lens library manual.
// Each is fetched from the address the application versions file gives
// ("AppUserManual" or "LibraryUserManual", key "downloadurl"); when the
// server cannot supply it, the copy shipped with the program is shown
// instead and marked offline. No Qt here: the window (ui/UserManualWindow)
// turns the result into a document.
#pragma once

#include "updates/UpdateServer.h"
#include "util/BackgroundQueue.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vlx::updates {

inline constexpr const char* kApplicationManualFileName = "Application User Manual.pdf";
inline constexpr const char* kLibraryManualFileName = "Canon ZR-904 Library User Manual.pdf";

// The shipped copy: in ResourcesFolder(), else (runs from the build tree)
// in the folder the build writes the manuals to. Empty when neither holds it.
std::filesystem::path ShippedManualPath(bool applicationManual);

// The manual's address from the application versions file at baseURL (two
// attempts), white space percent-encoded; empty when the file cannot be
// fetched or read, has no such entry or no "downloadurl", or names an
// address that is refused (see ResolveServerURL). Blocks.
std::string downloadManual(const std::string& baseURL, bool applicationManual, const FetchOptions& options);

// Bytes that a PDF reader can take: "%PDF-" within the first 1024 bytes.
bool LooksLikePdf(const std::vector<std::uint8_t>& bytes);

struct ManualDocument {
    // Online: the PDF as downloaded from sourceURL.
    std::vector<std::uint8_t> data;
    std::string sourceURL;
    // Offline: the shipped copy (empty when there is none either).
    bool offline = false;
    std::filesystem::path shippedFile;
    // Why the online copy was not used, for the log.
    std::string error;
};

// The address, then the PDF from it (at most kMaxManualBytes, two attempts);
// on any failure the shipped copy, offline. Blocks.
ManualDocument LoadManual(const std::string& baseURL, bool applicationManual, const FetchOptions& options);

// Fetches one manual on its own thread, once, and hands the result to the
// main thread. Made and used on the main thread. Destroying it cancels a
// fetch in progress and the result is then never delivered.
class ManualSource {
public:
    explicit ManualSource(bool applicationManual);
    ~ManualSource();
    ManualSource(const ManualSource&) = delete;
    ManualSource& operator=(const ManualSource&) = delete;

    // Starts the fetch from the server of the settings (or from baseURL when
    // given) unless it has been started before; false then. done runs on
    // the main thread (through Services().PostToMain) while this object lives.
    bool Start(std::function<void(ManualDocument)> done, const std::string& baseURL = {});
    bool Started() const { return m_started; }
    bool ApplicationManual() const { return m_applicationManual; }

private:
    bool m_applicationManual;
    bool m_started = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
    // Last member: destroyed first, so the fetch ends before the rest goes.
    BackgroundQueue m_loader{"VLX Manual Loader", 1};
};

}  // namespace vlx::updates
