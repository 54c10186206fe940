// The main window as plain data: every control the device session writes or
// reads, by the control's name, with its text, enabled and visible state,
// value and range, items and font, plus the window title and the scales
// drawn under the sliders. The session writes it on the main thread (the
// readouts that follow from its typed state through MainWindowPresenter); the
// desktop application binds its widgets to it and writes back what the user
// does (slider values, switch states, the chosen lens, the fine step text);
// tests read it. Other front ends read the session's typed state instead.
#pragma once

#include "device/ApertureScale.h"
#include "device/VLXDistanceLabel.h"
#include "util/ControlState.h"
#include "util/UIServices.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vlx {

// A small marker placed in a box (the preset markers above the sliders).
struct Marker {
    ScaleText label;
    std::string toolTip;
    bool operator==(const Marker&) const = default;
};

// The main window's title, before a device adds its port and speed.
inline constexpr const char* kMainWindowTitle = "VLX Device Interface";

struct MainWindowModel {
    MainWindowModel();

    std::string title = "VLX Device Interface";

    // Text fields.
    ControlState swVersion, hwVersion, serialNumber, serialPort, baudRate, fineStepSize, currentZoom, collimationLabel,
        detectedUnit, maxAperture, minAperture, lensStatus, chooseLensLabel, maxFocus, minFocus, infinityFocusBar,
        distanceReadout, distanceReadoutLabel, manualFocusWarning, port_ra0_status, port_ra1_status;
    // The large status window's readouts; valid while statusWindowLoaded.
    ControlState statusWindowFocalDistance, statusWindowFocalLength, statusWindowAperture;
    ControlState lblProgress, lblProgress2;
    // Push buttons (focusControl and apertureControl are on/off switches).
    ControlState updateFirmware, focusControl, apertureControl, relearnStops, initialize, findDevice, collimateLens,
        distanceStops, fastDistanceStops, masterMode, storeFocus, recallFocus, storeAperture, recallAperture,
        disconnectButton, writeDistanceStopsButton, syncFocus;
    ControlState focusSlider, apertureSlider;
    ControlState rdoPortRA0Low, rdoPortRA0High, rdoPortRA0Input, rdoPortRA1Low, rdoPortRA1High, rdoPortRA1Input;
    ControlState progressbar, indeterminateProgressBar;
    ControlState bluetoothIcon, signalLevel, signalBlank1, signalBlank2, signalBlank3, signalBlank4;
    ControlState apertureBox, focusBox, portRA0Box, portRA1Box;
    ControlState detectedLenses;
    // Device-dependent menu items.
    ControlState configureDeviceMenuItem, checkForUpdates, uploadToDevice, terminalWindow, sendDiagnostics;

    bool statusWindowLoaded = false;
    bool newPlatform = false;
    // An exchange the user started is still on its way to the device or
    // back; the window shows that it is working.
    bool working = false;

    // Drawn under the aperture slider: interior step labels (the end labels
    // are maxAperture and minAperture).
    std::vector<ApertureLabel> apertureLabels;
    // Drawn under the focus slider: the shown distance labels and tick marks.
    std::vector<ScaleText> distanceLabels;
    std::vector<ScaleText> distanceTicks;
    std::optional<Rect> infinityBarFrame;        // frame of infinityFocusBar while shown
    std::optional<Marker> focusPresetMarker;     // in focusBox
    std::optional<Marker> aperturePresetMarker;  // in apertureBox

    // Every control with its name, for binding and inspection.
    std::vector<std::pair<const char*, ControlState*>> Controls();
    ControlState* Find(std::string_view name);

    // Called after the session changed the model (on the main thread).
    std::function<void()> changed;
    void Changed() const {
        if (changed) changed();
    }
};

// The six port radio buttons of a port, in mode order (low, high, input).
struct PortButtons {
    ControlState* low;
    ControlState* high;
    ControlState* input;
};
PortButtons PortRadioButtons(MainWindowModel& view, int port);

}  // namespace vlx
