// The configure-device window's configuration files: saving, and restoring
// with the serial-number check, push and commit.
#include "config/ConfigureDeviceController.h"

#include "comms/SerialComms.h"
#include "config/ConfigureDeviceShared.h"
#include "device/VLXInterface.h"
#include "config/ConfigurationFile.h"
#include "util/AtomicFile.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace vlx {

using namespace configure;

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
    UpdateApplicationRadioButtons();
    if (!m_legacyPlatform) UpdateBaudRateControl(m_newBaud);

    if (pushToDevice) {
        SendAllChanges(false);
        if (commitToNVM) SendNvmWrite();
    }
    CheckForNVMUpdates();
    Changed();
    return true;
}

}  // namespace vlx
