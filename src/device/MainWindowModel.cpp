/*
 * Describes the main window as plain ControlState data. The constructor gives each control its
 * text, visibility, on-state and range before any device is found, and other code changes the same
 * fields afterwards. Controls pairs each control with its member name in a list built fresh on
 * every call, and Find searches that list by name. PortRadioButtons returns one port's Low, High
 * and Input radio buttons.
 */
#include "device/MainWindowModel.h"

namespace vlx {

// Only the fields named here are set; every other field keeps the value that ControlState's own
// initialisation gives it.
MainWindowModel::MainWindowModel() {
    // The window as it is loaded, before any device is found.
    fineStepSize.text = "1";
    detectedLenses.visible = false;
    chooseLensLabel.visible = false;
    chooseLensLabel.text = "Choose Lens:";
    masterMode.visible = false;
    masterMode.text = "Master Mode";
    updateFirmware.text = "Update Firmware...";
    writeDistanceStopsButton.visible = false;
    writeDistanceStopsButton.text = "Write Distance Stops";
    findDevice.text = "Find VLX Device";
    disconnectButton.text = "Disconnect";
    disconnectButton.enabled = false;
    distanceStops.text = "Learn Focus Scale";
    fastDistanceStops.text = "Fast";
    focusControl.text = "Focus Control";
    focusControl.on = true;
    apertureControl.text = "Aperture Control";
    apertureControl.on = true;
    syncFocus.visible = false;
    syncFocus.text = "Sync Focus";
    relearnStops.text = "Learn Focus Stops";
    initialize.text = "Initialize Aperture";
    collimateLens.text = "Collimate Lens";
    storeFocus.text = "Store";
    recallFocus.text = "Recall";
    storeAperture.text = "Store";
    recallAperture.text = "Recall";
    // Store and Recall stay hidden until a lens is detected without errors and ShowPresetButtons
    // makes them visible.
    for (ControlState* button : {&storeFocus, &recallFocus, &storeAperture, &recallAperture}) button->visible = false;
    minFocus.text = "Near";
    maxFocus.text = "Far";
    infinityFocusBar.visible = false;
    manualFocusWarning.visible = false;
    manualFocusWarning.text = "Lens is in manual focus";
    distanceReadoutLabel.text = "Distance:";
    focusSlider.maximum = 16383;
    focusSlider.tickMarks = 50;
    focusSlider.width = 400;
    apertureSlider.width = 400;
    portRA0Box.text = "Port RA0";
    portRA1Box.text = "Port RA1";
    // Only the Low button of each port is switched on here.
    rdoPortRA0Low.on = true;
    rdoPortRA1Low.on = true;
    indeterminateProgressBar.visible = false;
    progressbar.maximum = 100;
    // The upload's bar and its two texts show only while an upload runs.
    for (ControlState* part : {&progressbar, &lblProgress, &lblProgress2}) part->visible = false;
    // ReadLinkQualityHandler sets the level to quality / 20 + 1, so a quality of 0 to 19 shows 1
    // and 100 shows 6, within this 1 to 6 range.
    signalLevel.minimum = 1;
    signalLevel.maximum = 6;
    // The whole signal graph starts hidden and appears with the first link-quality reading that is
    // neither kNoLinkQuality nor kBluetoothLinkLost.
    for (ControlState* part :
         {&bluetoothIcon, &signalLevel, &signalBlank1, &signalBlank2, &signalBlank3, &signalBlank4})
        part->visible = false;
    configureDeviceMenuItem.text = "Configure Device...";
    checkForUpdates.text = "Check For Updates...";
    uploadToDevice.text = "Upload To Device...";
    terminalWindow.text = "Terminal Window";
    sendDiagnostics.text = "Send Diagnostics...";
}

// The macro's # turns each member name into a string, so VLX_CONTROL(swVersion) becomes
// {"swVersion", &swVersion}. The pointers refer into this object, so the list is valid only while
// the model lives.
std::vector<std::pair<const char*, ControlState*>> MainWindowModel::Controls() {
#define VLX_CONTROL(name) \
    { #name, &name }
    return {VLX_CONTROL(swVersion),
            VLX_CONTROL(hwVersion),
            VLX_CONTROL(serialNumber),
            VLX_CONTROL(serialPort),
            VLX_CONTROL(baudRate),
            VLX_CONTROL(fineStepSize),
            VLX_CONTROL(currentZoom),
            VLX_CONTROL(collimationLabel),
            VLX_CONTROL(detectedUnit),
            VLX_CONTROL(maxAperture),
            VLX_CONTROL(minAperture),
            VLX_CONTROL(lensStatus),
            VLX_CONTROL(chooseLensLabel),
            VLX_CONTROL(maxFocus),
            VLX_CONTROL(minFocus),
            VLX_CONTROL(infinityFocusBar),
            VLX_CONTROL(distanceReadout),
            VLX_CONTROL(distanceReadoutLabel),
            VLX_CONTROL(manualFocusWarning),
            VLX_CONTROL(port_ra0_status),
            VLX_CONTROL(port_ra1_status),
            VLX_CONTROL(statusWindowFocalDistance),
            VLX_CONTROL(statusWindowFocalLength),
            VLX_CONTROL(statusWindowAperture),
            VLX_CONTROL(lblProgress),
            VLX_CONTROL(lblProgress2),
            VLX_CONTROL(updateFirmware),
            VLX_CONTROL(focusControl),
            VLX_CONTROL(apertureControl),
            VLX_CONTROL(relearnStops),
            VLX_CONTROL(initialize),
            VLX_CONTROL(findDevice),
            VLX_CONTROL(collimateLens),
            VLX_CONTROL(distanceStops),
            VLX_CONTROL(fastDistanceStops),
            VLX_CONTROL(masterMode),
            VLX_CONTROL(storeFocus),
            VLX_CONTROL(recallFocus),
            VLX_CONTROL(storeAperture),
            VLX_CONTROL(recallAperture),
            VLX_CONTROL(disconnectButton),
            VLX_CONTROL(writeDistanceStopsButton),
            VLX_CONTROL(syncFocus),
            VLX_CONTROL(focusSlider),
            VLX_CONTROL(apertureSlider),
            VLX_CONTROL(rdoPortRA0Low),
            VLX_CONTROL(rdoPortRA0High),
            VLX_CONTROL(rdoPortRA0Input),
            VLX_CONTROL(rdoPortRA1Low),
            VLX_CONTROL(rdoPortRA1High),
            VLX_CONTROL(rdoPortRA1Input),
            VLX_CONTROL(progressbar),
            VLX_CONTROL(indeterminateProgressBar),
            VLX_CONTROL(bluetoothIcon),
            VLX_CONTROL(signalLevel),
            VLX_CONTROL(signalBlank1),
            VLX_CONTROL(signalBlank2),
            VLX_CONTROL(signalBlank3),
            VLX_CONTROL(signalBlank4),
            VLX_CONTROL(apertureBox),
            VLX_CONTROL(focusBox),
            VLX_CONTROL(portRA0Box),
            VLX_CONTROL(portRA1Box),
            VLX_CONTROL(detectedLenses),
            VLX_CONTROL(configureDeviceMenuItem),
            VLX_CONTROL(checkForUpdates),
            VLX_CONTROL(uploadToDevice),
            VLX_CONTROL(terminalWindow),
            VLX_CONTROL(sendDiagnostics)};
#undef VLX_CONTROL
}

// Compares the whole name exactly, including case, and rebuilds the list on every call. An unknown
// name gives nullptr.
ControlState* MainWindowModel::Find(std::string_view name) {
    for (auto& [controlName, control] : Controls())
        if (name == controlName) return control;
    return nullptr;
}

// Any port other than 0 gets RA1's buttons, so port 1 and port 5 both give RA1. The order is
// always Low, High, Input.
PortButtons PortRadioButtons(MainWindowModel& view, int port) {
    if (port == 0) return {&view.rdoPortRA0Low, &view.rdoPortRA0High, &view.rdoPortRA0Input};
    return {&view.rdoPortRA1Low, &view.rdoPortRA1High, &view.rdoPortRA1Input};
}

}  // namespace vlx
