#include "device/MainWindowPresenter.h"

namespace vlx {

void PresentSessionState(const SessionState& state, MainWindowModel& view) {
    const UnitState& unit = state.unit;
    view.serialNumber.text = unit.serialNumber;
    view.hwVersion.text = unit.hardwareVersion;
    view.swVersion.text = unit.softwareVersion;

    const LensState& lens = state.lens;
    view.currentZoom.text = lens.zoom;
    view.distanceReadout.text = state.scale.distance;
    // The large status window shows them too while it is open.
    if (view.statusWindowLoaded) {
        view.statusWindowFocalLength.text = lens.zoom;
        view.statusWindowFocalDistance.text = state.scale.distance;
    }
    view.manualFocusWarning.visible = lens.manualFocus;
    // Empty until the controller first reported its ports.
    ControlState* levels[2] = {&view.port_ra0_status, &view.port_ra1_status};
    for (int port = 0; port < 2; ++port)
        levels[port]->text = !lens.portsReported ? std::string() : lens.ports[port].high ? "High" : "Low";
}

}  // namespace vlx
