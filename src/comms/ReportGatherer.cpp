#include "comms/ReportGatherer.h"

#include "util/Crc32.h"
#include "util/TextHelpers.h"

namespace vlx {

namespace {

constexpr std::size_t kLengthDigits = 8;
constexpr std::size_t kCheckDigits = 8;

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Eight hexadecimal digits; nothing when any is not one.
std::optional<std::uint32_t> HexWord(std::string_view digits) {
    std::uint32_t value = 0;
    for (const char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

}  // namespace

std::chrono::milliseconds ReportGatherer::OverallLimit(std::uint64_t characters, int bitsPerSecond,
                                                       std::chrono::milliseconds floor) {
    const std::uint64_t speed = bitsPerSecond > 0 ? static_cast<std::uint64_t>(bitsPerSecond) : kAssumedBitsPerSecond;
    // Ten bits a character (start, eight data bits, stop), twice over.
    const std::uint64_t lineMs = characters * 10 * 1000 / speed;
    return floor + std::chrono::milliseconds(2 * lineMs);
}

bool ReportGatherer::CheckValueMatches(std::string_view report) {
    if (report.size() < kLengthDigits + kCheckDigits) return false;
    const auto length = HexWord(report.substr(0, kLengthDigits));
    if (!length || report.size() != kLengthDigits + 2 * static_cast<std::uint64_t>(*length) + kCheckDigits)
        return false;
    const auto stated = HexWord(report.substr(report.size() - kCheckDigits));
    if (!stated) return false;
    std::string bytes;
    bytes.reserve(*length);
    for (std::size_t at = kLengthDigits; at + kCheckDigits < report.size(); at += 2) {
        const int high = HexDigitValue(report[at]);
        const int low = HexDigitValue(report[at + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<char>(high << 4 | low));
    }
    return Crc32(bytes) == *stated;
}

void ReportGatherer::Take(std::uint8_t byte) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Past the cap the gathering ends with an error; nothing more is kept.
        if (m_data && m_data->size() < kMaxBytes) m_data->push_back(static_cast<char>(byte));
    }
    m_arrived.notify_all();
}

void ReportGatherer::Gather(const std::string& command, int kind, const Progress& progress, const Limits& limits) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto deadline = started + limits.floor;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_data = std::string();
        m_data->reserve(10000);
    }
    m_device.StartCharacters([this](std::uint8_t byte) { Take(byte); });
    m_device.Send(command);

    static constexpr std::string_view kMarker = "report:";
    auto lastProgress = Clock::now();
    std::size_t seen = 0;
    std::size_t searchedUpTo = 0;           // the marker is not in the text before this
    std::size_t start = std::string::npos;  // where the report begins, once the marker is found
    std::uint64_t expected = 0;             // the report's stated size, once read
    std::optional<std::string> report;
    bool refused = false;
    for (;;) {
        std::size_t size = 0;
        std::optional<double> fraction;
        {
            // Looked at in place: only the new bytes are searched, nothing is
            // copied until the whole report is there.
            std::lock_guard<std::mutex> lock(m_lock);
            const std::string& text = *m_data;
            size = text.size();
            if (start == std::string::npos) {
                const std::size_t from = searchedUpTo >= kMarker.size() ? searchedUpTo - kMarker.size() + 1 : 0;
                const std::size_t marker = text.find(kMarker, from);
                if (marker != std::string::npos) start = marker + kMarker.size();
                searchedUpTo = size;
            }
            if (start != std::string::npos && expected == 0 && size - start >= kLengthDigits) {
                expected =
                    2 * static_cast<std::uint64_t>(ParseHexValue(std::string_view(text).substr(start, kLengthDigits))) +
                    2 * kLengthDigits;
                // A report that cannot fit is refused as soon as its length is read.
                if (start + expected > kMaxBytes) refused = true;
                // From now on the line's time for the stated report counts too.
                if (!refused) deadline = started + OverallLimit(expected, m_device.LineSpeed(), limits.floor);
            }
            if (!refused && expected != 0) {
                const std::size_t received = size - start;
                if (received >= expected) {
                    report = text.substr(start, static_cast<std::size_t>(expected));
                    break;
                }
                if (size > seen) fraction = static_cast<double>(received) / static_cast<double>(expected);
            }
        }
        if (refused) {
            m_device.Log("Report refused: its stated length does not fit in " + std::to_string(kMaxBytes) + " bytes",
                         2);
            break;
        }
        if (size >= kMaxBytes) {
            m_device.Log("Report gathering stopped: more than " + std::to_string(kMaxBytes) + " bytes without a report",
                         2);
            break;
        }
        if (fraction && progress) progress(std::nullopt, kind, *fraction);
        if (size > seen) {
            seen = size;
            lastProgress = Clock::now();
        }
        if (Clock::now() - lastProgress >= limits.inactivity || !m_device.LinkOpen()) break;
        if (Clock::now() >= deadline) {
            m_device.Log(expected == 0
                             ? "Report gathering stopped: no report length within " +
                                   std::to_string(limits.floor.count()) + " ms"
                             : "Report gathering stopped: the report did not come within " +
                                   std::to_string((deadline - started) / std::chrono::milliseconds(1)) + " ms",
                         2);
            break;
        }
        // Past the floor a report must keep up a tenth of the line's pace: a
        // device that drips a long report ends long before its overall limit.
        if (expected != 0 && !refused) {
            const auto elapsed = Clock::now() - started;
            if (elapsed > limits.floor) {
                const std::uint64_t speed =
                    m_device.LineSpeed() > 0 ? static_cast<std::uint64_t>(m_device.LineSpeed()) : kAssumedBitsPerSecond;
                const auto pastFloorMs =
                    static_cast<std::uint64_t>((elapsed - limits.floor) / std::chrono::milliseconds(1));
                // Characters a second are a tenth of the bits; a tenth of those.
                const std::uint64_t needed = pastFloorMs * speed / 100000;
                if (size - start < needed) {
                    m_device.Log("Report gathering stopped: " + std::to_string(size - start) + " of " +
                                     std::to_string(expected) + " characters after " +
                                     std::to_string(elapsed / std::chrono::milliseconds(1)) +
                                     " ms, far slower than the line",
                                 2);
                    break;
                }
            }
        }
        if (limits.cancelled && limits.cancelled()) {
            m_device.Log("Report gathering cancelled", 2);
            break;
        }
        std::unique_lock<std::mutex> lock(m_lock);
        m_arrived.wait_for(lock, std::chrono::milliseconds(100), [&] { return m_data->size() != size; });
    }
    m_device.StopCharacters();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_data.reset();
    }
    if (!progress) return;
    if (!report) {
        progress(std::nullopt, kind, -1.0);  // the device stopped sending, or sent too much
        return;
    }
    progress(std::nullopt, kind, 1.0);
    progress(std::vector<std::uint8_t>(report->begin(), report->end()), kind, 1.0);
}

}  // namespace vlx
