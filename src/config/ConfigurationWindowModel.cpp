/*
 * Builds the fixed parts of the window model. Each name in kControlNames is registered up front
 * with a default state, a few controls get their captions, and all six tabs start out present in
 * order. Control is the lookup for fixed controls and ends the program on an unknown name, so a
 * misspelt name fails at once instead of creating a new control. Button finds a generated button
 * by tag across the five row groups, and tabs are removed by value.
 */
#include "config/ConfigurationWindowModel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vlx {
namespace {

// Every fixed control of the window.
constexpr const char* kControlNames[] = {
    // Lens tab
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
    // Consoles tab
    "chkUseBuiltInDefaults",
    "lblCurrentPort",
    "lblSerialColumn",
    "lblUSBColumn",
    "lblDefaultForNewConnections",
    "sepConsolesVertical",
    "sepConsolesHorizontal",
    "btnSelectPort",
    "lblSelectPort",
    "lblLegacyDescription",
    "btnBaudRates",
    "lblBaudRate",
    // Network tab
    "chkEnableTCPIP",
    "chkEnableDHCP",
    "btnRenew",
    "btnRestartStack",
    "txtIP4Address",
    "txtIP4Mask",
    "txtGateway",
    "txtDNS1",
    "txtDNS2",
    "lblIP4Address",
    "lblIP4Mask",
    "lblGateway",
    "lblDNS1",
    "lblDNS2",
    "lblHostnameTitle",
    "lblHostname",
    "lblMACAddressTitle",
    "lblMACAddress",
    "lblInterfaceStatus",
    "lblInterfaceStatusLine1",
    "lblInterfaceStatusLine2",
    "lblInterfaceStatusLine3",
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
    "boxHTTP",
    "chkEnableHTTP",
    "txtHTTPPort",
    "lblHTTPPort",
    "chkForceHTTPSecurity",
    "boxSSH",
    "chkEnableSSH",
    "txtSSHPort",
    "lblSSHPort",
    "chkEnableICMP",
    "chkEnableMultipleLogins",
    "rdoStoreByMAC",
    "rdoStoreByIP",
    "rdoStoreByPort",
    "lblStoreConsoleSettings",
    "lblSettingsRestart",
    "sepNetworkSection",
    "lblNetworkConnectivityWarning",
    // Accounts tab
    "boxCurrentLogin",
    "boxNewLogin",
    "lblLoginSlots",
    "txtCurrentUserName",
    "txtCurrentPassword",
    "txtConfirmPassword",
    "txtNewUserName",
    "txtNewPassword",
    "txtConfirmNewPassword",
    "txtCurrentPasswordPreview",
    "txtNewPasswordPreview",
    "btnShowCurrentPassword",
    "btnShowNewPassword",
    "lblPasswordsDoNotMatchCurrent",
    "lblPasswordsDoNotMatchNew",
    "btnCreateLogin",
    // Applications and miscellaneous tabs
    "rdoBootLatestApp",
    "btnFactoryReset",
    // Around the tabs
    "btnWriteToNVM",
    "lblCleartextWarning",
    "lblSettingsMayReflectAppWarning",
    "boxNewPlatformConfigs",
    "btnSaveConfigurations",
    "btnRestoreConfigurations",
    "btnOK",
    "btnCancel",
};

}  // namespace

ConfigurationWindowModel::ConfigurationWindowModel()
    : tabs{ConfigTab::Lens,     ConfigTab::Consoles,     ConfigTab::Network,
           ConfigTab::Accounts, ConfigTab::Applications, ConfigTab::Miscellaneous} {
    // operator[] default-constructs a ControlState for each name. Nothing here adds keys
    // afterwards, so Control can look up without inserting.
    for (const char* name : kControlNames) m_controls[name];
    // Only these eight controls get a caption here; every other control keeps the ControlState
    // defaults.
    Control("btnWriteToNVM").text = "Write To NVM";
    Control("btnOK").text = "OK";
    Control("btnCancel").text = "Cancel";
    Control("rdoBootLatestApp").text = "Always boot the latest application";
    Control("chkUseBuiltInDefaults").text = "Use Built-In Defaults";
    Control("btnFactoryReset").text = "Reset To Factory Settings...";
    Control("btnSaveConfigurations").text = "Save...";
    Control("btnRestoreConfigurations").text = "Restore...";
}

// find is used instead of operator[], so an unknown name is never added. Such a name is reported
// on stderr and the program aborts.
ControlState& ConfigurationWindowModel::Control(std::string_view name) {
    const auto found = m_controls.find(name);
    if (found == m_controls.end()) {
        std::fprintf(stderr, "configuration window: no control named %.*s\n", static_cast<int>(name.size()),
                     name.data());
        std::abort();
    }
    return found->second;
}

const ControlState& ConfigurationWindowModel::Control(std::string_view name) const {
    // The non-const overload only looks the name up and leaves the map unchanged, so calling it
    // through const_cast does not modify this object.
    return const_cast<ConfigurationWindowModel*>(this)->Control(name);
}

GeneratedButton* ConfigurationWindowModel::Button(int tag) {
    // The groups are searched in this order and the first matching tag wins. Tags of different
    // groups stay distinct while row numbers remain below 0x10, the smallest gap between group
    // bases.
    for (auto* group : {&serialRows, &usbRows, &defaultRows, &lensRows, &loginSlots})
        for (GeneratedButton& button : *group)
            if (button.tag == tag) return &button;
    return nullptr;
}

// A linear search of the tabs that are present.
bool ConfigurationWindowModel::HasTab(ConfigTab tab) const {
    return std::find(tabs.begin(), tabs.end(), tab) != tabs.end();
}

// std::erase removes every entry equal to tab and keeps the order of the rest; removing an absent
// tab does nothing.
void ConfigurationWindowModel::RemoveTab(ConfigTab tab) { std::erase(tabs, tab); }

const char* TabTitle(ConfigTab tab) {
    switch (tab) {
    case ConfigTab::Lens: return "Lens";
    case ConfigTab::Consoles: return "Consoles";
    case ConfigTab::Network: return "Network";
    case ConfigTab::Accounts: return "Accounts";
    case ConfigTab::Applications: return "Applications";
    case ConfigTab::Miscellaneous: return "Miscellaneous";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

}  // namespace vlx
