// The current-zoom label and the aperture scale under the aperture slider,
// kept up to date from the lens status readings.
#include "device/VLXInterface.h"

#include "util/TextHelpers.h"

#include <algorithm>

namespace vlx {

void VLXInterface::DoUpdateZoomAndApertures(const std::string& apertureText, const std::string& zoomText) {
    // Identical readings are dropped, so the scale is rebuilt only when the lens reports something
    // new; the caches are cleared wherever a later identical reading must get through.
    if (apertureText == m_oldApertureReading && zoomText == m_oldZoomReading) return;
    m_oldApertureReading = apertureText;
    m_oldZoomReading = zoomText;
    UpdateZoomAndApertureGUI(apertureText, zoomText);
}

void VLXInterface::UpdateZoomAndApertureGUI(const std::string& apertureText, const std::string& zoomText) {
    if (m_lensError) return;
    const int zoomError = ErrorCodeOf(zoomText);
    // Error code 3 on either reading, zoom error 21, a zoom of "0" or an aperture text containing
    // "Lens" is treated as a lost lens. The caches are cleared so the next reading is not dropped,
    // and lens detection starts unless it is already running.
    if (ErrorCodeOf(apertureText) == 3 || zoomError == 3 || zoomError == 21 || zoomText == "0" ||
        apertureText.find("Lens") != std::string::npos) {
        m_oldApertureReading.clear();
        m_oldZoomReading.clear();
        if (!m_detectingLens) DoLensDetect();
        return;
    }
    // An empty zoom or one starting with '-' clears the readout; otherwise only the text before
    // the first comma is kept.
    if (zoomText.empty() || zoomText[0] == '-')
        m_zoomText.clear();
    else
        m_zoomText = TextBeforeComma(zoomText);
    // Shows the focal length with the distance.
    UpdateDistanceReadout(static_cast<int>(m_lastFocusValue), m_metricUnits);

    // A reading without a comma leaves the scale as it is. The step count is capped at kMaxSteps,
    // so a reading of 150 steps builds 100.
    if (const auto reading = ApertureScale::ParseApertureText(apertureText)) {
        CreateApertureLabels(std::min(reading->steps, ApertureScale::kMaxSteps), reading->narrowest, reading->widest);
        UpdateLensAperturePresetGUI();
    }
    if (m_view.statusWindowLoaded) m_view.statusWindowAperture.text = "f/" + GetCurrentApertureString();
}

void VLXInterface::ShowApertureReadouts() {
    m_view.maxAperture.text = m_apertureScale.MaxApertureText();
    m_view.minAperture.text = m_apertureScale.MinApertureText();
    m_view.minAperture.font = m_apertureScale.MinApertureFont();
    m_view.apertureLabels = m_apertureScale.Labels();
    if (m_view.statusWindowLoaded) m_view.statusWindowAperture.text = "f/" + GetCurrentApertureString();
}

void VLXInterface::CreateApertureLabels(int count, double narrowest, double widest) {
    // The slider gets a maximum of count and count + 1 ticks, one per step including both ends.
    m_apertureScale.Create(count, narrowest, widest, m_view.apertureSlider.width);
    m_view.apertureSlider.maximum = m_apertureScale.SliderMaximum();
    m_view.apertureSlider.tickMarks = m_apertureScale.TickMarks();
    ShowApertureReadouts();
}

void VLXInterface::RemoveApertureLabels() {
    // Clearing the cached readings makes the next lens reading rebuild the scale, even if it
    // matches the last one.
    m_oldApertureReading.clear();
    m_oldZoomReading.clear();
    m_apertureScale.Remove();
    m_view.apertureLabels.clear();
    m_view.minAperture.font = m_apertureScale.MinApertureFont();
}

void VLXInterface::HighlightApertureLabel(int step) {
    // Fonts change on the labels, so the whole label list and the end font are copied back into
    // the view.
    m_apertureScale.Highlight(step);
    m_view.apertureLabels = m_apertureScale.Labels();
    m_view.minAperture.font = m_apertureScale.MinApertureFont();
    if (m_view.statusWindowLoaded) m_view.statusWindowAperture.text = "f/" + GetCurrentApertureString();
}

}  // namespace vlx
