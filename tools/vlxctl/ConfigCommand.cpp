// vlxctl config: the configure-device window's logic without the window. It
// reads the controller's configuration, prints it, changes settings (written
// through to the device's working memory, and to its NVM with --nvm), and
// saves or restores configuration files.
#include "LensSession.h"
#include "Output.h"

#include "config/ConfigurationFile.h"
#include "config/ConfigureDeviceController.h"
#include "config/SettingsControls.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace vlx::cli {
namespace {

// Settings by the names vlxctl prints: the window's number fields...
const std::map<std::string, const char*>& NumberKeys() {
    // Maps each printed name to a control of the window model. std::map keeps the keys sorted, so
    // "show" prints these in alphabetical order of the printed name, not in the order written
    // here.
    static const std::map<std::string, const char*> keys = {
        {"autodetect-delay", "txtAutodetectDelay"},
        {"power-up-delay", "txtPowerUpDelay"},
        {"servo-aperture-step", "txtServoApertureStep"},
        {"fast-poll", "txtFastLensPollRate"},
        {"stabilization-rate", "txtImageStabilizationRate"},
        {"distance-step", "txtDistanceStopStepSize"},
        {"servo-focus-step", "txtServoFocusStep"},
        {"servo-focus-interval", "txtServoFocusCommandInterval"},
        {"normal-poll", "txtNormalLensPollRate"},
        {"aperture-step-size", "txtApertureStepSize"},
        {"telnet-port", "txtTelnetPort"},
        {"http-port", "txtHTTPPort"},
        {"ssh-port", "txtSSHPort"},
        {"login-attempts", "txtLoginAttempts"},
        {"block-attempts", "txtLoginBlockAttempts"},
    };
    return keys;
}

// ... the lens switches (by their flag bit) ...
const std::map<std::string, nvm::Flag>& LensSwitchKeys() {
    // Each name is found through LensRowFor by its bit, so a bit that the platform has no row for
    // is neither settable nor printed.
    static const std::map<std::string, nvm::Flag> keys = {
        {"module-compatibility", nvm::module_compatibility}, {"full-aperture-stops", nvm::apertureStopsFull},
        {"report-infinity", nvm::report_focal_infinity},     {"focus-on-attach", nvm::lens_reattach_focus_init},
        {"iris-on-attach", nvm::lens_reattach_iris_init},    {"stops-on-attach", nvm::lens_reattach_distance_init},
        {"ma-uses-servo", nvm::maCommandUsesServo},          {"master-unit", nvm::master_unit},
    };
    return keys;
}

// ... and the network switches written with byte commands.
const std::map<std::string, const char*>& NetworkSwitchKeys() {
    // Printed only on the new platform, for a controller with a network interface, and only while
    // the control is visible.
    static const std::map<std::string, const char*> keys = {
        {"telnet", "chkEnableTelnet"}, {"telnet-secure", "chkForceTelnetSecurity"},
        {"http", "chkEnableHTTP"},     {"http-secure", "chkForceHTTPSecurity"},
        {"ssh", "chkEnableSSH"},       {"use-login", "chkUseLogin"},
        {"icmp", "chkEnableICMP"},     {"multiple-logins", "chkEnableMultipleLogins"},
    };
    return keys;
}

// A baud rate as typed: digits only, in the range of the custom rate.
std::optional<int> BaudRate(const std::string& text) {
    // The 7-digit cap keeps std::stoi from overflowing before the range check. "12345678" fails on
    // length, while "+9600" and "9600 " fail the digit test.
    if (text.empty() || text.size() > 7 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int rate = std::stoi(text);
    if (rate < kLowestBaudRate || rate > kHighestBaudRate) return std::nullopt;
    return rate;
}

// The question asked before a file marked for another controller is used.
bool IsWrongDeviceQuestion(const AlertRequest& alert) {
    // Needs two or more buttons because the answer at 465 picks the second one.
    return alert.title == "Configurations for Wrong Device" && alert.buttons.size() > 1;
}

// The window's row for a lens switch; null when the platform has none.
GeneratedButton* LensRowFor(ConfigurationWindowModel& model, bool legacyPlatform, nvm::Flag bit) {
    // LensRows gives the platform's row order and model.lensRows holds the rows at the same
    // indexes. The loop stops at the shorter of the two and returns the first row whose bit
    // matches.
    const auto rows = LensRows(legacyPlatform);
    for (std::size_t r = 0; r < rows.size() && r < model.lensRows.size(); ++r)
        if (rows[r].bit == bit) return &model.lensRows[r];
    return nullptr;
}

}  // namespace

int LensSession::Configure() {
    const std::vector<std::string>& arguments = m_options.arguments;
    const std::string action = arguments.empty() ? "show" : arguments[0];
    // Flags match anywhere in the arguments, the action and values included.
    const auto has = [&](const char* flag) {
        for (const std::string& argument : arguments)
            if (argument == flag) return true;
        return false;
    };

    // As the menu action does: polling stopped, replies not shared.
    m_vlx->stopPolling();
    m_vlx->setShareSpontaneousReplies(false);
    LegacyConfiguration record;
    // Each port speed starts at 115200. The controller gets the record by pointer and may change
    // it; DoConfigurations uses it at 607.
    record.portBaud.fill(115200);
    int savedTab = 0;
    ConfigurationWindowModel model;
    ConfigureDeviceController controller(model, *m_vlx, &record, &savedTab, !m_vlx->isNewPlatform());
    int result = -1;
    // result stays -1 until the controller reports its closing code, which 602 waits for.
    controller.Open([&](int code) { result = code; });
    // A timeout here returns before OK is called or anything is printed.
    if (!WaitFor([&] { return controller.Loaded(); }, WaitLimit(std::chrono::seconds(10)),
                 "the configuration to be read"))
        return kExitFailure;
    // Without a settings image there is nothing to show, change or save: its
    // zeros would stand for the controller's settings. A file may still be
    // restored to a unit whose settings memory was never written.
    const bool unread = !ImageWasRead(controller.Configuration().images.Platform(!m_vlx->isNewPlatform()));
    // A file marked for another controller is used only with --force; the
    // question is then answered and is no failure.
    const bool force = action == "restore" && has("--force");
    // alerts counts every alert except a wrong-device question answered under --force. At 560 any
    // counted alert turns a success into a failure.
    int alerts = 0;
    bool refusedWrongDevice = false;
    // Under --force the wrong-device question gets the first button and is not counted. Without
    // it, the question gets the second button, is counted, and is remembered, so a refused restore
    // can name the reason.
    m_session.SetAlertAnswer([&](const AlertRequest& alert) {
        if (IsWrongDeviceQuestion(alert)) {
            if (force) return kAlertFirstButton;
            refusedWrongDevice = true;
        }
        ++alerts;
        return IsWrongDeviceQuestion(alert) ? kAlertSecondButton : kAlertFirstButton;
    });

    // Each change goes to the controller off the main loop; a script wants
    // it answered before the next one, as the window would have it in turn.
    const auto settle = [&] {
        return WaitFor([&] { return !controller.Busy(); }, WaitLimit(std::chrono::seconds(60)),
                       "the controller to take the change");
    };
    int status = kExitOK;
    // An unread image blocks every action but restore, including the default "show".
    if (unread && action != "restore") {
        status = Fail("the controller's configuration could not be read");
    } else if (action == "set") {
        // Takes key/value pairs from index 1. "set http-port 8080 telnet off --nvm" applies
        // (http-port, 8080) and (telnet, off), then stops at "--nvm". A last key with no value is
        // ignored.
        for (std::size_t i = 1; i + 1 < arguments.size(); i += 2) {
            const std::string& key = arguments[i];
            const std::string& value = arguments[i + 1];
            if (key.rfind("--", 0) == 0) break;
            if (const auto number = NumberKeys().find(key); number != NumberKeys().end()) {
                const SettingsTextField* field = FindSettingsTextField(number->second);
                // The value must be non-empty and pass the window's integer filter unchanged, with
                // field->maximum as the limit. Anything the filter would drop or alter is refused.
                if (FilterIntegerEntry(value, field->maximum) != value || value.empty()) {
                    status = Fail(key + " takes a whole number from 0 to " + std::to_string(field->maximum));
                    break;
                }
                // Sets the text and then commits it, as typing and leaving the field would, and
                // waits for the controller before the next pair.
                model.Control(number->second).text = value;
                controller.LensFieldCommitted(number->second);
                if (!settle()) return kExitFailure;
            } else if (const auto lens = LensSwitchKeys().find(key); lens != LensSwitchKeys().end()) {
                GeneratedButton* row = LensRowFor(model, !m_vlx->isNewPlatform(), lens->second);
                if (!row || (value != "on" && value != "off")) {
                    status = Fail(row ? key + " takes on or off" : key + " is not a setting of this controller");
                    break;
                }
                // The row holds the wanted state before the click, because the controller takes it
                // from the row.
                row->state.on = value == "on";
                controller.ButtonClicked(row->tag);
                if (!settle()) return kExitFailure;
            } else if (const auto network = NetworkSwitchKeys().find(key); network != NetworkSwitchKeys().end()) {
                if (value != "on" && value != "off") {
                    status = Fail(key + " takes on or off");
                    break;
                }
                model.Control(network->second).on = value == "on";
                controller.NetworkSwitchChanged(network->second);
                if (!settle()) return kExitFailure;
            } else if (key == "baud") {
                const std::optional<int> rate = BaudRate(value);
                if (!rate) {
                    status = Fail("baud takes a rate from " + std::to_string(kLowestBaudRate) + " to " +
                                  std::to_string(kHighestBaudRate));
                    break;
                }
                // Matching is on the typed text. "9600" selects its list item, but "09600" parses
                // to 9600, matches no item, and takes the custom path: the dialog is replaced by
                // one that returns the rate without asking, and item 0 is selected.
                ControlState& list = model.Control("btnBaudRates");
                const auto found = std::find(list.items.begin(), list.items.end(), value);
                if (found == list.items.end()) {
                    controller.SetCustomBaudRateDialog([rate](int) { return *rate; });
                    list.selected = 0;
                } else {
                    list.selected = static_cast<int>(found - list.items.begin());
                }
                controller.BaudRateChosen();
                if (!settle()) return kExitFailure;
            } else if (key == "boot") {
                // Compares the stored indexes as text, and the last matching row wins. "latest"
                // passes -1 instead of a row.
                int row = -1;
                for (std::size_t r = 0; r < model.applications.size(); ++r)
                    if (std::to_string(model.applications[r].index) == value) row = static_cast<int>(r);
                if (value != "latest" && row < 0) {
                    status = Fail("boot takes latest or the index of a stored application");
                    break;
                }
                controller.BootApplicationChosen(value == "latest" ? -1 : row);
                if (!settle()) return kExitFailure;
            } else {
                status = Fail("unknown setting " + key);
                break;
            }
        }
        // NVM is written once, after all changes, and only when every pair succeeded.
        if (status == kExitOK && has("--nvm")) {
            controller.WriteToNVM();
            if (!settle()) return kExitFailure;
        }
    } else if (action == "save") {
        // --lock counts only together with --mark. Success needs the call to be accepted, the
        // controller to settle, and the callback to report true.
        bool saved = false;
        if (!controller.SaveConfigurations(arguments[1], has("--mark"), has("--mark") && has("--lock"),
                                           [&](bool done) { saved = done; }) ||
            !settle() || !saved)
            status = kExitFailure;
    } else if (action == "restore") {
        bool restored = false;
        // --commit counts only together with --push. A refused restore names --force only when the
        // wrong-device question was refused.
        if (!controller.RestoreConfigurations(arguments[1], has("--push"), has("--push") && has("--commit"),
                                              [&](bool done) { restored = done; })) {
            status = refusedWrongDevice ? Fail("the file is for another controller; --force restores it anyway")
                                        : kExitFailure;
        } else if (!settle() || !restored) {
            status = kExitFailure;
        }
    }
    // For example, a save that succeeded but raised a warning alert exits with kExitFailure.
    if (alerts > 0 && status == kExitOK) status = kExitFailure;

    // The configuration as the controller now has it.
    const DeviceConfiguration& config = controller.Configuration();
    // Not when it could not be read: its zeros are no settings.
    if (!unread || action == "restore") {
        out::Text("platform", m_vlx->isNewPlatform() ? "new" : "legacy");
        // A number field prints only while it is visible and holds text.
        for (const auto& [key, name] : NumberKeys())
            if (model.Control(name).visible && !model.Control(name).text.empty())
                out::Typed(key, model.Control(name).text);
        for (const auto& [key, bit] : LensSwitchKeys())
            if (const GeneratedButton* row = LensRowFor(model, !m_vlx->isNewPlatform(), bit))
                out::Flag(key, row->state.on, "on", "off");
        if (m_vlx->isNewPlatform()) {
            out::Number("baud", controller.NewBaud());
            if (config.capabilities.HasNetworkInterface()) {
                out::Flag("tcpip", model.Control("chkEnableTCPIP").on, "on", "off");
                out::Flag("dhcp", model.Control("chkEnableDHCP").on, "on", "off");
                for (const auto& [key, name] :
                     {std::pair{"address", "txtIP4Address"}, std::pair{"mask", "txtIP4Mask"},
                      std::pair{"gateway", "txtGateway"}, std::pair{"dns1", "txtDNS1"}, std::pair{"dns2", "txtDNS2"}})
                    out::Text(key, model.Control(name).text);
                for (const auto& [key, name] : NetworkSwitchKeys())
                    if (model.Control(name).visible) out::Flag(key, model.Control(name).on, "on", "off");
            }
            for (const GeneratedButton& slot : model.loginSlots) out::Item("login", slot.state.text);
            for (const ApplicationRow& application : model.applications)
                out::Item("application",
                          std::to_string(application.index) + " " + application.name + " " + application.version +
                              (application.running ? " (running)" : "") + (application.boot ? " (boots)" : ""),
                          {{"index", application.index},
                           {"name", application.name},
                           {"version", application.version},
                           {"running", application.running},
                           {"boots", application.boot}});
            // The latest-application marker prints as "latest"; any other value prints as its
            // index.
            out::Typed("boot", controller.ApplicationBootIndex() == nvm::kBootLatestApplication
                                   ? "latest"
                                   : std::to_string(controller.ApplicationBootIndex()));
        }
        out::Flag("unsaved", controller.WriteToNvmShown());
    }
    // Closes as the window's OK would. The closing code reaches result through the callback given
    // to Open.
    controller.OK();
    if (!WaitFor([&] { return result >= 0; }, WaitLimit(std::chrono::seconds(60)), "the window's changes to be sent"))
        return kExitFailure;
    m_vlx->cancelResponseHandlerForwarding();
    // Writes the legacy record changed by the window, then waits up to 30 s for the view's
    // indeterminate progress bar to be hidden.
    if (result == kConfigResultLegacyChanged) {
        // A legacy unit's port speeds go in through its bootloader.
        m_vlx->DoConfigurations(record);
        if (!WaitFor([&] { return !m_view.indeterminateProgressBar.visible; }, WaitLimit(std::chrono::seconds(30)),
                     "the port settings to be written"))
            return kExitFailure;
    }
    // The action's status, unless a wait above timed out and returned failure first.
    return status;
}

}  // namespace vlx::cli
