// The configure-device window's logins (created with an existing user's
// authority, answered through the device's unsolicited lines) and factory
// reset (the device restarts and the window reads it again).
#include "config/ConfigureDeviceController.h"

#include "comms/SerialComms.h"
#include "config/ConfigureDeviceShared.h"
#include "device/VLXInterface.h"

namespace vlx {

using namespace configure;

// ---- Logins ---------------------------------------------------------------------------

void ConfigureDeviceController::CheckLoginForm() {
    // Returns a reference to the control's own text, so no copies are made.
    const auto text = [this](const char* name) -> const std::string& { return m_model.Control(name).text; };
    // Reads whichever of the field or its preview is on view. The two are only synced when the
    // preview is toggled, so the one on view holds the latest typing.
    const std::string& current =
        m_showingCurrentPassword ? text("txtCurrentPasswordPreview") : text("txtCurrentPassword");
    const std::string& fresh = m_showingNewPassword ? text("txtNewPasswordPreview") : text("txtNewPassword");
    // The current password is compared with txtConfirmPassword, and the new one with
    // txtConfirmNewPassword.
    const bool currentMatches = current == text("txtConfirmPassword");
    const bool newMatches = fresh == text("txtConfirmNewPassword");
    m_model.Control("lblPasswordsDoNotMatchCurrent").visible = !currentMatches;
    m_model.Control("lblPasswordsDoNotMatchNew").visible = !newMatches;
    // The button is enabled only when both names and both passwords are non-empty, both pairs
    // match, and no creation is in progress.
    m_model.Control("btnCreateLogin").enabled = !text("txtCurrentUserName").empty() && !current.empty() &&
                                                !text("txtNewUserName").empty() && !fresh.empty() && currentMatches &&
                                                newMatches && !m_doUserCreation;
}

void ConfigureDeviceController::TogglePasswordPreview(bool& showing, const char* fieldName, const char* previewName,
                                                      const char* buttonName) {
    // At each toggle the text moves from the control being hidden to the one being shown. For
    // example, "abc" typed in the masked field appears in the preview when showing starts.
    showing = !showing;
    ControlState& field = m_model.Control(fieldName);
    ControlState& preview = m_model.Control(previewName);
    if (showing)
        preview.text = field.text;
    else
        field.text = preview.text;
    preview.visible = showing;
    field.visible = !showing;
    // The button text names the icon for the new state.
    m_model.Control(buttonName).text = showing ? "open_eye" : "slash_eye";
    Changed();
}

void ConfigureDeviceController::ShowCurrentPasswordClicked() {
    TogglePasswordPreview(m_showingCurrentPassword, "txtCurrentPassword", "txtCurrentPasswordPreview",
                          "btnShowCurrentPassword");
}

void ConfigureDeviceController::ShowNewPasswordClicked() {
    TogglePasswordPreview(m_showingNewPassword, "txtNewPassword", "txtNewPasswordPreview", "btnShowNewPassword");
}

void ConfigureDeviceController::LoginSlotChosen(int tag) {
    // Only a slot whose tag equals the chosen tag is on; every other slot is switched off. If no
    // tag matches, none is on.
    for (GeneratedButton& slot : m_model.loginSlots) slot.state.on = slot.tag == tag;
    Changed();
}

void ConfigureDeviceController::UpdateLoginSlots(const std::string& status) {
    // The parsed states are indexed by the model's slot positions, so the parse must yield at
    // least as many entries as there are slots. Titles count from 1, so slot 0 gets the title for
    // 1.
    m_config.loginSlots = ParseLoginSlots(status);
    for (std::size_t slot = 0; slot < m_model.loginSlots.size(); ++slot) {
        const int state = m_config.loginSlots[slot];
        m_model.loginSlots[slot].state.text = LoginSlotTitle(static_cast<int>(slot) + 1, state);
        m_model.loginSlots[slot].state.toolTip = LoginSlotToolTip(state);
    }
}

void ConfigureDeviceController::CreateLoginClicked() {
    if (!m_loaded || m_doUserCreation) return;
    // The slot is a zero-based position, not a tag. If several slots were on, the last one wins.
    int slot = -1;
    for (std::size_t i = 0; i < m_model.loginSlots.size(); ++i)
        if (m_model.loginSlots[i].state.on) slot = static_cast<int>(i);
    if (slot < 0) {
        ShowAlert("Create Login Error", "Please select a login slot to contain these credentials.", "OK");
        return;
    }
    // Not twice: the button stays off until this creation has ended.
    m_model.Control("btnCreateLogin").enabled = false;
    Changed();
    Enqueue([this, slot] { return DoCreateLogin(slot); });
}

ConfigureDeviceController::Step ConfigureDeviceController::DoCreateLogin(int slot) {
    // A second queued creation does nothing while one is under way.
    if (m_doUserCreation) co_return;
    // The authorising password is kept until EndLoginCreation, because the device only asks for it
    // later, in an unsolicited line.
    m_savedPassword =
        m_model.Control(m_showingCurrentPassword ? "txtCurrentPasswordPreview" : "txtCurrentPassword").text;
    m_doUserCreation = true;
    // Network queries are paused so that a netinfo command does not land inside this dialogue with
    // the device.
    m_holdOffNetinfoQuery = true;
    const std::string& name = m_model.Control("txtNewUserName").text;
    std::string password = m_model.Control(m_showingNewPassword ? "txtNewPasswordPreview" : "txtNewPassword").text;
    // The logged form masks the new password. The local copy is wiped once the command is built,
    // and the command itself is wiped after sending.
    std::string logAs = "*cuser " + Decimal(slot) + " " + name + " ********";
    std::string command = "*cuser " + Decimal(slot) + " " + name + " " + password;
    WipeSecret(password);
    auto exchange =
        Exchange<std::string>([command = std::move(command), logAs = std::move(logAs)](SerialComms& engine) mutable {
            std::string answer =
                engine.newSendCommandWithSingleLineResponseWithTimeout(command, kCommandTimeoutMs, logAs);
            WipeSecret(command);
            return answer;
        });
    const std::string reply = co_await exchange;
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
    // CheckLoginForm keeps the create button off for as long as m_doUserCreation is set.
    CheckLoginForm();
    Changed();
}

void ConfigureDeviceController::EndLoginCreation() {
    // Stops the timeout, clears the in-progress flag, wipes the saved password and lets network
    // queries resume.
    StopTimer(m_loginCreationTimeout);
    m_doUserCreation = false;
    WipeSecret(m_savedPassword);
    m_holdOffNetinfoQuery = false;
}

ConfigureDeviceController::Step ConfigureDeviceController::DoLoginCreationLine(std::string line) {
    // Lines that arrive when no creation is in progress are ignored.
    if (!m_doUserCreation) co_return;
    if (line.find("Enter a user name for authentication") != std::string::npos) {
        std::string user = m_model.Control("txtCurrentUserName").text;
        auto exchange =
            Exchange<bool>([user = std::move(user), password = m_savedPassword](SerialComms& engine) mutable {
                engine.SendCommandWithNoResponseWithLogging(user, true, false);
                // The password is logged as asterisks.
                engine.SendCommandWithNoResponseWithLogging(password, true, false, std::string("********"));
                WipeSecret(password);
                return true;
            });
        co_await exchange;
        co_return;
    }
    if (line.find("Invalid authorization") != std::string::npos) {
        EndLoginCreation();
        ShowAlert("Login Creation Error", "Incorrect login credentials provided in order to authorize this command.",
                  "OK");
        CheckLoginForm();
        Changed();
        co_return;
    }
    const std::string& name = m_model.Control("txtNewUserName").text;
    // With the new name "bob", "User bob created" is the exact case. A line holding "User" and
    // "created" around another name ends the creation with a warning. A line holding neither word
    // is ignored, and the creation keeps waiting.
    const bool exact = line.find("User " + name + " created") != std::string::npos;
    if (!exact && (line.find("User") == std::string::npos || line.find("created") == std::string::npos)) co_return;
    EndLoginCreation();
    if (exact)
        ShowAlert("Login Created", "The login was successfully created.", "OK");
    else
        ShowAlert("Login Creation Error",
                  "The created name did not match the desired name. Do not trust this login and try again.", "OK");
    // The slot states are read again, with a 500 timeout, so the titles show the new login.
    auto exchange = SingleLine("cuser -1", 500);
    const std::string status = co_await exchange;
    UpdateLoginSlots(status);
    CheckLoginForm();
    Changed();
}

// ---- Factory reset -----------------------------------------------------------------------

void ConfigureDeviceController::FactoryResetClicked() {
    // The click is ignored while a reset is already being watched. The button is switched off
    // until the reset fails or the window reloads.
    if (!m_loaded || m_lookForReset) return;
    m_model.Control("btnFactoryReset").enabled = false;
    Changed();
    Enqueue([this] { return DoFactoryReset(); });
}

// A factory reset is three steps: the device forgets its settings, it
// restarts, and its lines are watched until it is back (its bootloader is
// told to start the library), for 10 s at most. The window then reads the
// device again; a reset that does not get there ends in FactoryResetFailed.
ConfigureDeviceController::Step ConfigureDeviceController::DoFactoryReset() {
    if (m_lookForReset) co_return;
    m_holdOffNetinfoQuery = true;
    const bool legacy = m_legacyPlatform;
    auto forget = ForgetSettings(legacy, m_session.GetDeviceSerialNumber());
    const std::string reply = co_await forget;
    // Either "OK" or "DONE" in the reply counts as the settings having been forgotten; anything
    // else ends the reset.
    if (reply.find("OK") == std::string::npos && reply.find("DONE") == std::string::npos) {
        FactoryResetFailed("Unexpected response received.");
        Changed();
        co_return;
    }
    // The reset result is recorded before the restart command, so it is already set whether or not
    // the device comes back.
    m_dialogReturnCode = kConfigResultFactoryReset;
    // The watch and its 10 timeout start before the restart command is sent, so no line printed
    // during the restart is missed.
    WatchForRestart();
    auto restart = Exchange<bool>([legacy](SerialComms& engine) {
        // The reply to the restart command is not used; the device's return is followed by
        // DoResetLine.
        engine.newSendCommandWithSingleLineResponseWithTimeout(legacy ? "ex" : "*reset", 0);
        return true;
    });
    co_await restart;
    Changed();
}

configure::DeviceExchange<std::string> ConfigureDeviceController::ForgetSettings(bool legacy, std::string serial) {
    return Exchange<std::string>([legacy, serial = std::move(serial)](SerialComms& engine) {
        // The new platform needs one command. The legacy platform gets two commands, and the
        // second carries the device's serial number.
        if (!legacy) return engine.newSendCommandWithSingleLineResponseWithTimeout("*factrst", kCommandTimeoutMs);
        engine.SendCommand("\rse0,ff");
        return engine.newSendCommandWithSingleLineResponseWithTimeout("\rwe" + serial, kCommandTimeoutMs);
    });
}

void ConfigureDeviceController::WatchForRestart() {
    m_lookForReset = true;
    m_deviceResetTimeout = OneShot(10.0, [this] {
        m_deviceResetTimeout = 0;
        FactoryResetFailed("Device timed out while trying to reset.");
        Changed();
    });
}

// Ends the watch, re-enables the reset button and resumes network queries.
void ConfigureDeviceController::FactoryResetFailed(const char* text) {
    m_lookForReset = false;
    ShowAlert("Factory Reset Error", text, "OK");
    m_model.Control("btnFactoryReset").enabled = true;
    m_holdOffNetinfoQuery = false;
}

ConfigureDeviceController::Step ConfigureDeviceController::DoResetLine(std::string line) {
    if (!m_lookForReset) co_return;
    // On the bootloader line, "bl" is sent; if its reply contains "No library found", "ba 0" is
    // sent after it.
    if (line.find("In bootloader!") != std::string::npos) {
        auto start = Exchange<bool>([](SerialComms& engine) {
            const std::string reply =
                engine.newSendCommandWithSingleLineResponseWithTimeout("\r\r\rbl", kCommandTimeoutMs);
            if (reply.find("No library found") != std::string::npos)
                engine.newSendCommandWithSingleLineResponseWithTimeout("\r\r\rba 0", kCommandTimeoutMs);
            return true;
        });
        co_await start;
        co_return;
    }
    // Only the two library banners count as the device being back; any other line leaves the watch
    // running.
    if (line.find("Canon ZR-904 Library") == std::string::npos && line.find("Vorlix Lens") == std::string::npos)
        co_return;
    // Back: the watch ends and the window reads the device again.
    StopTimer(m_deviceResetTimeout);
    auto quiet = Exchange<bool>([](SerialComms& engine) {
        engine.SendCommandWithTimeoutLookingForResponse("\r\rrm 0,1", kCommandTimeoutMs, "OK");
        return true;
    });
    co_await quiet;
    // The watch ends before the device is read again, so DoInitializations runs without
    // DoResetLine reacting to its lines.
    m_lookForReset = false;
    DoInitializations();
}

}  // namespace vlx
