/*
 * Holds the unit's diagnostics memory as one byte string capped at a fixed size, with a count of
 * stored reports, and encodes byte strings into the one-line report format. The constructor fills
 * the memory once, from given contents or from generated sample reports. UsageLine reads the fill
 * level and Erase empties it. ReportText is static, so it can encode Contents() or any other
 * bytes.
 */
#include "DiagnosticsMemory.h"

#include "util/Crc32.h"

#include <cstdio>

namespace vlxsim {

namespace {

// Masks to 32 bits and pads to exactly eight lowercase digits, e.g. 255 gives "000000ff".
std::string Hex8(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08lx", value & 0xFFFFFFFFul);
    return text;
}

}  // namespace

// Keeps m_contents no longer than m_total. Given contents are cut at that size and count as one
// report. Otherwise reports go in by number until the next one would overflow; the loop stops
// there and does not try later ones. A reports value of zero or less stores nothing.
DiagnosticsMemory::DiagnosticsMemory(std::size_t total, int reports, const std::string& contents) : m_total(total) {
    if (!contents.empty()) {
        m_contents = contents.substr(0, m_total);
        m_count = 1;
        return;
    }
    for (int number = 1; number <= reports; ++number) {
        const std::string report = SampleReport(number);
        if (m_contents.size() + report.size() > m_total) break;
        m_contents += report;
        ++m_count;
    }
}

// FREE cannot go negative because the contents never exceed the total: 3 reports in 1000 of 16384
// bytes give "r:3 m:15384,16384".
std::string DiagnosticsMemory::UsageLine() const {
    return "r:" + std::to_string(m_count) + " m:" + std::to_string(m_total - m_contents.size()) + "," +
           std::to_string(m_total);
}

void DiagnosticsMemory::Erase() {
    m_contents.clear();
    m_count = 0;
}

// Each byte becomes two lowercase digits, high nibble first, so "AB" gives "report:00000002", then
// "4142", then the eight CRC digits. The reserve covers those digits.
std::string DiagnosticsMemory::ReportText(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "report:" + Hex8(bytes.size());
    text.reserve(text.size() + 2 * bytes.size() + 8);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text + Hex8(vlx::Crc32(bytes));
}

std::string DiagnosticsMemory::SampleReport(int number) {
    static const char* const events[] = {
        "lens communication timeout (no reply to status request)",
        "focus motor stalled near the close end; position re-learned",
        "aperture drive overcurrent; step lost",
        "supply voltage dropped to 6.8 V during focus move",
        "watchdog reset in lens poll task",
    };
    // Every value derives from the number alone, so a number always gives the same text. Report 1
    // has uptime 11519 s, events repeat every five reports, focus stays in 0..16383 and
    // temperature in 28..36.
    const int uptime = 3600 + number * 7919;
    char text[512];
    std::snprintf(text, sizeof text,
                  "--- Diagnostics report %d ---\r\n"
                  "Uptime: %d s\r\n"
                  "Library: 2.05.1  Bootloader: 55\r\n"
                  "Event: %s\r\n"
                  "Lens: EF24-70mm f/2.8L II USM  focus %d  aperture step %d\r\n"
                  "Temperature: %d C\r\n",
                  number, uptime, events[(number - 1) % 5], (number * 1543) % 16384, number % 24, 28 + number % 9);
    return text;
}

}  // namespace vlxsim
