/*
 * Checks firmware images before an upload, reads image files and maps upload result codes to alert
 * texts. It also turns progress percentages into the bar value and its two labels.
 * UploadProgressTracker keeps the start time and last shown remaining time between calls.
 */
#include "comms/Upload.h"

#include "util/RegularFile.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlx {

int upload::CheckFirmwareImage(const std::vector<std::uint8_t>& image, bool newPlatform, bool tovaro) {
    if (image.empty()) return kNoImage;
    if (tovaro) return image.size() == kTovaroFirmwareLength ? kOK : kWrongLength;
    // Any non-empty image passes on the new platform; a legacy unit needs exactly 16512 bytes,
    // which is 129 blocks of 128.
    return newPlatform || image.size() == kLegacyFirmwareLength ? kOK : kWrongLength;
}

std::optional<std::vector<std::uint8_t>> upload::ReadImageFile(const std::string& path) {
    // Not blocked by a FIFO: only a regular file is read.
    const RegularFileRead read = ReadRegularFile(path, kMaxImageBytes);
    // A failed, oversized or non-regular read gives nothing rather than a partial image.
    if (!read.ok) return std::nullopt;
    return std::vector<std::uint8_t>(read.data.begin(), read.data.end());
}

std::string UploadErrorText(int code) {
    static const std::map<int, std::string> kTexts = {
        {-1, "There was a problem trying to enter the bootloader."},
        {-2, "There was a problem trying to start the upload. Firmware not updated."},
        {-3, "There was a problem trying to open the file. Firmware not updated."},
        {-4, "There were too many errors while trying to upload the firmware. Update unsuccessful."},
        {-5, "This does not appear to be a valid firmware update file. Firmware not updated."},
        {-6, "Unexpected response received from lens controller. Firmware not updated."},
        {-7, "Unexpected response received from the Tovaro. Firmware not updated."},
        {-8, "Could not enter Tovaro bootloader. Firmware not updated."},
        {-9, "Could not detect Tovaro. Firmware not updated."},
        {-10, "The Tovaro returned an unknown response to serial number query. Firmware not updated."},
        {-11, "The device has canceled the transfer."},
        {-30, "Timeout during upload. Firmware not updated."},
        {-34, "Generic error during upload."},
        {-37, "Can't program image - this image overlaps with the current application."},
        {-38, "Invalid image."},
        {-39, "FLASH erase error."},
        {-40, "FLASH program error."},
        {-41, "FLASH verification failed."},
        {-42, "Insufficent data in file."},
        {-43, "Invalid image."},
        {-44, "Data won't fit into memory."},
        {-45, "The data was not successfully sent."},
    };
    // Success has no alert text.
    if (code == 0) return {};
    if (auto it = kTexts.find(code); it != kTexts.end()) return it->second;
    // Codes not in the table, such as -20, fall back to this generic text.
    return "There was an error during firmware upload. Update unsuccessful.";
}

void UploadProgressTracker::Update(UploadProgressView& view, double percent, Clock::time_point now) {
    // Truncates, so 99.9 shows as 99.
    view.progressbar = static_cast<int>(percent);
    if (!view.progressbarVisible) {
        // The first update starts the clock and resets the shown remaining time, then returns
        // without labels.
        m_progressBarTime = now;
        view.progressbarVisible = true;
        m_lastShownRemainingTime = 10000;
        return;
    }
    // Below 5 % the estimate is too rough to show.
    if (percent < 5) return;
    const auto elapsed =
        static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now - m_progressBarTime).count());
    // Total time is projected from the share done: 20 s elapsed at 25 % gives 80 s total, 60 s
    // remaining.
    const double remaining = (elapsed * 100 / percent) / 1000 - elapsed / 1000;
    if (remaining > 10) {
        view.lblProgressVisible = true;
        // Once shown, the labels are never hidden here, even when the estimate falls below 10 s.
        view.lblProgress2Visible = true;
    }
    char text[64];
    std::snprintf(text, sizeof text, "Progress: %3.1f%%", percent);
    view.lblProgress = text;
    // Hysteresis: after showing 60 s, 61.5 s is not shown but 62.5 s or anything below 60 s is.
    if (remaining < m_lastShownRemainingTime || remaining - m_lastShownRemainingTime > 2) {
        std::snprintf(text, sizeof text, "Remaining Time:%1.0fs", remaining);
        view.lblProgress2 = text;
        m_lastShownRemainingTime = remaining;
    }
}

}  // namespace vlx
