// Focus and aperture control: slider and key moves, aperture
// initialisation, focus-stop learning, the step size, per-lens presets and
// their markers, the two ports and the flags word.
#include "device/VLXInterface.h"

#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"
#include "util/TextHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vlx {

namespace {

// Flags word bits.
constexpr int kRA0Input = 0x01;
constexpr int kRA1Input = 0x02;
constexpr int kRA0High = 0x04;
constexpr int kRA1High = 0x08;
// When set, this bit blocks LearnFocusStops and marks stops as needing to be learned.
constexpr int kManualFocus = 0x20;
// When set, this bit clears the need to learn stops, overriding kManualFocus.
constexpr int kStopsKnown = 0x80;

}  // namespace

// Builds the focus command from the low 16 bits of the position as four lowercase hex digits,
// followed by the XOR of those four nibbles. For example, 0x1234 gives 1^2^3^4 = 4, so the command
// is "eh1234,4". A position of -1 masks to ffff, whose check is 0.
std::string VLXInterface::FocusCommand(int position) {
    const unsigned p = static_cast<unsigned>(position) & 0xFFFF;
    const unsigned check = (p >> 12 & 15) ^ (p >> 8 & 15) ^ (p >> 4 & 15) ^ (p & 15);
    char text[32];
    std::snprintf(text, sizeof text, "eh%04x,%x", p, check);
    return text;
}

void VLXInterface::SetFocus(int position, bool force) {
    // The setting is recorded even when nothing can be sent, so the key steps still start from it.
    m_focusSetting = position;
    if (!CommsUsable()) {
        PresentState();
        return;
    }
    // Shows the new setting with its distance.
    UpdateDistanceReadout(position, m_metricUnits);
    // With focus control off, the position is only remembered as the last one sent, so a later
    // identical call is skipped unless forced.
    if (!m_view.focusControl.on) {
        m_lastFocusValue = position;
        return;
    }
    if (!force && position == m_lastFocusValue) return;
    // Restarts the background query timer on each move that is sent.
    m_background_query_timer = Clock::now();
    if (m_needToLearnStops) {
        // The position is kept for a one-time update, and the learn run waits, so the focus
        // command queued below is held behind the end of the run.
        m_doOneTimeFocusUpdate = position;
        LearnFocusStops(true);
    }
    Exchange([this, command = FocusCommand(position)] {
        m_SerialComms.SendCommandWithNoResponseWithLogging(command, true, false);
    });
    m_lastFocusValue = position;
}

void VLXInterface::SetAperture(int step, bool force) {
    // The label is highlighted even when nothing is sent.
    HighlightApertureLabel(step);
    if (!CommsUsable() || m_lensError) return;
    if (!m_view.apertureControl.on) {
        m_lastAperture = step;
        return;
    }
    if (!force && step == m_lastAperture) return;
    m_lastAperture = step;
    m_background_query_timer = Clock::now();
    // The initialise request is used once: "in" goes out before the first "ma" command and the
    // flag is cleared on the main thread.
    const bool initialise = m_needToInitializeAperture;
    m_needToInitializeAperture = false;
    // Whether the reply is read is decided when the command is queued. A reply is read only when
    // the new library features are off.
    Exchange([this, initialise, command = "ma" + std::to_string(step), readsReply = !m_enableNewLibraryFeatures] {
        if (initialise) m_SerialComms.newSendCommandWithSingleLineResponse("in");
        if (readsReply)
            m_SerialComms.newSendCommandWithSingleLineResponse(command);
        else
            m_SerialComms.SendCommandWithNoResponse(command);
    });
}

void VLXInterface::InitializeAperture() {
    if (CommsUsable() && m_lensError && !m_detectingLens) DoLensDetect();
    if (!CommsUsable() || m_lensError) return;
    m_background_query_timer = Clock::now();
    Exchange([this] { m_SerialComms.newSendCommandWithSingleLineResponse("in"); });
    m_view.apertureSlider.value = 0;
    HighlightApertureLabel(0);
    m_needToInitializeAperture = false;
    // With -1 as the last step, the next SetAperture call sends even for step 0.
    m_lastAperture = -1;
}

bool VLXInterface::HandleKeyEvent(const std::string& shortcut) {
    // An empty shortcut returns at once, so it can never match an unset key binding.
    if (shortcut.empty()) return false;
    SettingsStore& settings = Settings();
    // Bindings are read from the settings on every key, so changes apply at once. If two actions
    // share a shortcut, the first match below wins.
    if (shortcut == settings.GetString(keys::kFocusOutFineKey)) {
        DoFocusFromKey(true, true);
    } else if (shortcut == settings.GetString(keys::kFocusInFineKey)) {
        DoFocusFromKey(true, false);
    } else if (shortcut == settings.GetString(keys::kFocusOutCourseKey)) {
        DoFocusFromKey(false, true);
    } else if (shortcut == settings.GetString(keys::kFocusInCourseKey)) {
        DoFocusFromKey(false, false);
    } else if (shortcut == settings.GetString(keys::kApertureCloseKey)) {
        DoApertureFromKey(false);
    } else if (shortcut == settings.GetString(keys::kApertureOpenKey)) {
        DoApertureFromKey(true);
    } else {
        return false;
    }
    return true;
}

void VLXInterface::DoFocusFromKey(bool fine, bool outward) { StepFocusFrom(m_focusSetting, fine, outward); }

int VLXInterface::StepFocusFrom(int position, bool fine, bool outward) {
    // Fine steps are m_focusSmallChange; coarse steps are ten times that. long long keeps the sum
    // from overflowing before clamping.
    const long long delta = fine ? m_focusSmallChange : 10LL * m_focusSmallChange;
    const long long current = position;
    // The result is clamped to 0..m_servoFocusRange. For example, a small change of 5 and a coarse
    // inward step from 3 gives 3-50, which is clamped to 0.
    const long long next =
        outward ? std::min<long long>(current + delta, m_servoFocusRange) : std::max<long long>(current - delta, 0);
    SetFocus(static_cast<int>(next), false);
    return static_cast<int>(next);
}

void VLXInterface::DoApertureFromKey(bool open) {
    const int current = static_cast<int>(m_view.apertureSlider.value);
    const int maximum = static_cast<int>(m_view.apertureSlider.maximum);
    // Opening moves the slider toward 0 and closing moves it toward its maximum, clamped at both
    // ends.
    const int next = open ? std::max(current - 1, 0) : std::min(current + 1, maximum);
    m_view.apertureSlider.value = next;
    SetAperture(next, false);
}

void VLXInterface::DoStepSizeManagement() {
    const int fine = std::clamp(IntegerValueOf(m_view.fineStepSize.text), 1, 200);
    // Without a range text the step size keeps its old value. Without fmin or fmax it becomes 1.
    if (m_focusRange.empty()) return;
    const std::string minText = ValueAfterKey("fmin:", m_focusRange);
    const std::string maxText = ValueAfterKey("fmax:", m_focusRange);
    if (minText.empty() || maxText.empty()) {
        m_focusSmallChange = 1;
        return;
    }
    const long long fmin = IntegerValueOf(minText);
    const long long fmax = IntegerValueOf(maxText);
    if (fmin == fmax) {
        // An empty range (fmin equals fmax) uses the fine value directly instead of dividing by
        // zero.
        m_focusSmallChange = fine;
    } else {
        // A range running backwards is taken by its size.
        const double span = std::abs(static_cast<double>(fmax - fmin));
        // The fine value is scaled by servo units per controller unit, rounded up. For example,
        // servo range 1000, fmin 0, fmax 300 and fine 2 give ceil(3.33) = 4, so the step is 8.
        m_focusSmallChange = static_cast<int>(fine * std::ceil(m_servoFocusRange / span));
    }
}

void VLXInterface::LearnFocusStops(bool wait, unsigned type) {
    if (CommsUsable() && m_lensError && !m_detectingLens) DoLensDetect();
    // No run starts for manual focus, a powered-down lens, or while a run is already marked as
    // going.
    if (!CommsUsable() || m_lensError || m_inLearnFocusStops || (m_flags & kManualFocus) || m_lensPoweredDown) return;
    m_inLearnFocusStops = true;
    HoldOffBackgroundQueries();
    // With wait, what the caller sends next waits in the dialogue queue for
    // the end of the run.
    Exchange([this, wait, command = "\rla" + std::to_string(type)] {
        const std::string reply = m_SerialComms.newSendCommandWithSingleLineResponse(command);
        // A reply with error code 2, or one already containing DONE:LA, needs no wait. Otherwise
        // the worker waits up to 5000 ms and then clears the running flag on the main thread.
        if (wait && ErrorCodeOf(reply) != 2 && reply.find("DONE:LA") == std::string::npos) {
            m_SerialComms.WaitForResponse("DONE:LA", 5000);
            PostMain([this] { m_inLearnFocusStops = false; });
        }
    });
}

// ---- Presets --------------------------------------------------------------------

void VLXInterface::StoreFocus() {
    const std::string name = getBestLensName();
    if (name.empty() || m_lastFocusValue < 0) return;
    const long long value =
        static_cast<long long>(static_cast<double>(m_lastFocusValue) * kStoredFocusScale / m_servoFocusRange) + 1;
    Settings().Set(LensFocusPresetKey(name), value);
    UpdateLensFocusPresetGUI();
}

void VLXInterface::StoreAperture() {
    const std::string name = getBestLensName();
    if (name.empty() || m_lastAperture < 0) return;
    // The step is stored plus 1 so that 0 stays free to mean no preset.
    Settings().Set(LensAperturePresetKey(name), static_cast<long long>(m_lastAperture + 1));
    UpdateLensAperturePresetGUI();
}

bool VLXInterface::ReadLensPresetsFromUserDefaults(const std::string& name, std::pair<int, int>& presets) const {
    presets = {0, 0};
    if (name.empty()) return false;
    const long long focus = Settings().GetInteger(LensFocusPresetKey(name), 0);
    const long long aperture = Settings().GetInteger(LensAperturePresetKey(name), 0);
    // Multiplied first, so that the servo's own scale reads back exactly.
    presets.first = static_cast<int>(static_cast<double>(m_servoFocusRange) * focus / kStoredFocusScale);
    presets.second = static_cast<int>(aperture);
    // Returns true for any non-empty name, even when neither preset is stored; zeros then mean
    // none.
    return true;
}

int VLXInterface::getLensFocusPreset() const {
    // Names are tried in order; the first non-zero preset wins, and 0 means none was found under
    // any of them.
    for (const std::string& name : {getBestLensName(), m_prettyLensName, m_currentLensName}) {
        std::pair<int, int> presets;
        if (ReadLensPresetsFromUserDefaults(name, presets) && presets.first != 0) return presets.first;
    }
    return 0;
}

int VLXInterface::getLensAperturePreset() const {
    for (const std::string& name : {getBestLensName(), m_prettyLensName, m_currentLensName}) {
        std::pair<int, int> presets;
        if (ReadLensPresetsFromUserDefaults(name, presets) && presets.second != 0) return presets.second;
    }
    return 0;
}

void VLXInterface::RecallFocus() {
    const int preset = getLensFocusPreset();
    if (preset == 0) return;
    // Subtracting 1 undoes the stored offset. Force sends the move even if it equals the last
    // position.
    SetFocus(preset - 1, true);
}

void VLXInterface::RecallAperture() {
    const int preset = getLensAperturePreset();
    if (preset == 0) return;
    SetAperture(preset - 1, true);
    // The slider is moved to match after the step is sent.
    m_view.apertureSlider.value = preset - 1;
}

namespace {

Marker PresetMarker(const char* toolTip) {
    Marker marker;
    marker.label.text = "v";
    marker.label.font = LabelFont{12, false};
    marker.label.width = 9;  // the text's natural width at 12 points
    marker.label.height = 15;
    marker.toolTip = toolTip;
    return marker;
}

}  // namespace

void VLXInterface::UpdateLensFocusPresetGUI() {
    const int preset = getLensFocusPreset();
    if (preset == 0) {
        m_view.recallFocus.enabled = false;
        m_view.focusPresetMarker.reset();
        return;
    }
    m_view.recallFocus.enabled = true;
    Marker marker = PresetMarker("This is the location of your focus preset");
    const double width = m_view.focusSlider.width;
    // The preset's share of the slider width less 12, centred by half the label width and shifted
    // 20. For example, width 312, range 1000 and preset 501 give 150, so the marker is centred at
    // 170.
    marker.label.x = static_cast<int>((preset - 1) * (width - 12) / m_servoFocusRange) - marker.label.width / 2 + 20;
    marker.label.y = 48;
    m_view.focusPresetMarker = marker;
}

void VLXInterface::UpdateLensAperturePresetGUI() {
    const int preset = getLensAperturePreset();
    if (preset == 0) {
        m_view.recallAperture.enabled = false;
        m_view.aperturePresetMarker.reset();
        return;
    }
    m_view.recallAperture.enabled = true;
    Marker marker = PresetMarker("This is the location of your aperture preset");
    const int stops = m_apertureScale.Count();
    const double pitch =
        stops > 0 ? (static_cast<int>(m_view.apertureSlider.width) - 12) / static_cast<double>(stops) : 0;
    marker.label.x = static_cast<int>(pitch * (preset - 1)) - marker.label.width / 2 + 22;
    marker.label.y = 47;
    m_view.aperturePresetMarker = marker;
}

// ---- Ports ----------------------------------------------------------------------

void VLXInterface::setPort0(int mode) {
    // The mode is remembered so that UpdateGPIO can send it again later.
    port_ra0_value = mode;
    setGPIO(0, mode);
}

void VLXInterface::setPort1(int mode) {
    port_ra1_value = mode;
    setGPIO(1, mode);
}

void VLXInterface::setGPIO(int port, int mode) {
    if (!CommsUsable()) return;
    Exchange([this, command = "sg" + std::to_string(port) + "," + std::to_string(mode)] {
        m_SerialComms.newSendCommandWithSingleLineResponse(command);
        // The flags query follows in the same exchange; its reply is not read here.
        m_SerialComms.SendCommandWithNoResponse("\rgs");
    });
}

void VLXInterface::SetMasterMode(bool on) {
    Exchange([this, command = on ? "\rmm1" : "\rmm0"] { m_SerialComms.newSendCommandWithSingleLineResponse(command); });
}

void VLXInterface::UpdateGPIO() {
    // Sends both remembered port modes again, for example after a firmware upload.
    setGPIO(0, port_ra0_value);
    setGPIO(1, port_ra1_value);
}

void VLXInterface::UpdateMiscellaneousFlags(const std::string& line) {
    // Everything after the first two characters is parsed as a hex flags word.
    m_flags = static_cast<int>(ParseHexValue(line.size() > 2 ? line.substr(2) : std::string()));
    m_portsReported = true;
    // Input wins over high: flags 0x09 set RA0 to input (2) and RA1 to high (1). With neither bit
    // set, the port is low (0).
    const auto mode = [&](int inputBit, int highBit) { return (m_flags & inputBit) ? 2 : (m_flags & highBit) ? 1 : 0; };
    port_ra0_value = mode(kRA0Input, kRA0High);
    port_ra1_value = mode(kRA1Input, kRA1High);
    for (int port = 0; port < 2; ++port) {
        const PortButtons buttons = PortRadioButtons(m_view, port);
        const int selected = port == 0 ? port_ra0_value : port_ra1_value;
        buttons.low->on = selected == 0;
        buttons.high->on = selected == 1;
        buttons.input->on = selected == 2;
    }
    // Manual focus is ignored while the lens is in error.
    m_manualFocus = (m_flags & kManualFocus) && !m_lensError;
    if (m_manualFocus) m_needToLearnStops = true;
    // This check comes after the manual-focus one, so flags 0xA0 leave the stops marked as not
    // needing to be learned.
    if (m_flags & kStopsKnown) m_needToLearnStops = false;
    PresentState();
}

}  // namespace vlx
