/*
 * Runs the diagnostics window: it reads how full the device's diagnostics memory is, downloads its
 * reports, checks them, and saves them to a file or mails them, optionally erasing the device
 * afterwards. Device exchanges run on the m_work worker. Each result returns to the main thread
 * through Post, which drops it once the controller is gone and then tells the model it changed.
 * BeginWork and EndWork count the operations in flight and keep the buttons disabled until the
 * count is zero. Open stops the session's polling and Close, or the destructor, resumes it.
 */
#include "reports/DiagnosticsController.h"

#include "comms/ReportGatherer.h"
#include "device/VLXInterface.h"
#include "reports/MailSend.h"
#include "util/AtomicFile.h"
#include "util/TextHelpers.h"
#include "util/UIServices.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <string_view>
#include <thread>

namespace vlx {

namespace {

// The reply to kUsageCommand is parsed by ParseDiagnosticsUsage. The reply to kEraseCommand is
// never examined.
constexpr const char* kUsageCommand = "\rdtype";
constexpr const char* kDownloadCommand = "diag";
constexpr const char* kEraseCommand = "\rediag";
// Applies to each single-line command on its own, so erasing and then re-reading usage may take up
// to twice this.
constexpr std::uint64_t kCommandTimeoutMs = 3000;
constexpr auto kSettleTime = std::chrono::milliseconds(100);
constexpr double kProgressMaximum = 100;
constexpr const char* kUnableText = "(unable to read memory usage)";
constexpr const char* kMailSubject = "Device Diagnostics Report";
constexpr const char* kCloseTitle = "Close";
constexpr const char* kCancelTitle = "Cancel";

}  // namespace

// ---- Memory usage ------------------------------------------------------------------

int DiagnosticsUsage::PercentUsed() const {
    // Rounds up, so any use shows as at least 1%. For example, total 1000 and free 333 give used
    // 667, and (66700 + 999) / 1000 = 67. A non-positive total, or free covering everything,
    // counts as 0%.
    if (totalBytes <= 0 || freeBytes >= totalBytes) return 0;
    const long long used = totalBytes - freeBytes;
    const long long percent = (used * 100 + totalBytes - 1) / totalBytes;  // rounded up
    return static_cast<int>(std::min(percent, 100LL));
}

// Takes the first "m:" in the reply, up to the next blank, tab, CR or LF, as "<free>,<total>". For
// example, "m:250,1000\r" gives free 250 and total 1000, which shows as 25%.
std::optional<DiagnosticsUsage> ParseDiagnosticsUsage(const std::string& reply) {
    const auto marker = reply.find("m:");
    if (marker == std::string::npos) return std::nullopt;
    const std::size_t start = marker + 2;
    const auto end = reply.find_first_of(" \t\r\n", start);
    const std::string field = reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const auto comma = field.find(',');
    // Exactly one comma is accepted. "1,2,3" is rejected rather than read as free 1 and total 2.
    if (comma == std::string::npos || field.find(',', comma + 1) != std::string::npos) return std::nullopt;
    DiagnosticsUsage usage;
    usage.freeBytes = IntegerValueOf(std::string_view(field).substr(0, comma));
    usage.totalBytes = IntegerValueOf(std::string_view(field).substr(comma + 1));
    // A memory of no size (or a nonsensical one) tells nothing.
    if (usage.totalBytes <= 0 || usage.freeBytes < 0) return std::nullopt;
    return usage;
}

// The text shown beside the memory level: a percentage, or kUnableText when the reply could not be
// parsed.
std::string DiagnosticsUsageText(const std::optional<DiagnosticsUsage>& usage) {
    if (!usage) return kUnableText;
    return std::to_string(usage->PercentUsed()) + "%";
}

// ---- The window's model --------------------------------------------------------------

DiagnosticsWindowModel::DiagnosticsWindowModel() {
    // The memory level's 0..100 range matches PercentUsed. The progress bar and its label stay
    // hidden until a download starts.
    memoryCaption.text = "Diagnostics memory used:";
    memoryLevel.minimum = 0;
    memoryLevel.maximum = 100;
    downloadProgress.minimum = 0;
    downloadProgress.maximum = kProgressMaximum;
    downloadProgress.visible = false;
    downloadLabel.text = "Downloading diagnostics reports...";
    downloadLabel.visible = false;
    working.visible = true;
    closeButton.text = kCloseTitle;
    emailButton.text = "Email to Vorlix...";
    saveButton.text = "Save to File...";
}

// ---- Controller -------------------------------------------------------------------------

DiagnosticsController::DiagnosticsController(DiagnosticsWindowModel& model, VLXInterface& session)
    : m_model(model),
      m_session(session),
      m_inactivityMs(SerialComms::kReportInactivityMs),
      m_downloadFloorMs(static_cast<std::uint64_t>(ReportGatherer::Limits().floor.count())) {}

// The cancel flag ends a running gather early, and WaitIdle then blocks until the worker's current
// job has returned. Only after that can no job still use this object. If the window was never
// closed, polling is restored the same way Close restores it.
DiagnosticsController::~DiagnosticsController() {
    // A download in progress ends now rather than when the device stops.
    m_cancelDownload->store(true);
    m_work.WaitIdle();
    if (m_open) {
        m_session.cancelResponseHandlerForwarding();
        m_session.resumePolling();
    }
}

// Holds only a weak copy of m_alive. A change queued before the controller was destroyed therefore
// finds it expired and does nothing, instead of touching a dead object.
void DiagnosticsController::Post(std::function<void(DiagnosticsController&)> change) {
    std::weak_ptr<int> alive = m_alive;
    Services().PostToMain([alive, self = this, change = std::move(change)] {
        if (alive.expired()) return;
        change(*self);
        self->m_model.Changed();
    });
}

// Nested calls are counted. A mailed download calls BeginWork in DownloadReport and again in
// EmailToSupport, and the EndWork after the download leaves the count at 1 until the mail outcome
// arrives.
void DiagnosticsController::BeginWork() {
    ++m_busy;
    m_model.working.on = true;
    for (ControlState* button : {&m_model.closeButton, &m_model.emailButton, &m_model.saveButton})
        button->enabled = false;
}

// Never goes below zero. The buttons come back only when the last operation in flight ends.
void DiagnosticsController::EndWork() {
    if (m_busy > 0) --m_busy;
    if (m_busy > 0) return;
    m_model.working.on = false;
    for (ControlState* button : {&m_model.closeButton, &m_model.emailButton, &m_model.saveButton})
        button->enabled = true;
}

// Showing or hiding always resets the bar to zero, so a new download starts empty.
void DiagnosticsController::ShowProgress(bool visible) {
    m_model.downloadProgress.visible = visible;
    m_model.downloadLabel.visible = visible;
    m_model.downloadProgress.value = 0;
}

// m_finished is kept for Close, which calls it with 1. No reports are assumed until the first
// usage read says otherwise, and that read waits first for a late status reply.
void DiagnosticsController::Open(std::function<void(int)> finished) {
    m_finished = std::move(finished);
    m_open = true;
    // Nothing else asks the controller while the window is open, and its
    // unsolicited lines stay away from the main window.
    m_session.stopPolling();
    m_session.setShareSpontaneousReplies(false);
    ShowProgress(false);
    m_diagnosticsAvailable = false;
    StartUsageRead(true);
}

// False keeps the window open. During a download the first call only asks for cancellation, and a
// later call closes once the work has ended.
bool DiagnosticsController::Close() {
    if (!m_open) return true;
    if (m_downloading) {
        CancelDownload();
        return false;
    }
    if (Busy()) return false;
    m_open = false;
    m_session.cancelResponseHandlerForwarding();
    m_session.resumePolling();
    if (m_finished) m_finished(1);
    return true;
}

void DiagnosticsController::ReadMemoryUsage() { StartUsageRead(false); }

// The settle pause is used only when opening; a user's re-read goes straight to the device.
void DiagnosticsController::StartUsageRead(bool settle) {
    BeginWork();
    m_model.Changed();
    SerialComms* engine = &m_session.serialComms();
    m_work.Run([this, engine, settle] {
        // The recursive command lock is held for the whole exchange, so no other sender's command
        // or reply can interleave with it.
        std::lock_guard<std::recursive_mutex> lock(engine->CommandLock());
        // A status poll sent just before polling stopped is answered first,
        // so that its reply cannot be taken for the usage.
        if (settle) std::this_thread::sleep_for(kSettleTime);
        const std::string reply =
            engine->newSendCommandWithSingleLineResponseWithTimeout(kUsageCommand, kCommandTimeoutMs);
        Post([reply](DiagnosticsController& c) {
            c.ApplyUsageReply(reply);
            c.EndWork();
        });
    });
}

// A reply that cannot be parsed changes only the text. The level bar and m_diagnosticsAvailable
// keep their earlier values, while m_usageRead becomes false.
void DiagnosticsController::ApplyUsageReply(const std::string& reply) {
    m_usage = ParseDiagnosticsUsage(reply);
    m_usageRead = m_usage.has_value();
    m_model.memoryPercent.text = DiagnosticsUsageText(m_usage);
    if (!m_usage) return;  // what was known stays
    m_model.memoryLevel.value = m_usage->PercentUsed();
    m_diagnosticsAvailable = m_usage->HoldsReports();
}

// Ignored while busy. With no reports known, it only shows an alert and records MemoryEmpty,
// without contacting the device.
void DiagnosticsController::DownloadReport(int kind) {
    if (Busy()) return;
    if (!m_diagnosticsAvailable) {
        m_outcome = Outcome::MemoryEmpty;
        ShowAlert("Diagnostics Memory Empty", "There are currently no diagnostics reports in the device.", "OK");
        return;
    }
    m_outcome = Outcome::None;
    BeginWork();
    ShowProgress(true);
    // While downloading the Close button cancels.
    m_downloading = true;
    // A fresh flag for each download, so a cancel from an earlier download cannot stop this one.
    // The limits capture this flag, not the member, so replacing the member later does not affect
    // the running gather.
    m_cancelDownload = std::make_shared<std::atomic<bool>>(false);
    // The button is enabled as Cancel although work is in flight. Close then turns a press into
    // CancelDownload.
    m_model.closeButton.text = kCancelTitle;
    m_model.closeButton.enabled = true;
    m_model.Changed();
    SerialComms* engine = &m_session.serialComms();
    ReportGatherer::Limits limits;
    limits.inactivity = std::chrono::milliseconds(m_inactivityMs);
    limits.floor = std::chrono::milliseconds(m_downloadFloorMs);
    limits.cancelled = [cancel = m_cancelDownload] { return cancel->load(); };
    m_work.Run([this, engine, kind, limits] {
        // No other dialogue's commands or replies come between.
        std::lock_guard<std::recursive_mutex> lock(engine->CommandLock());
        engine->GatherReportWithCommand(
            kDownloadCommand, kind,
            [this](const std::optional<std::vector<std::uint8_t>>& data, int reportKind, double fraction) {
                Post([data, reportKind, fraction](DiagnosticsController& c) {
                    c.DownloadProgress(data, reportKind, fraction);
                });
            },
            limits);
    });
}

void DiagnosticsController::CancelDownload() { m_cancelDownload->store(true); }

void DiagnosticsController::EndDownload() {
    m_downloading = false;
    m_model.closeButton.text = kCloseTitle;
    m_model.closeButton.enabled = m_busy == 0;
}

void DiagnosticsController::DownloadProgress(const std::optional<std::vector<std::uint8_t>>& data, int kind,
                                             double fraction) {
    if (data) {
        // EndDownload runs first, so the Close label is restored even when the check below fails.
        EndDownload();
        // The report ends with the CRC-32 of its bytes: a damaged one is
        // neither kept nor handed on, and the device keeps its reports.
        if (!ReportGatherer::CheckValueMatches(
                std::string_view(reinterpret_cast<const char*>(data->data()), data->size()))) {
            ShowProgress(false);
            EndWork();
            m_outcome = Outcome::DownloadDamaged;
            m_model.Changed();
            ShowAlert("Download Error",
                      "The diagnostics data arrived damaged (its check value does not match). Nothing was saved "
                      "and the reports stay in the device; please try again.",
                      "OK");
            return;
        }
        // kind is the value DownloadReport passed to the gatherer, which comes back here and
        // decides between saving and mailing.
        if (kind == kFileReport)
            SaveToFile(*data);
        else
            EmailToSupport(*data);
        EndWork();
        return;
    }
    if (fraction < 0) {
        EndDownload();
        ShowProgress(false);
        EndWork();
        // Cancellation and failure both arrive as a negative fraction. Only the flag tells them
        // apart, and a cancel gets no alert.
        if (m_cancelDownload->load()) {
            m_outcome = Outcome::DownloadCancelled;
            m_model.Changed();
            return;
        }
        m_outcome = Outcome::DownloadFailed;
        m_model.Changed();
        ShowAlert("Download Error", "Timeout while trying to download data.", "OK");
        return;
    }
    // Capped at 1.0 and rounded up. For example, 0.423 fills 43 of 100.
    m_model.downloadProgress.value = std::ceil(std::min(fraction, 1.0) * m_model.downloadProgress.maximum);
}

// Path separators and control characters become '-', so "A/B" proposes "VLX Diagnostics
// A-B.ediag". An empty serial number gives the plain name.
std::string DiagnosticsController::ProposedFileName() const {
    std::string serial = m_session.GetDeviceSerialNumber();
    for (char& c : serial)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '-';
    return serial.empty() ? std::string("VLX Diagnostics.ediag") : "VLX Diagnostics " + serial + ".ediag";
}

void DiagnosticsController::SaveToFile(const std::vector<std::uint8_t>& data) {
    FileSaveRequest request;
    request.title = "Save Diagnostics Report";
    request.proposedName = ProposedFileName();
    const std::optional<std::string> path = Services().ChooseFileToSave(request);
    ShowProgress(false);
    m_model.Changed();
    // No path chosen means the user cancelled the save dialog: nothing is written and the device
    // is not erased.
    if (!path) {
        m_outcome = Outcome::SaveCancelled;
        return;
    }
    int error = 0;
    try {
        // A non-zero result is an errno value, which strerror turns into the alert's text below.
        error = WriteFileAtomically(*path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    } catch (const std::exception&) {
        m_outcome = Outcome::SaveFailed;
        ShowAlert("Diagnostics File Error",
                  "There was a problem tring to create the diagnostics file data. Please try again.", "OK");
        return;
    }
    if (error != 0) {
        m_outcome = Outcome::SaveFailed;
        ShowAlert("Diagnostics File Error",
                  std::string("There was a problem trying to save the file:") + std::strerror(error), "OK");
        return;
    }
    m_outcome = Outcome::Saved;
    m_savedPath = *path;
    // The device is erased only after a successful write, and only when m_eraseAfterHandOver is
    // set.
    if (m_eraseAfterHandOver) EraseMemory();
}

void DiagnosticsController::EmailToSupport(const std::vector<std::uint8_t>& data) {
    ShowProgress(false);
    // Working until the mail program has the report or the mail server has
    // answered: no second download or send, and the window stays.
    BeginWork();
    m_model.Changed();
    // The report's bytes are sent unchanged as the mail body.
    const std::string text(data.begin(), data.end());
    std::weak_ptr<int> alive = m_alive;
    MailSend::SendEmailWithUserMethodThen(
        MailSend::SupportAddress(), kMailSubject, text,
        [alive, self = this](const MailOutcome& outcome) {
            if (alive.expired()) return;  // the window is gone: the reports stay in the device
            self->MailFinished(outcome);
            self->EndWork();
            self->m_model.Changed();
        },
        MailSend::Alerts::LeftToCaller);
}

void DiagnosticsController::MailFinished(const MailOutcome& outcome) {
    if (!outcome.sent) {
        m_outcome = Outcome::MailFailed;
        ShowAlert("Email Error",
                  "There was a problem tring to email the diagnostics report to Vorlix Engineering. Please try again." +
                      (outcome.error.empty() ? std::string() : " (" + outcome.error + ")") +
                      " The reports are still in the device's diagnostics memory.",
                  "OK");
        return;
    }
    m_outcome = Outcome::Mailed;
    // direct chooses the wording: sent by the mail server, or only placed in the user's mail
    // program.
    if (outcome.direct)
        ShowAlert("Email Successful", "Thank you for sending the diagnostics report to Vorlix Engineering.", "OK");
    else
        ShowAlert("Email Successfully created",
                  "Please remember to use your Email program to send the report to Vorlix Engineering. Thank you.",
                  "OK");
    // The reports leave the device once the mail server accepted them, or
    // once the user's mail program holds them (sending it from there is
    // the user's step).
    if (m_eraseAfterHandOver) EraseMemory();
}

// Erases and then re-reads usage in one worker job. The new reply updates the level and
// m_diagnosticsAvailable, so a further download is refused once the device reports its memory
// empty.
void DiagnosticsController::EraseMemory() {
    BeginWork();
    ShowProgress(false);
    m_model.Changed();
    SerialComms* engine = &m_session.serialComms();
    m_work.Run([this, engine] {
        // The reply is not examined: the usage read after it tells.
        engine->newSendCommandWithSingleLineResponseWithTimeout(kEraseCommand, kCommandTimeoutMs);
        const std::string reply =
            engine->newSendCommandWithSingleLineResponseWithTimeout(kUsageCommand, kCommandTimeoutMs);
        Post([reply](DiagnosticsController& c) {
            c.ApplyUsageReply(reply);
            c.EndWork();
        });
    });
}

}  // namespace vlx
