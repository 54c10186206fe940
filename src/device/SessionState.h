// What the session knows of the controller and its lens, as plain typed
// records: what front ends read (vlxctl, tests, any later one) instead of
// the main window's controls. The session makes a fresh copy on request and
// tells its listeners after each change on the main thread.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace vlx {

struct UnitState {
    bool connected = false;
    bool searching = false;
    std::string port;     // serial port, Bluetooth name or network address
    std::string speed;    // "115200", or the kind of link ("Network", "Bluetooth")
    std::string status;   // the status line (the library's name once identified)
    std::string library;  // full library name; empty in the bootloader or unknown
    std::string serialNumber;
    std::string hardwareVersion;
    std::string softwareVersion;
    bool newPlatform = false;
    bool inBootloader = false;  // connected, identified, without a library
    bool canLearnFocusScale = false;
    bool hasMasterMode = false;
    bool communicationsLost = false;
    bool reconnecting = false;  // the link was lost; waiting for the same controller to come back
    bool operator==(const UnitState&) const = default;
};

// A port's mode (0 low output, 1 high output, 2 input) and what it reads.
struct PortState {
    int mode = 0;
    bool high = false;
    bool operator==(const PortState&) const = default;
};

struct LensState {
    bool attached = false;
    bool poweredDown = false;
    bool error = false;
    std::string errorText;                // what the window shows for the error
    std::string statusText;               // what the window shows for the lens; empty while a choice is offered
    std::string name;                     // the lens's own name when it has one
    std::string listName;                 // the lens list entry it was identified as
    std::vector<std::string> candidates;  // more than one: the user may choose
    std::string zoomRange;                // "24-70mm", "50mm"; empty when unknown
    std::string zoom;                     // the focal length now, "24mm"
    int focusPosition = -1;               // -1: not reported yet
    int focusSetting = 0;                 // where the focus control stands (asked for or reported)
    // A running count of the controller's focus reports: a front end that
    // waits for a move sees each report, even one that repeats the position
    // the move itself recorded in focusPosition.
    int focusReports = 0;
    int servoFocusRange = 16383;
    std::string focusRange;  // the controller's "fmin:… fmax:…" reply
    int focusFineStep = 1;   // encoder counts of one fine step
    bool stopsLearned = false;
    bool learningStops = false;
    bool manualFocus = false;
    std::string apertureWidest;     // "2.8"
    std::string apertureNarrowest;  // "22.0"
    int apertureSteps = 0;          // interior steps of the scale
    int apertureStepMaximum = 0;    // the last step a move may ask for
    int apertureStep = -1;          // -1: not known
    std::string apertureFNumber;    // of apertureStep
    bool apertureInitialised = false;
    bool portsReported = false;  // a flags report has come since connecting
    std::array<PortState, 2> ports{};
    bool operator==(const LensState&) const = default;
};

struct FocusScaleState {
    bool learning = false;
    int stops = 0;         // stops held by the learned scale
    std::string distance;  // the readout at the focus position; empty when unknown
    bool operator==(const FocusScaleState&) const = default;
};

struct SessionState {
    UnitState unit;
    LensState lens;
    FocusScaleState scale;
    bool busy = false;  // exchanges the user started are still out
    bool operator==(const SessionState&) const = default;
};

}  // namespace vlx
