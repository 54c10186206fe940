// The attached lens as the unit sees it: power, name, zoom, aperture range
// and steps, a focus encoder (0..16383) that moves over time, focus-stop
// learning, and the distance stops of its focus scale.
//
// The lens answers the unit's lens commands with the reply line (empty for
// none) and reports movement through two callbacks: status lines ("%:",
// "&:"), which the unit passes on only while spontaneous reports are on, and
// completion lines ("DONE:LA", "$:..."), which always go out.
#pragma once

#include "LensPresets.h"
#include "Scheduler.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vlxsim {

class Lens {
public:
    static constexpr int kFocusRange = 16383;

    using Emit = std::function<void(const std::string& line)>;

    Lens(Scheduler& scheduler, Emit statusLine, Emit completionLine, std::function<void()> flagsChanged);
    ~Lens();
    Lens(const Lens&) = delete;
    Lens& operator=(const Lens&) = delete;

    void Attach(const LensPreset& preset);
    void Detach();
    bool Attached() const { return m_preset != nullptr; }
    const LensPreset* Preset() const { return m_preset; }
    bool Powered() const { return m_powered; }

    // Things done to the lens by hand (scenario events).
    void SetPower(bool on);
    void SetManualFocus(bool on);
    void SetZoom(int mm);
    void TurnFocus(int position);
    void SetFastStopsError(bool on) { m_fastStopsError = on; }

    // Queries.
    std::string StatusLine() const;  // "@:35mm,f28,24,f220"; "@:0" without a working lens
    std::string ZoomRange() const;   // "24mm,70mm"
    std::string Name() const;        // the lens's own name, or "?"
    // The lens identifier's challenge and response ("gu", "x2<n>"): a fresh
    // challenge each time; the answer hides the identifier under the
    // scrambled argument.
    std::string Challenge();
    std::string IdentifierAnswer(const std::string& argument) const;
    // A 16-bit identifier that stays the same for a lens model.
    int Identifier() const;
    std::string FocusRange() const;  // "fmin:0 fmax:1195"
    int FocusPosition() const { return m_focus; }
    // Flag bits owned by the lens: 0x20 manual focus, 0x80 focus stops known.
    int FlagBits() const;

    // Commands; each returns the reply line, empty for none.
    std::string Focus(const std::string& arguments, bool replyOk);  // "eh%04x,%x"
    std::string LearnStops(int type);                               // "la%u"
    std::string InitializeAperture();                               // "in"
    std::string SetAperture(int step, bool replyOk);                // "ma%d"
    std::string DistanceStops(int mode);                            // "ds%u": 1 fast, 0 normal

private:
    std::string Unavailable() const;  // error reply when no working lens is there
    double WidestAperture() const;
    double NarrowestAperture() const;
    int ApertureSteps() const;
    void MoveFocusToward(int target);
    void FocusTick();
    void StreamNextStop();
    void CancelAll();

    Scheduler& m_scheduler;
    Emit m_status;
    Emit m_completion;
    std::function<void()> m_flagsChanged;
    bool m_fastStopsError = false;

    const LensPreset* m_preset = nullptr;
    bool m_powered = true;
    bool m_manualFocus = false;
    int m_zoom = 0;

    int m_focus = kFocusRange / 2;
    int m_focusTarget = -1;   // -1: not moving
    int m_pendingFocus = -1;  // asked for before the stops were known
    bool m_stopsKnown = false;
    bool m_learning = false;
    std::uint32_t m_challengeState = 0x5EED;
    Scheduler::Id m_focusTimer = 0;
    Scheduler::Id m_learnTimer = 0;

    bool m_apertureKnown = false;
    int m_apertureStep = 0;
    Scheduler::Id m_apertureTimer = 0;

    bool m_streaming = false;
    size_t m_nextStop = 0;
    Scheduler::Clock::duration m_stopInterval{};
    Scheduler::Id m_stopTimer = 0;
};

}  // namespace vlxsim
