/*
 * Keeps the lens's focus stops and turns them into a labelled slider scale, a distance readout and
 * a device macro. Stops arrive through Add, and Normalise rebases their raw signed positions onto
 * the servo range. Layout then gives each stop a label and tick mark and places the infinity bar,
 * so it expects positions that are already normalised; Relabel later changes only the texts.
 * DistanceForPosition and ReadoutText turn a slider position back into centimetres and text, and
 * MacroFileText packs positions and distances into register writes that WriteMacroFile saves.
 */
#include "device/FocusScale.h"

#include "util/AtomicFile.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlx {

namespace {

constexpr double kFeetPerMetre = 3.2808;
// A second stop closer than this to the first gets no label: the two would
// overlap at the slider's left end.
constexpr int kMinimumFirstGap = 60;
// The slider's track is this much narrower than the slider.
constexpr double kSliderInset = 12;

std::string Formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Positions from the device are 16-bit two's complement values.
int Signed16(int value) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF)); }

// Appends one register write such as "wx 45,34\r" for address 0x45 and value 0x1234: both numbers
// are masked to their low byte and printed in lowercase hex without leading zeros, and each line
// ends in a carriage return only.
void AppendWrite(std::string& text, int address, int value) {
    char line[32];
    std::snprintf(line, sizeof line, "wx %x,%x\r", static_cast<unsigned>(address & 0xFF),
                  static_cast<unsigned>(value & 0xFF));
    text += line;
}

}  // namespace

bool FocusScale::Add(const VLXDistanceLabel& stop) {
    if (Count() >= kMaxStops) return false;
    m_stops.push_back(stop);
    return true;
}

void FocusScale::Clear() {
    m_stops.clear();
    m_infinityBar.reset();
}

// Rebases every position on the first stop and scales it by servoRange/span in 64-bit arithmetic,
// with the division truncating toward zero. Example: first position 1000, fmax 9000 and servoRange
// 16383 give a span of 8000, so a stop at 5000 becomes 4000 * 16383 / 8000 = 8191 and the first
// stop becomes 0. Only the stored positions are read as signed 16-bit; fmax is used as given.
bool FocusScale::Normalise(int fmax, int servoRange) {
    if (m_stops.empty()) return false;
    const std::int64_t origin = Signed16(m_stops.front().focusPosition());
    const std::int64_t span = static_cast<std::int64_t>(fmax) - origin;
    if (span == 0) return false;
    for (VLXDistanceLabel& stop : m_stops) {
        const std::int64_t position = Signed16(stop.focusPosition());
        stop.setFocusPosition(static_cast<int>((position - origin) * servoRange / span));
    }
    return true;
}

// Picks the precision from the value in metres or feet. In metres, 80 cm gives "0.80", 150 cm
// gives "1.5" and 1500 cm gives "15.0". In feet, 150 cm gives "4.92", 300 cm gives "9.8" and 1000
// cm gives "33".
ScaleText FocusScale::LabelFor(int distanceCm, bool metric) {
    if (distanceCm == kInfinityDistance) return ScaleText{"∞", kInfinityFont};
    const double v = metric ? distanceCm / 100.0 : distanceCm * kFeetPerMetre / 100;
    const char* format;
    if (v <= 1)
        format = "%1.2f";
    else if (v <= 9.99)
        format = metric || v > 5 ? "%1.1f" : "%1.2f";
    else if (v <= 99.9)
        format = metric ? "%1.1f" : "%1.0f";
    else
        format = "%1.0f";
    return ScaleText{Formatted(format, v), kDistanceFont};
}

void FocusScale::Layout(double sliderWidth, bool metric, int servoRange) {
    m_infinityBar.reset();
    if (m_stops.empty()) return;
    const double track = sliderWidth - kSliderInset;
    const std::size_t last = m_stops.size() - 1;
    int shownSoFar = 0;
    for (std::size_t i = 0; i < m_stops.size(); ++i) {
        VLXDistanceLabel& stop = m_stops[i];
        const ScaleText label = LabelFor(stop.distance2(), metric);

        bool drop = i >= 1 && m_stops[i - 1].shown() && m_stops[i - 1].labelString()->text == label.text;
        if (i == 1 && stop.focusPosition() - m_stops[0].focusPosition() < kMinimumFirstGap) drop = true;
        if (drop) {
            stop.labelString().reset();
            stop.tickMark().reset();
            continue;
        }

        // Maps the normalised position onto the track, which is the slider width less
        // kSliderInset. With a 400-wide slider the track is 388, so position 8191 of 16383 lands
        // at trunc(193.99) = 193. A zero servoRange puts every label at 0 instead of dividing by
        // zero.
        const double x = servoRange == 0 ? 0 : std::trunc(track * stop.focusPosition() / servoRange);
        const bool end = i == 0 || i == last;
        ScaleText shown = label;
        shown.x = x - 2;
        // Staggers labels over two rows, counting only the stops that are shown. Every
        // odd-numbered interior label goes up to y 0 and the rest sit at y 10; both ends always
        // use y 10.
        shown.y = shownSoFar % 2 == 1 && !end ? 0 : 10;
        shown.width = 45;
        shown.height = 15;
        stop.labelString() = shown;
        if (end)
            stop.tickMark().reset();
        else
            stop.tickMark() = ScaleText{"|", kTickFont, x - 2, 17, 45, 15};

        if (i == last && x < track) m_infinityBar = Rect{x + 20, 22, track - x + 1, 7};
        ++shownSoFar;
    }
}

void FocusScale::Relabel(bool metric) {
    for (VLXDistanceLabel& stop : m_stops) {
        if (!stop.shown() || stop.infinite()) continue;
        const ScaleText label = LabelFor(stop.distance2(), metric);
        stop.labelString()->text = label.text;
        stop.labelString()->font = label.font;
    }
}

// Takes lo, the highest-indexed shown stop at or below the position (stop 0 if there is none), and
// hi, the first shown stop after lo and before the last that is at or above it (otherwise the last
// stop). It then interpolates linearly: stops at 1000 for 100 cm and 2000 for 200 cm give 150 cm
// at position 1500.
float FocusScale::DistanceForPosition(int position) const {
    if (m_stops.empty()) return 0;
    const std::size_t last = m_stops.size() - 1;
    if (position >= m_stops[last].focusPosition()) return -1;

    // The nearest shown stops at or below and at or above the position.
    std::size_t lo = 0;
    for (std::size_t i = last + 1; i-- > 0;) {
        if (m_stops[i].shown() && m_stops[i].focusPosition() <= position) {
            lo = i;
            break;
        }
    }
    std::size_t hi = last;
    for (std::size_t i = lo + 1; i < last; ++i) {
        if (m_stops[i].shown() && m_stops[i].focusPosition() >= position) {
            hi = i;
            break;
        }
    }

    const VLXDistanceLabel& low = m_stops[lo];
    const VLXDistanceLabel& high = m_stops[hi];
    const float dLow = static_cast<float>(low.distance2());
    // Past the last finite stop the distance grows steeply towards infinity.
    const float dHigh = high.infinite() ? dLow * 100 : static_cast<float>(high.distance2());

    if (position <= m_stops[0].focusPosition()) return static_cast<float>(m_stops[0].distance2());
    if (high.focusPosition() == low.focusPosition()) return 0;
    return dLow + (dHigh - dLow) * static_cast<float>(position - low.focusPosition()) /
                      static_cast<float>(high.focusPosition() - low.focusPosition());
}

std::string FocusScale::ReadoutText(float distanceCm, bool metric) {
    if (distanceCm == -1) return "∞";
    const double x = metric ? distanceCm : distanceCm * kFeetPerMetre;
    const char* format = x < 100 ? "%1.3f%s" : x < 1000 ? "%1.2f%s" : x < 10000 ? "%1.1f%s" : "%1.0f%s";
    char text[64];
    std::snprintf(text, sizeof text, format, x / 100, metric ? "m" : "ft");
    return text;
}

// Writes the count to register 0x44. Each position follows as a low byte and then a high byte in
// consecutive registers from 0x45, and the distances come the same way after the 2n position
// registers. With two stops, the positions use 0x45 to 0x48 and the distances 0x49 to 0x4C.
std::string FocusScale::MacroFileText() const {
    const int n = Count();
    std::string text;
    AppendWrite(text, 0x44, n);
    for (int i = 0; i < n; ++i) {
        const int position = m_stops[static_cast<std::size_t>(i)].focusPosition();
        AppendWrite(text, 0x45 + 2 * i, position);
        AppendWrite(text, 0x46 + 2 * i, position >> 8);
    }
    for (int j = 0; j < n; ++j) {
        const int distance = m_stops[static_cast<std::size_t>(j)].distance2();
        AppendWrite(text, 0x45 + 2 * n + 2 * j, distance);
        AppendWrite(text, 0x46 + 2 * n + 2 * j, distance >> 8);
    }
    return text;
}

bool FocusScale::WriteMacroFile(const std::string& folder) const {
    struct stat info {};
    if (folder.empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;

    return WriteFileAtomically(folder + "/" + kMacroFileName, MacroFileText()) == 0;
}

}  // namespace vlx
