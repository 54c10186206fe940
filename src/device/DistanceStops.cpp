// The focus scale: learning runs, drawing the scale into the view-model,
// the distance readout, units, the macro file, and the focus scales and
// presets kept per lens in the settings.
#include "device/VLXInterface.h"

#include "util/DebugLog.h"
#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"
#include "util/TextHelpers.h"

namespace vlx {

// Puts the window into its learning state: status text, a running busy bar, the learn button
// turned into a cancel button, and the preset and sync buttons hidden. ResetLearningControls
// undoes each of these.
void VLXInterface::ShowLearningControls() {
    m_view.collimationLabel.text = "Learning Focus Scale...";
    m_view.indeterminateProgressBar.visible = true;
    m_view.indeterminateProgressBar.on = true;
    m_view.distanceStops.text = "Cancel Learning";
    HidePresetButtons();
    m_view.syncFocus.visible = false;
}

// Besides undoing ShowLearningControls, this recomputes both preset markers, because the focus
// scale or slider may have changed while they were hidden.
void VLXInterface::ResetLearningControls() {
    m_view.collimationLabel.text.clear();
    m_view.indeterminateProgressBar.on = false;
    m_view.indeterminateProgressBar.visible = false;
    m_view.distanceStops.text = "Learn Focus Scale";
    m_view.syncFocus.visible = true;
    ShowPresetButtons();
    UpdateLensFocusPresetGUI();
    UpdateLensAperturePresetGUI();
}

void VLXInterface::LearnDistanceStops() {
    // A lens in error gets one detection attempt before the run, unless a detection is already
    // under way.
    if (CommsUsable() && m_lensError && !m_detectingLens) DoLensDetect();
    // If the lens is still in error, or no lens is connected, nothing is sent and the learning
    // state is not toggled.
    if (!CommsUsable() || m_lensError || !m_lensConnected) return;
    HoldOffBackgroundQueries();
    // The old scale is dropped from the view whether this call starts or cancels a run.
    RemoveDistanceLabels();
    // The same command starts and stops a run; the poll stays off until the
    // controller has answered it.
    Exchange([this] {
        m_SerialComms.newSendCommandWithSingleLineResponseWithTimeout("\rds1", 100);
        PostMain([this] { RestartBackgroundQueries(); });
    });
    // The flag and the controls change at once on the main thread, while the command is still
    // queued, so the window shows the new state before the controller has replied.
    if (m_gatheringDistanceStops) {
        m_gatheringDistanceStops = false;
        ResetLearningControls();
    } else {
        m_gatheringDistanceStops = true;
        ShowLearningControls();
        // Stops collected by an earlier run are discarded so the new run starts empty.
        m_focusScale.Clear();
    }
}

// With fromStore false, the scale came from a learning run and is normalised from the controller's
// fmax into the servo range here. A stored scale has already been rescaled by
// ReadLensParmsFromUserDefaults.
void VLXInterface::DoDistanceStopsGUI(bool fromStore, bool metric) {
    if (!fromStore) {
        const std::string fmax = ValueAfterKey("fmax:", m_focusRange);
        // On any of these failures the view is left as it was: no stops, no fmax in the range
        // text, or a failed normalisation.
        if (m_focusScale.Count() == 0 || fmax.empty() ||
            !m_focusScale.Normalise(IntegerValueOf(fmax), m_servoFocusRange))
            return;
    }
    if (m_focusScale.Count() == 0) return;
    // While labels are drawn, the slider keeps only 2 plain ticks. RemoveDistanceLabels puts back
    // 50.
    m_view.focusSlider.tickMarks = 2;
    m_view.maxFocus.visible = false;
    m_view.minFocus.visible = false;
    m_view.infinityFocusBar.visible = false;
    m_focusScale.Layout(m_view.focusSlider.width, metric, m_servoFocusRange);
    m_view.distanceLabels.clear();
    m_view.distanceTicks.clear();
    // A stop may give a label, a tick, both or neither, so the two lists need not be the same
    // length.
    for (const VLXDistanceLabel& stop : m_focusScale.Stops()) {
        if (stop.labelString()) m_view.distanceLabels.push_back(*stop.labelString());
        if (stop.tickMark()) m_view.distanceTicks.push_back(*stop.tickMark());
    }
    m_view.infinityBarFrame = m_focusScale.InfinityBar();
    // The infinity bar appears only when the layout produced a frame for it.
    m_view.infinityFocusBar.visible = m_view.infinityBarFrame.has_value();
}

// Only the label texts are rebuilt for the new units; ticks and the infinity bar keep their
// places.
void VLXInterface::RedoDistanceLabels(bool metric) {
    m_focusScale.Relabel(metric);
    m_view.distanceLabels.clear();
    for (const VLXDistanceLabel& stop : m_focusScale.Stops())
        if (stop.labelString()) m_view.distanceLabels.push_back(*stop.labelString());
}

// Restores the plain slider: 50 ticks, min and max labels shown, no scale and no infinity bar.
void VLXInterface::RemoveDistanceLabels() {
    m_focusScale.Clear();
    m_view.distanceLabels.clear();
    m_view.distanceTicks.clear();
    m_view.infinityBarFrame.reset();
    m_view.minFocus.visible = true;
    m_view.maxFocus.visible = true;
    m_view.focusSlider.tickMarks = 50;
    m_view.infinityFocusBar.visible = false;
}

void VLXInterface::UpdateDistanceReadout(int position, bool metric) {
    // Without a learned scale, or before the lens has told where its focus
    // is (a position below 0, as after a reconnect), the distance is
    // unknown: blank, not the scale's nearest stop.
    if (m_focusScale.Count() == 0 || position < 0)
        m_distanceText.clear();
    else
        m_distanceText = FocusScale::ReadoutText(GetDistanceFromEncoderPosition(position), metric);
    PresentState();
}

// A missing key defaults to "m" and so reads as metric. Any other stored value means non-metric.
bool VLXInterface::GetUnitsFromDefaults() { return Settings().GetString(keys::kDistanceUnits, "m") == "m"; }

// Units relabel the scale only when they changed, but the unit labels are refreshed on every call.
void VLXInterface::TestSettings() {
    const bool metric = GetUnitsFromDefaults();
    if (metric != m_metricUnits) {
        m_metricUnits = metric;
        RedoDistanceLabels(metric);
    }
    UpdateUnitLabels();
    const long long speed = Settings().GetInteger(keys::kApertureMovement, 2);
    if (speed != m_apertureSpeed) {
        m_apertureSpeed = ClampApertureSpeed(speed);
        const int clamped = m_apertureSpeed;
        // The clamped speed is captured by value for the dialogue.
        Dialogue([this, clamped] { ActivateLibrarySpecificFeatures(clamped); });
    }
}

bool VLXInterface::WriteDistanceStopMacroFile() { return m_focusScale.WriteMacroFile(DesktopFolder()); }

// ---- Per-lens settings -------------------------------------------------------------

bool VLXInterface::WriteLensParmsToUserDefaults(const std::string& name, const std::vector<VLXDistanceLabel>& stops) {
    // Without a lens name there is no key to store under, so nothing is written.
    if (name.empty()) return false;
    std::vector<std::string> items;
    // Only stops marked as shown are archived; the rest of the run is dropped.
    for (const VLXDistanceLabel& stop : stops)
        if (stop.shown()) items.push_back(EncodeArchivedItem(stop.Archive()));
    // A run that showed no stop would only replace a good scale with nothing.
    if (items.empty()) return false;
    const std::string key = LensFocusScaleKey(name);
    // An existing entry is replaced only after the user confirms; Cancel keeps the old scale and
    // returns false.
    if (Settings().Get(key)) {
        const int answer = ShowAlert("Focus Scale Already Stored",
                                     "You already have focus scale information for this lens stored in your "
                                     "preferences. Do you want to write the new focus scale?",
                                     "OK", "Cancel");
        if (answer != kAlertFirstButton) return false;
    }
    Settings().Set(key, items);
    return true;
}

bool VLXInterface::ReadLensParmsFromUserDefaults(const std::string& name, std::vector<VLXDistanceLabel>& stops) const {
    // The output is emptied first, so every false return leaves it empty.
    stops.clear();
    if (name.empty()) return false;
    SettingsStore& settings = Settings();
    auto value = settings.Get(LensFocusScaleKey(name));
    if (!value) {
        // Fallback lookup: a name such as "Canon EF 50mm" that has no entry is tried again as "EF
        // 50mm".
        const auto canon = name.find("Canon ");
        if (canon == std::string::npos) return false;
        value = settings.Get(LensFocusScaleKey(RemoveFirstOccurrence(name, "Canon ")));
        if (!value) return false;
    }
    const auto* items = std::get_if<std::vector<std::string>>(&*value);
    // A stored value that is not a list of strings counts as no scale.
    if (!items) return false;
    for (const std::string& text : *items) {
        // Items beyond FocusScale::kMaxStops are ignored.
        if (static_cast<int>(stops.size()) >= FocusScale::kMaxStops) break;
        std::optional<VLXDistanceLabel> stop;
        if (const auto item = DecodeArchivedItem(text)) stop = VLXDistanceLabel::Unarchive(*item);
        // An item that cannot be read is left out: an empty slot would draw
        // as a stop at distance 0.
        if (!stop) continue;
        stop->setFocusScale(m_servoFocusRange);
        // Stored positions are on kStoredFocusScale and are rescaled to this servo's range; a
        // position at half the stored scale lands at half of m_servoFocusRange.
        stop->setFocusPosition(
            static_cast<int>(static_cast<double>(m_servoFocusRange) * stop->focusPosition() / kStoredFocusScale));
        stops.push_back(*stop);
    }
    // Returns true even when no item could be decoded, leaving the list empty.
    return true;
}

}  // namespace vlx
