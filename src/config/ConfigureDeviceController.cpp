#include "config/ConfigureDeviceController.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "comms/SerialComms.h"
#include "config/ConfigurationFile.h"
#include "config/SettingsControls.h"
#include "device/VLXInterface.h"
#include "util/AtomicFile.h"
#include "util/TextHelpers.h"

namespace vlx {
namespace {

constexpr std::uint64_t kCommandTimeoutMs = 2000;
constexpr int kSerialConsole = 1;
constexpr int kUsbConsoleIndex = 4;  // the legacy record's USB console
const char* const kBaudRates[] = {"Custom", "9600", "19200", "38400", "57600", "115200", "230400"};

// Fixed controls that only some devices have: hidden until the capabilities say otherwise.
constexpr const char* kCapabilityControls[] = {
    "chkEnableTCPIP", "lblSettingsRestart", "rdoStoreByMAC", "rdoStoreByIP", "rdoStoreByPort",
    "lblStoreConsoleSettings", "btnRestartStack", "chkEnableICMP", "lblNetworkConnectivityWarning",
    "lblMACAddressTitle", "lblMACAddress", "lblHostnameTitle", "lblHostname", "lblIP4Address", "lblIP4Mask",
    "lblGateway", "lblDNS1", "lblDNS2", "lblInterfaceStatus", "lblInterfaceStatusLine1", "lblInterfaceStatusLine2",
    "lblInterfaceStatusLine3", "txtIP4Address", "txtIP4Mask", "txtGateway", "txtDNS1", "txtDNS2", "chkEnableDHCP",
    "btnRenew", "boxHTTP", "chkEnableHTTP", "txtHTTPPort", "lblHTTPPort", "chkForceHTTPSecurity", "boxSSH",
    "chkEnableSSH", "txtSSHPort", "lblSSHPort", "boxTelnet", "chkEnableTelnet", "txtTelnetPort", "lblTelnetPort",
    "chkForceTelnetSecurity", "chkUseLogin", "txtLoginAttempts", "lblLoginAttempts", "txtLoginBlockAttempts",
    "lblLoginBlockAttempts", "sepNetworkSection", "lblCurrentPort", "lblBaudRate", "lblDefaultForNewConnections",
    "lblUSBColumn", "lblSerialColumn", "sepConsolesVertical", "sepConsolesHorizontal", "boxCurrentLogin",
    "boxNewLogin", "lblLoginSlots", "btnWriteToNVM", "lblCleartextWarning", "btnSelectPort", "lblSelectPort",
    "lblLegacyDescription", "chkEnableMultipleLogins", "txtCurrentPasswordPreview", "txtNewPasswordPreview",
};

// Editable controls of every tab.
constexpr const char* kEditableControls[] = {
    "chkEnableTCPIP", "chkEnableDHCP", "chkEnableICMP", "chkEnableMultipleLogins", "rdoStoreByMAC", "rdoStoreByIP",
    "rdoStoreByPort", "btnRenew", "btnRestartStack", "chkUseBuiltInDefaults", "txtAutodetectDelay",
    "txtPowerUpDelay", "txtServoApertureStep", "txtFastLensPollRate", "txtImageStabilizationRate",
    "txtDistanceStopStepSize", "txtServoFocusStep", "txtServoFocusCommandInterval", "txtNormalLensPollRate",
    "txtApertureStepSize", "btnWriteToNVM", "rdoBootLatestApp", "txtCurrentUserName", "txtCurrentPassword",
    "txtConfirmPassword", "txtNewUserName", "txtNewPassword", "txtConfirmNewPassword", "btnCreateLogin",
    "btnShowCurrentPassword", "btnShowNewPassword", "txtCurrentPasswordPreview", "txtNewPasswordPreview",
    "btnFactoryReset", "btnBaudRates", "btnSaveConfigurations", "btnRestoreConfigurations", "txtIP4Address",
    "txtIP4Mask", "txtGateway", "txtDNS1", "txtDNS2", "boxTelnet", "chkEnableTelnet", "txtTelnetPort",
    "chkForceTelnetSecurity", "chkUseLogin", "txtLoginAttempts", "txtLoginBlockAttempts", "boxHTTP", "chkEnableHTTP",
    "txtHTTPPort", "chkForceHTTPSecurity", "boxSSH", "chkEnableSSH", "txtSSHPort",
};

// Controls usable whatever the device reported.
constexpr const char* kFixedControls[] = {
    "chkUseBuiltInDefaults", "txtAutodetectDelay", "txtPowerUpDelay", "txtServoApertureStep", "txtFastLensPollRate",
    "txtImageStabilizationRate", "txtDistanceStopStepSize", "txtServoFocusStep", "txtServoFocusCommandInterval",
    "txtNormalLensPollRate", "txtApertureStepSize", "btnWriteToNVM", "rdoBootLatestApp", "txtCurrentUserName",
    "txtCurrentPassword", "txtConfirmPassword", "txtNewUserName", "txtNewPassword", "txtConfirmNewPassword",
    "btnCreateLogin", "btnShowCurrentPassword", "btnShowNewPassword", "txtCurrentPasswordPreview",
    "txtNewPasswordPreview", "btnFactoryReset", "btnBaudRates", "btnSaveConfigurations", "btnRestoreConfigurations",
};

// The network switches written with byte commands.
struct NetworkSwitch {
    const char* name;
    nvm::Flag bit;
    bool resolvesEnables;
};
constexpr NetworkSwitch kNetworkSwitches[] = {
    {"chkEnableTelnet", nvm::Telnet_enable, true},       {"chkForceTelnetSecurity", nvm::force_secure_telnet, false},
    {"chkEnableHTTP", nvm::HTTP_Enable, true},           {"chkForceHTTPSecurity", nvm::force_secure_http, false},
    {"chkEnableSSH", nvm::SSH_enable, true},             {"chkUseLogin", nvm::login_enable, true},
    {"chkEnableICMP", nvm::ICMP_enable, true},           {"chkEnableMultipleLogins", nvm::allow_multiple_logins, true},
};

std::string LoginSlotTitle(int slot, int status) {
    char text[96];
    const char* what = status == kSlotEmpty          ? "empty"
                       : status == kSlotProgrammed   ? "slot currently programmed"
                       : status == kSlotFactoryUser  ? "slot currently programmed with default user"
                                                     : "unknown status";
    std::snprintf(text, sizeof text, "(%d) Program here - %s", slot, what);
    return text;
}

std::string LoginSlotToolTip(int status) {
    switch (status) {
    case kSlotEmpty: return "Select to create the new user in this login slot, which is currently empty.";
    case kSlotProgrammed:
        return "Select to create the new user in this login slot; this slot is currently programmed with a user, by "
               "overwriting you will eliminate that user/password combination from being used to login.";
    case kSlotFactoryUser:
        return "Select to create the new user in this login slot; this slot is currently programmed with the factory "
               "default user, by overwriting you will eliminate that user/password combination from being used to "
               "login.";
    default:
        return "Select to create the new user in this login slot; the current status of this slot is unknown, it "
               "may already contain a user/password.";
    }
}

std::string Decimal(std::int64_t value) { return std::to_string(value); }

}  // namespace

ConfigureDeviceController::ConfigureDeviceController(ConfigurationWindowModel& model, VLXInterface& session,
                                                     LegacyConfiguration* legacyRecord, int* savedTabIndex,
                                                     bool legacyPlatform)
    : m_model(model),
      m_session(session),
      m_legacyConfigurations(legacyRecord),
      m_savedIndexptr(savedTabIndex),
      m_legacyPlatform(legacyPlatform) {}

ConfigureDeviceController::~ConfigureDeviceController() {
    *m_alive = false;
    StopTimers();
    if (!m_closed) m_session.cancelResponseHandlerForwarding();
}

// ---- Opening -------------------------------------------------------------------

void ConfigureDeviceController::Open(std::function<void(int)> finished) {
    m_finished = std::move(finished);
    m_session.setResponseHandlerForwarding([this](const std::string& line) { HandleSpontaneousResponse(line); });
    ShapeForPlatform();
    m_model.Control("txtCurrentPasswordPreview").visible = false;
    m_model.Control("txtNewPasswordPreview").visible = false;
    if (m_savedIndexptr && *m_savedIndexptr >= 0 && *m_savedIndexptr < static_cast<int>(m_model.tabs.size()))
        m_model.selectedTab = m_model.tabs[static_cast<std::size_t>(*m_savedIndexptr)];
    m_holdOffNetinfoQuery = true;
    if (!m_legacyPlatform)
        m_periodicNetworkCheck = Services().StartRepeatingTimer(5.0, [this] { NetworkStatusPoll(); });
    ControlState& baud = m_model.Control("btnBaudRates");
    baud.items.assign(std::begin(kBaudRates), std::end(kBaudRates));
    m_wroteToNVM = false;
    DoInitializations();
}

void ConfigureDeviceController::DoInitializations() {
    m_loaded = false;
    m_holdOffNetinfoQuery = true;
    HideAllThatShouldBeHidden();
    DisableAllControls();
    Changed();
    m_queue.Run([this, alive = m_alive] {
        DeviceConfiguration config = ReadDeviceConfiguration(m_session.serialComms(), m_legacyPlatform);
        Services().PostToMain([this, alive, config = std::move(config)]() mutable {
            if (*alive) QueriesDone(std::move(config));
        });
    });
}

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

void ConfigureDeviceController::QueriesDone(DeviceConfiguration config) {
    m_config = std::move(config);
    m_currentBaud = m_newBaud = m_originalBaud = m_config.currentBaud;
    m_consoleConfigurations = m_consoleConfigurationsOriginal = m_consoleConfigurationsWorking = m_config.consoles;
    m_applicationBootIndex = m_applicationBootIndexOriginal = m_config.applicationBootIndex;

    UpdateCapabilities();
    CreateControls();
    UpdateConfigs();
    PopulateApplications();
    EnableFixedControls();
    if (!m_legacyPlatform) UpdateBaudRateControl(m_currentBaud);
    CheckLoginForm();
    m_holdOffNetinfoQuery = false;
    GetNetInfo();
    m_loaded = true;
    Changed();
}

void ConfigureDeviceController::UpdateCapabilities() {
    const Capabilities& caps = m_config.capabilities;
    const auto show = [this](std::initializer_list<const char*> names, bool visible, bool enable = false) {
        for (const char* name : names) {
            ControlState& control = m_model.Control(name);
            control.visible = visible;
            if (enable) control.enabled = true;
        }
    };
    if (caps.LoginSlotCount() == 0) m_model.RemoveTab(ConfigTab::Accounts);
    if (!caps.HasNetworkInterface()) {
        m_model.RemoveTab(ConfigTab::Network);
        return;
    }
    show({"chkEnableTCPIP"}, true, true);
    show({"rdoStoreByMAC", "rdoStoreByIP", "rdoStoreByPort", "lblStoreConsoleSettings"}, caps.HasRemoteConsoleServer(),
         true);
    show({"lblIP4Address", "lblIP4Mask", "lblGateway", "lblDNS1", "lblDNS2", "txtIP4Address", "txtIP4Mask",
          "txtGateway", "txtDNS1", "txtDNS2", "boxCurrentLogin", "boxNewLogin", "lblLoginSlots", "lblMACAddressTitle",
          "lblMACAddress", "lblHostnameTitle", "lblHostname", "lblInterfaceStatus", "lblInterfaceStatusLine1",
          "lblInterfaceStatusLine2", "lblInterfaceStatusLine3", "btnRestartStack", "lblDefaultForNewConnections"},
         true);
    show({"chkEnableMultipleLogins"}, true, true);
    show({"boxHTTP", "chkEnableHTTP", "txtHTTPPort", "lblHTTPPort", "chkForceHTTPSecurity"}, caps.HasHttpServer());
    show({"boxSSH", "chkEnableSSH", "txtSSHPort", "lblSSHPort"}, caps.HasSshServer());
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
    constexpr double kRowSpacing = 22;
    std::vector<GeneratedButton> buttons;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        GeneratedButton button;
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

void ConfigureDeviceController::RemoveControls() {
    m_model.serialRows.clear();
    m_model.usbRows.clear();
    m_model.defaultRows.clear();
    m_model.lensRows.clear();
    m_model.loginSlots.clear();
}

void ConfigureDeviceController::CreateControls() {
    RemoveControls();
    const Capabilities& caps = m_config.capabilities;
    std::vector<std::pair<std::string, std::string>> consoleRows;
    for (const RowTitle& row : ConsoleRows(m_legacyPlatform)) consoleRows.emplace_back(row.title, row.toolTip);
    m_model.Control("lblCurrentPort").visible = false;

    const int serialConsoles = caps.SerialConsoleCount();
    double serialY = 405;
    if (serialConsoles > 0) {
        if (serialConsoles >= 2 && m_legacyPlatform) {
            serialY = 375;
            for (const char* name : {"btnSelectPort", "lblSelectPort", "lblLegacyDescription"})
                m_model.Control(name).visible = true;
            ControlState& selector = m_model.Control("btnSelectPort");
            selector.items.clear();
            for (int port = 0; port < serialConsoles; ++port) selector.items.push_back(Decimal(port));
            selector.selected = 0;
            m_currentlySelectedPort = 0;
            if (m_legacyConfigurations) UpdateBaudRateControl(m_legacyConfigurations->portBaud[0]);
        }
        // A new-platform unit with more than one serial console shows its
        // first one: the window has no port selector for that platform.
        m_model.serialRows = CreateButtonGroup(kSerialGroup, consoleRows, 3, serialY, false);
        for (const char* name : {"lblSerialColumn", "lblBaudRate", "btnBaudRates"}) m_model.Control(name).visible = true;
    } else {
        for (const char* name : {"lblBaudRate", "lblSerialColumn", "btnBaudRates"}) m_model.Control(name).visible = false;
    }

    if (caps.HasUsbConsole()) {
        m_model.Control("sepConsolesVertical").visible = true;
        m_model.usbRows = CreateButtonGroup(kUsbGroup, consoleRows, 238, serialY, false);
        m_model.Control("lblUSBColumn").visible = true;
    } else {
        m_model.Control("lblUSBColumn").visible = false;
    }

    const bool defaults = caps.HasRemoteConsoleServer();
    if (defaults) m_model.defaultRows = CreateButtonGroup(kDefaultGroup, consoleRows, 144, 202, false);
    for (const char* name : {"sepConsolesHorizontal", "lblDefaultForNewConnections", "chkUseBuiltInDefaults"})
        m_model.Control(name).visible = defaults;

    std::vector<std::pair<std::string, std::string>> lensRows;
    for (const LensRow& row : LensRows(m_legacyPlatform)) lensRows.emplace_back(row.title, row.toolTip);
    m_model.lensRows = CreateButtonGroup(kLensGroup, lensRows, 4, m_legacyPlatform ? 285 : 200, false);

    if (const int slots = caps.LoginSlotCount(); slots > 0) {
        std::vector<std::pair<std::string, std::string>> slotRows;
        for (int slot = 0; slot < slots; ++slot) {
            const int status = m_config.loginSlots[static_cast<std::size_t>(slot)];
            slotRows.emplace_back(LoginSlotTitle(slot + 1, status), LoginSlotToolTip(status));
        }
        m_model.loginSlots = CreateButtonGroup(kLoginGroup, slotRows, 0, 0, true);
    }
}

// ---- Filling -------------------------------------------------------------------

void ConfigureDeviceController::UpdateConfigs() {
    if (ImageWasRead(PlatformImage())) {
        PopulateControls();
    } else {
        ShowAlert("Communications Error", "There was a problem trying retrieve information from the device", "OK");
        DisableAllControls();
        RemoveControls();
    }
    CheckForNVMUpdates();
}

void ConfigureDeviceController::PopulateControls() {
    const SettingsImage& platform = PlatformImage();
    const SettingsImage& working = m_config.images.working;
    for (const SettingsTextField& field : LensTextFields()) {
        if (!field.platformImage && m_legacyPlatform) continue;
        m_model.Control(field.name).text = Decimal(FieldValue(field.platformImage ? platform : working, field.field));
    }

    // The console the program talks through, marked above its column; the
    // legacy platform numbers its USB console after its serial ports.
    const int port = m_config.currentPort;
    const bool serial = m_legacyPlatform ? port <= 3 : port == kSerialConsole;
    const bool usb = m_legacyPlatform ? port > 3 && port != kUnknownConsole : port == 0;
    ControlState& marker = m_model.Control("lblCurrentPort");
    marker.visible = serial || usb;
    marker.value = serial ? 3 : 238;
    marker.text = serial ? "You are connected through the serial console." : "You are connected through the USB console.";
    if (m_legacyPlatform && serial && !m_model.Control("btnSelectPort").items.empty())
        marker.visible = m_currentlySelectedPort == port;

    m_model.Control("lblCleartextWarning").visible = !m_config.talkingOverSecurePort;
    const bool local = port < 2;
    m_model.Control("btnRestartStack").toolTip =
        local ? "Press to restart the network interface."
              : "Press to restart the network interface. You will lose the connection if you do this.";
    m_model.Control("lblNetworkConnectivityWarning").visible = !local && m_config.capabilities.HasNetworkInterface();

    const std::vector<LensRow> lensRows = LensRows(m_legacyPlatform);
    for (std::size_t row = 0; row < m_model.lensRows.size() && row < lensRows.size(); ++row) {
        const nvm::Flag bit = lensRows[row].bit;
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
        m_model.Control("rdoStoreByPort").on =
            store != nvm::ConsoleStoreType::byMacAddress && store != nvm::ConsoleStoreType::byIpAddress;
        for (const SettingsTextField& field : NetworkTextFields())
            m_model.Control(field.name).text = Decimal(FieldValue(working, field.field));
        const SettingsImage& network = m_config.images.network;
        m_model.Control("txtIP4Address").text = FormatIPv4(static_cast<std::uint32_t>(FieldValue(network, nvm::local_address)));
        m_model.Control("txtIP4Mask").text = FormatIPv4(static_cast<std::uint32_t>(FieldValue(network, nvm::address_mask)));
        m_model.Control("txtGateway").text = FormatIPv4(static_cast<std::uint32_t>(FieldValue(network, nvm::gateway_address)));
        m_model.Control("txtDNS1").text = FormatIPv4(static_cast<std::uint32_t>(FieldValue(network, nvm::DNS_address_1)));
        m_model.Control("txtDNS2").text = FormatIPv4(static_cast<std::uint32_t>(FieldValue(network, nvm::DNS_address_2)));
    }

    PopulateConsoleRows();
    ResolveSubControlsEnabled();
}

void ConfigureDeviceController::PopulateConsoleRows() {
    const auto fill = [](std::vector<GeneratedButton>& rows, std::uint8_t byte) {
        for (std::size_t row = 0; row < rows.size() && row < 8; ++row) rows[row].state.on = (byte >> row) & 1u;
    };
    if (m_legacyPlatform && m_legacyConfigurations) {
        // The legacy console settings live in the caller's record, per port.
        const auto legacyByte = [this](int port) {
            const auto i = static_cast<std::size_t>(port);
            return static_cast<std::uint8_t>((m_legacyConfigurations->portVerbose[i] ? 1 : 0) |
                                             (m_legacyConfigurations->portNewLanguage[i] ? 2 : 0) |
                                             (m_legacyConfigurations->portFlag3[i] ? 4 : 0));
        };
        fill(m_model.serialRows, legacyByte(m_currentlySelectedPort));
        fill(m_model.usbRows, legacyByte(kUsbConsoleIndex));
        return;
    }
    fill(m_model.serialRows, m_consoleConfigurations[console::kSerial]);
    fill(m_model.usbRows, m_consoleConfigurations[console::kUsb]);
    fill(m_model.defaultRows, m_consoleConfigurations[console::kDefaultTemplate]);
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
        row.boot = entry.index == m_applicationBootIndex;
        row.running = entry.index == m_config.currentlyRunningApp;
        m_model.applications.push_back(std::move(row));
    }
    m_model.Control("rdoBootLatestApp").on = m_applicationBootIndex == nvm::kBootLatestApplication;
}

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

void ConfigureDeviceController::DisableAllControls() {
    for (const char* name : kEditableControls) m_model.Control(name).enabled = false;
    for (GeneratedButton& button : m_model.defaultRows) button.state.enabled = false;
}

void ConfigureDeviceController::EnableFixedControls() {
    for (const char* name : kFixedControls) m_model.Control(name).enabled = true;
}

void ConfigureDeviceController::ResolveSubControlsEnabled() {
    const auto enable = [this](const char* name, bool on) { m_model.Control(name).enabled = on; };
    const auto isOn = [this](const char* name) { return m_model.Control(name).on; };
    for (const char* name : {"boxTelnet", "chkEnableTelnet", "txtTelnetPort", "chkForceTelnetSecurity", "chkUseLogin",
                             "txtLoginAttempts", "txtLoginBlockAttempts", "boxHTTP", "chkEnableHTTP", "txtHTTPPort",
                             "chkForceHTTPSecurity", "boxSSH", "chkEnableSSH", "txtSSHPort", "chkEnableDHCP",
                             "chkEnableICMP", "btnRestartStack", "btnRenew", "txtIP4Address", "txtIP4Mask",
                             "txtGateway", "txtDNS1", "txtDNS2"})
        enable(name, false);

    if (isOn("chkEnableTCPIP")) {
        const bool telnet = isOn("chkEnableTelnet");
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
        if (isOn("chkEnableDHCP") && m_config.capabilities.HasDhcp()) {
            enable("btnRenew", true);
        } else {
            for (const char* name : {"txtIP4Address", "txtIP4Mask", "txtGateway", "txtDNS1", "txtDNS2"})
                enable(name, true);
        }
    }
    const bool defaultsOff = !isOn("chkUseBuiltInDefaults");
    for (GeneratedButton& button : m_model.defaultRows) button.state.enabled = defaultsOff;
}

bool ConfigureDeviceController::WriteToNvmShown() const { return m_model.Control("btnWriteToNVM").visible; }

void ConfigureDeviceController::CheckForNVMUpdates() {
    const SettingsImages& images = m_config.images;
    // The legacy platform's edits live in its own image; they count too.
    // The network image only holds the interface's state: its other bytes
    // are whatever they were when it was read or restored.
    const auto networkDiffers = [&images] {
        for (SettingsField field : {nvm::local_address, nvm::gateway_address, nvm::address_mask, nvm::DNS_address_1,
                                    nvm::DNS_address_2})
            if (FieldValue(images.original, field) != FieldValue(images.network, field)) return true;
        return FlagIsSet(images.original, nvm::TCPIP_enable) != FlagIsSet(images.network, nvm::TCPIP_enable) ||
               FlagIsSet(images.original, nvm::DHCP_enable) != FlagIsSet(images.network, nvm::DHCP_enable);
    };
    const bool unsaved =
        networkDiffers() ||
        BytesDiffer(images.original.data(), images.working.data(), kSettingsRecordSize) ||
        (m_legacyPlatform && BytesDiffer(images.original.data(), images.legacy.data(), kSettingsRecordSize)) ||
        BytesDiffer(m_consoleConfigurationsOriginal.data(), m_consoleConfigurationsWorking.data(), kConsoleImageSize) ||
        m_newBaud != m_currentBaud;
    const bool quietTab =
        m_model.selectedTab == ConfigTab::Applications || m_model.selectedTab == ConfigTab::Miscellaneous;
    m_model.Control("btnWriteToNVM").visible = (unsaved && !quietTab) || m_showWriteToNVM;
}

// ---- Writing through -------------------------------------------------------------

std::string ConfigureDeviceController::SingleLine(const std::string& command, std::uint64_t timeoutMs) {
    m_holdOffNetinfoQuery = true;
    std::string reply = m_session.serialComms().newSendCommandWithSingleLineResponseWithTimeout(command, timeoutMs);
    m_holdOffNetinfoQuery = false;
    return reply;
}

std::string ConfigureDeviceController::DoNVMByteUpdateCommand(std::size_t address, std::uint8_t value) {
    m_holdOffNetinfoQuery = true;
    std::string reply = SendSettingsByte(m_session.serialComms(), m_legacyPlatform, address, value);
    m_holdOffNetinfoQuery = false;
    return reply;
}

void ConfigureDeviceController::ResolveAndSendUpdates(const SettingsImage& source, SettingsImage& target,
                                                      std::size_t length) {
    vlx::ResolveAndSendUpdates(source.data(), target.data(), length, [this](std::size_t index, std::uint8_t value) {
        return DoNVMByteUpdateCommand(index, value);
    });
}

void ConfigureDeviceController::ResolveAndSendUpdates() {
    ResolveAndSendUpdates(PlatformImage(), m_config.images.last, kSettingsImageSize);
    CheckForNVMUpdates();
}

std::string ConfigureDeviceController::DoDetailedResponseModesCommand(int console, std::uint8_t value) {
    if (console < 0) console = console::kDeviceDefaultTemplate;
    char command[40];
    std::snprintf(command, sizeof command, "*sdr %x,%d", unsigned{value}, console);
    std::string text = command;
    if (console == m_config.currentPort) text += ",1";
    return SingleLine(text, kCommandTimeoutMs);
}

std::string ConfigureDeviceController::DoBaudRateCommand(const std::string& rate) {
    return SingleLine("*setbaud " + rate + (m_config.currentPort == kSerialConsole ? ",1" : ""), kCommandTimeoutMs);
}

void ConfigureDeviceController::SendNvmWrite() {
    m_session.serialComms().SendCommand((m_legacyPlatform ? "\rwe" : "\r*we") + m_session.GetDeviceSerialNumber());
}

// ---- What the user did -------------------------------------------------------------

void ConfigureDeviceController::LensFieldCommitted(const std::string& name) {
    const SettingsTextField* field = FindSettingsTextField(name);
    if (!field || !m_loaded) return;
    SettingsImage& image = field->platformImage ? PlatformImage() : m_config.images.working;
    SetFieldValue(image, field->field, IntegerValueOf(m_model.Control(name).text));
    ResolveAndSendUpdates();
    Changed();
}

void ConfigureDeviceController::ButtonClicked(int tag) {
    if (!m_loaded) return;
    const int t = tag & 0xFF;
    const int row = t & 0x0F;
    GeneratedButton* button = m_model.Button(tag);
    if (!button) return;
    const bool on = button->state.on;

    if (tag < kLoginGroup && (t & 0x70) != 0) {
        if (m_legacyPlatform) {
            if (!m_legacyConfigurations) return;
            m_dialogReturnCode = kConfigResultLegacyChanged;
            int port = kUsbConsoleIndex;
            if ((t & 0x70) == kSerialGroup) {
                port = m_model.Control("btnSelectPort").items.empty() ? 0 : m_model.Control("btnSelectPort").selected;
                if (port < 0) return;
            }
            const auto i = static_cast<std::size_t>(port);
            const std::uint8_t value = on ? 1 : 0;
            if (row == 0) m_legacyConfigurations->portVerbose[i] = value;
            if (row == 1) m_legacyConfigurations->portNewLanguage[i] = value;
            if (row == 2) m_legacyConfigurations->portFlag3[i] = value;
        } else {
            int console = console::kDeviceDefaultTemplate;
            std::size_t index = console::kDefaultTemplate;
            if ((t & 0x70) == kUsbGroup) {
                console = 0;
                index = console::kUsb;
            } else if ((t & 0x70) == kSerialGroup) {
                console = 1;
                index = console::kSerial;
            }
            const std::uint8_t bit = static_cast<std::uint8_t>(1u << row);
            const std::uint8_t current = m_consoleConfigurations[index];
            const auto value = static_cast<std::uint8_t>(on ? current | bit : current & ~bit);
            const std::string reply = DoDetailedResponseModesCommand(console, value);
            if (reply.find("OK") != std::string::npos) {
                m_consoleConfigurations[index] = value;
                if (console != m_config.currentPort) m_consoleConfigurationsWorking[index] = value;
            } else {
                ShowAlert("Configuration Error", "There was a problem trying to write the configurations.", "OK");
            }
        }
    } else if (tag < kLoginGroup && (t & 0x80) != 0) {
        const std::vector<LensRow> rows = LensRows(m_legacyPlatform);
        if (row < static_cast<int>(rows.size())) {
            const nvm::Flag bit = rows[static_cast<std::size_t>(row)].bit;
            SetFlag(bit == nvm::module_compatibility ? m_config.images.working : PlatformImage(), bit, on);
            ResolveAndSendUpdates();
        }
    }
    CheckForNVMUpdates();
    ResolveSubControlsEnabled();
    Changed();
}

void ConfigureDeviceController::UseBuiltInDefaultsClicked() {
    if (!m_loaded || m_legacyPlatform) return;
    const bool on = m_model.Control("chkUseBuiltInDefaults").on;
    const std::uint8_t current = m_consoleConfigurations[console::kDefaultTemplate];
    const std::uint8_t value = WithConsoleBit(current, console::uninitialized, on);
    const std::string reply = DoDetailedResponseModesCommand(console::kDeviceDefaultTemplate, value);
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
    SetConsoleStoreType(m_config.images.working, type);
    m_model.Control("rdoStoreByMAC").on = type == nvm::ConsoleStoreType::byMacAddress;
    m_model.Control("rdoStoreByIP").on = type == nvm::ConsoleStoreType::byIpAddress;
    m_model.Control("rdoStoreByPort").on = type == nvm::ConsoleStoreType::byPort;
    ResolveAndSendUpdates();
    Changed();
}

void ConfigureDeviceController::NetworkSwitchChanged(const std::string& name) {
    if (!m_loaded) return;
    for (const NetworkSwitch& sw : kNetworkSwitches) {
        if (name != sw.name) continue;
        SetFlag(m_config.images.working, sw.bit, m_model.Control(name).on);
        if (sw.resolvesEnables) ResolveSubControlsEnabled();
        ResolveAndSendUpdates();
        Changed();
        return;
    }
}

void ConfigureDeviceController::BaudRateChosen() {
    if (!m_loaded) return;
    ControlState& list = m_model.Control("btnBaudRates");
    if (list.selected < 0 || list.selected >= static_cast<int>(list.items.size())) return;
    std::string rate = list.items[static_cast<std::size_t>(list.selected)];
    const bool legacy = m_legacyPlatform && m_legacyConfigurations;
    const int port = std::clamp(m_currentlySelectedPort, 0, 4);
    const int current = legacy ? m_legacyConfigurations->portBaud[static_cast<std::size_t>(port)] : m_newBaud;
    if (rate == "Custom") {
        const int entered = m_customBaudRate ? m_customBaudRate(current) : -1;
        if (entered < 300 || entered > 230400) {
            UpdateBaudRateControl(current);
            Changed();
            return;
        }
        rate = Decimal(entered / 100 * 100);
    }
    if (m_legacyPlatform) {
        if (legacy) m_legacyConfigurations->portBaud[static_cast<std::size_t>(port)] = IntegerValueOf(rate);
        m_dialogReturnCode = kConfigResultLegacyChanged;
        UpdateBaudRateControl(IntegerValueOf(rate));
    } else {
        const std::string reply = DoBaudRateCommand(rate);
        if (reply.find("OK") != std::string::npos) {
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
    if (selector.selected < 0 || selector.selected > 3) return;
    m_currentlySelectedPort = selector.selected;
    UpdateBaudRateControl(m_legacyConfigurations->portBaud[static_cast<std::size_t>(m_currentlySelectedPort)]);
    m_model.Control("lblCurrentPort").visible = m_currentlySelectedPort == m_config.currentPort;
    PopulateConsoleRows();
    Changed();
}

void ConfigureDeviceController::BootApplicationChosen(int row) {
    if (!m_loaded || m_legacyPlatform) return;
    if (row < 0) {
        const std::string reply = SingleLine("*mkapp 255", kCommandTimeoutMs);
        if (reply.find("OK") != std::string::npos)
            m_applicationBootIndex = nvm::kBootLatestApplication;
        else
            ShowAlert("Application Error", "There was a problem trying to set the device to boot the latest application.",
                      "OK");
    } else if (row < static_cast<int>(m_model.applications.size())) {
        const int index = m_model.applications[static_cast<std::size_t>(row)].index;
        const std::string reply = SingleLine("*mkapp " + Decimal(index), kCommandTimeoutMs);
        if (reply.find("Invalid app") != std::string::npos)
            ShowAlert("Application Error", "This application is invalid and cannot be booted.", "OK");
        else
            m_applicationBootIndex = static_cast<std::uint8_t>(index);
    }
    for (ApplicationRow& application : m_model.applications) application.boot = application.index == m_applicationBootIndex;
    m_model.Control("rdoBootLatestApp").on = m_applicationBootIndex == nvm::kBootLatestApplication;
    Changed();
}

void ConfigureDeviceController::TabSelected(ConfigTab tab) {
    m_model.selectedTab = tab;
    const auto found = std::find(m_model.tabs.begin(), m_model.tabs.end(), tab);
    if (m_savedIndexptr && found != m_model.tabs.end())
        *m_savedIndexptr = static_cast<int>(found - m_model.tabs.begin());
    CheckForNVMUpdates();
    if (tab == ConfigTab::Network) GetNetInfo();
    Changed();
}

void ConfigureDeviceController::TextEdited(const std::string& name, bool caretAtEnd) {
    ControlState& field = m_model.Control(name);
    if (name == "txtIP4Address" || name == "txtIP4Mask" || name == "txtGateway" || name == "txtDNS1" ||
        name == "txtDNS2") {
        field.text = FilterAddressEntry(field.text, caretAtEnd);
        m_addressEditingInProgress = true;
    } else if (name == "txtCurrentUserName" || name == "txtNewUserName" || name == "txtCurrentPassword" ||
               name == "txtConfirmPassword" || name == "txtNewPassword" || name == "txtConfirmNewPassword" ||
               name == "txtCurrentPasswordPreview" || name == "txtNewPasswordPreview") {
        field.text = FilterStandardTextEntry(field.text, 32);
        CheckLoginForm();
    } else if (const SettingsTextField* number = FindSettingsTextField(name)) {
        field.text = FilterIntegerEntry(field.text, number->maximum);
    }
    Changed();
}

// ---- The network interface -----------------------------------------------------------

void ConfigureDeviceController::TcpIpChanged() {
    if (!m_loaded) return;
    ControlState& box = m_model.Control("chkEnableTCPIP");
    SetFlag(m_config.images.network, nvm::TCPIP_enable, box.on);
    m_holdOffNetinfoQuery = true;
    if (box.on) {
        const auto lines = m_session.serialComms().newSendCommandWithMultiLineResponseWithTimeout("*stack up",
                                                                                                  kCommandTimeoutMs);
        const bool ok = lines && std::any_of(lines->begin(), lines->end(), [](const std::string& line) {
                            return line.find("succeeded") != std::string::npos;
                        });
        if (!ok) {
            box.on = false;
            ShowAlert("Network Error", "There was a problem trying turn on the network interface.", "OK");
        }
    } else {
        const std::string reply =
            m_session.serialComms().newSendCommandWithSingleLineResponseWithTimeout("*stack down", kCommandTimeoutMs);
        if (reply.find("succeeded") == std::string::npos) {
            box.on = true;
            ShowAlert("Network Error", "There was a problem trying turn off the network interface.", "OK");
        }
    }
    CheckForNVMUpdates();
    m_holdOffNetinfoQuery = false;
    GetNetInfo();
    ResolveSubControlsEnabled();
    Changed();
}

void ConfigureDeviceController::DhcpChanged() {
    if (!m_loaded) return;
    ControlState& box = m_model.Control("chkEnableDHCP");
    SetFlag(m_config.images.network, nvm::DHCP_enable, box.on);
    const std::string reply = SingleLine(box.on ? "*dhcp on" : "*dhcp off", kCommandTimeoutMs);
    if (reply.find("success") == std::string::npos) {
        box.on = !box.on;
        ShowAlert("DHCP Error", "There was a problem trying to change the DHCP state.", "OK");
    }
    CheckForNVMUpdates();
    GetNetInfo();
    ResolveSubControlsEnabled();
    Changed();
}

void ConfigureDeviceController::RenewClicked() {
    if (!m_loaded) return;
    if (SingleLine("*dhcp renew", kCommandTimeoutMs).find("fail") != std::string::npos)
        ShowAlert("DHCP Error", "Failed trying to renew DHCP lease.", "OK");
    GetNetInfo();
}

void ConfigureDeviceController::RestartStackClicked() {
    if (!m_loaded) return;
    m_holdOffNetinfoQuery = true;
    const auto lines =
        m_session.serialComms().newSendCommandWithMultiLineResponseWithTimeout("*stack restart", 5000);
    const auto found = [&](const char* text) {
        return lines && std::any_of(lines->begin(), lines->end(),
                                    [text](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    if (!found("down succeeded") || !found("up succeeded"))
        ShowAlert("Network Error", "There was a problem trying to restart the network interface.", "OK");
    m_holdOffNetinfoQuery = false;
    GetNetInfo();
}

void ConfigureDeviceController::AddressCommitted(const std::string& name) {
    if (!m_loaded) return;
    SettingsImage& network = m_config.images.network;
    const auto value = [this](const char* field) { return ParseDottedQuad(m_model.Control(field).text); };
    if (name == "txtIP4Address" || name == "txtIP4Mask") {
        const std::uint32_t address = value("txtIP4Address"), mask = value("txtIP4Mask");
        if (address != 0 && mask != 0) {
            const std::string reply = SingleLine(
                "*setip " + m_model.Control("txtIP4Address").text + " " + m_model.Control("txtIP4Mask").text,
                kCommandTimeoutMs);
            if (reply.find("address OK") == std::string::npos)
                ShowAlert("IP4 Address Error", "There was a problem trying to set the IP address or mask", "OK");
            SetFieldValue(network, nvm::local_address, address);
            SetFieldValue(network, nvm::address_mask, mask);
        }
    } else if (name == "txtGateway") {
        if (const std::uint32_t gateway = value("txtGateway"); gateway != 0) {
            const std::string reply = SingleLine("*setgw " + m_model.Control(name).text, kCommandTimeoutMs);
            if (reply.find("address OK") == std::string::npos)
                ShowAlert("Gateway Address Error", "There was a problem trying to set the gateway address", "OK");
            SetFieldValue(network, nvm::gateway_address, gateway);
        }
    } else if (name == "txtDNS1" || name == "txtDNS2") {
        const bool first = name == "txtDNS1";
        if (const std::uint32_t dns = value(name.c_str()); dns != 0) {
            const std::string reply =
                SingleLine(std::string("*setdns ") + (first ? "1 " : "2 ") + m_model.Control(name).text,
                           kCommandTimeoutMs);
            if (reply.find("success") == std::string::npos)
                ShowAlert("DNS Error",
                          first ? "There was a problem trying to set DNS address 1"
                                : "There was a problem trying to set DNS address 2",
                          "OK");
            SetFieldValue(network, first ? nvm::DNS_address_1 : nvm::DNS_address_2, dns);
        }
    }
    m_addressEditingInProgress = false;
    CheckForNVMUpdates();
    Changed();
}

void ConfigureDeviceController::NetworkStatusPoll() {
    if (!m_holdOffNetinfoQuery) GetNetInfo();
}

void ConfigureDeviceController::GetNetInfo() {
    if (m_legacyPlatform || !m_config.capabilities.HasNetworkInterface()) return;
    m_queue.Run([this, alive = m_alive] {
        SerialComms& engine = m_session.serialComms();
        // Checked under the command lock: an exchange that paused the query
        // after this was queued (a login being created, say) must not get
        // the query in the middle of it.
        std::lock_guard<std::recursive_mutex> exchange(engine.CommandLock());
        if (m_holdOffNetinfoQuery) return;
        auto lines =
            engine.newSendCommandWithMultiLineResponseWithTimeoutLookingForResponse("\rnetinfo", 500, "Status:/Interface is down");
        if (!lines) return;
        Services().PostToMain([this, alive, lines = std::move(*lines)] {
            if (*alive && !m_closed) UpdateNetworkInfo(lines);
        });
    });
}

void ConfigureDeviceController::UpdateNetworkInfo(const std::vector<std::string>& reply) {
    if (reply.empty()) return;
    ControlState& dhcp = m_model.Control("lblInterfaceStatusLine1");
    ControlState& link = m_model.Control("lblInterfaceStatusLine2");
    ControlState& ready = m_model.Control("lblInterfaceStatusLine3");
    if (reply.size() <= 9) {
        if (reply.front().find("is down") != std::string::npos) {
            dhcp.text = "Down";
            link.text.clear();
            ready.text.clear();
            Changed();
        }
        return;
    }
    const auto host = std::find_if(reply.begin(), reply.end(),
                                   [](const std::string& line) { return line.find("Host Name") != std::string::npos; });
    if (host == reply.end()) return;
    std::vector<std::string> lines(host, reply.end());
    if (lines.size() <= 9) return;

    const auto value = [&lines](std::size_t i) {
        const std::string& line = lines[i];
        const auto colon = line.find(": ");
        if (colon == std::string::npos) return std::string();
        const std::string rest = line.substr(colon + 2);
        return rest.substr(0, rest.find(' '));
    };
    m_model.Control("lblHostname").text = value(0);
    m_model.Control("lblMACAddress").text = value(6);
    if (!m_addressEditingInProgress) {
        m_model.Control("txtIP4Address").text = value(1);
        m_model.Control("txtIP4Mask").text = value(2);
        m_model.Control("txtGateway").text = value(3);
        m_model.Control("txtDNS1").text = value(4);
        m_model.Control("txtDNS2").text = value(5);
    }
    const bool dhcpOn = lines[7].find("DHCP is ON") != std::string::npos;
    if (lines[7].find("IP address is ON") != std::string::npos) lines.erase(lines.begin() + 7);
    dhcp.text = dhcpOn ? "DHCP On" : "DHCP Off";
    if (lines.size() > 9) {
        const bool down = lines[8].find("is DOWN") != std::string::npos;
        link.text = down ? "Link Down" : "Link Up";
        link.color = down ? "red" : "green";
        const bool notReady = lines[9].find("Not Ready") != std::string::npos;
        ready.text = notReady ? "Not Ready" : "Ready";
        ready.color = notReady ? "red" : "green";
    }
    Changed();
}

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
    // Fold every text field into the images, in case one was not committed.
    SettingsImage& platform = PlatformImage();
    SettingsImage& working = m_config.images.working;
    for (const SettingsTextField& field : LensTextFields()) {
        if (!field.platformImage && m_legacyPlatform) continue;
        SetFieldValue(field.platformImage ? platform : working, field.field,
                      IntegerValueOf(m_model.Control(field.name).text));
    }
    if (!m_legacyPlatform)
        for (const SettingsTextField& field : NetworkTextFields())
            SetFieldValue(working, field.field, IntegerValueOf(m_model.Control(field.name).text));
    ResolveAndSendUpdates(platform, m_config.images.last, kSettingsImageSize);

    if (!m_legacyPlatform && !FlagIsSet(m_config.images.network, nvm::DHCP_enable)) {
        SettingsImage& network = m_config.images.network;
        const std::pair<const char*, SettingsField> addresses[] = {
            {"txtDNS1", nvm::DNS_address_1},     {"txtDNS2", nvm::DNS_address_2},
            {"txtGateway", nvm::gateway_address}, {"txtIP4Address", nvm::local_address},
            {"txtIP4Mask", nvm::address_mask}};
        for (const auto& [name, field] : addresses)
            if (const std::uint32_t value = ParseDottedQuad(m_model.Control(name).text); value != 0)
                SetFieldValue(network, field, value);
        // Only the interface's own fields go in from the network image: its
        // other bytes are as they were read and would undo the edits above.
        for (const auto& [name, field] : addresses) SetFieldValue(working, field, FieldValue(network, field));
        SetFlag(working, nvm::TCPIP_enable, FlagIsSet(network, nvm::TCPIP_enable));
        SetFlag(working, nvm::DHCP_enable, FlagIsSet(network, nvm::DHCP_enable));
        ResolveAndSendUpdates(working, m_config.images.last, kSettingsImageSize);
    }
    SendNvmWrite();
    m_wroteToNVM = true;
    CheckForNVMUpdates();
    Changed();
}

// ---- Closing and rolling back --------------------------------------------------------

void ConfigureDeviceController::StopTimer(TimerId& timer) {
    if (timer != 0 && HasUIServices()) Services().StopTimer(timer);
    timer = 0;
}

void ConfigureDeviceController::StopTimers() {
    StopTimer(m_periodicNetworkCheck);
    StopTimer(m_loginCreationTimeout);
    StopTimer(m_deviceResetTimeout);
}

TimerId ConfigureDeviceController::OneShot(double seconds, std::function<void()> action) {
    auto id = std::make_shared<TimerId>(0);
    *id = Services().StartRepeatingTimer(seconds, [id, action = std::move(action)] {
        Services().StopTimer(*id);
        action();
    });
    return *id;
}

void ConfigureDeviceController::Finish(int code) {
    if (m_closed) return;
    m_closed = true;
    m_session.cancelResponseHandlerForwarding();
    if (m_finished) m_finished(code);
}

void ConfigureDeviceController::OK() {
    StopTimers();
    m_closedWithButton = true;
    Finish(m_dialogReturnCode);
}

void ConfigureDeviceController::Cancel() {
    StopTimers();
    if (m_loaded) CancelAllChanges();
    m_closedWithButton = true;
    Finish(0);
}

void ConfigureDeviceController::WindowWillClose() {
    StopTimers();
    if (!m_closedWithButton) Finish(m_dialogReturnCode);
    m_session.cancelResponseHandlerForwarding();
}

void ConfigureDeviceController::CancelAllChanges() { SendAllChanges(true); }

void ConfigureDeviceController::SendAllChanges(bool rollBack) {
    SettingsImage& platform = PlatformImage();
    SettingsImage& original = m_config.images.original;
    // The settings image, byte by byte; each byte counts once the device took it.
    for (std::size_t i = 0; i < kSettingsImageSize; ++i) {
        if (platform[i] == original[i]) continue;
        const std::uint8_t value = rollBack ? original[i] : platform[i];
        if (DoNVMByteUpdateCommand(i, value) == "DONE") {
            platform[i] = original[i] = value;
            m_config.images.last[i] = value;
        }
    }
    if (!m_legacyPlatform) {
        if (m_applicationBootIndex != m_applicationBootIndexOriginal) {
            const std::uint8_t index = rollBack ? m_applicationBootIndexOriginal : m_applicationBootIndex;
            const std::string reply = SingleLine("*mkapp " + Decimal(index), kCommandTimeoutMs);
            if (!rollBack && reply.find("OK") != std::string::npos) m_applicationBootIndexOriginal = index;
        }
        for (std::size_t i = 0; i < kConsoleImageSize; ++i) {
            if (m_consoleConfigurationsOriginal[i] == m_consoleConfigurations[i]) continue;
            const std::uint8_t value = rollBack ? m_consoleConfigurationsOriginal[i] : m_consoleConfigurations[i];
            const std::string reply = DoDetailedResponseModesCommand(DeviceConsoleForImageIndex(i), value);
            if (!rollBack && reply.find("OK") != std::string::npos) m_consoleConfigurationsOriginal[i] = value;
        }
        if (m_newBaud != m_originalBaud) {
            const std::string reply = DoBaudRateCommand(Decimal(rollBack ? m_originalBaud : m_newBaud));
            if (!rollBack && reply.find("OK") != std::string::npos) m_originalBaud = m_currentBaud = m_newBaud;
        }

        // The network interface, with the network commands.
        SettingsImage& network = m_config.images.network;
        const SettingsImage& values = rollBack ? original : network;
        const auto address = [&values](SettingsField field) {
            return FormatIPv4(static_cast<std::uint32_t>(FieldValue(values, field)));
        };
        const auto differs = [&](SettingsField field) { return FieldValue(original, field) != FieldValue(network, field); };
        const auto taken = [&](const std::string& reply, const char* success, std::initializer_list<SettingsField> fields) {
            if (rollBack || reply.find(success) == std::string::npos) return;
            for (SettingsField field : fields) SetFieldValue(original, field, FieldValue(network, field));
        };
        if (differs(nvm::local_address) || differs(nvm::address_mask))
            taken(SingleLine("*setip " + address(nvm::local_address) + " " + address(nvm::address_mask), kCommandTimeoutMs),
                  "address OK", {nvm::local_address, nvm::address_mask});
        if (differs(nvm::gateway_address))
            taken(SingleLine("*setgw " + address(nvm::gateway_address), kCommandTimeoutMs), "address OK",
                  {nvm::gateway_address});
        if (differs(nvm::DNS_address_1))
            taken(SingleLine("*setdns 1 " + address(nvm::DNS_address_1), kCommandTimeoutMs), "success",
                  {nvm::DNS_address_1});
        if (differs(nvm::DNS_address_2))
            taken(SingleLine("*setdns 2 " + address(nvm::DNS_address_2), kCommandTimeoutMs), "success",
                  {nvm::DNS_address_2});
        if (FlagIsSet(original, nvm::DHCP_enable) != FlagIsSet(network, nvm::DHCP_enable)) {
            const bool on = FlagIsSet(values, nvm::DHCP_enable);
            const std::string reply = SingleLine(on ? "*dhcp on" : "*dhcp off", kCommandTimeoutMs);
            if (!rollBack && reply.find("success") != std::string::npos) SetFlag(original, nvm::DHCP_enable, on);
        }
        if (FlagIsSet(original, nvm::TCPIP_enable) != FlagIsSet(network, nvm::TCPIP_enable)) {
            const bool up = FlagIsSet(values, nvm::TCPIP_enable);
            m_holdOffNetinfoQuery = true;
            const auto lines = m_session.serialComms().newSendCommandWithMultiLineResponseWithTimeout(
                up ? "*stack up" : "*stack down", kCommandTimeoutMs);
            m_holdOffNetinfoQuery = false;
            const bool ok = lines && std::any_of(lines->begin(), lines->end(), [](const std::string& line) {
                                return line.find("succeeded") != std::string::npos;
                            });
            if (!rollBack && ok) SetFlag(original, nvm::TCPIP_enable, up);
        }
    }
    if (rollBack && m_wroteToNVM) SendNvmWrite();
}

// ---- Configuration files ---------------------------------------------------------------

void CoupledOptions::SetFirst(bool on) {
    first = on;
    if (on) {
        secondEnabled = true;
        second = savedState;
    } else {
        savedState = second;
        second = false;
        secondEnabled = false;
    }
}

bool ConfigureDeviceController::SaveConfigurations(const std::string& path, bool markSerialNumber,
                                                   bool lockSerialNumber) {
    if (!m_loaded) return false;
    const std::string serial = markSerialNumber ? m_session.GetDeviceSerialNumber() : std::string();
    const bool locked = markSerialNumber && lockSerialNumber;
    ConfigurationFile file;
    if (m_legacyPlatform) {
        LegacyConfiguration record;
        if (m_legacyConfigurations) record = *m_legacyConfigurations;
        file = LegacyConfigurationFile(record, m_config.images.legacy, m_config.capabilities, serial, locked);
    } else {
        file = NewPlatformConfigurationFile(m_config.capabilities, m_config.images.network, m_consoleConfigurations,
                                            m_config.images.working, m_applicationBootIndex, m_newBaud, serial, locked);
    }
    const std::optional<std::string> text = EncodeConfigurationFile(file);
    if (!text) {
        ShowAlert("Configuration File Error", "There was a problem tring to create the configurations file data.", "OK");
        return false;
    }
    if (const int error = WriteFileAtomically(path, *text); error != 0) {
        ShowAlert("Configuration File Error", "There was a problem trying to save the file:" + std::string(std::strerror(error)),
                  "OK");
        return false;
    }
    return true;
}

bool ConfigureDeviceController::DoSerialNumberCheck(const std::string& serialNumber, bool locked) {
    if (serialNumber.empty() || serialNumber == m_session.GetDeviceSerialNumber()) return true;
    if (locked) {
        ShowAlert("Configurations for Wrong Device",
                  "This configuration file is locked to the device with serial number:" + serialNumber +
                      ". It cannot be used.",
                  "OK");
        return false;
    }
    return ShowAlert("Configurations for Wrong Device",
                     "This configuration file is for the device with serial number:" + serialNumber +
                         ". Press OK to use it anyway.",
                     "OK", "Cancel") != kAlertSecondButton;
}

bool ConfigureDeviceController::RestoreConfigurations(const std::string& path, bool pushToDevice, bool commitToNVM) {
    if (!m_loaded) return false;
    const auto corrupt = [] {
        ShowAlert("Configuration File Error",
                  "There was a problem trying to restore settings from the file, it may be corrupt.", "OK");
        return false;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) return corrupt();
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const DecodedConfigurationFile decoded = DecodeConfigurationFile(bytes, m_legacyPlatform);
    switch (decoded.status) {
    case ConfigurationFileStatus::Ok: break;
    case ConfigurationFileStatus::Corrupt: return corrupt();
    case ConfigurationFileStatus::NewPlatformFileOnLegacy:
        ShowAlert("Configuration File Error",
                  "This file contains configurations for the new Vorlix platform, and cannot be used to restore "
                  "configurations for the legacy platform.",
                  "OK");
        return false;
    case ConfigurationFileStatus::LegacyFileOnNewPlatform:
        ShowAlert("Configuration File Error",
                  "This file contains configurations for the legacy Vorlix platform, and cannot be used to restore "
                  "configurations for the new platform.",
                  "OK");
        return false;
    }
    const ConfigurationFile& file = decoded.file;
    if (!DoSerialNumberCheck(file.serialNumber, file.locked)) return false;

    const auto copy = [](const std::vector<std::uint8_t>& chunk, auto& target) {
        std::copy(chunk.begin(), chunk.end(), target.begin());
    };
    if (file.newPlatform) {
        copy(file.working, m_config.images.working);
        copy(file.network, m_config.images.network);
        copy(file.consoles, m_consoleConfigurations);
        copy(file.consoles, m_consoleConfigurationsWorking);
        m_applicationBootIndex = static_cast<std::uint8_t>(file.bootApplicationIndex);
        m_newBaud = static_cast<int>(file.baud);
    } else {
        copy(file.legacy, m_config.images.legacy);
        if (m_legacyConfigurations) ApplyLegacyConfigurationBytes(*m_legacyConfigurations, file.legacyRecord);
        // The record reaches the device only when the window says so on closing.
        if (pushToDevice) m_dialogReturnCode = kConfigResultLegacyChanged;
    }
    PopulateControls();
    for (ApplicationRow& application : m_model.applications) application.boot = application.index == m_applicationBootIndex;
    m_model.Control("rdoBootLatestApp").on = m_applicationBootIndex == nvm::kBootLatestApplication;
    if (!m_legacyPlatform) UpdateBaudRateControl(m_newBaud);

    if (pushToDevice) {
        SendAllChanges(false);
        if (commitToNVM) SendNvmWrite();
    }
    CheckForNVMUpdates();
    Changed();
    return true;
}

// ---- Logins ---------------------------------------------------------------------------

void ConfigureDeviceController::CheckLoginForm() {
    const auto text = [this](const char* name) -> const std::string& { return m_model.Control(name).text; };
    const std::string& current = m_showingCurrentPassword ? text("txtCurrentPasswordPreview") : text("txtCurrentPassword");
    const std::string& fresh = m_showingNewPassword ? text("txtNewPasswordPreview") : text("txtNewPassword");
    const bool currentMatches = current == text("txtConfirmPassword");
    const bool newMatches = fresh == text("txtConfirmNewPassword");
    m_model.Control("lblPasswordsDoNotMatchCurrent").visible = !currentMatches;
    m_model.Control("lblPasswordsDoNotMatchNew").visible = !newMatches;
    m_model.Control("btnCreateLogin").enabled = !text("txtCurrentUserName").empty() && !current.empty() &&
                                                !text("txtNewUserName").empty() && !fresh.empty() && currentMatches &&
                                                newMatches && !m_doUserCreation;
}

void ConfigureDeviceController::ShowCurrentPasswordClicked() {
    m_showingCurrentPassword = !m_showingCurrentPassword;
    ControlState& field = m_model.Control("txtCurrentPassword");
    ControlState& preview = m_model.Control("txtCurrentPasswordPreview");
    if (m_showingCurrentPassword) preview.text = field.text; else field.text = preview.text;
    preview.visible = m_showingCurrentPassword;
    field.visible = !m_showingCurrentPassword;
    m_model.Control("btnShowCurrentPassword").text = m_showingCurrentPassword ? "open_eye" : "slash_eye";
    Changed();
}

void ConfigureDeviceController::ShowNewPasswordClicked() {
    m_showingNewPassword = !m_showingNewPassword;
    ControlState& field = m_model.Control("txtNewPassword");
    ControlState& preview = m_model.Control("txtNewPasswordPreview");
    if (m_showingNewPassword) preview.text = field.text; else field.text = preview.text;
    preview.visible = m_showingNewPassword;
    field.visible = !m_showingNewPassword;
    m_model.Control("btnShowNewPassword").text = m_showingNewPassword ? "open_eye" : "slash_eye";
    Changed();
}

void ConfigureDeviceController::LoginSlotChosen(int tag) {
    for (GeneratedButton& slot : m_model.loginSlots) slot.state.on = slot.tag == tag;
    Changed();
}

void ConfigureDeviceController::UpdateLoginSlots(const std::string& status) {
    m_config.loginSlots = ParseLoginSlots(status);
    for (std::size_t slot = 0; slot < m_model.loginSlots.size(); ++slot) {
        const int state = m_config.loginSlots[slot];
        m_model.loginSlots[slot].state.text = LoginSlotTitle(static_cast<int>(slot) + 1, state);
        m_model.loginSlots[slot].state.toolTip = LoginSlotToolTip(state);
    }
}

void ConfigureDeviceController::CreateLoginClicked() {
    if (!m_loaded || m_doUserCreation) return;
    int slot = -1;
    for (std::size_t i = 0; i < m_model.loginSlots.size(); ++i)
        if (m_model.loginSlots[i].state.on) slot = static_cast<int>(i);
    if (slot < 0) {
        ShowAlert("Create Login Error", "Please select a login slot to contain these credentials.", "OK");
        return;
    }
    m_savedPassword = m_model.Control(m_showingCurrentPassword ? "txtCurrentPasswordPreview" : "txtCurrentPassword").text;
    m_doUserCreation = true;
    m_holdOffNetinfoQuery = true;
    const std::string& name = m_model.Control("txtNewUserName").text;
    std::string password = m_model.Control(m_showingNewPassword ? "txtNewPasswordPreview" : "txtNewPassword").text;
    std::string command = "*cuser " + Decimal(slot) + " " + name + " " + password;
    const std::string reply = m_session.serialComms().newSendCommandWithSingleLineResponseWithTimeout(
        command, kCommandTimeoutMs, "*cuser " + Decimal(slot) + " " + name + " ********");
    WipeSecret(password);
    WipeSecret(command);
    if (reply.find("overwrite current user") != std::string::npos) {
        ShowAlert("Create Login Error",
                  "This login slot is the one currently in use, so you cannot overwrite it to prevent accidental "
                  "lockout of the device if you forget the credentials. You can overwrite this login if you login "
                  "with different credentials or by configuring the device over a local hardware port (serial/USB).",
                  "OK");
        EndLoginCreation();
    } else if (reply.find("Enter a user name") != std::string::npos) {
        // The device asks for the authorising login: answered as its lines come in.
        m_model.Control("btnCreateLogin").enabled = false;
        m_loginCreationTimeout = OneShot(10.0, [this] {
            m_loginCreationTimeout = 0;
            EndLoginCreation();
            ShowAlert("Login Creation Error", "Device timed out while trying to create login.", "OK");
            CheckLoginForm();
            Changed();
        });
    } else {
        ShowAlert("Create Login Error", "Unexpected response received.", "OK");
        EndLoginCreation();
    }
    CheckLoginForm();
    Changed();
}

void ConfigureDeviceController::EndLoginCreation() {
    StopTimer(m_loginCreationTimeout);
    m_doUserCreation = false;
    WipeSecret(m_savedPassword);
    m_holdOffNetinfoQuery = false;
}

void ConfigureDeviceController::HandleLoginCreationLine(const std::string& line) {
    SerialComms& engine = m_session.serialComms();
    if (line.find("Enter a user name for authentication") != std::string::npos) {
        engine.SendCommandWithNoResponseWithLogging(m_model.Control("txtCurrentUserName").text, true, false);
        engine.SendCommandWithNoResponseWithLogging(m_savedPassword, true, false, std::string("********"));
        return;
    }
    if (line.find("Invalid authorization") != std::string::npos) {
        EndLoginCreation();
        ShowAlert("Login Creation Error", "Incorrect login credentials provided in order to authorize this command.",
                  "OK");
        CheckLoginForm();
        Changed();
        return;
    }
    const std::string& name = m_model.Control("txtNewUserName").text;
    const bool exact = line.find("User " + name + " created") != std::string::npos;
    if (!exact && (line.find("User") == std::string::npos || line.find("created") == std::string::npos)) return;
    EndLoginCreation();
    if (exact)
        ShowAlert("Login Created", "The login was successfully created.", "OK");
    else
        ShowAlert("Login Creation Error",
                  "The created name did not match the desired name. Do not trust this login and try again.", "OK");
    UpdateLoginSlots(SingleLine("cuser -1", 500));
    CheckLoginForm();
    Changed();
}

// ---- Factory reset -----------------------------------------------------------------------

void ConfigureDeviceController::FactoryResetClicked() {
    if (!m_loaded || m_lookForReset) return;
    ControlState& button = m_model.Control("btnFactoryReset");
    button.enabled = false;
    m_holdOffNetinfoQuery = true;
    SerialComms& engine = m_session.serialComms();
    std::string reply;
    if (m_legacyPlatform) {
        engine.SendCommand("\rse0,ff");
        reply = engine.newSendCommandWithSingleLineResponseWithTimeout("\rwe" + m_session.GetDeviceSerialNumber(),
                                                                       kCommandTimeoutMs);
    } else {
        reply = engine.newSendCommandWithSingleLineResponseWithTimeout("*factrst", kCommandTimeoutMs);
    }
    if (reply.find("OK") != std::string::npos || reply.find("DONE") != std::string::npos) {
        m_dialogReturnCode = kConfigResultFactoryReset;
        m_lookForReset = true;
        m_deviceResetTimeout = OneShot(10.0, [this] {
            m_deviceResetTimeout = 0;
            m_lookForReset = false;
            ShowAlert("Factory Reset Error", "Device timed out while trying to reset.", "OK");
            m_model.Control("btnFactoryReset").enabled = true;
            m_holdOffNetinfoQuery = false;
            Changed();
        });
        engine.newSendCommandWithSingleLineResponseWithTimeout(m_legacyPlatform ? "ex" : "*reset", 0);
    } else {
        ShowAlert("Factory Reset Error", "Unexpected response received.", "OK");
        button.enabled = true;
        m_holdOffNetinfoQuery = false;
    }
    Changed();
}

void ConfigureDeviceController::HandleResetLine(const std::string& line) {
    SerialComms& engine = m_session.serialComms();
    if (line.find("In bootloader!") != std::string::npos) {
        const std::string reply = engine.newSendCommandWithSingleLineResponseWithTimeout("\r\r\rbl", kCommandTimeoutMs);
        if (reply.find("No library found") != std::string::npos)
            engine.newSendCommandWithSingleLineResponseWithTimeout("\r\r\rba 0", kCommandTimeoutMs);
        return;
    }
    if (line.find("Canon ZR-904 Library") != std::string::npos || line.find("Vorlix Lens") != std::string::npos) {
        StopTimer(m_deviceResetTimeout);
        engine.SendCommandWithTimeoutLookingForResponse("\r\rrm 0,1", kCommandTimeoutMs, "OK");
        m_lookForReset = false;
        DoInitializations();
    }
}

void ConfigureDeviceController::HandleSpontaneousResponse(const std::string& line) {
    if (m_closed) return;
    if (m_doUserCreation) HandleLoginCreationLine(line);
    if (m_lookForReset) {
        HandleResetLine(line);
        return;
    }
    // The device restarted into its bootloader: nothing here applies any more.
    if (line.find("In bootloader!") != std::string::npos) {
        StopTimers();
        m_closedWithButton = true;
        Finish(m_dialogReturnCode);
    }
}

}  // namespace vlx
