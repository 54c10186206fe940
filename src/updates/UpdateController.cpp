/*
 * Runs an update check of the application and its library against a server, and acts on its
 * results in the update window. Start copies the controller's settings into a Check, and RunCheck
 * runs that Check on a work queue: it fetches the application versions file, then the library
 * versions file, then the release notes, and posts each result to the main thread as a change to
 * the controller and its model. Posted changes are dropped once m_alive has expired or the exit
 * flag shared with Close is set. DownloadApp, DownloadLibrary and UpdateDevice use the fields
 * those posts fill, and fetch through FetchThen, which counts fetches in flight in m_busy.
 */
#include "updates/UpdateController.h"

#include "util/AtomicFile.h"
#include "util/DebugLog.h"
#include "util/UIServices.h"
#include "util/VersionHelpers.h"

#include <cstring>
#include <thread>

namespace vlx::updates {

namespace {

constexpr const char* kRed = "red";
constexpr const char* kServerErrorTitle = "Server Error";
constexpr const char* kServerErrorText = "The library file was unable to be downloaded.";

// A downloaded library image that arrived and matches its check value;
// otherwise the alert that says why not. Main thread.
bool ImageUsable(const FetchResult& result, const LibraryEntry& entry, const std::string& url) {
    // A fetch that succeeds with no bytes is refused too, with "the file is empty" as its reason;
    // a failed fetch gives its own error text, shown after the address.
    if (!result.ok || result.data.empty()) {
        const std::string why = result.ok ? "the file is empty" : result.error;
        Services().RunModalAlert(
            {kServerErrorTitle, std::string(kServerErrorText) + "\n\n" + url + ": " + why, {"OK"}});
        return false;
    }
    // CheckImage returns an empty string for an image it accepts, so any text here is the reason
    // for refusing it.
    if (const std::string problem = UpdateController::CheckImage(result.data, entry); !problem.empty()) {
        Services().RunModalAlert({"Library File Refused", problem, {"OK"}});
        return false;
    }
    return true;
}

}  // namespace

// What the checker thread works with: copies, never the controller itself.
struct UpdateController::Check {
    ServerSettings server;
    std::string libraryName;
    // -1 stands for an unknown version, which SetLibraryVersions shows as "?".
    int libraryVersion = -1;
    std::string libraryLetter;
    bool deviceConnected = false;
    // The same flag object as the controller's m_exit, so Close stops this checker without the
    // thread holding the controller.
    std::shared_ptr<std::atomic<bool>> exit;
    // How long the checker waits before it contacts the server; Start overrides it.
    int pauseMs = 500;

    // The cancel test holds its own shared copy of the flag, so a fetch can still poll it after
    // the controller is gone.
    FetchOptions Options(std::size_t maxBytes) const {
        FetchOptions options;
        options.maxBytes = maxBytes;
        options.caFile = server.caFile;
        options.cancelled = [flag = exit] { return flag->load(); };
        return options;
    }
    // A versions file fetched and read as a dictionary, with a second
    // attempt when either fails (not after one that ran out of time); why
    // not in error.
    std::optional<PlistValue> FetchDictionary(const std::string& url, std::string& error) const {
        // At most two attempts. An unreadable file is retried like a failed fetch. If exit is
        // already set, this returns nothing and leaves error as it was.
        for (int attempt = 0; attempt < 2 && !*exit; ++attempt) {
            const FetchResult result = Fetch(url, Options(kMaxVersionFileBytes));
            if (!result.ok) {
                error = result.error;
                if (result.outOfTime) break;
                continue;
            }
            if (auto file = ReadVersionsFile(result.data)) return file;
            error = "the versions file is not a property list with a dictionary at its top";
        }
        return std::nullopt;
    }
};

UpdateController::UpdateController(UpdateWindowModel& model, bool deviceConnected, ServerSettings server)
    : m_model(model), m_deviceConnected(deviceConnected), m_server(std::move(server)) {
    // Only the button labels are set here; whether the buttons are enabled is left to Start and
    // the check's results.
    m_model.ok.text = "OK";
    m_model.downloadAppButton.text = "Download Application";
    m_model.downloadLibraryButton.text = "Download Library";
    m_model.updateDeviceButton.text = "Update Device";
    m_model.readReleaseNotes.text = "Release Notes";
}

// Sets the exit flag, so a checker still running stops at its next test and its queued changes are
// dropped.
UpdateController::~UpdateController() { Close(); }

void UpdateController::SetLibraryVersions(const std::string& name, int number, const std::string& letter) {
    m_libraryName = name;
    m_libraryVersion = number;
    m_libraryLetterVersion = letter;
    // For example, 12 with letter "b" shows "My Library Version: 12b".
    m_model.currentLibraryVersion.text =
        number == -1 ? std::string("My Library Version: ?") : "My Library Version: " + std::to_string(number) + letter;
    m_model.Changed();
}

// Nothing shown here clears the flag, so once it is set every later post and FetchThen callback is
// dropped.
void UpdateController::Close() { *m_exit = true; }

void UpdateController::Start(int pauseMs) {
    // Every action button stays off until a posted result turns it back on.
    for (ControlState* button : {&m_model.downloadLibraryButton, &m_model.updateDeviceButton,
                                 &m_model.downloadAppButton, &m_model.readReleaseNotes})
        button->enabled = false;
    m_model.currentAppVersion.text = "My Application Version: " + ApplicationVersionString();
    m_model.checkFinished = false;
    m_model.statusReason.text.clear();
    m_model.libraryReason.text.clear();
    m_appProblem.clear();
    m_libraryProblem.clear();
    m_model.Changed();
    // The checker reads only this copy, so later changes to the controller's fields do not reach a
    // check already running.
    auto check = std::make_shared<Check>();
    check->server = m_server;
    check->libraryName = m_libraryName;
    check->libraryVersion = m_libraryVersion;
    check->libraryLetter = m_libraryLetterVersion;
    check->deviceConnected = m_deviceConnected;
    check->exit = m_exit;
    check->pauseMs = pauseMs;
    RunCheck(check);
}

// The checker runs on the work queue and touches only its Check; every
// change it makes goes to the main thread, where it is dropped once the
// window has closed.
void UpdateController::RunCheck(std::shared_ptr<Check> check) {
    // self is used only inside the posted closure, after alive has been found unexpired and exit
    // unset.
    std::weak_ptr<int> alive = m_alive;
    UpdateController* self = this;
    const auto post = [alive, self, exit = m_exit](std::function<void(UpdateController&)> change) {
        Services().PostToMain([alive, self, exit, change = std::move(change)] {
            if (alive.expired() || *exit) return;
            change(*self);
            // Each posted change is followed by its own model notification.
            self->m_model.Changed();
        });
    };
    m_work.Run([check, post] {
        // field is a pointer to a model member. The default empty colour clears any red left by an
        // earlier check.
        const auto setText = [&](ControlState UpdateWindowModel::*field, std::string text, std::string color = {}) {
            post([field, text = std::move(text), color = std::move(color)](UpdateController& c) {
                (c.m_model.*field).text = text;
                (c.m_model.*field).color = color;
            });
        };
        // The pause ends early when the window closes.
        for (int waited = 0; waited < check->pauseMs && !*check->exit; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A close during the pause ends the check before anything is shown.
        if (*check->exit) return;
        setText(&UpdateWindowModel::status, kContacting);
        setText(&UpdateWindowModel::libraryStatus, kContacting);
        // A reference into the Check, which the queued lambda keeps alive through its shared
        // pointer.
        const std::string& base = check->server.baseURL;

        // Why a check failed, for the window's line under its status.
        const auto problem = [&](bool application, std::string why) {
            // The reason goes both into the controller's problem field and onto the window's line,
            // as "base: why".
            post([application, base, why = std::move(why)](UpdateController& c) {
                (application ? c.m_appProblem : c.m_libraryProblem) = why;
                (application ? c.m_model.statusReason : c.m_model.libraryReason).text = base + ": " + why;
            });
        };

        // The application.
        int mainResult = 1;
        std::string error;
        // A close during the fetch returns without posting anything else, not even mainResult.
        if (auto file = check->FetchDictionary(ServerFileURL(base, kAppVersionsPath), error); *check->exit) {
            return;
        } else if (!file) {
            setText(&UpdateWindowModel::status, kAppUnreachable);
            problem(true, error);
        } else if (auto entry = ReadAppVersion(*file, kApplicationIdentifier); !entry) {
            // The server address is kept even though the entry is unusable, but the download
            // button stays off.
            post([base](UpdateController& c) { c.m_appServerURL = base; });
            setText(&UpdateWindowModel::status, kAppMalformed);
            problem(true, std::string("the versions file has no version under ") + kApplicationIdentifier);
        } else {
            // Only a comparison result of exactly 1 counts as newer; any other result shows the
            // application as up to date.
            const bool newer = CompareDottedVersions(entry->version, ApplicationVersionString()) == 1;
            post([base, entry = *entry, newer](UpdateController& c) {
                c.m_appServerURL = base;
                c.m_latestAppVersion = entry.version;
                c.m_appDownloadURL = entry.downloadURL;
                c.m_appNewer = newer;
                c.m_model.latestAppVersion.text = "Latest Application Version: " + entry.version;
                c.m_model.downloadAppButton.enabled = true;
            });
            setText(&UpdateWindowModel::status, newer ? kAppNewer : kAppUpToDate, newer ? kRed : "");
            mainResult = 0;
        }
        // 0 when the server gave a usable application version, 1 otherwise; posted whichever
        // branch ran.
        post([mainResult](UpdateController& c) { c.m_mainResult = mainResult; });

        // The library.
        int libraryResult = 1;
        error.clear();
        if (auto file = check->FetchDictionary(ServerFileURL(base, kLibraryVersionsPath), error); *check->exit) {
            return;
        } else if (!file) {
            setText(&UpdateWindowModel::libraryStatus, kLibraryUnreachable);
            problem(false, error);
        } else {
            LibraryEntry entry;
            // ReadLibraryEntry fills entry and reports one of three cases: Found, NotListed or
            // Malformed.
            LibraryLookup lookup = ReadLibraryEntry(*file, check->libraryName, entry);
            std::string url;
            if (lookup == LibraryLookup::Found) {
                // The address as the server gives it, made fit, then checked:
                // a server names only https:// addresses, a mirror its own files.
                url = ResolveServerURL(
                    base,
                    RewriteDownloadURL(entry.downloadURL, check->server.backupDomain, check->server.primaryDomain),
                    &error);
                // ResolveServerURL gives an empty address when it refuses one and leaves its
                // reason in error, so the entry is treated as Malformed.
                if (url.empty()) lookup = LibraryLookup::Malformed;
            } else if (lookup == LibraryLookup::Malformed) {
                error = "the entry of " + entry.name + " lacks a value or has a version that is not a number";
            }
            switch (lookup) {
            // A library the server does not list changes only the latest-version line; no problem
            // is recorded and libraryResult stays 1.
            case LibraryLookup::NotListed: setText(&UpdateWindowModel::latestLibraryVersion, kLibraryNotListed); break;
            case LibraryLookup::Malformed:
                setText(&UpdateWindowModel::libraryStatus, kLibraryMalformed);
                problem(false, error);
                break;
            case LibraryLookup::Found: {
                // Compares the server's number and letter with the ones copied at Start.
                const bool newer = LibraryIsNewer(entry.numericalVersion, entry.letterVersion, check->libraryVersion,
                                                  check->libraryLetter);
                const bool connected = check->deviceConnected;
                post([entry, url, newer, connected](UpdateController& c) {
                    c.m_library = entry;
                    c.m_libraryDownloadURL = url;
                    c.m_libraryNewer = newer;
                    c.m_model.latestLibraryVersion.text =
                        "Latest Library Version: " + std::to_string(entry.numericalVersion) + entry.letterVersion;
                    c.m_model.downloadLibraryButton.enabled = true;
                    // Device update is offered only if a device was connected when Start ran.
                    c.m_model.updateDeviceButton.enabled = connected;
                });
                setText(&UpdateWindowModel::libraryStatus, newer ? kLibraryNewer : kLibraryUpToDate, newer ? kRed : "");
                libraryResult = 0;
                break;
            }
            }
        }
        post([libraryResult](UpdateController& c) { c.m_libraryResult = libraryResult; });

        // The release notes: only whether they are there.
        const FetchResult notes =
            FetchWithRetry(ServerFileURL(base, kReleaseNotesPath), check->Options(kMaxReleaseNotesBytes));
        if (*check->exit) return;
        const bool found = notes.ok;
        post([found, base](UpdateController& c) {
            // checkFinished is set only by this last post, so a check that returns early on exit
            // never marks itself finished.
            c.m_releaseNotesResult = found ? 0 : 1;
            if (found) {
                c.m_model.readReleaseNotes.enabled = true;
                c.m_releaseNotesURL = base;
            }
            c.m_model.checkFinished = true;
        });
    });
}

void UpdateController::FetchThen(std::string url, std::size_t maxBytes, std::function<void(FetchResult)> done) {
    // Raised on the main thread and lowered by the posted result, even when exit is set; it is not
    // lowered if the controller is already gone.
    ++m_busy;
    m_model.Changed();
    FetchOptions options;
    options.maxBytes = maxBytes;
    options.caFile = m_server.caFile;
    options.cancelled = [exit = m_exit] { return exit->load(); };
    std::weak_ptr<int> alive = m_alive;
    UpdateController* self = this;
    m_work.Run([url = std::move(url), options, alive, self, exit = m_exit, done = std::move(done)] {
        FetchResult result = FetchWithRetry(url, options);
        Services().PostToMain([alive, self, exit, done, result = std::move(result)]() mutable {
            if (alive.expired()) return;
            --self->m_busy;
            if (*exit) return;
            done(std::move(result));
            // done may have closed the window and with it this object.
            if (!alive.expired()) self->m_model.Changed();
        });
    });
}

// The latest version is copied now, so a later Start cannot change which news messages are shown.
void UpdateController::DownloadApp() {
    const std::string latest = m_latestAppVersion;
    FetchThen(ServerFileURL(m_appServerURL, kAppVersionsPath), kMaxVersionFileBytes,
              [this, latest](FetchResult result) {
                  // The versions file is fetched again only for its messages. The download page
                  // still opens when that fetch or the read fails.
                  if (result.ok) {
                      if (auto file = ReadVersionsFile(result.data))
                          for (const std::string& message : NewsMessages(*file, "message", latest))
                              Services().RunModalAlert({"Information", message, {"OK"}});
                  }
                  // The desktop opens only a web page, never what else a
                  // server might name (a local file, a program's scheme).
                  if (!m_appDownloadURL.starts_with("https://")) {
                      Services().RunModalAlert({kServerErrorTitle,
                                                "The application's download address the server gives is not an "
                                                "https:// address, so it was not opened: " +
                                                    m_appDownloadURL,
                                                {"OK"}});
                      return;
                  }
                  Services().OpenURL(m_appDownloadURL);
              });
}

std::string UpdateController::CheckImage(const std::vector<std::uint8_t>& image, const LibraryEntry& entry) {
    // With no check value from the server, every image is accepted.
    if (entry.sha256.empty()) return {};
    // An exact string comparison of the hex digest with the server's value.
    if (Sha256Hex(image) == entry.sha256) return {};
    return "The library file from the server does not match the check value (SHA-256) the server gives for it, "
           "so it was not used. Try again later, or tell Vorlix Engineering.";
}

void UpdateController::DownloadLibrary() {
    // Copies taken now, so a check started while the download runs cannot change which file is
    // checked or saved.
    const LibraryEntry entry = m_library;
    const std::string url = m_libraryDownloadURL;
    FetchThen(url, kMaxLibraryBytes, [entry, url](FetchResult result) {
        if (!ImageUsable(result, entry, url)) return;
        // Only a plain file name is proposed: a server's "../" or a
        // folder's name never steers the dialog out of the documents folder.
        const auto path =
            Services().ChooseFileToSave({"Save Library", ProposedFileName(entry.fileName), DocumentsFolder()});
        // No path means the save dialog was cancelled, and nothing is written.
        if (!path) return;
        // A view over the downloaded bytes, so they are written without being copied.
        const std::string_view bytes(reinterpret_cast<const char*>(result.data.data()), result.data.size());
        // A nonzero result is an errno value, which strerror turns into the text of the alert.
        if (const int error = WriteFileAtomically(*path, bytes); error != 0)
            Services().RunModalAlert({"Library Not Saved",
                                      "The library file could not be saved as " + *path + ": " + std::strerror(error),
                                      {"OK"}});
    });
}

void UpdateController::UpdateDevice(std::function<void(std::vector<std::uint8_t>)> startUpdate) {
    const LibraryEntry entry = m_library;
    int answer;
    // A server library whose name differs from the device's gets a warning instead of the plain
    // confirmation; either way OK is the first button.
    if (entry.name != m_libraryName) {
        answer = Services().RunModalAlert({"Warning - Library Mismatch",
                                           "Your library name is " + m_libraryName + ", while the server library is " +
                                               entry.name + ". Are you sure you want to continue?",
                                           {"OK", "Cancel"}});
    } else {
        // fullLibraryName is optional; without it, the name set by SetLibraryVersions is shown.
        const std::string running = fullLibraryName ? fullLibraryName() : m_libraryName;
        answer =
            Services().RunModalAlert({"Confirm Device Update",
                                      "Are you sure you want to update from " + running + " to " + entry.name + " v" +
                                          std::to_string(entry.numericalVersion) + entry.letterVersion + "?",
                                      {"OK", "Cancel"}});
    }
    // Cancel, or any answer other than the first button, leaves the device alone.
    if (answer != kAlertFirstButton) return;
    FetchThen(m_libraryDownloadURL, kMaxLibraryBytes,
              [this, entry, startUpdate, url = m_libraryDownloadURL](FetchResult result) {
                  if (!ImageUsable(result, entry, url)) return;
                  // The window goes first; the update then runs with the main window.
                  std::vector<std::uint8_t> image = std::move(result.data);
                  if (closeWindow) closeWindow();
                  if (startUpdate) startUpdate(std::move(image));
              });
}

}  // namespace vlx::updates
