/*
 * Runs the update window's logic without a window. RunUpdate applies the run's server and CA
 * overrides, identifies the controller when one is needed and runs the update check on the main
 * loop. It then prints the check and, depending on the action, also downloads the library or
 * writes it into the controller. Identify fills a Device on the worker thread, and UpdateCheck
 * pairs the window model with an UpdateController whose results and texts are read after RunCheck
 * returns. The device update confirms through the session's alert hook, waits on the main loop for
 * the image, then backs up, uploads and compares on the worker.
 */
#include "UpdateCommand.h"
#include "Output.h"

#include "UpdateBackup.h"
#include "UploadProgress.h"
#include "updates/UpdateController.h"
#include "updates/UpdateServer.h"
#include "updates/VersionFiles.h"
#include "util/AtomicFile.h"
#include "util/RegularFile.h"
#include "util/VersionHelpers.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace vlx::cli {

namespace {

using namespace std::chrono_literals;

// Returned when the session was cancelled, the same status the signal thread in main exits with on
// a second signal.
constexpr int kExitInterrupted = 130;
// The check's fetches end on their own time-outs; this only bounds a run
// that something else holds up.
constexpr auto kCheckLimit = 10min;

// The connected controller as the update window sees it.
struct Device {
    bool connected = false;
    std::string fullName;  // as it reports it ("Vorlix Lens Library v2.05.1")
    std::string name;      // without the version word
    int number = -1;       // -1 unknown
    // The letters after the revision number; left empty when the revision is unknown.
    std::string letter;
    bool newPlatform = false;
    std::string serialNumber;
};

// Finds the controller (at --port / --address, else by a search) and reads
// its library. Returns kExitOK when it was found and read.
int Identify(CliSession& session, Device& device) {
    // RunOnWorker hands back the lambda's status, and device is filled inside it before kExitOK is
    // returned.
    return session.RunOnWorker([&] {
        if (!session.Connect()) return kExitNoDevice;
        SerialComms& engine = session.Engine();
        // The error count taken before the read lets LinkLost tell whether this read lost the
        // link.
        const std::int32_t errors = engine.SerialPortErrors();
        const DeviceBasicInfo info = engine.ReadBasicInfo();
        if (CliSession::LinkLost(engine, errors)) {
            out::NoteF("lost the link to the controller while reading its identity\n");
            return kExitFailure;
        }
        device.connected = true;
        device.fullName = info.libraryName;
        device.name = LibraryNameWithoutVersion(info.libraryName);
        device.number = info.libraryRevision;
        device.letter = info.libraryRevision == -1 ? std::string() : LibraryVersionLetters(info.libraryName);
        device.newPlatform = info.newPlatform;
        device.serialNumber = info.serialNumber;
        return kExitOK;
    });
}

// The update window without a window: its model and its controller.
struct UpdateCheck {
    updates::UpdateWindowModel model;
    updates::UpdateController controller;
    // model is declared before controller, so it is built first and is ready when the controller
    // is constructed on it.
    explicit UpdateCheck(bool deviceConnected) : controller(model, deviceConnected) {}
};

// Runs the check to its end on the main loop; false when it was cancelled.
bool RunCheck(CliSession& session, UpdateCheck& check, const Device& device) {
    check.controller.SetLibraryVersions(device.name, device.number, device.letter);
    // The lambda holds its own copy of the name, so it does not depend on device staying alive.
    check.controller.fullLibraryName = [full = device.fullName] { return full; };
    check.controller.Start(0);
    // Runs the main loop until the model marks the check finished, the session is cancelled or
    // kCheckLimit passes.
    session.UI().RunUntil([&] { return check.model.checkFinished || session.Cancelled(); }, kCheckLimit);
    if (check.model.checkFinished) return true;
    // A check stopped by a cancel or by the time limit is closed here. Only the time-out is noted,
    // because the signal thread already printed the cancel.
    check.controller.Close();
    if (!session.Cancelled()) out::NoteF("the update check did not end in time\n");
    return false;
}

void PrintValue(const char* key, const std::string& value) { out::Text(key, value); }

std::string LibraryText(const std::string& name, int number, const std::string& letter) {
    // An unknown revision prints as ?: name Lib with -1 gives "Lib ?", while 205 with letter b
    // gives "Lib 205b".
    return name + " " + (number == -1 ? std::string("?") : std::to_string(number) + letter);
}

void PrintCheck(const UpdateCheck& check, const Device& device) {
    const updates::UpdateController& c = check.controller;
    const updates::UpdateWindowModel& m = check.model;
    PrintValue("application", ApplicationVersionString());
    PrintValue("library", device.connected ? LibraryText(device.name, device.number, device.letter) : "unknown");
    // Printed even without a controller, as -1.
    out::Number("library-version", device.number);
    // A result of 0 means that fetch succeeded; anything else prints unknown.
    PrintValue("latest-application", c.mainResult() == 0 ? c.latestAppVersion() : "unknown");
    const updates::LibraryEntry& entry = c.libraryDownload();
    PrintValue("latest-library", c.libraryResult() == 0
                                     ? LibraryText(entry.name, entry.numericalVersion, entry.letterVersion)
                                     : "unknown");
    // Tells only whether the release notes were fetched.
    out::Flag("release-notes", c.releaseNotesResult() == 0);
    // The window's texts.
    PrintValue("status", m.status.text);
    PrintValue("library-status", m.libraryStatus.text);
    PrintValue("current-library-version", m.currentLibraryVersion.text);
    PrintValue("latest-application-version", m.latestAppVersion.text);
    PrintValue("latest-library-version", m.latestLibraryVersion.text);
    out::Flush();
}

// 0 up to date, 5 something newer, 6 a check failed. Without a controller
// only the application counts: the library's line then always reads newer,
// and a server without the default library is no failure.
int CheckStatus(const UpdateCheck& check, const Device& device) {
    const updates::UpdateController& c = check.controller;
    // Example: with no controller, a nonzero libraryResult and the text kLibraryNotListed,
    // libraryFailed is false, so only the application decides the status.
    const bool libraryFailed = c.libraryResult() != 0 && (device.connected || check.model.latestLibraryVersion.text !=
                                                                                  updates::kLibraryNotListed);
    // A failed check outranks a newer version: kExitServerProblem is returned even when appNewer
    // is true.
    if (c.mainResult() != 0 || libraryFailed) return kExitServerProblem;
    if (c.appNewer() || (device.connected && c.libraryNewer())) return kExitNewerAvailable;
    return kExitOK;
}

// The window's text, the server's address and, when known, why.
void NoteFailure(const std::string& text, const std::string& base, const std::string& why) {
    if (why.empty())
        out::NoteF("%s (%s)\n", text.c_str(), base.c_str());
    else
        out::NoteF("%s (%s): %s\n", text.c_str(), base.c_str(), why.c_str());
}

void ExplainFailedCheck(const UpdateCheck& check, const Device& device) {
    // The server's base address is added to each failure so the output shows which server was
    // asked.
    const std::string base = updates::CurrentServerSettings().baseURL;
    if (check.controller.mainResult() != 0) NoteFailure(check.model.status.text, base, check.controller.appProblem());
    if (check.controller.libraryResult() != 0) {
        if (!device.connected)
            out::NoteF("no controller given; the server's default library is %s\n", updates::kFallbackLibraryName);
        // While the library status still reads kContacting, the latest-library-version text is
        // printed instead of it.
        const std::string& text = check.model.libraryStatus.text == updates::kContacting
                                      ? check.model.latestLibraryVersion.text
                                      : check.model.libraryStatus.text;
        NoteFailure(text, base, check.controller.libraryProblem());
    }
}

int DownloadLibrary(CliSession& session, const UpdateCheck& check, const Device& device, const std::string& path) {
    const updates::UpdateController& c = check.controller;
    // A failed library lookup is explained and nothing is downloaded.
    if (c.libraryResult() != 0) {
        ExplainFailedCheck(check, device);
        out::NoteF("no library to download\n");
        return kExitServerProblem;
    }
    // A copy, so the entry stays fixed while the worker runs.
    const updates::LibraryEntry entry = c.libraryDownload();
    const std::string url = c.libraryDownloadURL();
    updates::FetchResult result;
    // The fetch runs on the worker with a cancel callback that polls the session, so Ctrl-C can
    // stop a long download. The worker's status is ignored and result is checked instead.
    session.RunOnWorker([&] {
        // The fetch is bounded by kMaxLibraryBytes.
        updates::FetchOptions options = updates::DefaultFetchOptions(updates::kMaxLibraryBytes);
        options.cancelled = [&session] { return session.Cancelled(); };
        result = updates::FetchWithRetry(url, options);
        return kExitOK;
    });
    // Cancel is checked first, so a fetch stopped by Ctrl-C ends with kExitInterrupted rather than
    // a download error.
    if (session.Cancelled()) return kExitInterrupted;
    // A fetch that reports ok but brings no bytes is refused too, with its own message.
    if (!result.ok || result.data.empty()) {
        out::NoteF("the library could not be downloaded from %s: %s\n", url.c_str(),
                   result.ok ? "the file is empty" : result.error.c_str());
        return kExitServerProblem;
    }
    // CheckImage returns an empty string when the image passes; any text is the reason it failed.
    if (const std::string problem = updates::UpdateController::CheckImage(result.data, entry); !problem.empty()) {
        out::NoteF("%s\n", problem.c_str());
        return kExitFailure;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(result.data.data()), result.data.size());
    // WriteFileAtomically returns 0 or an errno value, which strerror turns into the message.
    if (const int error = WriteFileAtomically(path, bytes); error != 0) {
        out::NoteF("the library could not be saved as %s: %s\n", path.c_str(), std::strerror(error));
        return kExitFailure;
    }
    out::NoteF("saved %s (%zu bytes) as %s\n",
               LibraryText(entry.name, entry.numericalVersion, entry.letterVersion).c_str(), result.data.size(),
               path.c_str());
    return kExitOK;
}

bool TerminalAvailable() {
    // Opening /dev/tty fails when the process has no controlling terminal, even when stdin is a
    // file or a pipe.
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) return false;
    ::close(tty);
    return true;
}

bool IsYes(std::string answer) {
    // Lower-cased first, so Y, YES and yEs all count; anything else, including an empty answer, is
    // no.
    for (char& ch : answer) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return answer == "y" || answer == "yes";
}

int UpdateDevice(CliSession& session, UpdateCheck& check, const Device& device, const CliOptions& options) {
    const bool yes = options.yes;
    updates::UpdateController& c = check.controller;
    if (c.libraryResult() != 0) {
        ExplainFailedCheck(check, device);
        out::NoteF("the update server has no library for this controller\n");
        return kExitServerProblem;
    }
    // The window's confirmation (or its mismatch warning) is printed like
    // every alert; the answer comes from --yes or the terminal.
    bool confirmed = false;
    session.SetAlertAnswer([&](const AlertRequest& alert) {
        // An alert with fewer than two buttons is only a notice: its first button is taken without
        // asking, and confirmed stays false.
        if (alert.buttons.size() < 2) return kAlertFirstButton;
        if (yes) {
            confirmed = true;
        } else {
            const auto answer = AskTerminal("Update the controller? [y/N] ", false);
            // An absent answer from the terminal counts as no.
            confirmed = answer && IsYes(*answer);
        }
        return confirmed ? kAlertFirstButton : kAlertSecondButton;
    });
    // Alerts already shown are counted, so only those raised by this update are searched for a
    // server error below.
    const std::size_t alertsBefore = session.UI().AlertsShown().size();
    std::vector<std::uint8_t> image;
    bool handed = false;
    // The callback only keeps the image; it is written later on the worker, after the main loop
    // stops waiting.
    c.UpdateDevice([&](std::vector<std::uint8_t> bytes) {
        image = std::move(bytes);
        handed = true;
    });
    // Runs the main loop until the controller is no longer busy, the run is cancelled or
    // kCheckLimit passes.
    session.UI().RunUntil([&] { return !c.busy() || session.Cancelled(); }, kCheckLimit);
    // Cleared because the hook captures confirmed and yes by reference, and those locals end with
    // this function.
    session.SetAlertAnswer(nullptr);
    if (!handed) {
        if (session.Cancelled()) return kExitInterrupted;
        if (!confirmed) {
            out::NoteF("not confirmed; the controller was not updated\n");
            return kExitFailure;
        }
        // The window's alert (printed) said why: the download failed, or
        // the image did not match its check value.
        const std::vector<AlertRequest> alerts = session.UI().AlertsShown();
        // An alert titled Server Error from this update makes the failure kExitServerProblem; any
        // other cause gives kExitFailure.
        bool serverError = false;
        for (std::size_t i = alertsBefore; i < alerts.size(); ++i)
            serverError = serverError || alerts[i].title == "Server Error";
        out::NoteF("the controller was not updated\n");
        return serverError ? kExitServerProblem : kExitFailure;
    }
    const updates::LibraryEntry& entry = c.libraryDownload();
    return session.RunOnWorker([&] {
        SerialComms& engine = session.Engine();
        // The controller may have gone while the image was fetched.
        if (engine.LinkGone()) {
            out::NoteF("no controller is connected any more; the controller was not updated\n");
            return kExitNoDevice;
        }
        // tovaro is passed as false: this path writes only the library image.
        if (const int status = CheckImageBeforeBackup(image, device.newPlatform, false); status != kExitOK)
            return status;
        UpdateBackup backup;
        if (const int status = BackUpBeforeUpdate(options, engine, device.newPlatform, device.serialNumber, backup);
            status != kExitOK)
            return status;
        out::NoteF("writing %s (%zu bytes) into the controller\n",
                   LibraryText(entry.name, entry.numericalVersion, entry.letterVersion).c_str(), image.size());
        const UploadContext context = MakeUploadProgress(device.newPlatform);
        const int code = engine.DoLibraryUpdateFromData(image, context);
        // Pending main-loop work, such as queued progress lines, is handled before the result is
        // printed.
        session.FlushMain();
        const int status = ReportUploadResult(code);
        // Called whatever the code was; after a failure CompareAfterUpdate prints only the restore
        // command.
        CompareAfterUpdate(options, engine, backup, code);
        return status;
    });
}

}  // namespace

int RunUpdate(CliSession& session, const CliOptions& options) {
    // For this run only; never stored.
    if (!options.server.empty()) updates::OverrideServerBase(options.server);
    if (!options.caFile.empty()) {
        // Read without blocking: a FIFO in its place must not hold the run.
        if (const RegularFileRead ca = ReadRegularFile(options.caFile, updates::kMaxCAFileBytes); !ca.ok) {
            out::NoteF("cannot read the CA file %s\n", ca.error.c_str());
            return kExitServerProblem;
        }
        updates::OverrideCAFile(options.caFile);
    }
    // The action decides the path: check and download-library are named, and anything else goes on
    // to the device update.
    const std::string& action = options.arguments.front();
    // Refused before any controller is contacted, so no search or check runs only to stop at the
    // question.
    if (action == "device" && !options.yes && !TerminalAvailable()) {
        out::NoteF(
            "update device asks for confirmation and there is no terminal to ask on; "
            "give --yes\n");
        return kExitUsage;
    }

    // The controller: always for the device update, else when one is named.
    Device device;
    if (action == "device" || !options.port.empty() || !options.address.empty()) {
        if (const int status = Identify(session, device); status != kExitOK) return status;
    }
    UpdateCheck check(device.connected);
    // When the check fails, no check lines are printed: a cancel gives kExitInterrupted and
    // anything else kExitServerProblem.
    if (!RunCheck(session, check, device)) return session.Cancelled() ? kExitInterrupted : kExitServerProblem;
    // The check lines are printed for every action, also before a download or a device update.
    PrintCheck(check, device);
    if (action == "check") {
        const int status = CheckStatus(check, device);
        if (status == kExitServerProblem) ExplainFailedCheck(check, device);
        return status;
    }
    if (action == "download-library") return DownloadLibrary(session, check, device, options.arguments[1]);
    return UpdateDevice(session, check, device, options);
}

}  // namespace vlx::cli
