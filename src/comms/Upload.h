// Firmware and file uploads by XMODEM: result codes, their alert texts, and
// the progress display's arithmetic.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vlx {

namespace upload {
inline constexpr int kOK = 0;
inline constexpr int kNoBootloader = -1;
inline constexpr int kStartRefused = -2;
inline constexpr int kNoImage = -3;
inline constexpr int kTooManyErrors = -4;
inline constexpr int kWrongLength = -5;
inline constexpr int kUnexpectedReply = -6;
inline constexpr int kUnexpectedTovaroReply = -7;
inline constexpr int kTovaroBootloader = -8;
inline constexpr int kNoTovaro = -9;
inline constexpr int kTovaroSerial = -10;
inline constexpr int kCancelled = -11;

inline constexpr std::size_t kBlockSize = 128;
inline constexpr std::size_t kLegacyFirmwareLength = 16512;   // 129 blocks
inline constexpr std::size_t kTovaroFirmwareLength = 123008;  // 961 blocks
// No image file read for an upload is larger.
inline constexpr std::size_t kMaxImageBytes = 16u << 20;

// The firmware image's own checks, made before anything is asked of the
// unit: kNoImage when it is empty, kWrongLength when a legacy unit's is not
// kLegacyFirmwareLength or a Tovaro's not kTovaroFirmwareLength, else kOK.
int CheckFirmwareImage(const std::vector<std::uint8_t>& image, bool newPlatform, bool tovaro);
// An image file's bytes; nothing when it cannot be read, is not a regular
// file or is larger than kMaxImageBytes.
std::optional<std::vector<std::uint8_t>> ReadImageFile(const std::string& path);
}  // namespace upload

// What an upload needs of the session: the unit's platform and where
// progress goes (posted to the main thread, percent 0..100).
struct UploadContext {
    bool newPlatform = false;
    std::function<void(double percent)> progress;
};

// The alert text for a result code ("" for success).
std::string UploadErrorText(int code);

// The progress bar and its two labels as the main window shows them.
struct UploadProgressView {
    int progressbar = 0;
    bool progressbarVisible = false;
    std::string lblProgress;
    bool lblProgressVisible = false;
    std::string lblProgress2;
    bool lblProgress2Visible = false;
};

// Keeps the clock of one upload's progress display; main thread only. The
// remaining time follows every decrease but rises only by more than 2 s.
class UploadProgressTracker {
public:
    using Clock = std::chrono::steady_clock;
    void Update(UploadProgressView& view, double percent, Clock::time_point now = Clock::now());

private:
    Clock::time_point m_progressBarTime{};
    double m_lastShownRemainingTime = 10000;
};

}  // namespace vlx
