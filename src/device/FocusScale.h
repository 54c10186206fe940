// The learned focus scale of the attached lens: up to 100 distance stops,
// their labels and tick marks under the focus slider (as data for the main
// window's view-model), the distance of any focus position, the distance
// readout text, and the distance-stop macro file.
#pragma once

#include "device/VLXDistanceLabel.h"
#include "util/UIServices.h"  // Rect

#include <optional>
#include <string>
#include <vector>

namespace vlx {

class FocusScale {
public:
    static constexpr int kMaxStops = 100;
    static inline const LabelFont kDistanceFont{8, false};
    static inline const LabelFont kTickFont{6, false};
    static inline const LabelFont kInfinityFont{10, false};
    // The macro file's name, written to the desktop folder.
    static constexpr const char* kMacroFileName = "VLX_DistanceStopMacro.txt";

    const std::vector<VLXDistanceLabel>& Stops() const { return m_stops; }
    std::vector<VLXDistanceLabel>& Stops() { return m_stops; }
    int Count() const { return static_cast<int>(m_stops.size()); }

    // Appends a stop; false (nothing added) when kMaxStops are held.
    bool Add(const VLXDistanceLabel& stop);
    // Removes every stop and its label, tick mark and the infinity bar.
    void Clear();

    // After a learning run: positions relative to the first stop's (read as
    // signed 16-bit values), scaled so that fmax maps to servoRange. False,
    // with nothing changed, when fmax equals the first position (span 0).
    bool Normalise(int fmax, int servoRange);

    // Gives the shown stops their labels and tick marks for a slider of the
    // given width, thinning repeated texts, and places the infinity bar.
    // Nothing for an empty scale.
    void Layout(double sliderWidth, bool metric, int servoRange);
    // New texts for the shown, finite stops after a change of units.
    void Relabel(bool metric);
    // The bar from the last stop to the slider's end, when that stop lies
    // short of the end.
    const std::optional<Rect>& InfinityBar() const { return m_infinityBar; }

    // Centimetres at a focus position by interpolation between shown stops:
    // -1 for infinity (at or past the last stop), 0 with no stops.
    float DistanceForPosition(int position) const;

    // The label text of a distance in centimetres and its font: "∞" for
    // infinity, else metres or feet with the precision the scale uses.
    static ScaleText LabelFor(int distanceCm, bool metric);
    // The distance readout: "∞" for -1, else "%1.3fm" and so on.
    static std::string ReadoutText(float distanceCm, bool metric);

    // The macro file's lines ("wx %x,%x" each ended by a carriage return).
    std::string MacroFileText() const;
    // Writes MacroFileText() to folder/kMacroFileName atomically (replacing
    // it); false when the folder does not exist or the write fails.
    bool WriteMacroFile(const std::string& folder) const;

private:
    std::vector<VLXDistanceLabel> m_stops;
    std::optional<Rect> m_infinityBar;
};

}  // namespace vlx
