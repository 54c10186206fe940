// The upload worker: firmware chosen as a file, or images handed in by other
// windows, sent through the bootloader while the main window waits, then the
// unit identified again or the session resumed as the result requires.
#include "device/VLXInterface.h"

#include "util/SettingsStore.h"

#include <thread>

namespace vlx {

namespace {

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

const char* StatusTextFor(int work) {
    switch (work) {
    case VLXInterface::kLibraryFromFile:
    case VLXInterface::kLibraryFromData: return "Updating Mount Firmware...";
    case VLXInterface::kTovaroFromData:
    case VLXInterface::kTovaroFromFile: return "Updating Tovaro Firmware...";
    default: return "Sending File...";
    }
}

// An update asked for with no controller there (it went away while the
// update window was open): said, never silently dropped.
void ShowNoController(const char* what) {
    ShowAlert("No Controller Connected",
              std::string("No lens controller is connected, so ") + what + ". Connect the controller and try again.",
              "OK");
}

}  // namespace

void VLXInterface::UpdateFirmware() {
    if (!CommsUsable() || m_fileWorkerRunning) return;
    user_data = kLibraryFromFile;
    FileChooserRequest request;
    request.title = "Choose a Firmware File";
    request.extensions = {"vlx", "ebin", "bin"};
    request.description = "Firmware images";
    request.kinds = {{"Lens controller firmware", {"vlx", "bin"}}, {"Tovaro firmware", {"ebin"}}};
    // The folder of the last firmware file, also from earlier runs.
    request.directory = m_LastFirmwareDirectory;
    if (request.directory.empty()) request.directory = Settings().GetString(keys::kLastFirmwareFolder);
    FileChooserEnd(Services().ChooseFileToOpen(request));
}

void VLXInterface::FileChooserEnd(const std::optional<std::string>& path) {
    if (!path || path->empty()) return;
    if (path->ends_with("ebin")) user_data = kTovaroFromFile;
    filePath = *path;
    directoryPath = FolderOf(*path);
    if (!directoryPath.empty()) Settings().Set(keys::kLastFirmwareFolder, directoryPath);
    StartFileWorker();
}

void VLXInterface::UpdateFirmwareFromData(std::vector<std::uint8_t> data) {
    if (!m_deviceConnected) return ShowNoController("the firmware was not updated");
    if (m_fileWorkerRunning) return;
    user_data = kLibraryFromData;
    library_data = std::move(data);
    filePath.clear();
    StartFileWorker();
}

void VLXInterface::UpdateTovaroFirmwareFromData(std::vector<std::uint8_t> data) {
    if (!m_deviceConnected) return ShowNoController("the firmware was not updated");
    if (m_fileWorkerRunning) return;
    user_data = kTovaroFromData;
    library_data = std::move(data);
    filePath.clear();
    StartFileWorker();
}

void VLXInterface::UpdateAnyFromData(std::vector<std::uint8_t> data, int updateType, std::function<void(int)> block) {
    if (!m_deviceConnected) {
        ShowNoController("the file was not sent");
        if (block) block(kNoController);
        return;
    }
    if (m_fileWorkerRunning) return;
    user_data = kImageFromData;
    update_type = updateType;
    finishBlock = std::move(block);
    library_data = std::move(data);
    filePath.clear();
    StartFileWorker();
}

void VLXInterface::HideProgressBar() {
    m_uploadView = UploadProgressView();
    m_uploadTracker = UploadProgressTracker();
    m_view.progressbar.value = 0;
    m_view.progressbar.visible = false;
    m_view.lblProgress.visible = false;
    m_view.lblProgress2.visible = false;
}

void VLXInterface::ShowUploadProgress(double percent) {
    m_uploadTracker.Update(m_uploadView, percent);
    m_view.progressbar.maximum = 100;
    m_view.progressbar.value = m_uploadView.progressbar;
    m_view.progressbar.visible = m_uploadView.progressbarVisible;
    m_view.lblProgress.text = m_uploadView.lblProgress;
    m_view.lblProgress.visible = m_uploadView.lblProgressVisible;
    m_view.lblProgress2.text = m_uploadView.lblProgress2;
    m_view.lblProgress2.visible = m_uploadView.lblProgress2Visible;
    NotifyChanged();
}

void VLXInterface::StartFileWorker() {
    // Also holds the lens poll until FileWorkFinished.
    m_fileWorkerRunning = true;
    const int work = user_data;
    // The window gets ready for the upload before the worker starts.
    if (work == kImageFromData) {
        HidePresetButtons();
        m_view.syncFocus.visible = false;
        m_view.collimationLabel.text = "Sending File...";
        disableThingsThatRequireADeviceConnection();
    } else {
        DisableControls();
        StopLensProcessing();
        RemoveApertureLabels();
        RemoveDistanceLabels();
        HidePresetButtons();
        m_view.checkForUpdates.enabled = false;
        disableThingsThatRequireADeviceConnection();
        m_view.syncFocus.visible = false;
        m_view.collimationLabel.text = StatusTextFor(work);
        if (work == kLibraryFromFile) {
            m_LastFirmwareDirectory = directoryPath;
            m_LastFirmwareFilename = filePath;
        }
        m_updateSerialNumber = GetDeviceSerialNumber();
    }
    NotifyChanged();
    Background([this] { FileWorkerThread(); });
}

void VLXInterface::FileWorkerThread() {
    const int work = user_data;
    UploadContext context;
    context.newPlatform = m_newPlatform;
    context.progress = [this, alive = std::weak_ptr<int>(m_alive)](double percent) {
        // The engine posts progress to the main thread.
        if (!alive.expired()) ShowUploadProgress(percent);
    };
    int result = 0;
    if (work == kImageFromData) {
        // The lens poll is held from now on (see LensStatusPoll); the reply to
        // one sent just before may still be on its way, and must not be taken
        // for the answer to the upload's start command.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        result = m_SerialComms.DoXmodemImageUpload(library_data, context, static_cast<std::uint8_t>(update_type));
    } else {
        // The image is read and checked first: one the unit cannot take is
        // refused before the backup reads its configuration.
        const bool tovaro = work == kTovaroFromFile || work == kTovaroFromData;
        if (work == kLibraryFromFile || work == kTovaroFromFile) {
            auto read = upload::ReadImageFile(filePath);
            library_data = read ? std::move(*read) : std::vector<std::uint8_t>();
        }
        result = upload::CheckFirmwareImage(library_data, m_newPlatform, tovaro);
        if (result == upload::kOK) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (m_firmwareHooks.before && !m_firmwareHooks.before(m_SerialComms, m_updateSerialNumber, m_newPlatform))
                result = kUpdateDeclined;
            else if (tovaro)
                result = m_SerialComms.DoTovaroUpdateFromData(library_data, context);
            else
                result = m_SerialComms.DoLibraryUpdateFromData(library_data, context);
        }
    }
    std::function<void(int)> block = std::move(finishBlock);
    finishBlock = nullptr;
    if (block) block(result);
    PostMain([this, result] { FileWorkFinished(result); });
}

void VLXInterface::FileWorkFinished(int result) {
    const int work = user_data;
    library_data.clear();
    library_data.shrink_to_fit();
    m_lastUploadResult = result;
    m_view.collimationLabel.text.clear();
    HideProgressBar();
    if (work == kImageFromData) {
        m_view.syncFocus.visible = true;
        enableThingsThatRequireADeviceConnection();
        ShowPresetButtons();
        SerialComms::DoLibraryUploadError(result);
        m_fileWorkerRunning = false;
        return;
    }
    m_view.checkForUpdates.enabled = true;
    enableThingsThatRequireADeviceConnection();
    // Declined before anything was written: the session goes on as it was.
    const bool declined = result == kUpdateDeclined;
    // Refused before the unit was asked anything: no backup was made.
    const bool refused = result == upload::kNoImage || result == upload::kWrongLength;
    if (!declined) SerialComms::DoLibraryUploadError(result);
    m_fileWorkerRunning = false;
    // What may have changed on the device decides how the session goes on.
    const bool reidentify =
        !declined &&
        (result > 0 || result < -10 || result == upload::kOK || result == upload::kTooManyErrors ||
         result == upload::kTovaroBootloader || result == upload::kNoTovaro || result == upload::kTovaroSerial ||
         result == upload::kUnexpectedReply || result == upload::kUnexpectedTovaroReply);
    if (reidentify) {
        m_needToLearnStops = true;
        m_needToInitializeAperture = true;
        if (m_firmwareHooks.after) m_identifyingAfterUpdate = result;
        DoFinalUnitDetection();
    } else {
        if (result == upload::kStartRefused) {
            m_needToLearnStops = true;
            m_needToInitializeAperture = true;
        }
        UpdateGPIO();
        DoLensDetect();
        EnableControls();
        if (!declined && !refused && m_firmwareHooks.after) m_firmwareHooks.after(result);
    }
}

void VLXInterface::FirmwareUpdateIdentified() {
    if (!m_identifyingAfterUpdate) return;
    const int result = *m_identifyingAfterUpdate;
    m_identifyingAfterUpdate.reset();
    if (m_firmwareHooks.after) m_firmwareHooks.after(result);
}

}  // namespace vlx
