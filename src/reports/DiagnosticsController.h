// The device diagnostics window's logic, headless: how full the
// controller's diagnostics memory is, the download of the stored reports
// (with its progress), saving them to a file or handing them to the mail,
// and the erase that follows a successful hand-over (a saved file, a message
// the mail program holds or the mail server accepted). It writes only to
// DiagnosticsWindowModel; the Qt window (ui/DiagnosticsWindow), vlxctl diag
// and the tests drive it.
//
// Device exchanges run on the controller's own one-worker queue, never on
// the main thread; their results come back through PostToMain and are
// dropped once the controller is gone. Main thread.
#pragma once

#include "util/BackgroundQueue.h"
#include "util/ControlState.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vlx {

class VLXInterface;
struct MailOutcome;

struct DiagnosticsWindowModel {
    DiagnosticsWindowModel();
    std::string title = "Device Diagnostics";
    ControlState memoryCaption;                         // "Diagnostics memory used:"
    ControlState memoryLevel;                           // level indicator, value 0-100
    ControlState memoryPercent;                         // "42%" or "(unable to read memory usage)"
    ControlState downloadProgress;                      // bar 0..maximum; visible only while downloading
    ControlState downloadLabel;                         // its label; visible with it
    ControlState working;                               // busy indicator: on while the device is being asked
    ControlState closeButton, emailButton, saveButton;  // Close reads "Cancel" while downloading

    std::function<void()> changed;
    void Changed() const {
        if (changed) changed();
    }
};

// What a "\rdtype" reply says: free and total bytes of the memory, when the
// reply carries "m:FREE,TOTAL" with a total other than 0.
struct DiagnosticsUsage {
    long long freeBytes = 0;
    long long totalBytes = 0;
    // ceil((total - free) * 100 / total), kept within 0..100.
    int PercentUsed() const;
    bool HoldsReports() const { return freeBytes != totalBytes; }
};
std::optional<DiagnosticsUsage> ParseDiagnosticsUsage(const std::string& reply);
// "42%", or "(unable to read memory usage)" without a usage.
std::string DiagnosticsUsageText(const std::optional<DiagnosticsUsage>& usage);

class DiagnosticsController {
public:
    // How the last download, save, mail or erase ended.
    enum class Outcome {
        None,
        Saved,
        Mailed,
        MemoryEmpty,
        DownloadFailed,
        DownloadDamaged,    // the report's check value did not match its bytes
        DownloadCancelled,  // by CancelDownload (or Close) while it ran
        SaveCancelled,
        SaveFailed,
        MailFailed,
        Erased
    };
    // The download's report kinds, as the report gathering hands them back.
    static constexpr int kEmailReport = 0;
    static constexpr int kFileReport = 1;

    DiagnosticsController(DiagnosticsWindowModel& model, VLXInterface& session);
    ~DiagnosticsController();
    DiagnosticsController(const DiagnosticsController&) = delete;
    DiagnosticsController& operator=(const DiagnosticsController&) = delete;

    // Opening: the session stops its status polling and keeps unsolicited
    // lines from the main window; the progress is hidden and the memory
    // usage read. finished(1) ends the modal run when the window closes.
    void Open(std::function<void(int)> finished = {});
    // The Close button or the window's close box. Refused (false) while the
    // device is being asked, and while downloading it cancels the download
    // (the button reads "Cancel" then); otherwise the session's polling
    // resumes and finished(1) runs.
    bool Close();
    bool IsOpen() const { return m_open; }

    void ReadMemoryUsage();
    // Download, then mail (kEmailReport) or save (kFileReport).
    void DownloadReport(int kind);
    void EmailReport() { DownloadReport(kEmailReport); }
    void SaveReport() { DownloadReport(kFileReport); }
    void EraseMemory();
    // Ends a running download; nothing is saved, mailed or
    // erased.
    void CancelDownload();
    bool Downloading() const { return m_downloading; }

    // A device exchange is running (or its result has not been shown yet).
    bool Busy() const { return m_busy > 0; }
    bool DiagnosticsAvailable() const { return m_diagnosticsAvailable; }
    const std::optional<DiagnosticsUsage>& Usage() const { return m_usage; }
    // Whether the last "\rdtype" reply could be read.
    bool UsageRead() const { return m_usageRead; }
    Outcome LastOutcome() const { return m_outcome; }
    // Where the last report was saved.
    const std::string& SavedPath() const { return m_savedPath; }

    // Erase the memory after a successful save or hand-over (on by default;
    // vlxctl diag save turns it off unless --erase is given).
    void SetEraseAfterHandOver(bool erase) { m_eraseAfterHandOver = erase; }
    // How long the download waits for the next byte before it gives up.
    void SetInactivityMs(std::uint64_t ms) { m_inactivityMs = ms; }
    // The least time the whole download may take (ReportGatherer::Limits).
    void SetDownloadFloorMs(std::uint64_t ms) { m_downloadFloorMs = ms; }
    // The name the save chooser offers.
    std::string ProposedFileName() const;

private:
    void StartUsageRead(bool settle);
    void BeginWork();
    void EndWork();
    void ShowProgress(bool visible);
    void EndDownload();
    void ApplyUsageReply(const std::string& reply);
    void DownloadProgress(const std::optional<std::vector<std::uint8_t>>& data, int kind, double fraction);
    void SaveToFile(const std::vector<std::uint8_t>& data);
    void EmailToSupport(const std::vector<std::uint8_t>& data);
    void MailFinished(const MailOutcome& outcome);
    // Runs work on the worker; its result handler runs on the main thread
    // unless this controller is gone by then.
    void Post(std::function<void(DiagnosticsController&)> change);

    DiagnosticsWindowModel& m_model;
    VLXInterface& m_session;
    std::function<void(int)> m_finished;
    bool m_open = false;
    bool m_diagnosticsAvailable = false;
    bool m_usageRead = false;
    std::optional<DiagnosticsUsage> m_usage;
    int m_busy = 0;
    bool m_eraseAfterHandOver = true;
    std::uint64_t m_inactivityMs;
    std::uint64_t m_downloadFloorMs;
    bool m_downloading = false;
    // Set to end the running download; a new one for each download.
    std::shared_ptr<std::atomic<bool>> m_cancelDownload = std::make_shared<std::atomic<bool>>(false);
    Outcome m_outcome = Outcome::None;
    std::string m_savedPath;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    // Declared last: destroyed first, so its work ends before the fields go.
    BackgroundQueue m_work{"VLX Diagnostics", 1};
};

}  // namespace vlx
