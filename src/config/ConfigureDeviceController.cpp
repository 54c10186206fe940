/*
 * Drives a device configuration window: it fills a ConfigurationWindowModel from what the device
 * reports, applies the user's edits to the device, and on Cancel puts the device back as it was.
 * Open shapes the tabs for the platform and starts reading the device on a background queue; the
 * result is posted back to the main thread, where QueriesDone builds and fills the controls. Each
 * user action is checked on the main thread, then queued as a Step coroutine; StartSteps runs
 * these one at a time, and each awaits DeviceExchange objects whose serial commands run on the
 * queue. The steps share the settings images in m_config (original, working, network, last,
 * legacy) and three copies of the console bytes; CheckForNVMUpdates compares these to decide
 * whether the write button shows. OK and the close box keep the edits, Cancel rolls them back
 * through SendAllChanges, and Finish reports a result code once.
 */
#include "config/ConfigureDeviceController.h"

#include <algorithm>
#include <cstdio>

#include "comms/SerialComms.h"
#include "config/ConfigureDeviceShared.h"
#include "config/SettingsControls.h"
#include "device/VLXInterface.h"
#include "util/TextHelpers.h"

namespace vlx {

using namespace configure;

namespace {

// New-platform console number of the serial port, compared with m_config.currentPort; on that
// platform the USB console is number 0 (see PopulateControls).
constexpr int kSerialConsole = 1;
// Index into the legacy record's per-port arrays, after the serial ports 0 to 3; BaudRateChosen
// and DoBaudRate clamp their port to 0..4 for the same reason.
constexpr int kUsbConsoleIndex = 4;  // the legacy record's USB console
// Item 0 is the fallback UpdateBaudRateControl selects when no entry's text equals the rate;
// choosing it makes BaudRateChosen ask for a value.
const char* const kBaudRates[] = {"Custom", "9600", "19200", "38400", "57600", "115200", "230400"};

// Fixed controls that only some devices have: hidden until the capabilities say otherwise.
constexpr const char* kCapabilityControls[] = {
    "chkEnableTCPIP",
    "lblSettingsRestart",
    "rdoStoreByMAC",
    "rdoStoreByIP",
    "rdoStoreByPort",
    "lblStoreConsoleSettings",
    "btnRestartStack",
    "chkEnableICMP",
    "lblNetworkConnectivityWarning",
    "lblMACAddressTitle",
    "lblMACAddress",
    "lblHostnameTitle",
    "lblHostname",
    "lblIP4Address",
    "lblIP4Mask",
    "lblGateway",
    "lblDNS1",
    "lblDNS2",
    "lblInterfaceStatus",
    "lblInterfaceStatusLine1",
    "lblInterfaceStatusLine2",
    "lblInterfaceStatusLine3",
    "txtIP4Address",
    "txtIP4Mask",
    "txtGateway",
    "txtDNS1",
    "txtDNS2",
    "chkEnableDHCP",
    "btnRenew",
    "boxHTTP",
    "chkEnableHTTP",
    "txtHTTPPort",
    "lblHTTPPort",
    "chkForceHTTPSecurity",
    "boxSSH",
    "chkEnableSSH",
    "txtSSHPort",
    "lblSSHPort",
    "boxTelnet",
    "chkEnableTelnet",
    "txtTelnetPort",
    "lblTelnetPort",
    "chkForceTelnetSecurity",
    "chkUseLogin",
    "txtLoginAttempts",
    "lblLoginAttempts",
    "txtLoginBlockAttempts",
    "lblLoginBlockAttempts",
    "sepNetworkSection",
    "lblCurrentPort",
    "lblBaudRate",
    "lblDefaultForNewConnections",
    "lblUSBColumn",
    "lblSerialColumn",
    "sepConsolesVertical",
    "sepConsolesHorizontal",
    "boxCurrentLogin",
    "boxNewLogin",
    "lblLoginSlots",
    "btnWriteToNVM",
    "lblCleartextWarning",
    "btnSelectPort",
    "lblSelectPort",
    "lblLegacyDescription",
    "chkEnableMultipleLogins",
    "txtCurrentPasswordPreview",
    "txtNewPasswordPreview",
};

// Editable controls of every tab.
constexpr const char* kEditableControls[] = {
    "chkEnableTCPIP",
    "chkEnableDHCP",
    "chkEnableICMP",
    "chkEnableMultipleLogins",
    "rdoStoreByMAC",
    "rdoStoreByIP",
    "rdoStoreByPort",
    "btnRenew",
    "btnRestartStack",
    "chkUseBuiltInDefaults",
    "txtAutodetectDelay",
    "txtPowerUpDelay",
    "txtServoApertureStep",
    "txtFastLensPollRate",
    "txtImageStabilizationRate",
    "txtDistanceStopStepSize",
    "txtServoFocusStep",
    "txtServoFocusCommandInterval",
    "txtNormalLensPollRate",
    "txtApertureStepSize",
    "btnWriteToNVM",
    "rdoBootLatestApp",
    "txtCurrentUserName",
    "txtCurrentPassword",
    "txtConfirmPassword",
    "txtNewUserName",
    "txtNewPassword",
    "txtConfirmNewPassword",
    "btnCreateLogin",
    "btnShowCurrentPassword",
    "btnShowNewPassword",
    "txtCurrentPasswordPreview",
    "txtNewPasswordPreview",
    "btnFactoryReset",
    "btnBaudRates",
    "btnSaveConfigurations",
    "btnRestoreConfigurations",
    "txtIP4Address",
    "txtIP4Mask",
    "txtGateway",
    "txtDNS1",
    "txtDNS2",
    "boxTelnet",
    "chkEnableTelnet",
    "txtTelnetPort",
    "chkForceTelnetSecurity",
    "chkUseLogin",
    "txtLoginAttempts",
    "txtLoginBlockAttempts",
    "boxHTTP",
    "chkEnableHTTP",
    "txtHTTPPort",
    "chkForceHTTPSecurity",
    "boxSSH",
    "chkEnableSSH",
    "txtSSHPort",
};

// Controls usable whatever the device reported.
constexpr const char* kFixedControls[] = {
    "chkUseBuiltInDefaults",
    "txtAutodetectDelay",
    "txtPowerUpDelay",
    "txtServoApertureStep",
    "txtFastLensPollRate",
    "txtImageStabilizationRate",
    "txtDistanceStopStepSize",
    "txtServoFocusStep",
    "txtServoFocusCommandInterval",
    "txtNormalLensPollRate",
    "txtApertureStepSize",
    "btnWriteToNVM",
    "rdoBootLatestApp",
    "txtCurrentUserName",
    "txtCurrentPassword",
    "txtConfirmPassword",
    "txtNewUserName",
    "txtNewPassword",
    "txtConfirmNewPassword",
    "btnCreateLogin",
    "btnShowCurrentPassword",
    "btnShowNewPassword",
    "txtCurrentPasswordPreview",
    "txtNewPasswordPreview",
    "btnFactoryReset",
    "btnBaudRates",
    "btnSaveConfigurations",
    "btnRestoreConfigurations",
};

// The five address fields and their settings fields.
const std::pair<const char*, SettingsField> kAddressFields[] = {{"txtIP4Address", nvm::local_address},
                                                                {"txtIP4Mask", nvm::address_mask},
                                                                {"txtGateway", nvm::gateway_address},
                                                                {"txtDNS1", nvm::DNS_address_1},
                                                                {"txtDNS2", nvm::DNS_address_2}};

// The network switches written with byte commands.
struct NetworkSwitch {
    // Control name, matched by a linear search in NetworkSwitchChanged and DoNetworkSwitch; the
    // first entry with that name wins.
    const char* name;
    // Flag set or cleared in the working image when the box changes.
    nvm::Flag bit;
    // When true, a change re-runs ResolveSubControlsEnabled at once on the main thread and again
    // when the step runs.
    bool resolvesEnables;
};
constexpr NetworkSwitch kNetworkSwitches[] = {
    {"chkEnableTelnet", nvm::Telnet_enable, true}, {"chkForceTelnetSecurity", nvm::force_secure_telnet, false},
    {"chkEnableHTTP", nvm::HTTP_Enable, true},     {"chkForceHTTPSecurity", nvm::force_secure_http, false},
    {"chkEnableSSH", nvm::SSH_enable, true},       {"chkUseLogin", nvm::login_enable, true},
    {"chkEnableICMP", nvm::ICMP_enable, true},     {"chkEnableMultipleLogins", nvm::allow_multiple_logins, true},
};

// Reads the field, keeps its low 32 bits and formats them as a dotted quad.
std::string AddressText(const SettingsImage& image, SettingsField field) {
    return FormatIPv4(static_cast<std::uint32_t>(FieldValue(image, field)));
}

}  // namespace

// Model and session are held by reference and must outlive the controller; the legacy record and
// the saved tab index may be null, and every use checks them first.
ConfigureDeviceController::ConfigureDeviceController(ConfigurationWindowModel& model, VLXInterface& session,
                                                     LegacyConfiguration* legacyRecord, int* savedTabIndex,
                                                     bool legacyPlatform)
    : m_model(model),
      m_session(session),
      m_legacyConfigurations(legacyRecord),
      m_savedIndexptr(savedTabIndex),
      m_legacyPlatform(legacyPlatform) {}

// Clearing the shared alive flag first makes any QueriesDone still posted from the read queue
// return without touching this object.
ConfigureDeviceController::~ConfigureDeviceController() {
    *m_alive = false;
    // A step waiting for the device ends here: its exchange finishes on the
    // queue (which the destruction waits for), its result is dropped.
    m_steps.clear();
    // The step that is running is dropped too, so its completion callback cannot restart
    // StartSteps on a dying object.
    m_currentStep.Reset();
    StopTimers();
    // Finish already cancelled the forwarding when the window closed normally; this covers
    // destruction without Finish.
    if (!m_closed) m_session.cancelResponseHandlerForwarding();
}

// ---- Opening -------------------------------------------------------------------

void ConfigureDeviceController::Open(std::function<void(int)> finished) {
    // Called once with the result code by Finish.
    m_finished = std::move(finished);
    // Unsolicited device lines reach HandleSpontaneousResponse until Finish or the destructor
    // cancels the forwarding.
    m_session.setResponseHandlerForwarding([this](const std::string& line) { HandleSpontaneousResponse(line); });
    // Tabs are removed here first, so the saved index below is checked against the tabs that
    // remain.
    ShapeForPlatform();
    m_model.Control("txtCurrentPasswordPreview").visible = false;
    m_model.Control("txtNewPasswordPreview").visible = false;
    // An index out of range (for example one saved when more tabs were shown) is ignored and the
    // model's own selection stays.
    if (m_savedIndexptr && *m_savedIndexptr >= 0 && *m_savedIndexptr < static_cast<int>(m_model.tabs.size()))
        m_model.selectedTab = m_model.tabs[static_cast<std::size_t>(*m_savedIndexptr)];
    // No network status query until QueriesDone has the configuration and clears this.
    m_holdOffNetinfoQuery = true;
    // The legacy platform has no network tab, so it never polls.
    if (!m_legacyPlatform)
        m_periodicNetworkCheck = Services().StartRepeatingTimer(5.0, [this] { NetworkStatusPoll(); });
    ControlState& baud = m_model.Control("btnBaudRates");
    // The list is filled before the read so UpdateBaudRateControl, called from CreateControls and
    // QueriesDone, has items to match.
    baud.items.assign(std::begin(kBaudRates), std::end(kBaudRates));
    // Cleared so a Cancel sends a final NVM write only if WriteToNVM ran in this window.
    m_wroteToNVM = false;
    DoInitializations();
}

// While the device is read, m_loaded is false, so every user handler returns early, and all
// capability controls are hidden and editable ones disabled.
void ConfigureDeviceController::DoInitializations() {
    m_loaded = false;
    m_holdOffNetinfoQuery = true;
    HideAllThatShouldBeHidden();
    DisableAllControls();
    Changed();
    // The blocking read runs on the queue; only the result crosses back, through PostToMain.
    m_queue.Run([this, alive = m_alive] {
        DeviceConfiguration config = ReadDeviceConfiguration(m_session.serialComms(), m_legacyPlatform);
        Services().PostToMain([this, alive, config = std::move(config)]() mutable {
            // The copied alive flag is checked on the main thread, so a destroyed controller never
            // receives the result.
            if (*alive) QueriesDone(std::move(config));
        });
    });
}

// The legacy platform keeps no Applications, Network or Accounts tab and shows its warning label
// instead of the new-platform box.
void ConfigureDeviceController::ShapeForPlatform() {
    if (m_legacyPlatform) {
        m_model.RemoveTab(ConfigTab::Applications);
        m_model.RemoveTab(ConfigTab::Network);
        m_model.RemoveTab(ConfigTab::Accounts);
        m_model.Control("lblSettingsMayReflectAppWarning").visible = true;
        m_model.Control("boxNewPlatformConfigs").visible = false;
    } else {
        m_model.Control("lblSettingsMayReflectAppWarning").visible = false;
        m_model.Control("boxNewPlatformConfigs").visible = true;
    }
}

// Runs on the main thread with the result of DoInitializations. Controls must exist before
// UpdateConfigs fills them, and the net info hold-off is lifted only after everything is filled.
void ConfigureDeviceController::QueriesDone(DeviceConfiguration config) {
    m_config = std::move(config);
    // All three start equal, so the baud rate counts as unsaved only after a change.
    m_currentBaud = m_newBaud = m_originalBaud = m_config.currentBaud;
    // m_consoleConfigurations follows what the device holds now, the original copy is the Cancel
    // target, and the working copy is what CheckForNVMUpdates counts as unsaved.
    m_consoleConfigurations = m_consoleConfigurationsOriginal = m_consoleConfigurationsWorking = m_config.consoles;
    m_applicationBootIndex = m_applicationBootIndexOriginal = m_config.applicationBootIndex;

    // Removes tabs and shows capability controls before CreateControls builds the generated rows.
    UpdateCapabilities();
    CreateControls();
    UpdateConfigs();
    PopulateApplications();
    EnableFixedControls();
    if (!m_legacyPlatform) UpdateBaudRateControl(m_currentBaud);
    CheckLoginForm();
    // Cleared before GetNetInfo so that query is allowed to go out.
    m_holdOffNetinfoQuery = false;
    GetNetInfo();
    m_loaded = true;
    Changed();
}

// The show helper only sets visibility, and enables controls only when asked; it never disables
// anything, so DisableAllControls' state stands otherwise.
void ConfigureDeviceController::UpdateCapabilities() {
    const Capabilities& caps = m_config.capabilities;
    const auto show = [this](std::initializer_list<const char*> names, bool visible, bool enable = false) {
        for (const char* name : names) {
            ControlState& control = m_model.Control(name);
            control.visible = visible;
            if (enable) control.enabled = true;
        }
    };
    // A device with no login slots loses the Accounts tab.
    if (caps.LoginSlotCount() == 0) m_model.RemoveTab(ConfigTab::Accounts);
    // Without a network interface the Network tab goes and the early return leaves every network
    // control hidden as HideAllThatShouldBeHidden left it.
    if (!caps.HasNetworkInterface()) {
        m_model.RemoveTab(ConfigTab::Network);
        return;
    }
    show({"chkEnableTCPIP"}, true, true);
    // The store-by radios are shown only with a remote console server, but are enabled either way.
    show({"rdoStoreByMAC", "rdoStoreByIP", "rdoStoreByPort", "lblStoreConsoleSettings"}, caps.HasRemoteConsoleServer(),
         true);
    show({"lblIP4Address",
          "lblIP4Mask",
          "lblGateway",
          "lblDNS1",
          "lblDNS2",
          "txtIP4Address",
          "txtIP4Mask",
          "txtGateway",
          "txtDNS1",
          "txtDNS2",
          "boxCurrentLogin",
          "boxNewLogin",
          "lblLoginSlots",
          "lblMACAddressTitle",
          "lblMACAddress",
          "lblHostnameTitle",
          "lblHostname",
          "lblInterfaceStatus",
          "lblInterfaceStatusLine1",
          "lblInterfaceStatusLine2",
          "lblInterfaceStatusLine3",
          "btnRestartStack",
          "lblDefaultForNewConnections"},
         true);
    show({"chkEnableMultipleLogins"}, true, true);
    show({"boxHTTP", "chkEnableHTTP", "txtHTTPPort", "lblHTTPPort", "chkForceHTTPSecurity"}, caps.HasHttpServer());
    show({"boxSSH", "chkEnableSSH", "txtSSHPort", "lblSSHPort"}, caps.HasSshServer());
    // ICMP is both shown and enabled only on devices that can switch it.
    show({"chkEnableICMP"}, caps.CanSwitchIcmp(), caps.CanSwitchIcmp());
    show({"boxTelnet", "chkEnableTelnet", "txtTelnetPort", "lblTelnetPort", "chkForceTelnetSecurity", "chkUseLogin",
          "txtLoginAttempts", "lblLoginAttempts", "txtLoginBlockAttempts", "lblLoginBlockAttempts"},
         caps.HasTelnetServer());
    show({"chkEnableDHCP", "btnRenew"}, caps.HasDhcp());
    show({"lblSettingsRestart", "sepNetworkSection"}, caps.HasServerNeedingRestart());
}

// ---- Generated rows ------------------------------------------------------------

std::vector<GeneratedButton> ConfigureDeviceController::CreateButtonGroup(
    int base, const std::vector<std::pair<std::string, std::string>>& rows, double x, double y, bool radio) {
    // Rows are stacked 22 points apart: row 2 of a group at y 405 sits at 449.
    constexpr double kRowSpacing = 22;
    std::vector<GeneratedButton> buttons;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        GeneratedButton button;
        // Tags are base plus row, which DoButtonClicked decodes back into group and row.
        button.tag = base + static_cast<int>(row);
        button.radio = radio;
        button.state.text = rows[row].first;
        button.state.toolTip = rows[row].second;
        button.x = x;
        button.y = y + kRowSpacing * static_cast<double>(row);
        // About the width of the title in the 13-point system font, plus the box.
        button.width = 7.0 * static_cast<double>(rows[row].first.size()) + 25;
        buttons.push_back(std::move(button));
    }
    return buttons;
}

// Clears only the generated rows; fixed controls keep their state.
void ConfigureDeviceController::RemoveControls() {
    m_model.serialRows.clear();
    m_model.usbRows.clear();
    m_model.defaultRows.clear();
    m_model.lensRows.clear();
    m_model.loginSlots.clear();
}

// Rebuilds every generated row group from the capabilities; the positions are window coordinates.
void ConfigureDeviceController::CreateControls() {
    RemoveControls();
    const Capabilities& caps = m_config.capabilities;
    std::vector<std::pair<std::string, std::string>> consoleRows;
    for (const RowTitle& row : ConsoleRows(m_legacyPlatform)) consoleRows.emplace_back(row.title, row.toolTip);
    m_model.Control("lblCurrentPort").visible = false;

    const int serialConsoles = caps.SerialConsoleCount();
    // 405 is the row top for both console columns; a legacy unit with a port selector moves them
    // up to 375 to make room.
    double serialY = 405;
    if (serialConsoles > 0) {
        if (serialConsoles >= 2 && m_legacyPlatform) {
            serialY = 375;
            for (const char* name : {"btnSelectPort", "lblSelectPort", "lblLegacyDescription"})
                m_model.Control(name).visible = true;
            ControlState& selector = m_model.Control("btnSelectPort");
            selector.items.clear();
            // Port items read "0" to "n-1", so the selector's index is the port number.
            for (int port = 0; port < serialConsoles; ++port) selector.items.push_back(Decimal(port));
            selector.selected = 0;
            m_currentlySelectedPort = 0;
            // Shows port 0's rate, matching the selection just made.
            if (m_legacyConfigurations) UpdateBaudRateControl(m_legacyConfigurations->portBaud[0]);
        }
        // A new-platform unit with more than one serial console shows its
        // first one: the window has no port selector for that platform.
        m_model.serialRows = CreateButtonGroup(kSerialGroup, consoleRows, 3, serialY, false);
        for (const char* name : {"lblSerialColumn", "lblBaudRate", "btnBaudRates"})
            m_model.Control(name).visible = true;
    } else {
        for (const char* name : {"lblBaudRate", "lblSerialColumn", "btnBaudRates"})
            m_model.Control(name).visible = false;
    }

    if (caps.HasUsbConsole()) {
        m_model.Control("sepConsolesVertical").visible = true;
        // The USB column shares the serial column's row top, offset to x 238.
        m_model.usbRows = CreateButtonGroup(kUsbGroup, consoleRows, 238, serialY, false);
        m_model.Control("lblUSBColumn").visible = true;
    } else {
        m_model.Control("lblUSBColumn").visible = false;
    }

    const bool defaults = caps.HasRemoteConsoleServer();
    // Default-template rows exist only with a remote console server; otherwise the group stays
    // empty and the related controls hide.
    if (defaults) m_model.defaultRows = CreateButtonGroup(kDefaultGroup, consoleRows, 144, 202, false);
    for (const char* name : {"sepConsolesHorizontal", "lblDefaultForNewConnections", "chkUseBuiltInDefaults"})
        m_model.Control(name).visible = defaults;

    std::vector<std::pair<std::string, std::string>> lensRows;
    for (const LensRow& row : LensRows(m_legacyPlatform)) lensRows.emplace_back(row.title, row.toolTip);
    // Lens rows start lower on the legacy platform.
    m_model.lensRows = CreateButtonGroup(kLensGroup, lensRows, 4, m_legacyPlatform ? 285 : 200, false);

    if (const int slots = caps.LoginSlotCount(); slots > 0) {
        std::vector<std::pair<std::string, std::string>> slotRows;
        for (int slot = 0; slot < slots; ++slot) {
            // Slot statuses come from the configuration in slot order; titles number the slots
            // from 1.
            const int status = m_config.loginSlots[static_cast<std::size_t>(slot)];
            slotRows.emplace_back(LoginSlotTitle(slot + 1, status), LoginSlotToolTip(status));
        }
        // Login slots are the only radio group.
        m_model.loginSlots = CreateButtonGroup(kLoginGroup, slotRows, 0, 0, true);
    }
}

// ---- Filling -------------------------------------------------------------------

void ConfigureDeviceController::UpdateConfigs() {
    // A failed read leaves the window with an alert, disabled controls and no generated rows; the
    // write-button check still runs.
    if (ImageWasRead(PlatformImage())) {
        PopulateControls();
    } else {
        ShowAlert("Communications Error", "There was a problem trying retrieve information from the device", "OK");
        DisableAllControls();
        RemoveControls();
    }
    CheckForNVMUpdates();
}

// Copies the images into the controls; must run after CreateControls, since it sets the generated
// rows by position.
void ConfigureDeviceController::PopulateControls() {
    const SettingsImage& platform = PlatformImage();
    const SettingsImage& working = m_config.images.working;
    for (const SettingsTextField& field : LensTextFields()) {
        // Fields kept outside the platform image do not apply to the legacy platform and are left
        // as they were.
        if (!field.platformImage && m_legacyPlatform) continue;
        m_model.Control(field.name).text = Decimal(FieldValue(field.platformImage ? platform : working, field.field));
    }

    // The console the program talks through, marked above its column; the
    // legacy platform numbers its USB console after its serial ports.
    const int port = m_config.currentPort;
    // Legacy ports 0 to 3 are serial and higher numbers USB, except kUnknownConsole; on the new
    // platform 1 is serial and 0 USB. For example legacy port 4 marks the USB column.
    const bool serial = m_legacyPlatform ? port <= 3 : port == kSerialConsole;
    const bool usb = m_legacyPlatform ? port > 3 && port != kUnknownConsole : port == 0;
    ControlState& marker = m_model.Control("lblCurrentPort");
    marker.visible = serial || usb;
    // The marker's value is the column's x, matching the 3 and 238 used for the button groups.
    marker.value = serial ? 3 : 238;
    marker.text =
        serial ? "You are connected through the serial console." : "You are connected through the USB console.";
    // With a legacy port selector, the marker shows only while the connected port is the selected
    // one.
    if (m_legacyPlatform && serial && !m_model.Control("btnSelectPort").items.empty())
        marker.visible = m_currentlySelectedPort == port;

    m_model.Control("lblCleartextWarning").visible = !m_config.talkingOverSecurePort;
    // Port numbers below 2 count as a local connection; any other gets the lost-connection tooltip
    // and, with a network interface, the warning label.
    const bool local = port < 2;
    m_model.Control("btnRestartStack").toolTip =
        local ? "Press to restart the network interface."
              : "Press to restart the network interface. You will lose the connection if you do this.";
    m_model.Control("lblNetworkConnectivityWarning").visible = !local && m_config.capabilities.HasNetworkInterface();

    const std::vector<LensRow> lensRows = LensRows(m_legacyPlatform);
    for (std::size_t row = 0; row < m_model.lensRows.size() && row < lensRows.size(); ++row) {
        const nvm::Flag bit = lensRows[row].bit;
        // The module compatibility flag lives in the working image; every other lens flag in the
        // platform image.
        const SettingsImage& image = bit == nvm::module_compatibility ? working : platform;
        m_model.lensRows[row].state.on = FlagIsSet(image, bit);
    }

    if (!m_legacyPlatform) {
        m_model.Control("chkEnableTCPIP").on = FlagIsSet(working, nvm::TCPIP_enable);
        m_model.Control("chkEnableDHCP").on = FlagIsSet(working, nvm::DHCP_enable);
        for (const NetworkSwitch& sw : kNetworkSwitches) m_model.Control(sw.name).on = FlagIsSet(working, sw.bit);
        const nvm::ConsoleStoreType store = ConsoleStoreTypeOf(working);
        m_model.Control("rdoStoreByMAC").on = store == nvm::ConsoleStoreType::byMacAddress;
        m_model.Control("rdoStoreByIP").on = store == nvm::ConsoleStoreType::byIpAddress;
        // Any store type other than MAC or IP shows as by port, so exactly one radio is on.
        m_model.Control("rdoStoreByPort").on =
            store != nvm::ConsoleStoreType::byMacAddress && store != nvm::ConsoleStoreType::byIpAddress;
        for (const SettingsTextField& field : NetworkTextFields())
            m_model.Control(field.name).text = Decimal(FieldValue(working, field.field));
        const SettingsImage& network = m_config.images.network;
        // Addresses come from the network image, the interface's own state, not from the working
        // image.
        for (const auto& [name, field] : kAddressFields) m_model.Control(name).text = AddressText(network, field);
    }

    PopulateConsoleRows();
    ResolveSubControlsEnabled();
}

void ConfigureDeviceController::PopulateConsoleRows() {
    // Row n shows bit n of the console byte, for at most eight rows; byte 0x05 turns on rows 0 and
    // 2.
    const auto fill = [](std::vector<GeneratedButton>& rows, std::uint8_t byte) {
        for (std::size_t row = 0; row < rows.size() && row < 8; ++row) rows[row].state.on = (byte >> row) & 1u;
    };
    if (m_legacyPlatform && m_legacyConfigurations) {
        // The legacy console settings live in the caller's record, per port.
        const auto legacyByte = [this](int port) {
            const auto i = static_cast<std::size_t>(port);
            // Packs the port's three legacy flags into bits 0 to 2, the same layout the new
            // platform uses, so fill works on both.
            return static_cast<std::uint8_t>((m_legacyConfigurations->portVerbose[i] ? 1 : 0) |
                                             (m_legacyConfigurations->portNewLanguage[i] ? 2 : 0) |
                                             (m_legacyConfigurations->portFlag3[i] ? 4 : 0));
        };
        // The serial column shows whichever port the selector chose; USB always reads index 4.
        fill(m_model.serialRows, legacyByte(m_currentlySelectedPort));
        fill(m_model.usbRows, legacyByte(kUsbConsoleIndex));
        return;
    }
    fill(m_model.serialRows, m_consoleConfigurations[console::kSerial]);
    fill(m_model.usbRows, m_consoleConfigurations[console::kUsb]);
    fill(m_model.defaultRows, m_consoleConfigurations[console::kDefaultTemplate]);
    // The box mirrors the default template's uninitialized bit.
    m_model.Control("chkUseBuiltInDefaults").on =
        ConsoleBitIsSet(m_consoleConfigurations[console::kDefaultTemplate], console::uninitialized);
}

void ConfigureDeviceController::PopulateApplications() {
    m_model.applications.clear();
    for (const ApplicationEntry& entry : m_config.applicationList) {
        ApplicationRow row;
        row.index = entry.index;
        row.name = entry.name;
        row.version = entry.version;
        // Only the entry whose index equals the running application's is marked as running.
        row.running = entry.index == m_config.currentlyRunningApp;
        m_model.applications.push_back(std::move(row));
    }
    UpdateApplicationRadioButtons();
}

void ConfigureDeviceController::UpdateApplicationRadioButtons() {
    for (ApplicationRow& application : m_model.applications)
        application.boot = application.index == m_applicationBootIndex;
    // The latest-application radio is on when the boot index is the special value; application
    // rows match only by their own index.
    m_model.Control("rdoBootLatestApp").on = m_applicationBootIndex == nvm::kBootLatestApplication;
}

// Picks the item whose text equals the rate in decimal, else Custom: 115200 selects item 5, 14400
// selects item 0.
void ConfigureDeviceController::UpdateBaudRateControl(int rate) {
    ControlState& list = m_model.Control("btnBaudRates");
    list.selected = 0;  // "Custom"
    for (std::size_t i = 1; i < list.items.size(); ++i)
        if (list.items[i] == Decimal(rate)) list.selected = static_cast<int>(i);
}

// ---- Show and enable rules -------------------------------------------------------

void ConfigureDeviceController::HideAllThatShouldBeHidden() {
    for (const char* name : kCapabilityControls) m_model.Control(name).visible = false;
}

// Generated default rows are disabled too, since they are not in the name list.
void ConfigureDeviceController::DisableAllControls() {
    for (const char* name : kEditableControls) m_model.Control(name).enabled = false;
    for (GeneratedButton& button : m_model.defaultRows) button.state.enabled = false;
}

void ConfigureDeviceController::EnableFixedControls() {
    for (const char* name : kFixedControls) m_model.Control(name).enabled = true;
}

// Everything network-dependent is disabled first and then re-enabled from the current check boxes,
// so the result depends only on the model's on states, not on what was enabled before.
void ConfigureDeviceController::ResolveSubControlsEnabled() {
    const auto enable = [this](const char* name, bool on) { m_model.Control(name).enabled = on; };
    const auto isOn = [this](const char* name) { return m_model.Control(name).on; };
    for (const char* name : {"boxTelnet",
                             "chkEnableTelnet",
                             "txtTelnetPort",
                             "chkForceTelnetSecurity",
                             "chkUseLogin",
                             "txtLoginAttempts",
                             "txtLoginBlockAttempts",
                             "boxHTTP",
                             "chkEnableHTTP",
                             "txtHTTPPort",
                             "chkForceHTTPSecurity",
                             "boxSSH",
                             "chkEnableSSH",
                             "txtSSHPort",
                             "chkEnableDHCP",
                             "chkEnableICMP",
                             "btnRestartStack",
                             "btnRenew",
                             "txtIP4Address",
                             "txtIP4Mask",
                             "txtGateway",
                             "txtDNS1",
                             "txtDNS2"})
        enable(name, false);

    if (isOn("chkEnableTCPIP")) {
        const bool telnet = isOn("chkEnableTelnet");
        // Login settings are enabled only over a local connection; over a network each tooltip
        // gains a note saying so.
        const bool local = m_config.currentPort < 2;
        enable("boxTelnet", true);
        enable("chkEnableTelnet", true);
        enable("txtTelnetPort", telnet);
        enable("chkForceTelnetSecurity", telnet);
        enable("chkUseLogin", telnet && local);
        enable("txtLoginAttempts", telnet && isOn("chkUseLogin") && local);
        enable("txtLoginBlockAttempts", telnet && isOn("chkUseLogin") && local);
        const std::string suffix = local ? "" : " This setting cannot be changed over a network connection.";
        m_model.Control("chkUseLogin").toolTip =
            "If checked, require a user name and password to gain access to the device." + suffix;
        for (const char* name : {"txtLoginAttempts", "lblLoginAttempts"})
            m_model.Control(name).toolTip =
                "Enter the number of login attempts before the connection is terminated." + suffix;
        for (const char* name : {"txtLoginBlockAttempts", "lblLoginBlockAttempts"})
            m_model.Control(name).toolTip = "Block the IP address after this many failed login attempts." + suffix;

        enable("boxHTTP", true);
        enable("chkEnableHTTP", true);
        enable("txtHTTPPort", isOn("chkEnableHTTP"));
        enable("chkForceHTTPSecurity", isOn("chkEnableHTTP"));
        enable("boxSSH", true);
        enable("chkEnableSSH", true);
        enable("txtSSHPort", isOn("chkEnableSSH"));
        enable("chkEnableDHCP", true);
        enable("btnRestartStack", true);
        enable("chkEnableICMP", true);
        // With DHCP on and supported, Renew is enabled and the address fields stay disabled;
        // otherwise the addresses become editable and Renew stays off.
        if (isOn("chkEnableDHCP") && m_config.capabilities.HasDhcp()) {
            enable("btnRenew", true);
        } else {
            for (const char* name : {"txtIP4Address", "txtIP4Mask", "txtGateway", "txtDNS1", "txtDNS2"})
                enable(name, true);
        }
    }
    // The default rows are editable only when built-in defaults are off, whatever the TCP/IP box
    // says.
    const bool defaultsOff = !isOn("chkUseBuiltInDefaults");
    for (GeneratedButton& button : m_model.defaultRows) button.state.enabled = defaultsOff;
}

bool ConfigureDeviceController::WriteToNvmShown() const { return m_model.Control("btnWriteToNVM").visible; }

// Decides whether the write button shows: any difference between the original image and the
// working or (legacy) legacy image, between the original and working console bytes, between the
// current and new baud rate, or in the network image's addresses and TCP/IP or DHCP flags counts
// as unsaved.
void ConfigureDeviceController::CheckForNVMUpdates() {
    const SettingsImages& images = m_config.images;
    // The legacy platform's edits live in its own image; they count too.
    // The network image only holds the interface's state: its other bytes
    // are whatever they were when it was read or restored.
    const auto networkDiffers = [&images] {
        for (const auto& [name, field] : kAddressFields)
            if (FieldValue(images.original, field) != FieldValue(images.network, field)) return true;
        return FlagIsSet(images.original, nvm::TCPIP_enable) != FlagIsSet(images.network, nvm::TCPIP_enable) ||
               FlagIsSet(images.original, nvm::DHCP_enable) != FlagIsSet(images.network, nvm::DHCP_enable);
    };
    const bool unsaved =
        networkDiffers() || BytesDiffer(images.original.data(), images.working.data(), kSettingsRecordSize) ||
        (m_legacyPlatform && BytesDiffer(images.original.data(), images.legacy.data(), kSettingsRecordSize)) ||
        BytesDiffer(m_consoleConfigurationsOriginal.data(), m_consoleConfigurationsWorking.data(), kConsoleImageSize) ||
        m_newBaud != m_currentBaud;
    // On the Applications and Miscellaneous tabs the button stays hidden even with unsaved edits,
    // unless the option key forced it on.
    const bool quietTab =
        m_model.selectedTab == ConfigTab::Applications || m_model.selectedTab == ConfigTab::Miscellaneous;
    m_model.Control("btnWriteToNVM").visible = (unsaved && !quietTab) || m_showWriteToNVM;
}

// ---- Steps ------------------------------------------------------------------------

void ConfigureDeviceController::Enqueue(std::function<Step()> step, bool closing) {
    // After OK, Cancel or the close box nothing more is sent.
    if (m_closed || (m_closing && !closing)) return;
    // Steps run in the order they were queued.
    m_steps.push_back(std::move(step));
    StartSteps();
}

// Runs queued steps one at a time. A step that suspends on the device returns from Start; its
// callback resets it and calls back in here to take the next one.
void ConfigureDeviceController::StartSteps() {
    // A step that ends without waiting for the device ends inside Start; the
    // loop, not a nested call, goes on with the next one.
    if (m_startingSteps) return;
    m_startingSteps = true;
    // Stops when a step is waiting on the device or the queue is empty.
    while (!m_currentStep && !m_steps.empty()) {
        std::function<Step()> make = std::move(m_steps.front());
        m_steps.pop_front();
        m_currentStep = make();
        if (!m_currentStep) continue;  // it did its work when made
        // If the step completes inside Start, the callback's nested StartSteps call returns at the
        // guard, and this loop continues with the reset step.
        m_currentStep.Start([this] {
            m_currentStep.Reset();
            StartSteps();
        });
    }
    m_startingSteps = false;
    // Updates the busy indicator after every pass.
    ShowBusy();
}

void ConfigureDeviceController::ShowBusy() {
    // Changed is called only when the busy state actually flips.
    const bool busy = Busy();
    if (m_model.busy == busy) return;
    m_model.busy = busy;
    Changed();
}

// ---- Writing through -------------------------------------------------------------

DeviceExchange<std::string> ConfigureDeviceController::SingleLine(std::string command, std::uint64_t timeoutMs) {
    // The command runs on the queue; the hold-off flag is raised for its length so no network
    // status query is interleaved with it.
    return Exchange<std::string>([this, command = std::move(command), timeoutMs](SerialComms& engine) {
        m_holdOffNetinfoQuery = true;
        std::string reply = engine.newSendCommandWithSingleLineResponseWithTimeout(command, timeoutMs);
        m_holdOffNetinfoQuery = false;
        return reply;
    });
}

// Sends one settings byte with the same hold-off around it; the reply text is passed back for the
// caller to check.
std::string ConfigureDeviceController::DoNVMByteUpdateCommand(SerialComms& engine, std::size_t address,
                                                              std::uint8_t value) {
    m_holdOffNetinfoQuery = true;
    std::string reply = SendSettingsByte(engine, m_legacyPlatform, address, value);
    m_holdOffNetinfoQuery = false;
    return reply;
}

ConfigureDeviceController::Step ConfigureDeviceController::ResolveAndSendUpdates(SettingsImage source,
                                                                                 SettingsImage& target) {
    // Nothing is sent when the two images already match, and the step finishes without suspending.
    if (source == target) co_return;
    // The device's copy goes to the queue and comes back with the bytes it took.
    auto exchange = Exchange<SettingsImage>([this, source, held = target](SerialComms& engine) mutable {
        vlx::ResolveAndSendUpdates(source.data(), held.data(), held.size(),
                                   [this, &engine](std::size_t index, std::uint8_t value) {
                                       return DoNVMByteUpdateCommand(engine, index, value);
                                   });
        return held;
    });
    const SettingsImage taken = co_await exchange;
    // The target takes on the bytes the device accepted only once the exchange is back.
    target = taken;
}

ConfigureDeviceController::Step ConfigureDeviceController::ResolveAndSendUpdates() {
    // Compares against last, the image the device is known to hold, so only changed bytes go out.
    auto step = ResolveAndSendUpdates(PlatformImage(), m_config.images.last);
    co_await step;
    CheckForNVMUpdates();
}

DeviceExchange<std::string> ConfigureDeviceController::DoDetailedResponseModesCommand(int console, std::uint8_t value) {
    // A negative console means the device's default template.
    if (console < 0) console = console::kDeviceDefaultTemplate;
    char command[40];
    // The value is written in hexadecimal and the console in decimal: value 10 for console 0 gives
    // "*sdr a,0".
    std::snprintf(command, sizeof command, "*sdr %x,%d", unsigned{value}, console);
    std::string text = command;
    // When the console is the one in use, ",1" is added to the command.
    if (console == m_config.currentPort) text += ",1";
    return SingleLine(text, kCommandTimeoutMs);
}

DeviceExchange<std::string> ConfigureDeviceController::DoBaudRateCommand(const std::string& rate) {
    // The ",1" suffix is added only when the program is talking through the serial console.
    return SingleLine("*setbaud " + rate + (m_config.currentPort == kSerialConsole ? ",1" : ""), kCommandTimeoutMs);
}

DeviceExchange<bool> ConfigureDeviceController::SendNvmWrite() {
    // The command is the write prefix, preceded by a carriage return, followed by the device's
    // serial number.
    std::string command = (m_legacyPlatform ? "\rwe" : "\r*we") + m_session.GetDeviceSerialNumber();
    return Exchange<bool>([command = std::move(command)](SerialComms& engine) {
        // No reply is read: the exchange yields true once the command is sent.
        engine.SendCommand(command);
        return true;
    });
}

// ---- What the user did -------------------------------------------------------------

void ConfigureDeviceController::LensFieldCommitted(const std::string& name) {
    // Unknown names and edits before loading are ignored; the value is read from the control now,
    // when the step is queued.
    const SettingsTextField* field = FindSettingsTextField(name);
    if (!field || !m_loaded) return;
    const std::int64_t value = IntegerValueOf(m_model.Control(name).text);
    Enqueue([this, field, value] { return DoLensFieldCommitted(field, value); });
}

ConfigureDeviceController::Step ConfigureDeviceController::DoLensFieldCommitted(const SettingsTextField* field,
                                                                                std::int64_t value) {
    // The field's table entry says which image holds it; the change then goes out as part of the
    // platform image differences.
    SettingsImage& image = field->platformImage ? PlatformImage() : m_config.images.working;
    SetFieldValue(image, field->field, value);
    auto step = ResolveAndSendUpdates();
    co_await step;
    Changed();
}

void ConfigureDeviceController::ButtonClicked(int tag) {
    if (!m_loaded) return;
    const GeneratedButton* button = m_model.Button(tag);
    if (!button) return;
    const ControlState& selector = m_model.Control("btnSelectPort");
    // The port is taken now, at click time; without a port selector it is 0.
    const int selectedPort = selector.items.empty() ? 0 : selector.selected;
    const bool on = button->state.on;
    Enqueue([this, tag, on, selectedPort] { return DoButtonClicked(tag, on, selectedPort); });
}

ConfigureDeviceController::Step ConfigureDeviceController::DoButtonClicked(int tag, bool on, int selectedPort) {
    // The low byte of the tag holds the group in bits 0x70 (console) or 0x80 (lens) and the row in
    // the low nibble; tags from kLoginGroup up are left alone here.
    const int t = tag & 0xFF;
    const int row = t & 0x0F;
    if (tag < kLoginGroup && (t & 0x70) != 0) {
        if (m_legacyPlatform) {
            if (!m_legacyConfigurations) co_return;
            // Marks the legacy record as changed so OK reports it to the caller.
            m_dialogReturnCode = kConfigResultLegacyChanged;
            int port = kUsbConsoleIndex;
            if ((t & 0x70) == kSerialGroup) {
                port = selectedPort;
                if (port < 0) co_return;
            }
            const auto i = static_cast<std::size_t>(port);
            const std::uint8_t value = on ? 1 : 0;
            // Only rows 0 to 2 map to the record's per-port flags; other rows change nothing.
            if (row == 0) m_legacyConfigurations->portVerbose[i] = value;
            if (row == 1) m_legacyConfigurations->portNewLanguage[i] = value;
            if (row == 2) m_legacyConfigurations->portFlag3[i] = value;
        } else {
            // A group that is neither USB nor serial is the default template.
            int console = console::kDeviceDefaultTemplate;
            std::size_t index = console::kDefaultTemplate;
            if ((t & 0x70) == kUsbGroup) {
                console = 0;
                index = console::kUsb;
            } else if ((t & 0x70) == kSerialGroup) {
                console = 1;
                index = console::kSerial;
            }
            // Row n is bit n of the console byte: row 2 toggles 0x04.
            const std::uint8_t bit = static_cast<std::uint8_t>(1u << row);
            const std::uint8_t current = m_consoleConfigurations[index];
            const auto value = static_cast<std::uint8_t>(on ? current | bit : current & ~bit);
            auto exchange = DoDetailedResponseModesCommand(console, value);
            const std::string reply = co_await exchange;
            // The live copy changes only when the device answered OK.
            if (reply.find("OK") != std::string::npos) {
                m_consoleConfigurations[index] = value;
                // A change to the console in use is not copied into the working copy, so it does
                // not count as an unsaved difference.
                if (console != m_config.currentPort) m_consoleConfigurationsWorking[index] = value;
            } else {
                ShowAlert("Configuration Error", "There was a problem trying to write the configurations.", "OK");
            }
        }
    } else if (tag < kLoginGroup && (t & 0x80) != 0) {
        // A lens row beyond the table is ignored.
        const std::vector<LensRow> rows = LensRows(m_legacyPlatform);
        if (row < static_cast<int>(rows.size())) {
            const nvm::Flag bit = rows[static_cast<std::size_t>(row)].bit;
            SetFlag(bit == nvm::module_compatibility ? m_config.images.working : PlatformImage(), bit, on);
            auto step = ResolveAndSendUpdates();
            co_await step;
        }
    }
    // Reached after every handled click, but the early legacy returns above skip it.
    CheckForNVMUpdates();
    ResolveSubControlsEnabled();
    Changed();
}

void ConfigureDeviceController::UseBuiltInDefaultsClicked() {
    // The built-in defaults box applies only to the new platform.
    if (!m_loaded || m_legacyPlatform) return;
    const bool on = m_model.Control("chkUseBuiltInDefaults").on;
    Enqueue([this, on] { return DoUseBuiltInDefaults(on); });
}

ConfigureDeviceController::Step ConfigureDeviceController::DoUseBuiltInDefaults(bool on) {
    const std::uint8_t current = m_consoleConfigurations[console::kDefaultTemplate];
    // Toggles the uninitialized bit of the default template byte; both the live and working copies
    // follow on OK.
    const std::uint8_t value = WithConsoleBit(current, console::uninitialized, on);
    auto exchange = DoDetailedResponseModesCommand(console::kDeviceDefaultTemplate, value);
    const std::string reply = co_await exchange;
    if (reply.find("OK") != std::string::npos) {
        m_consoleConfigurations[console::kDefaultTemplate] = value;
        m_consoleConfigurationsWorking[console::kDefaultTemplate] = value;
    } else {
        ShowAlert("Configuration Error", "There was a problem trying to write the configurations.", "OK");
    }
    CheckForNVMUpdates();
    ResolveSubControlsEnabled();
    Changed();
}

void ConfigureDeviceController::ConsoleStoreTypeChosen(nvm::ConsoleStoreType type) {
    if (!m_loaded) return;
    // The radios are set at once to stay exclusive; the image changes when the step runs.
    m_model.Control("rdoStoreByMAC").on = type == nvm::ConsoleStoreType::byMacAddress;
    m_model.Control("rdoStoreByIP").on = type == nvm::ConsoleStoreType::byIpAddress;
    m_model.Control("rdoStoreByPort").on = type == nvm::ConsoleStoreType::byPort;
    Changed();
    Enqueue([this, type] { return DoConsoleStoreType(type); });
}

ConfigureDeviceController::Step ConfigureDeviceController::DoConsoleStoreType(nvm::ConsoleStoreType type) {
    SetConsoleStoreType(m_config.images.working, type);
    auto step = ResolveAndSendUpdates();
    co_await step;
    Changed();
}

void ConfigureDeviceController::NetworkSwitchChanged(const std::string& name) {
    if (!m_loaded) return;
    // Names not in kNetworkSwitches are ignored.
    for (const NetworkSwitch& sw : kNetworkSwitches) {
        if (name != sw.name) continue;
        // What it enables follows the box at once.
        if (sw.resolvesEnables) {
            ResolveSubControlsEnabled();
            Changed();
        }
        // The check box's state is taken now and carried into the step.
        const bool on = m_model.Control(name).on;
        Enqueue([this, name, on] { return DoNetworkSwitch(name, on); });
        return;
    }
}

ConfigureDeviceController::Step ConfigureDeviceController::DoNetworkSwitch(std::string name, bool on) {
    for (const NetworkSwitch& sw : kNetworkSwitches) {
        if (name != sw.name) continue;
        // The flag goes into the working image, which ResolveAndSendUpdates then sends as
        // differences from last.
        SetFlag(m_config.images.working, sw.bit, on);
        if (sw.resolvesEnables) ResolveSubControlsEnabled();
        auto step = ResolveAndSendUpdates();
        co_await step;
        Changed();
        co_return;
    }
}

void ConfigureDeviceController::BaudRateChosen() {
    if (!m_loaded) return;
    ControlState& list = m_model.Control("btnBaudRates");
    // A selection outside the list is ignored.
    if (list.selected < 0 || list.selected >= static_cast<int>(list.items.size())) return;
    std::string rate = list.items[static_cast<std::size_t>(list.selected)];
    if (rate == "Custom") {
        const bool legacy = m_legacyPlatform && m_legacyConfigurations;
        // Port is clamped to 0..4 before indexing the record's baud array.
        const int port = std::clamp(m_currentlySelectedPort, 0, 4);
        const int current = legacy ? m_legacyConfigurations->portBaud[static_cast<std::size_t>(port)] : m_newBaud;
        // With no prompt callback the value is -1 and so is rejected.
        const int entered = m_customBaudRate ? m_customBaudRate(current) : -1;
        // A value outside 300..230400 puts the list back on the current rate and sends nothing.
        if (entered < 300 || entered > 230400) {
            UpdateBaudRateControl(current);
            Changed();
            return;
        }
        // Rounded down to a multiple of 100: 14450 becomes 14400.
        rate = Decimal(entered / 100 * 100);
    }
    Enqueue([this, rate] { return DoBaudRate(rate); });
}

ConfigureDeviceController::Step ConfigureDeviceController::DoBaudRate(std::string rate) {
    // On the legacy platform the rate is only stored in the caller's record; no command is sent.
    if (m_legacyPlatform) {
        if (m_legacyConfigurations) {
            const int port = std::clamp(m_currentlySelectedPort, 0, 4);
            m_legacyConfigurations->portBaud[static_cast<std::size_t>(port)] = IntegerValueOf(rate);
        }
        m_dialogReturnCode = kConfigResultLegacyChanged;
        UpdateBaudRateControl(IntegerValueOf(rate));
    } else {
        auto exchange = DoBaudRateCommand(rate);
        const std::string reply = co_await exchange;
        if (reply.find("OK") != std::string::npos) {
            // On OK, m_newBaud and the list change only when the program is not talking through
            // the serial console.
            if (m_config.currentPort != kSerialConsole) {
                m_newBaud = IntegerValueOf(rate);
                UpdateBaudRateControl(m_newBaud);
            }
        } else {
            ShowAlert("Configuration Error", "There was a problem trying to write the baud rate.", "OK");
        }
    }
    CheckForNVMUpdates();
    Changed();
}

void ConfigureDeviceController::LegacyPortSelected() {
    if (!m_loaded || !m_legacyPlatform || !m_legacyConfigurations) return;
    const ControlState& selector = m_model.Control("btnSelectPort");
    // Only ports 0 to 3 can be chosen.
    if (selector.selected < 0 || selector.selected > 3) return;
    m_currentlySelectedPort = selector.selected;
    UpdateBaudRateControl(m_legacyConfigurations->portBaud[static_cast<std::size_t>(m_currentlySelectedPort)]);
    // The connected marker shows only while the selected port is the one in use.
    m_model.Control("lblCurrentPort").visible = m_currentlySelectedPort == m_config.currentPort;
    PopulateConsoleRows();
    Changed();
}

void ConfigureDeviceController::BootApplicationChosen(int row) {
    if (!m_loaded || m_legacyPlatform) return;
    // Rows past the end are ignored; a negative row means the latest application.
    if (row >= static_cast<int>(m_model.applications.size())) return;
    const int index = row < 0 ? -1 : m_model.applications[static_cast<std::size_t>(row)].index;
    Enqueue([this, index] { return DoBootApplication(index); });
}

ConfigureDeviceController::Step ConfigureDeviceController::DoBootApplication(int index) {
    if (index < 0) {
        // 255 asks the device to boot the latest application; only a reply containing OK counts.
        auto exchange = SingleLine("*mkapp 255", kCommandTimeoutMs);
        const std::string reply = co_await exchange;
        if (reply.find("OK") != std::string::npos)
            m_applicationBootIndex = nvm::kBootLatestApplication;
        else
            ShowAlert("Application Error",
                      "There was a problem trying to set the device to boot the latest application.", "OK");
    } else {
        auto exchange = SingleLine("*mkapp " + Decimal(index), kCommandTimeoutMs);
        const std::string reply = co_await exchange;
        // Any reply without "Invalid app" is taken as success.
        if (reply.find("Invalid app") != std::string::npos)
            ShowAlert("Application Error", "This application is invalid and cannot be booted.", "OK");
        else
            m_applicationBootIndex = static_cast<std::uint8_t>(index);
    }
    UpdateApplicationRadioButtons();
    Changed();
}

void ConfigureDeviceController::TabSelected(ConfigTab tab) {
    m_model.selectedTab = tab;
    // The new index is written back to the caller's slot only when the tab is one that is shown.
    const auto found = std::find(m_model.tabs.begin(), m_model.tabs.end(), tab);
    if (m_savedIndexptr && found != m_model.tabs.end())
        *m_savedIndexptr = static_cast<int>(found - m_model.tabs.begin());
    CheckForNVMUpdates();
    // Entering the Network tab refreshes the interface status.
    if (tab == ConfigTab::Network) GetNetInfo();
    Changed();
}

void ConfigureDeviceController::TextEdited(const std::string& name, bool caretAtEnd) {
    ControlState& field = m_model.Control(name);
    if (name == "txtIP4Address" || name == "txtIP4Mask" || name == "txtGateway" || name == "txtDNS1" ||
        name == "txtDNS2") {
        // Address fields are filtered and mark address editing as in progress.
        field.text = FilterAddressEntry(field.text, caretAtEnd);
        m_addressEditingInProgress = true;
    } else if (name == "txtCurrentUserName" || name == "txtNewUserName" || name == "txtCurrentPassword" ||
               name == "txtConfirmPassword" || name == "txtNewPassword" || name == "txtConfirmNewPassword" ||
               name == "txtCurrentPasswordPreview" || name == "txtNewPasswordPreview") {
        // Login fields are limited to 32 characters and re-check the login form after each edit.
        field.text = FilterStandardTextEntry(field.text, 32);
        CheckLoginForm();
    } else if (const SettingsTextField* number = FindSettingsTextField(name)) {
        // Numeric settings fields are limited by their table maximum.
        field.text = FilterIntegerEntry(field.text, number->maximum);
    }
    Changed();
}

// While the key is down the write button shows whatever CheckForNVMUpdates decided; on release the
// normal rule returns. Returns false only on a release with the button already hidden.
bool ConfigureDeviceController::OptionKeyChanged(bool down) {
    ControlState& button = m_model.Control("btnWriteToNVM");
    if (down) {
        m_showWriteToNVM = true;
        button.visible = true;
        Changed();
        return true;
    }
    if (!button.visible) return false;
    m_showWriteToNVM = false;
    CheckForNVMUpdates();
    Changed();
    return true;
}

void ConfigureDeviceController::WriteToNVM() {
    if (!m_loaded) return;
    // Every text field as it stands now, in case one was not committed.
    std::map<std::string, std::string> texts;
    for (const SettingsTextField& field : LensTextFields()) texts[field.name] = m_model.Control(field.name).text;
    for (const SettingsTextField& field : NetworkTextFields()) texts[field.name] = m_model.Control(field.name).text;
    for (const auto& [name, field] : kAddressFields) texts[name] = m_model.Control(name).text;
    Enqueue([this, texts = std::move(texts)] { return DoWriteToNVM(texts); });
}

ConfigureDeviceController::Step ConfigureDeviceController::DoWriteToNVM(std::map<std::string, std::string> texts) {
    // Fold every text field into the images, in case one was not committed.
    SettingsImage& platform = PlatformImage();
    SettingsImage& working = m_config.images.working;
    for (const SettingsTextField& field : LensTextFields()) {
        // As in PopulateControls, fields outside the platform image are skipped on the legacy
        // platform.
        if (!field.platformImage && m_legacyPlatform) continue;
        SetFieldValue(field.platformImage ? platform : working, field.field, IntegerValueOf(texts[field.name]));
    }
    if (!m_legacyPlatform)
        for (const SettingsTextField& field : NetworkTextFields())
            SetFieldValue(working, field.field, IntegerValueOf(texts[field.name]));
    // Settings bytes go out first, compared with last.
    auto step = ResolveAndSendUpdates(platform, m_config.images.last);
    co_await step;

    // Addresses are written only when the network image has DHCP off.
    if (!m_legacyPlatform && !FlagIsSet(m_config.images.network, nvm::DHCP_enable)) {
        SettingsImage& network = m_config.images.network;
        for (const auto& [name, field] : kAddressFields)
            if (const std::uint32_t value = ParseDottedQuad(texts[name]); value != 0)
                SetFieldValue(network, field, value);
        // Only the interface's own fields go in from the network image: its
        // other bytes are as they were read and would undo the edits above.
        for (const auto& [name, field] : kAddressFields) SetFieldValue(working, field, FieldValue(network, field));
        SetFlag(working, nvm::TCPIP_enable, FlagIsSet(network, nvm::TCPIP_enable));
        SetFlag(working, nvm::DHCP_enable, FlagIsSet(network, nvm::DHCP_enable));
        // The working image now carries the address fields and TCP/IP and DHCP flags, so those
        // differences from last are sent too.
        auto networkStep = ResolveAndSendUpdates(working, m_config.images.last);
        co_await networkStep;
    }
    auto exchange = SendNvmWrite();
    co_await exchange;
    // Recorded so a later Cancel ends with its own NVM write of the rolled-back state.
    m_wroteToNVM = true;
    CheckForNVMUpdates();
    Changed();
}

// ---- Closing and rolling back --------------------------------------------------------

void ConfigureDeviceController::StopTimer(TimerId& timer) {
    // A zero id means no timer; the id is cleared either way, so stopping twice does nothing.
    if (timer != 0 && HasUIServices()) Services().StopTimer(timer);
    timer = 0;
}

void ConfigureDeviceController::StopTimers() {
    StopTimer(m_periodicNetworkCheck);
    StopTimer(m_loginCreationTimeout);
    StopTimer(m_deviceResetTimeout);
}

TimerId ConfigureDeviceController::OneShot(double seconds, std::function<void()> action) {
    // The id lives in shared storage so the callback can stop its own timer after the first
    // firing.
    auto id = std::make_shared<TimerId>(0);
    *id = Services().StartRepeatingTimer(seconds, [id, action = std::move(action)] {
        Services().StopTimer(*id);
        action();
    });
    return *id;
}

// Runs once: it also sets m_closing so Enqueue refuses more steps, drops those still queued, and
// stops the forwarding before reporting the code.
void ConfigureDeviceController::Finish(int code) {
    if (m_closed) return;
    m_closed = m_closing = true;
    m_model.closing = true;
    m_steps.clear();
    m_session.cancelResponseHandlerForwarding();
    if (m_finished) m_finished(code);
}

// Only the first of OK, Cancel or the close box gets true, so exactly one closing step is queued;
// timers stop at once.
bool ConfigureDeviceController::BeginClosing() {
    if (m_closing || m_closed) return false;
    m_closing = true;
    m_model.closing = true;
    StopTimers();
    Changed();
    return true;
}

void ConfigureDeviceController::OK() {
    // The closing flag lets this step past Enqueue's refusal of new work.
    if (BeginClosing()) Enqueue([this] { return DoClose(false); }, true);
}

void ConfigureDeviceController::Cancel() {
    if (BeginClosing()) Enqueue([this] { return DoClose(true); }, true);
}

void ConfigureDeviceController::WindowWillClose() {
    // The close box keeps the edits, as OK does.
    if (BeginClosing()) Enqueue([this] { return DoClose(false); }, true);
}

// Roll back only if the configuration was loaded; a Cancel reports 0, otherwise the dialog's
// return code goes out.
ConfigureDeviceController::Step ConfigureDeviceController::DoClose(bool rollBack) {
    StopTimers();
    if (rollBack && m_loaded) {
        auto step = SendAllChanges(true);
        co_await step;
    }
    Finish(rollBack ? 0 : m_dialogReturnCode);
}

// Sends every difference between the original state and the current one, either forward (commit)
// or backward (rollback), and returns whether every command was confirmed.
DeviceStep<bool> ConfigureDeviceController::SendAllChanges(bool rollBack) {
    SettingsImage& platform = PlatformImage();
    SettingsImage& original = m_config.images.original;
    bool confirmed = true;
    const auto confirm = [&confirmed](const std::string& reply, const char* success) {
        const bool taken = reply.find(success) != std::string::npos;
        confirmed = confirmed && taken;
        return taken;
    };
    // The settings image, byte by byte; each byte counts once the device took it.
    for (std::size_t i = 0; i < kSettingsImageSize; ++i) {
        // Only bytes that differ from the original are sent; rollback sends the original byte.
        if (platform[i] == original[i]) continue;
        const std::uint8_t value = rollBack ? original[i] : platform[i];
        auto exchange = Exchange<std::string>(
            [this, i, value](SerialComms& engine) { return DoNVMByteUpdateCommand(engine, i, value); });
        const std::string reply = co_await exchange;
        // On DONE, platform, original and last all take the sent value, so a byte that went
        // through is not sent again.
        if (reply == "DONE") {
            platform[i] = original[i] = value;
            m_config.images.last[i] = value;
        } else {
            confirmed = false;
        }
    }
    if (!m_legacyPlatform) {
        // Application boot index, console bytes and baud are compared with their originals; on
        // commit a confirmed value becomes the new original, while rollback leaves the originals
        // alone.
        if (m_applicationBootIndex != m_applicationBootIndexOriginal) {
            const std::uint8_t index = rollBack ? m_applicationBootIndexOriginal : m_applicationBootIndex;
            auto exchange = SingleLine("*mkapp " + Decimal(index), kCommandTimeoutMs);
            const std::string reply = co_await exchange;
            if (confirm(reply, "OK") && !rollBack) m_applicationBootIndexOriginal = index;
        }
        for (std::size_t i = 0; i < kConsoleImageSize; ++i) {
            if (m_consoleConfigurationsOriginal[i] == m_consoleConfigurations[i]) continue;
            const std::uint8_t value = rollBack ? m_consoleConfigurationsOriginal[i] : m_consoleConfigurations[i];
            auto exchange = DoDetailedResponseModesCommand(DeviceConsoleForImageIndex(i), value);
            const std::string reply = co_await exchange;
            if (confirm(reply, "OK") && !rollBack) m_consoleConfigurationsOriginal[i] = value;
        }
        if (m_newBaud != m_originalBaud) {
            auto exchange = DoBaudRateCommand(Decimal(rollBack ? m_originalBaud : m_newBaud));
            const std::string reply = co_await exchange;
            if (confirm(reply, "OK") && !rollBack) m_originalBaud = m_currentBaud = m_newBaud;
        }

        // The network interface, with the network commands.
        SettingsImage& network = m_config.images.network;
        // On rollback the commands carry the original values, otherwise the network image's;
        // differences are always checked between those two images.
        const SettingsImage& values = rollBack ? original : network;
        const auto address = [&values](SettingsField field) { return AddressText(values, field); };
        const auto differs = [&](SettingsField field) {
            return FieldValue(original, field) != FieldValue(network, field);
        };
        const auto taken = [&](const std::string& reply, const char* success,
                               std::initializer_list<SettingsField> fields) {
            // The original image takes on the network values only on a confirmed commit.
            if (!confirm(reply, success) || rollBack) return;
            for (SettingsField field : fields) SetFieldValue(original, field, FieldValue(network, field));
        };
        if (differs(nvm::local_address) || differs(nvm::address_mask)) {
            // Address and mask always go out together in one command when either differs.
            auto exchange = SingleLine("*setip " + address(nvm::local_address) + " " + address(nvm::address_mask),
                                       kCommandTimeoutMs);
            const std::string reply = co_await exchange;
            taken(reply, "address OK", {nvm::local_address, nvm::address_mask});
        }
        if (differs(nvm::gateway_address)) {
            auto exchange = SingleLine("*setgw " + address(nvm::gateway_address), kCommandTimeoutMs);
            const std::string reply = co_await exchange;
            taken(reply, "address OK", {nvm::gateway_address});
        }
        if (differs(nvm::DNS_address_1)) {
            auto exchange = SingleLine("*setdns 1 " + address(nvm::DNS_address_1), kCommandTimeoutMs);
            const std::string reply = co_await exchange;
            taken(reply, "success", {nvm::DNS_address_1});
        }
        if (differs(nvm::DNS_address_2)) {
            auto exchange = SingleLine("*setdns 2 " + address(nvm::DNS_address_2), kCommandTimeoutMs);
            const std::string reply = co_await exchange;
            taken(reply, "success", {nvm::DNS_address_2});
        }
        if (FlagIsSet(original, nvm::DHCP_enable) != FlagIsSet(network, nvm::DHCP_enable)) {
            const bool on = FlagIsSet(values, nvm::DHCP_enable);
            auto exchange = SingleLine(on ? "*dhcp on" : "*dhcp off", kCommandTimeoutMs);
            const std::string reply = co_await exchange;
            if (confirm(reply, "success") && !rollBack) SetFlag(original, nvm::DHCP_enable, on);
        }
        if (FlagIsSet(original, nvm::TCPIP_enable) != FlagIsSet(network, nvm::TCPIP_enable)) {
            const bool up = FlagIsSet(values, nvm::TCPIP_enable);
            // The stack command has a multi-line reply; any line containing "succeeded" counts as
            // success.
            auto exchange = Exchange<std::optional<std::vector<std::string>>>([this, up](SerialComms& engine) {
                m_holdOffNetinfoQuery = true;
                auto reply = engine.newSendCommandWithMultiLineResponseWithTimeout(up ? "*stack up" : "*stack down",
                                                                                   kCommandTimeoutMs);
                m_holdOffNetinfoQuery = false;
                return reply;
            });
            const auto lines = co_await exchange;
            const bool succeeded = AnyLineContains(lines, "succeeded");
            confirmed = confirmed && succeeded;
            if (succeeded && !rollBack) SetFlag(original, nvm::TCPIP_enable, up);
        }
    }
    // If NVM was written during this window, writing again stores the rolled-back values too.
    if (rollBack && m_wroteToNVM) {
        auto exchange = SendNvmWrite();
        co_await exchange;
    }
    co_return confirmed;
}

void ConfigureDeviceController::HandleSpontaneousResponse(const std::string& line) {
    // Once closed, unsolicited lines are ignored.
    if (m_closed) return;
    // Lines of a login creation or a restart are answered in turn with the
    // edits: after the exchange that started them.
    if (m_doUserCreation) Enqueue([this, line] { return DoLoginCreationLine(line); });
    if (m_lookForReset) {
        Enqueue([this, line] { return DoResetLine(line); });
        // While a reset is awaited, the line goes only to the reset step and the bootloader check
        // is skipped.
        return;
    }
    // The device restarted into its bootloader: nothing here applies any more.
    if (line.find("In bootloader!") != std::string::npos) {
        StopTimers();
        // Timers stop and the window finishes with the current return code, without rolling
        // anything back.
        Finish(m_dialogReturnCode);
    }
}

}  // namespace vlx
