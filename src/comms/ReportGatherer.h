// Report gathering: a command whose answer is a "report:" block, an 8-digit
// hexadecimal length (in bytes; the block carries twice as many hex digits,
// plus the length itself) and the data, received byte by byte. Ends when the
// whole report is there, after a time without new bytes, or when the report
// (stated or sent) would pass 4 MiB.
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
        virtual void Log(std::string_view message, int level) = 0;
    };

    // data (once, at the end), kind as given, fraction 0..1, or -1 when the
    // gathering failed.
    using Progress =
        std::function<void(const std::optional<std::vector<std::uint8_t>>& data, int kind, double fraction)>;
    static constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;

    explicit ReportGatherer(Device& device) : m_device(device) {}

    // Blocks until the report is in or the gathering ends.
    void Gather(const std::string& command, int kind, const Progress& progress, std::chrono::milliseconds inactivity);
    // A byte from the device while gathering.
    void Take(std::uint8_t byte);

private:
    Device& m_device;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::optional<std::string> m_data;  // what has come, while gathering
};

}  // namespace vlx
