// The configure-device window's configuration files: saving, and restoring
// with the serial-number check, push and commit.
#include "config/ConfigureDeviceController.h"

#include "comms/SerialComms.h"
#include "config/ConfigureDeviceShared.h"
#include "device/VLXInterface.h"
#include "config/ConfigurationFile.h"

#include <cstring>
#include <memory>
#include <optional>

namespace vlx {

using namespace configure;

// ---- Configuration files ---------------------------------------------------------------

void CoupledOptions::SetFirst(bool on) {
    // Turning first off stores second's value and then clears and disables second; turning it back
    // on re-enables second and restores the stored value. For example, with second true,
    // SetFirst(false) stores true and clears second, and a later SetFirst(true) makes second true
    // again.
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
                                                   bool lockSerialNumber, std::function<void(bool)> done) {
    // A window whose device has not been read refuses at once, and with no alert.
    if (!m_loaded) return false;
    // A configuration that could not be read is all zeros: saved, it would
    // zero the settings of whatever it is restored to.
    if (!m_config.Has(kPartSettings)) {
        ShowAlert("Configuration File Error",
                  "The configuration could not be read from the device, so there is nothing to save.", "OK");
        return false;
    }
    // Nor is a part saved that was not read: a file holds all of them. An
    // unread speed is saved as not known.
    if (const std::string missing = MissingPartsText(m_config, SavedParts(m_legacyPlatform) & ~kPartBaud);
        !missing.empty()) {
        ShowAlert("Configuration File Error",
                  "The device did not answer for " + missing +
                      ", so the configuration is not complete and was not saved. Close the window and open it "
                      "again to read it anew.",
                  "OK");
        return false;
    }
    // Saved after the edits made before: what the window shows by then.
    auto outcome = std::make_shared<std::optional<bool>>();
    // The outcome is shared with the queued step. If the step has already run by the time Enqueue
    // returns, the caller gets its real result. Otherwise the caller gets true, and the result
    // arrives later through done.
    Enqueue([this, path, markSerialNumber, lockSerialNumber, outcome, done = std::move(done)]() -> Step {
        *outcome = SaveNow(path, markSerialNumber, lockSerialNumber);
        if (done) done(**outcome);
        return {};
    });
    return outcome->value_or(true);
}

bool ConfigureDeviceController::SaveNow(const std::string& path, bool markSerialNumber, bool lockSerialNumber) {
    // Without a serial-number mark the file carries an empty serial, which DoSerialNumberCheck
    // accepts on any device. A lock only counts when the file is also marked.
    const std::string serial = markSerialNumber ? m_session.GetDeviceSerialNumber() : std::string();
    const bool locked = markSerialNumber && lockSerialNumber;
    ConfigurationFile file;
    if (m_legacyPlatform) {
        LegacyConfiguration record;
        // With no legacy record held, a default-constructed record is written in its place.
        if (m_legacyConfigurations) record = *m_legacyConfigurations;
        file = LegacyConfigurationFile(record, m_config.images.legacy, m_config.capabilities, serial, locked);
    } else {
        file = NewPlatformConfigurationFile(m_config.capabilities, m_config.images.network, m_consoleConfigurations,
                                            m_config.images.working, m_applicationBootIndex, m_newBaud, serial, locked);
    }
    // Negative means the file data could not be built, a positive value is an errno-style code
    // given to strerror, and zero is success.
    const int error = WriteConfigurationFile(path, file);
    if (error < 0) {
        ShowAlert("Configuration File Error", "There was a problem tring to create the configurations file data.",
                  "OK");
        return false;
    }
    if (error != 0) {
        ShowAlert("Configuration File Error",
                  "There was a problem trying to save the file:" + std::string(std::strerror(error)), "OK");
        return false;
    }
    return true;
}

bool ConfigureDeviceController::DoSerialNumberCheck(const std::string& serialNumber, bool locked) {
    // An empty serial, or one equal to the connected device's, passes without a prompt.
    if (serialNumber.empty() || serialNumber == m_session.GetDeviceSerialNumber()) return true;
    if (locked) {
        ShowAlert("Configurations for Wrong Device",
                  "This configuration file is locked to the device with serial number:" + serialNumber +
                      ". It cannot be used.",
                  "OK");
        return false;
    }
    // An unlocked file for another device proceeds unless the user picks Cancel, the second
    // button. Any other answer counts as consent.
    return ShowAlert("Configurations for Wrong Device",
                     "This configuration file is for the device with serial number:" + serialNumber +
                         ". Press OK to use it anyway.",
                     "OK", "Cancel") != kAlertSecondButton;
}

bool ConfigureDeviceController::RestoreConfigurations(const std::string& path, bool pushToDevice, bool commitToNVM,
                                                      std::function<void(bool)> done) {
    if (!m_loaded) return false;
    const auto corrupt = [] {
        ShowAlert("Configuration File Error",
                  "There was a problem trying to restore settings from the file, it may be corrupt.", "OK");
        return false;
    };
    // A file that cannot be read gets the same alert as one whose contents do not decode.
    const std::optional<std::string> bytes = ReadConfigurationFileBytes(path);
    if (!bytes) return corrupt();
    // Decoding is checked against the window's platform, so a file for the other platform is
    // refused by one of the two mismatch statuses below.
    const DecodedConfigurationFile decoded = DecodeConfigurationFile(*bytes, m_legacyPlatform);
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
    // The serial check and its prompt run before anything is queued. A refused file therefore
    // changes nothing.
    if (!DoSerialNumberCheck(file.serialNumber, file.locked)) return false;

    // Taken in turn with the edits made before it.
    auto outcome = std::make_shared<std::optional<bool>>();
    // The decoded file is copied into shared ownership so that it outlives this call while the
    // queued step waits its turn.
    auto taken = std::make_shared<const ConfigurationFile>(decoded.file);
    Enqueue([this, taken, pushToDevice, commitToNVM, outcome, done = std::move(done)] {
        // The wrapper records the result for the immediate return value above, and also forwards
        // it to done.
        return DoRestore(taken, pushToDevice, commitToNVM, [outcome, done](bool result) {
            *outcome = result;
            if (done) done(result);
        });
    });
    return outcome->value_or(true);
}

ConfigureDeviceController::Step ConfigureDeviceController::DoRestore(std::shared_ptr<const ConfigurationFile> taken,
                                                                     bool pushToDevice, bool commitToNVM,
                                                                     std::function<void(bool)> done) {
    const ConfigurationFile& file = *taken;
    // Copies the chunk over the start of the target; the chunk must be no longer than the target,
    // or the copy runs past its end.
    const auto copy = [](const std::vector<std::uint8_t>& chunk, auto& target) {
        std::copy(chunk.begin(), chunk.end(), target.begin());
    };
    if (file.newPlatform) {
        copy(file.working, m_config.images.working);
        copy(file.network, m_config.images.network);
        // The consoles go into both the saved and the working copies, so the restored values start
        // out as unedited.
        copy(file.consoles, m_consoleConfigurations);
        copy(file.consoles, m_consoleConfigurationsWorking);
        // The reader took only values that fit.
        m_applicationBootIndex = static_cast<std::uint8_t>(file.bootApplicationIndex);
        if (file.baud != 0) m_newBaud = static_cast<int>(file.baud);  // 0: not known when saved
        // These parts are marked as read, so a later SaveConfigurations accepts the restored
        // values as a complete configuration.
        m_config.partsRead |= kPartSettings | kPartConsoles;
    } else {
        copy(file.legacy, m_config.images.legacy);
        m_config.partsRead |= kPartSettings;
        if (m_legacyConfigurations) ApplyLegacyConfigurationBytes(*m_legacyConfigurations, file.legacyRecord);
    }
    // The controls are refreshed from the restored values before any push, so the push sends what
    // the window now shows.
    PopulateControls();
    UpdateApplicationRadioButtons();
    if (!m_legacyPlatform) UpdateBaudRateControl(m_newBaud);
    Changed();

    // The commit stores what the device holds: it is sent only when the
    // device confirmed every value pushed, so that a unit that stopped
    // answering half way does not keep half a configuration for good.
    bool confirmed = true;
    if (pushToDevice) {
        // The awaited step yields whether the device confirmed every value sent.
        auto step = SendAllChanges(false);
        confirmed = co_await step;
        if (confirmed && commitToNVM) {
            // The NVM write is sent only after a confirmed push, and only when a commit was asked
            // for.
            auto exchange = SendNvmWrite();
            co_await exchange;
        }
        // A legacy record reaches the device only when the window says so on
        // closing, and like the commit only after a confirmed push.
        if (confirmed && !file.newPlatform) m_dialogReturnCode = kConfigResultLegacyChanged;
    }
    // NVM-update state is rechecked whether or not anything was pushed.
    CheckForNVMUpdates();
    Changed();
    if (!confirmed)
        ShowAlert("Configuration Error",
                  std::string("The device did not confirm every setting sent to it") +
                      (commitToNVM ? ", so nothing was stored in its NVM." : "."),
                  "OK");
    // Without a push, confirmed stays true, so done(true) reports a restore made to the window
    // only.
    done(confirmed);
}

}  // namespace vlx
