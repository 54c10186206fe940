// The configure-device window's logic. On opening it reads the controller's
// whole configuration in one burst of queries, shapes the window to what the
// device can do and fills it; every edit is then written through to the
// device's working memory at once, the write-to-NVM button stores it for
// good, and Cancel rolls the device back to what was read. It writes only to
// ConfigurationWindowModel; the front end writes what the user did into the
// model and calls the matching operation.
//
// An operation takes what the user did from the model at once and queues
// the rest as a step (config/DeviceStep.h): steps run one at a time in the
// order the user made them, their exchanges on the controller's one-worker
// queue, their results applied on the main thread. Busy() (and the model's
// busy flag) is true while a step is queued or waits for the device; OK,
// Cancel and closing the window are steps too, so they come after the
// edits made before them. A caller that needs the device to have answered
// (vlxctl, tests) runs the main loop until Busy() is false.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comms/DeviceInfo.h"
#include "config/ConfigurationImages.h"
#include "config/ConfigurationWindowModel.h"
#include "config/DeviceQueries.h"
#include "config/DeviceStep.h"
#include "util/BackgroundQueue.h"
#include "util/UIServices.h"

namespace vlx {

class SerialComms;
class VLXInterface;
struct ConfigurationFile;
struct SettingsTextField;
namespace configure {
template <class R>
class DeviceExchange;
}

// Two check boxes of a file panel where the second only makes sense with
// the first: turning the first off keeps the second's state and disables it.
struct CoupledOptions {
    bool first = false;
    bool second = false;
    bool secondEnabled = false;
    bool savedState = false;
    void SetFirst(bool on);
};

// Results of the window beyond 0 (Cancel) and 1.
inline constexpr int kConfigResultLegacyChanged = 4098;  // the legacy record must be written
inline constexpr int kConfigResultFactoryReset = 4097;

class ConfigureDeviceController {
public:
    // legacyRecord and savedTabIndex belong to the caller and outlive the
    // controller; savedTabIndex may be null.
    ConfigureDeviceController(ConfigurationWindowModel& model, VLXInterface& session, LegacyConfiguration* legacyRecord,
                              int* savedTabIndex, bool legacyPlatform);
    ~ConfigureDeviceController();
    ConfigureDeviceController(const ConfigureDeviceController&) = delete;
    ConfigureDeviceController& operator=(const ConfigureDeviceController&) = delete;

    // Shapes the window and starts the query burst; finished(code) ends the
    // modal run (0 after Cancel, otherwise the return code).
    void Open(std::function<void(int)> finished);
    // The custom baud rate dialog: gets the rate to start from, returns the
    // rate entered or -1.
    void SetCustomBaudRateDialog(std::function<int(int)> dialog) { m_customBaudRate = std::move(dialog); }

    bool Loaded() const { return m_loaded; }
    int ReturnCode() const { return m_dialogReturnCode; }
    const DeviceConfiguration& Configuration() const { return m_config; }
    const ConsoleImage& ConsoleConfigurations() const { return m_consoleConfigurations; }
    int NewBaud() const { return m_newBaud; }
    std::uint8_t ApplicationBootIndex() const { return m_applicationBootIndex; }
    bool WriteToNvmShown() const;
    // A step is queued or waits for the device.
    bool Busy() const { return static_cast<bool>(m_currentStep) || !m_steps.empty(); }

    // ---- What the user did (the model holds the new state first) ----
    void LensFieldCommitted(const std::string& name);  // a lens or network number field
    void ButtonClicked(int tag);                       // a generated check box or radio button
    void UseBuiltInDefaultsClicked();
    void ConsoleStoreTypeChosen(nvm::ConsoleStoreType type);
    void NetworkSwitchChanged(const std::string& name);  // Telnet, HTTP, SSH, logins, ICMP switches
    // A field's text changed (typed or pasted): it is filtered again as a whole.
    void TextEdited(const std::string& name, bool caretAtEnd = true);
    // The network interface: switched at once with network commands.
    void TcpIpChanged();
    void DhcpChanged();
    void RenewClicked();
    void RestartStackClicked();
    void AddressCommitted(const std::string& name);  // address, mask, gateway, DNS 1 or DNS 2
    // The 5-second timer: a status query unless a command exchange runs or
    // edits are on their way.
    void NetworkStatusPoll();
    void GetNetInfo();
    void UpdateNetworkInfo(const std::vector<std::string>& lines);
    void BaudRateChosen();                // btnBaudRates.selected
    void LegacyPortSelected();            // btnSelectPort.selected
    void BootApplicationChosen(int row);  // -1 for "boot the latest"
    void TabSelected(ConfigTab tab);
    // Alt held or released; true when the key event was used.
    bool OptionKeyChanged(bool down);
    void WriteToNVM();
    void OK();
    void Cancel();
    void WindowWillClose();
    // Logins: the login form's fields were edited (filtered, then checked);
    // the show-password buttons; creating a login in the selected slot.
    void ShowCurrentPasswordClicked();
    void ShowNewPasswordClicked();
    void CreateLoginClicked();
    void LoginSlotChosen(int tag);
    // Factory settings, then a restart; the window reads the device again.
    void FactoryResetClicked();
    bool LoginCreationInProgress() const { return m_doUserCreation; }
    bool ResetInProgress() const { return m_lookForReset; }

    // Configuration files. Saving marks the file with the device's serial
    // number and may lock it to it; restoring may push the values to the
    // device and commit them to its NVM. Both come after the edits queued
    // before them. False when refused at once (an alert said why); otherwise
    // the outcome once known: at once when nothing was queued and nothing
    // waits for the device, else true for now. done, if given, gets the
    // outcome when it is known (false: an alert said why).
    bool SaveConfigurations(const std::string& path, bool markSerialNumber, bool lockSerialNumber,
                            std::function<void(bool)> done = {});
    bool RestoreConfigurations(const std::string& path, bool pushToDevice, bool commitToNVM,
                               std::function<void(bool)> done = {});

    // Every unsolicited device line while the window is open.
    void HandleSpontaneousResponse(const std::string& line);

private:
    using Step = DeviceStep<>;
    // Queues a step behind the others; it starts at once when none runs.
    // Only the closing step is taken once the window is closing.
    void Enqueue(std::function<Step()> step, bool closing = false);
    void StartSteps();
    void ShowBusy();
    // Marks the window as closing: edits made after OK, Cancel or the close
    // box are not sent.
    bool BeginClosing();
    template <class R>
    configure::DeviceExchange<R> Exchange(std::function<R(SerialComms&)> work);

    // The steps of the operations above.
    Step DoLensFieldCommitted(const SettingsTextField* field, std::int64_t value);
    Step DoButtonClicked(int tag, bool on, int selectedPort);
    Step DoUseBuiltInDefaults(bool on);
    Step DoConsoleStoreType(nvm::ConsoleStoreType type);
    Step DoNetworkSwitch(std::string name, bool on);
    Step DoBaudRate(std::string rate);
    Step DoBootApplication(int index);
    Step DoWriteToNVM(std::map<std::string, std::string> texts);
    Step DoTcpIp(bool on);
    Step DoDhcp(bool on);
    Step DoRenew();
    Step DoRestartStack();
    Step DoAddressCommitted(std::string name, std::map<std::string, std::string> texts);
    Step DoCreateLogin(int slot);
    Step DoLoginCreationLine(std::string line);
    Step DoFactoryReset();
    Step DoResetLine(std::string line);
    configure::DeviceExchange<std::string> ForgetSettings(bool legacy, std::string serial);
    void WatchForRestart();
    // The one ending of a factory reset that did not bring the device back.
    void FactoryResetFailed(const char* text);
    Step DoRestore(std::shared_ptr<const ConfigurationFile> file, bool pushToDevice, bool commitToNVM,
                   std::function<void(bool)> done);
    Step DoClose(bool rollBack);
    bool SaveNow(const std::string& path, bool markSerialNumber, bool lockSerialNumber);

    SettingsImage& PlatformImage() { return m_config.images.Platform(m_legacyPlatform); }
    void ShapeForPlatform();
    void DoInitializations();
    void CheckLoginForm();
    void EndLoginCreation();
    void UpdateLoginSlots(const std::string& status);
    TimerId OneShot(double seconds, std::function<void()> action);
    void StopTimer(TimerId& timer);
    void QueriesDone(DeviceConfiguration config);
    void UpdateCapabilities();
    void CreateControls();
    void RemoveControls();
    std::vector<GeneratedButton> CreateButtonGroup(int base,
                                                   const std::vector<std::pair<std::string, std::string>>& rows,
                                                   double x, double y, bool radio);
    void UpdateConfigs();
    void PopulateControls();
    void PopulateConsoleRows();
    void PopulateApplications();
    void UpdateApplicationRadioButtons();
    void TogglePasswordPreview(bool& showing, const char* fieldName, const char* previewName, const char* buttonName);
    void UpdateBaudRateControl(int rate);
    void HideAllThatShouldBeHidden();
    void DisableAllControls();
    void EnableFixedControls();
    void ResolveSubControlsEnabled();
    void CheckForNVMUpdates();
    // The write-through step: each byte of source that differs from what
    // the device holds (target) is sent; target takes the bytes confirmed.
    Step ResolveAndSendUpdates();
    Step ResolveAndSendUpdates(SettingsImage source, SettingsImage& target);
    // Brings the device to the window's values (push) or back to the values
    // read at opening (roll-back). False when the device did not confirm
    // every value sent.
    DeviceStep<bool> SendAllChanges(bool rollBack);
    bool DoSerialNumberCheck(const std::string& serialNumber, bool locked);
    configure::DeviceExchange<std::string> DoDetailedResponseModesCommand(int console, std::uint8_t value);
    configure::DeviceExchange<std::string> DoBaudRateCommand(const std::string& rate);
    // One command and its reply line; the status query is held off meanwhile.
    configure::DeviceExchange<std::string> SingleLine(std::string command, std::uint64_t timeoutMs);
    configure::DeviceExchange<std::optional<std::vector<std::string>>> MultiLine(std::string command,
                                                                                 std::uint64_t timeoutMs);
    configure::DeviceExchange<bool> SendNvmWrite();
    // On the queue: the byte command of the platform for one settings byte; the reply.
    std::string DoNVMByteUpdateCommand(SerialComms& engine, std::size_t address, std::uint8_t value);
    void Finish(int code);
    void StopTimers();
    void Changed() { m_model.Changed(); }

    ConfigurationWindowModel& m_model;
    VLXInterface& m_session;
    LegacyConfiguration* m_legacyConfigurations;
    int* m_savedIndexptr;
    bool m_legacyPlatform;

    std::function<void(int)> m_finished;
    std::function<int(int)> m_customBaudRate;
    int m_dialogReturnCode = 1;
    bool m_closing = false;  // OK, Cancel or the close box queued
    bool m_closed = false;
    bool m_loaded = false;

    DeviceConfiguration m_config;
    ConsoleImage m_consoleConfigurations{}, m_consoleConfigurationsOriginal{}, m_consoleConfigurationsWorking{};
    int m_currentBaud = 0, m_newBaud = 0, m_originalBaud = 0;
    std::uint8_t m_applicationBootIndex = 0, m_applicationBootIndexOriginal = 0;
    int m_currentlySelectedPort = 0;

    std::atomic<bool> m_holdOffNetinfoQuery{true};
    bool m_showWriteToNVM = false;
    bool m_wroteToNVM = false;
    bool m_addressEditingInProgress = false;
    bool m_doUserCreation = false;
    bool m_lookForReset = false;
    std::string m_savedPassword;  // a secret: wiped once the creation ends
    bool m_showingCurrentPassword = false, m_showingNewPassword = false;
    TimerId m_loginCreationTimeout = 0, m_deviceResetTimeout = 0;
    TimerId m_periodicNetworkCheck = 0;

    // The steps waiting for their turn, and the one running.
    std::deque<std::function<Step()>> m_steps;
    Step m_currentStep;
    bool m_startingSteps = false;

    // Work from the background queue checks this before touching the window.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    BackgroundQueue m_queue{"VLX Configuration", 1};
};

}  // namespace vlx
