/*
 * Simulates an attached lens whose focus, aperture, stop learning and distance-stop stream run as
 * scheduler timers. Each timer calls back into the object through the status or completion
 * callback. Commands check Unavailable first and return the reply text at once; the timed part
 * reports later. Attach, power off and destruction cancel all four timers through CancelAll, so no
 * callback fires after the preset or the object is gone. Focus moves need learned stops and
 * aperture moves need "in" first; both are cleared on attach and on power off.
 */
#include "Lens.h"

#include "comms/DeviceProtocol.h"
#include "util/Crc32.h"
#include "util/TextHelpers.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace vlxsim {

namespace {

using namespace std::chrono_literals;

// The focus motor covers the whole encoder range in about 0.65 s and reports
// its position every 40 ms while it runs.
constexpr auto kFocusTick = 40ms;
// One tick moves at most 1000 counts, e.g. 8191 to 16383 takes nine ticks (eight full, one of
// 192), 360 ms.
constexpr int kFocusStepPerTick = 1000;
// "la" completes after this delay; type 3 uses the shorter sync time below.
constexpr auto kLearnTime = 400ms;
constexpr auto kSyncTime = 200ms;
// An aperture report comes (distance + 1) times this after the move, so even a zero-step move
// waits 15 ms.
constexpr auto kApertureTimePerStep = 15ms;
// Interval between streamed stops for "ds1"; any other mode uses the normal interval. The error
// replies also come after this delay.
constexpr auto kFastStopInterval = 30ms;
constexpr auto kNormalStopInterval = 100ms;

// Error numbers of the lens commands.
const char* const kErrBadArgument = "ERR1";
const char* const kErrBusy = "ERR2";  // manual focus, or learning already running
const char* const kErrNoLens = "ERR3";
const char* const kErrCheckDigit = "ERR4";
const char* const kErrNotInitialised = "ERR5";

// snprintf truncates output longer than 95 characters. "%%" in the formats produces a literal "%",
// as in "%:1a2f".
std::string Format(const char* format, auto... values) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

// Eighth-stop grid value of an f-number (f/1.0 is 8, f/2.0 is 24).
double EighthStops(double fNumber) { return 8.0 + 16.0 * std::log2(fNumber); }

// Rounds to tenths as an integer: 2.8 gives 28 and 22 gives 220.
int Tenths(double fNumber) { return static_cast<int>(std::lround(fNumber * 10.0)); }

}  // namespace

Lens::Lens(Scheduler& scheduler, Emit statusLine, Emit completionLine, std::function<void()> flagsChanged)
    : m_scheduler(scheduler),
      m_status(std::move(statusLine)),
      m_completion(std::move(completionLine)),
      m_flagsChanged(std::move(flagsChanged)) {}

// The timer lambdas capture this, so they must be cancelled before the object goes away.
Lens::~Lens() { CancelAll(); }

// Clears every running or pending activity but leaves the learned-stops and aperture-known flags
// alone; callers that need those reset do it themselves.
void Lens::CancelAll() {
    for (Scheduler::Id id : {m_focusTimer, m_learnTimer, m_apertureTimer, m_stopTimer}) {
        m_scheduler.Cancel(id);
    }
    m_focusTimer = m_learnTimer = m_apertureTimer = m_stopTimer = 0;
    m_focusTarget = -1;
    m_pendingFocus = -1;
    m_learning = false;
    m_streaming = false;
}

// A newly attached lens starts powered, at its short end and mid focus, with stops and aperture
// unknown, so "la" and "in" are needed again.
void Lens::Attach(const LensPreset& preset) {
    CancelAll();
    m_preset = &preset;
    m_powered = true;
    m_zoom = preset.minZoomMm;
    m_focus = kFocusRange / 2;
    m_stopsKnown = false;
    m_apertureKnown = false;
    m_apertureStep = 0;
}

// Other state stays as it is; without a preset every command answers ERR3.
void Lens::Detach() {
    CancelAll();
    m_preset = nullptr;
}

// Powering off forgets the learned stops and the aperture position; powering on does not bring
// them back.
void Lens::SetPower(bool on) {
    if (on == m_powered) return;
    m_powered = on;
    if (!on) {
        CancelAll();
        m_stopsKnown = false;
        m_apertureKnown = false;
    }
}

// Switching to manual focus drops a running move but not a running stop learning. The flags
// callback fires because bit 0x20 changed.
void Lens::SetManualFocus(bool on) {
    if (on == m_manualFocus) return;
    m_manualFocus = on;
    if (on) {
        // The motor lets go of the ring.
        m_scheduler.Cancel(m_focusTimer);
        m_focusTimer = 0;
        m_focusTarget = -1;
    }
    if (m_flagsChanged) m_flagsChanged();
}

void Lens::SetZoom(int mm) {
    if (!m_preset) return;
    // The step count can shrink at the new zoom, so the current step is pulled down to stay within
    // range.
    m_zoom = std::clamp(mm, m_preset->minZoomMm, m_preset->maxZoomMm);
    m_apertureStep = std::min(m_apertureStep, ApertureSteps());
}

void Lens::TurnFocus(int position) {
    if (!m_preset || !m_powered) return;
    // A hand turn reports at once and does not stop a running motor move; the next tick continues
    // from the new position.
    m_focus = std::clamp(position, 0, kFocusRange);
    m_status(Format("%%:%x", m_focus));
}

// Empty means a working lens is there; callers return any non-empty text as their reply.
std::string Lens::Unavailable() const {
    if (!m_preset || !m_powered) return kErrNoLens;
    return {};
}

// Interpolates geometrically over the zoom range. For the 75-300 preset at 187 mm, t is about 0.5,
// so 4.0 times 1.4 to the power 0.5 gives about f/4.73. Needs a preset; callers check it first.
double Lens::WidestAperture() const {
    const LensPreset& p = *m_preset;
    if (p.maxZoomMm == p.minZoomMm) return p.widestAtMinZoom;
    const double t = double(m_zoom - p.minZoomMm) / double(p.maxZoomMm - p.minZoomMm);
    // A prime has equal ends, which is why that case returns before the division by the zoom span.
    return p.widestAtMinZoom * std::pow(p.widestAtMaxZoom / p.widestAtMinZoom, t);
}

double Lens::NarrowestAperture() const {
    const LensPreset& p = *m_preset;
    if (p.maxZoomMm == p.minZoomMm) return p.narrowestAtMinZoom;
    const double t = double(m_zoom - p.minZoomMm) / double(p.maxZoomMm - p.minZoomMm);
    return p.narrowestAtMinZoom * std::pow(p.narrowestAtMaxZoom / p.narrowestAtMinZoom, t);
}

// Quarter-stop steps (two eighth stops each) from the widest to the narrowest.
int Lens::ApertureSteps() const {
    if (!m_preset) return 0;
    // For f/2.8 to f/22 the span is about 79.35 minus 31.77, 47.6 eighth stops, which halves and
    // rounds to 24 steps. Never less than one step.
    const double span = EighthStops(NarrowestAperture()) - EighthStops(WidestAperture());
    return std::max(1, static_cast<int>(std::lround(span / 2.0)));
}

std::string Lens::StatusLine() const {
    if (!m_preset || !m_powered) return "@:0";
    // The 24-70 preset at 24 mm gives "@:24mm,f28,24,f220".
    return Format("@:%dmm,f%d,%d,f%d", m_zoom, Tenths(WidestAperture()), ApertureSteps(), Tenths(NarrowestAperture()));
}

std::string Lens::ZoomRange() const {
    if (auto error = Unavailable(); !error.empty()) return error;
    return Format("%dmm,%dmm", m_preset->minZoomMm, m_preset->maxZoomMm);
}

// The low 16 bits of the CRC-32 of the preset key, so every lens of one preset has the same
// identifier; 0 without a lens.
int Lens::Identifier() const { return m_preset ? static_cast<int>(vlx::Crc32(m_preset->key) & 0xFFFF) : 0; }

std::string Lens::Challenge() {
    if (auto error = Unavailable(); !error.empty()) return error;
    // Steps the state as state * 1103515245 + 12345, wrapping at 32 bits, and reports bits 8 to
    // 23. The state is never reset, so each call, across attaches too, gives the next value of one
    // fixed sequence.
    m_challengeState = m_challengeState * 1103515245u + 12345u;
    return Format("uid:%04X", static_cast<unsigned>((m_challengeState >> 8) & 0xFFFF));
}

std::string Lens::IdentifierAnswer(const std::string& argument) const {
    if (auto error = Unavailable(); !error.empty()) return error;
    // Accepts one to five decimal digits only; larger values wrap when cast to 16 bits, e.g. 70000
    // becomes 4464.
    if (argument.empty() || argument.size() > 5 || argument.find_first_not_of("0123456789") != std::string::npos)
        return kErrBadArgument;
    const auto once = static_cast<std::uint16_t>(vlx::IntegerValueOf(argument));
    return Format("lid:%04X", static_cast<unsigned>(Identifier() ^ vlx::protocol::ScrambleLensChallenge(once)));
}

std::string Lens::Name() const {
    if (auto error = Unavailable(); !error.empty()) return error;
    return m_preset->reportedName.empty() ? "?" : m_preset->reportedName;
}

std::string Lens::FocusRange() const {
    if (auto error = Unavailable(); !error.empty()) return error;
    return Format("fmin:0 fmax:%d", m_preset->nativeFocusRange);
}

int Lens::FlagBits() const {
    int bits = 0;
    // Both bits need a preset, so a detached lens reports no flags even while the manual focus
    // switch stays on.
    if (m_preset && m_manualFocus) bits |= 0x20;
    if (m_preset && m_stopsKnown) bits |= 0x80;
    return bits;
}

std::string Lens::Focus(const std::string& arguments, bool replyOk) {
    if (auto error = Unavailable(); !error.empty()) return error;
    // Four hexadecimal digits, a comma and the exclusive-or of those digits.
    const auto comma = arguments.find(',');
    // Exactly four digits, a comma and one check digit. E.g. "1a2f,6": 1 xor a xor 2 xor f is 6.
    // The checks run in this order, so a format error wins over a wrong check digit, that over the
    // range, and the range over manual focus.
    if (comma != 4 || arguments.size() != 6) return kErrBadArgument;
    int check = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(arguments[i]))) return kErrBadArgument;
        check ^= static_cast<int>(vlx::ParseHexValue(arguments.substr(i, 1)));
    }
    if (!std::isxdigit(static_cast<unsigned char>(arguments[5]))) return kErrBadArgument;
    if (static_cast<int>(vlx::ParseHexValue(arguments.substr(5, 1))) != check) return kErrCheckDigit;
    const int position = static_cast<int>(vlx::ParseHexValue(arguments.substr(0, 4)));
    // Checked after the check digit, so "ffff" with a right check digit gives ERR1 and with a
    // wrong one ERR4.
    if (position > kFocusRange) return kErrBadArgument;
    if (m_manualFocus) return kErrBusy;
    if (!m_stopsKnown) {
        // The motor does not know its ends yet; the move follows the learning.
        m_pendingFocus = position;
    } else {
        MoveFocusToward(position);
    }
    return replyOk ? "OK" : "";
}

void Lens::MoveFocusToward(int target) {
    m_focusTarget = target;
    // A new target during a move only redirects it; the running timer is kept, so the 40 ms
    // cadence does not restart.
    if (m_focusTimer == 0) m_focusTimer = m_scheduler.After(kFocusTick, [this] { FocusTick(); });
}

void Lens::FocusTick() {
    // The timer that called this has fired, so its id is cleared before anything else.
    m_focusTimer = 0;
    if (m_focusTarget < 0) return;
    const int distance = m_focusTarget - m_focus;
    m_focus += std::clamp(distance, -kFocusStepPerTick, kFocusStepPerTick);
    // Reports every tick, the final position included.
    m_status(Format("%%:%x", m_focus));
    if (m_focus == m_focusTarget) {
        m_focusTarget = -1;
        return;
    }
    m_focusTimer = m_scheduler.After(kFocusTick, [this] { FocusTick(); });
}

std::string Lens::LearnStops(int type) {
    if (auto error = Unavailable(); !error.empty()) return error;
    if (m_manualFocus || m_learning) return kErrBusy;
    m_learning = true;
    // A running move is dropped, but a pending move is kept and starts when the learning
    // completes.
    m_scheduler.Cancel(m_focusTimer);
    m_focusTimer = 0;
    m_focusTarget = -1;
    // The type only selects the duration. The completion line always goes out, even when the stops
    // were already known.
    m_learnTimer = m_scheduler.After(type == 3 ? kSyncTime : kLearnTime, [this] {
        m_learnTimer = 0;
        m_learning = false;
        m_stopsKnown = true;
        m_completion("DONE:LA");
        // Bit 0x80 has just turned on.
        if (m_flagsChanged) m_flagsChanged();
        if (m_pendingFocus >= 0) {
            const int target = m_pendingFocus;
            m_pendingFocus = -1;
            MoveFocusToward(target);
        }
    });
    return "OK";
}

std::string Lens::InitializeAperture() {
    if (auto error = Unavailable(); !error.empty()) return error;
    // Marked known at once, so "ma" works before the "&:0" report arrives.
    m_apertureKnown = true;
    m_scheduler.Cancel(m_apertureTimer);
    const int from = m_apertureStep;
    m_apertureStep = 0;
    // The report waits in proportion to the steps back to zero, e.g. from step 10 it comes after
    // 165 ms.
    m_apertureTimer = m_scheduler.After(kApertureTimePerStep * (from + 1), [this] {
        m_apertureTimer = 0;
        m_status("&:0");
    });
    return "OK";
}

std::string Lens::SetAperture(int step, bool replyOk) {
    if (auto error = Unavailable(); !error.empty()) return error;
    if (!m_apertureKnown) return kErrNotInitialised;
    // The step is out-of-range values clamped and is stored at once; only the report is delayed. A
    // new move cancels the pending report, so only the last target is reported.
    const int target = std::clamp(step, 0, ApertureSteps());
    const int distance = std::abs(target - m_apertureStep);
    m_apertureStep = target;
    m_scheduler.Cancel(m_apertureTimer);
    m_apertureTimer = m_scheduler.After(kApertureTimePerStep * (distance + 1), [this] {
        m_apertureTimer = 0;
        // Reported in eighth stops: two per step.
        m_status(Format("&:%x", m_apertureStep * 2));
    });
    return replyOk ? "OK" : "";
}

std::string Lens::DistanceStops(int mode) {
    // Checked before Unavailable, so a running stream can be stopped even after the lens has gone
    // away.
    if (m_streaming) {
        // The same command again ends a running stream.
        m_scheduler.Cancel(m_stopTimer);
        m_stopTimer = 0;
        m_streaming = false;
        return "OK";
    }
    if (auto error = Unavailable(); !error.empty()) return error;
    if (!m_preset->reportsFocusScale) {
        m_stopTimer = m_scheduler.After(kFastStopInterval, [this] {
            m_stopTimer = 0;
            m_completion("$:ERR25");
        });
        return "OK";
    }
    if (mode == 1 && m_fastStopsError) {
        m_stopTimer = m_scheduler.After(kFastStopInterval, [this] {
            m_stopTimer = 0;
            m_completion("$:ERR26");
        });
        return "OK";
    }
    // The first stop comes one interval after the "OK".
    m_streaming = true;
    m_nextStop = 0;
    m_stopInterval =
        mode == 1 ? Scheduler::Clock::duration(kFastStopInterval) : Scheduler::Clock::duration(kNormalStopInterval);
    m_stopTimer = m_scheduler.After(m_stopInterval, [this] { StreamNextStop(); });
    return "OK";
}

void Lens::StreamNextStop() {
    m_stopTimer = 0;
    if (!m_streaming || !m_preset) return;
    const auto& stops = m_preset->stopDistancesCm;
    // "$:DONE" comes one interval after the last stop.
    if (m_nextStop >= stops.size()) {
        m_streaming = false;
        m_completion("$:DONE");
        return;
    }
    const int cm = stops[m_nextStop++];
    const int fmax = m_preset->nativeFocusRange;
    int position = fmax;
    int millimetres = kInfinityCm;
    if (cm != kInfinityCm) {
        // The focus motor moves about linearly in dioptres.
        const double nearest = 1.0 / stops.front();
        // The first stop maps to 0 and the others scale by dioptres. For the 24-70 preset, 50 cm
        // gives 1195 times (1 - 38/50), 286.8, which rounds to 287, so the line reads
        // "$:1f4:32:11f".
        position = static_cast<int>(std::lround(fmax * (nearest - 1.0 / cm) / nearest));
        // Capped one below the infinity value, so a finite stop never reads as infinity; infinity
        // itself reports "ffff:ffff" and the full range.
        millimetres = std::min(cm * 10, kInfinityCm - 1);
    }
    m_completion(Format("$:%x:%x:%x", millimetres, cm, position));
    m_stopTimer = m_scheduler.After(m_stopInterval, [this] { StreamNextStop(); });
}

}  // namespace vlxsim
