#include "device/MainWindowPresenter.h"

namespace vlx {

void MainWindowPresenter::Present(const SessionState& state, MainWindowModel& view) {
    const UnitState& unit = state.unit;
    view.serialPort.text = unit.port;
    view.baudRate.text = unit.speed;
    if (unit.status != m_shown.unit.status) view.detectedUnit.text = unit.status;
    view.serialNumber.text = unit.serialNumber;
    view.hwVersion.text = unit.hardwareVersion;
    view.swVersion.text = unit.softwareVersion;
    view.distanceStops.visible = unit.canLearnFocusScale;
    view.masterMode.visible = unit.hasMasterMode;

    const LensState& lens = state.lens;
    // A lens that may be one of several is chosen from a list in place of
    // its name; the hidden name follows the entry chosen and the lens's
    // errors.
    const bool choosing = !lens.candidates.empty();
    view.lensStatus.visible = !choosing;
    view.lensStatus.text = !choosing ? lens.statusText : lens.error ? lens.errorText : lens.name;
    view.detectedLenses.visible = choosing;
    view.chooseLensLabel.visible = choosing;
    if (lens.candidates != m_shown.lens.candidates) {
        view.detectedLenses.items = lens.candidates;
        view.detectedLenses.selected = choosing ? 0 : -1;
    }
    view.currentZoom.text = lens.zoom;
    view.distanceReadout.text = state.scale.distance;
    // The large status window shows them too while it is open.
    if (view.statusWindowLoaded) {
        view.statusWindowFocalLength.text = lens.zoom;
        view.statusWindowFocalDistance.text = state.scale.distance;
    }
    if (lens.focusSetting != m_shown.lens.focusSetting) view.focusSlider.value = lens.focusSetting;
    view.manualFocusWarning.visible = lens.manualFocus;
    // Empty until the controller first reported its ports.
    ControlState* levels[2] = {&view.port_ra0_status, &view.port_ra1_status};
    for (int port = 0; port < 2; ++port)
        levels[port]->text = !lens.portsReported ? std::string() : lens.ports[port].high ? "High" : "Low";

    m_shown.unit.status = unit.status;
    m_shown.lens.candidates = lens.candidates;
    m_shown.lens.focusSetting = lens.focusSetting;
}

}  // namespace vlx
