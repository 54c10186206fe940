// Report gathering: a command whose answer is a "report:" block, an 8-digit
// hexadecimal length (in bytes; the block carries twice as many hex digits,
// plus the length itself) and the data, received byte by byte, and the
// CRC-32 of the bytes (8 hexadecimal digits). Ends when the whole report is
// there, after a time without new bytes, when the report (stated or sent)
// would pass 4 MiB, when its overall time limit has passed or it falls far
// behind the line's pace, or when it is cancelled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlx {

class ReportGatherer {
public:
    // What gathering needs of the engine.
    class Device {
    public:
        virtual ~Device() = default;
        // From now until StopCharacters, every byte received goes to take
        // (on a receive thread) instead of being cut into lines.
        virtual void StartCharacters(std::function<void(std::uint8_t)> take) = 0;
        virtual void StopCharacters() = 0;
        // Sends a command without waiting for a reply.
        virtual void Send(const std::string& command) = 0;
        virtual bool LinkOpen() const = 0;
        // A serial line's speed in bits per second; 0 for a link without one
        // (network, Bluetooth).
        virtual int LineSpeed() const { return 0; }
        virtual void Log(std::string_view message, int level) = 0;
    };

    // data (once, at the end), kind as given, fraction 0..1, or -1 when the
    // gathering failed (time-out, too large, cancelled).
    using Progress =
        std::function<void(const std::optional<std::vector<std::uint8_t>>& data, int kind, double fraction)>;
    static constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;
    // A link without a line speed of its own (network, Bluetooth) may be
    // bridged to a slow serial line: it is counted at the slowest speed a
    // controller's console runs at.
    static constexpr int kAssumedBitsPerSecond = 9600;

    // When a gathering gives up.
    struct Limits {
        // No new byte for this long.
        std::chrono::milliseconds inactivity{10000};
        // The whole gathering may take this long, plus twice the time the
        // line needs for the report's stated length; until the length has
        // come, this alone. Past it, the report must also have come at a
        // tenth of the line's pace at least.
        std::chrono::milliseconds floor{30000};
        // Asked about every 100 ms at most; true ends the gathering.
        std::function<bool()> cancelled;
    };
    // The overall limit for a report of `characters` characters on a line
    // of bitsPerSecond (10 bits a character; 0 or less: the assumed speed).
    static std::chrono::milliseconds OverallLimit(std::uint64_t characters, int bitsPerSecond,
                                                  std::chrono::milliseconds floor);

    // Whether a gathered report (as handed to Progress: the length, the
    // bytes as hexadecimal pairs and the CRC-32) is whole: well formed, and
    // its check value matches its bytes.
    static bool CheckValueMatches(std::string_view report);

    explicit ReportGatherer(Device& device) : m_device(device) {}

    // Blocks until the report is in or the gathering ends.
    void Gather(const std::string& command, int kind, const Progress& progress, const Limits& limits);
    void Gather(const std::string& command, int kind, const Progress& progress, std::chrono::milliseconds inactivity) {
        Limits limits;
        limits.inactivity = inactivity;
        Gather(command, kind, progress, limits);
    }
    // A byte from the device while gathering.
    void Take(std::uint8_t byte);

private:
    Device& m_device;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::optional<std::string> m_data;  // what has come, while gathering
};

}  // namespace vlx
