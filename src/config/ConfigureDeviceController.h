// The configure-device window's logic. On opening it reads the controller's
// whole configuration in one burst of queries, shapes the window to what the
// device can do and fills it; every edit is then written through to the
// device's working memory at once, the write-to-NVM button stores it for
// good, and Cancel rolls the device back to what was read. It writes only to
// ConfigurationWindowModel; the front end writes what the user did into the
// model and calls the matching operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "comms/DeviceInfo.h"
#include "config/ConfigurationImages.h"
#include "config/ConfigurationWindowModel.h"
#include "config/DeviceQueries.h"
#include "util/BackgroundQueue.h"
#include "util/UIServices.h"

namespace vlx {

class VLXInterface;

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
    ConfigureDeviceController(ConfigurationWindowModel& model, VLXInterface& session,
                              LegacyConfiguration* legacyRecord, int* savedTabIndex, bool legacyPlatform);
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

    // ---- What the user did (the model holds the new state first) ----
    void LensFieldCommitted(const std::string& name);     // a lens or network number field
    void ButtonClicked(int tag);                          // a generated check box or radio button
    void UseBuiltInDefaultsClicked();
    void ConsoleStoreTypeChosen(nvm::ConsoleStoreType type);
    void NetworkSwitchChanged(const std::string& name);   // Telnet, HTTP, SSH, logins, ICMP switches
    // A field's text changed (typed or pasted): it is filtered again as a whole.
    void TextEdited(const std::string& name, bool caretAtEnd = true);
    // The network interface: switched at once with network commands.
    void TcpIpChanged();
    void DhcpChanged();
    void RenewClicked();
    void RestartStackClicked();
    void AddressCommitted(const std::string& name);  // address, mask, gateway, DNS 1 or DNS 2
    // The 5-second timer: a status query unless a command exchange runs.
    void NetworkStatusPoll();
    void GetNetInfo();
    void UpdateNetworkInfo(const std::vector<std::string>& lines);
    void BaudRateChosen();                                // btnBaudRates.selected
    void LegacyPortSelected();                            // btnSelectPort.selected
    void BootApplicationChosen(int row);                  // -1 for "boot the latest"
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
    // device and commit them to its NVM. False when nothing was done (an
    // alert said why).
    bool SaveConfigurations(const std::string& path, bool markSerialNumber, bool lockSerialNumber);
    bool RestoreConfigurations(const std::string& path, bool pushToDevice, bool commitToNVM);

    // Every unsolicited device line while the window is open.
    void HandleSpontaneousResponse(const std::string& line);

    // The byte command of the platform for one settings byte; the reply.
    std::string DoNVMByteUpdateCommand(std::size_t address, std::uint8_t value);

private:
    SettingsImage& PlatformImage() { return m_config.images.Platform(m_legacyPlatform); }
    void ShapeForPlatform();
    void DoInitializations();
    void CheckLoginForm();
    void EndLoginCreation();
    void UpdateLoginSlots(const std::string& status);
    void HandleLoginCreationLine(const std::string& line);
    void HandleResetLine(const std::string& line);
    TimerId OneShot(double seconds, std::function<void()> action);
    void StopTimer(TimerId& timer);
    void QueriesDone(DeviceConfiguration config);
    void UpdateCapabilities();
    void CreateControls();
    void RemoveControls();
    std::vector<GeneratedButton> CreateButtonGroup(int base, const std::vector<std::pair<std::string, std::string>>& rows,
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
    void ResolveAndSendUpdates();
    void ResolveAndSendUpdates(const SettingsImage& source, SettingsImage& target, std::size_t length);
    void CancelAllChanges();
    // Brings the device to the window's values (push) or back to the values
    // read at opening (roll-back). False when the device did not confirm
    // every value sent.
    bool SendAllChanges(bool rollBack);
    bool DoSerialNumberCheck(const std::string& serialNumber, bool locked);
    std::string DoDetailedResponseModesCommand(int console, std::uint8_t value);
    std::string DoBaudRateCommand(const std::string& rate);
    std::string SingleLine(const std::string& command, std::uint64_t timeoutMs);
    void SendNvmWrite();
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
    bool m_closedWithButton = false;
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

    // Work from the background queue checks this before touching the window.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    BackgroundQueue m_queue{"VLX Configuration", 1};
};

}  // namespace vlx
