// The update window's logic, headless: the version check against the
// server (application, library, release notes), shown as four lines of text
// and the buttons it enables, and the three actions it offers: the
// application's download page, the newest library saved to a file, or
// written into the connected controller. Fetches run on worker threads;
// every change of the window's model is made on the main thread, and none
// after the window was closed. The Qt window (ui/UpdateWindow) and vlxctl
// drive it.
#pragma once

#include "updates/UpdateServer.h"
#include "updates/VersionFiles.h"
#include "util/BackgroundQueue.h"
#include "util/ControlState.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vlx::updates {

struct UpdateWindowModel {
    ControlState status, libraryStatus, currentAppVersion, latestAppVersion, currentLibraryVersion,
        latestLibraryVersion;
    ControlState ok, downloadAppButton, downloadLibraryButton, updateDeviceButton, readReleaseNotes;
    // Why a check failed, with the server's address ("base: reason"); empty
    // while nothing failed.
    ControlState statusReason, libraryReason;
    // The check has finished (whatever it found).
    bool checkFinished = false;
    std::function<void()> changed;
    void Changed() const {
        if (changed) changed();
    }
};

// Texts of the window.
inline constexpr const char* kContacting = "Contacting Primary Server...";
inline constexpr const char* kAppUnreachable = "Could Not Access Application Server";
inline constexpr const char* kAppNewer = "A Newer Version of the Application is Available";
inline constexpr const char* kAppUpToDate = "Your Application is Up-To-Date";
inline constexpr const char* kAppMalformed = "There Was an Error While Fetching Application Status";
inline constexpr const char* kLibraryUnreachable = "Could Not Access Library Server";
inline constexpr const char* kLibraryNotListed = "Your Library is not on the Server (Yet)";
inline constexpr const char* kLibraryNewer = "A Newer Version of the Library is Available";
inline constexpr const char* kLibraryUpToDate = "Your Library is Up-To-Date";
inline constexpr const char* kLibraryMalformed = "There Was an Error While Fetching Library Status";

class UpdateController {
public:
    // deviceConnected: a controller was connected when the window opened.
    UpdateController(UpdateWindowModel& model, bool deviceConnected, ServerSettings server = CurrentServerSettings());
    ~UpdateController();
    UpdateController(const UpdateController&) = delete;
    UpdateController& operator=(const UpdateController&) = delete;

    // The running library: its name without the version word, its number
    // (-1 unknown) and letter.
    void SetLibraryVersions(const std::string& name, int number, const std::string& letter);
    // The window is shown: the buttons start disabled, the check starts on a
    // worker after pauseMs.
    void Start(int pauseMs = 500);
    // The window is closing: the check stops at its next look, and nothing
    // of the window changes any more.
    void Close();

    // The buttons. Each fetches on a worker and answers on the main thread.
    void DownloadApp();
    void DownloadLibrary();
    // After the confirmation, fetches the image, closes the window (closeWindow)
    // and hands the bytes to startUpdate.
    void UpdateDevice(std::function<void(std::vector<std::uint8_t>)> startUpdate);
    std::function<void()> closeWindow;

    // What the check found.
    const std::string& appServerURL() const { return m_appServerURL; }
    const std::string& latestAppVersion() const { return m_latestAppVersion; }
    const std::string& appDownloadURL() const { return m_appDownloadURL; }
    const LibraryEntry& libraryDownload() const { return m_library; }
    const std::string& libraryDownloadURL() const { return m_libraryDownloadURL; }
    const std::string& releaseNotesURL() const { return m_releaseNotesURL; }
    const std::string& libraryName() const { return m_libraryName; }
    // Why the application's or the library's check failed; empty when it did not.
    const std::string& appProblem() const { return m_appProblem; }
    const std::string& libraryProblem() const { return m_libraryProblem; }
    bool appNewer() const { return m_appNewer; }
    bool libraryNewer() const { return m_libraryNewer; }
    // The result codes of the three checks: 0 done, 1 failed, 2 window closed, -1 not run.
    int mainResult() const { return m_mainResult; }
    int libraryResult() const { return m_libraryResult; }
    int releaseNotesResult() const { return m_releaseNotesResult; }
    // A fetch started by a button is running.
    bool busy() const { return m_busy > 0; }

    // Used to show "Confirm Device Update": the running full library name.
    std::function<std::string()> fullLibraryName;

    // The library image checked against the versions file's "sha256" (when
    // it gives one): empty text when fine, else why not.
    static std::string CheckImage(const std::vector<std::uint8_t>& image, const LibraryEntry& entry);

private:
    struct Check;
    void RunCheck(std::shared_ptr<Check> check);
    // Fetches on a worker thread; done gets the result on the main thread
    // unless the window has closed.
    void FetchThen(std::string url, std::size_t maxBytes, std::function<void(FetchResult)> done);

    UpdateWindowModel& m_model;
    bool m_deviceConnected;
    ServerSettings m_server;
    // Gone with this object: posted work checks it before touching anything.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::shared_ptr<std::atomic<bool>> m_exit = std::make_shared<std::atomic<bool>>(false);

    std::string m_libraryName;
    int m_libraryVersion = -1;
    std::string m_libraryLetterVersion;

    // What the check found, set on the main thread.
    std::string m_appServerURL, m_latestAppVersion, m_appDownloadURL, m_libraryDownloadURL, m_releaseNotesURL;
    std::string m_appProblem, m_libraryProblem;
    LibraryEntry m_library;
    bool m_appNewer = false, m_libraryNewer = false;
    int m_mainResult = -1, m_libraryResult = -1, m_releaseNotesResult = -1;
    int m_busy = 0;
    // The check and the buttons' fetches. Last member: destroyed first, after
    // Close has cancelled what runs, so no fetch outlives this object.
    BackgroundQueue m_work{"VLX Update Check", 2};
};

}  // namespace vlx::updates
