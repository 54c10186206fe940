#include "terminal/TerminalController.h"

#include "util/UIServices.h"

namespace vlx {

TerminalController::TerminalController(VLXInterface& session)
    : m_session(session),
      m_model({[this](const std::string& command) {
                   SerialComms* engine = &m_session.serialComms();
                   m_sends.Run([engine, command] { engine->SendCommandWithNoResponse(command); });
               },
               [this] { return m_session.serialComms().LinkGone(); }}) {}

TerminalController::~TerminalController() {
    if (m_windowOpen) {
        m_session.cancelResponseHandlerForwarding();
        m_session.serialComms().Port().sendLineEnd = false;
    }
}

void TerminalController::DisableMainWindowControls() {
    // The controls a user operates: buttons, switches, sliders, radio
    // buttons, the lens pop-up and the fine step field. Labels stay as they
    // are; the menu items are the session's.
    MainWindowModel& view = m_session.view();
    m_disabledControls.clear();
    for (ControlState* control :
         {&view.updateFirmware,    &view.focusControl,    &view.apertureControl,  &view.relearnStops,
          &view.initialize,        &view.findDevice,      &view.collimateLens,    &view.distanceStops,
          &view.fastDistanceStops, &view.masterMode,      &view.storeFocus,       &view.recallFocus,
          &view.storeAperture,     &view.recallAperture,  &view.disconnectButton, &view.writeDistanceStopsButton,
          &view.syncFocus,         &view.focusSlider,     &view.apertureSlider,   &view.rdoPortRA0Low,
          &view.rdoPortRA0High,    &view.rdoPortRA0Input, &view.rdoPortRA1Low,    &view.rdoPortRA1High,
          &view.rdoPortRA1Input,   &view.detectedLenses,  &view.fineStepSize}) {
        if (!control->enabled) continue;
        control->enabled = false;
        m_disabledControls.push_back(control);
    }
}

bool TerminalController::Open() {
    if (m_terminalWindowIsClosing || m_session.interfaceBusy()) return false;
    if (!m_terminalWindowShowing) {
        DisableMainWindowControls();
        m_session.stopPolling();
        // What arrived before the terminal opened is not shown in it.
        m_session.serialComms().Port().flush();
        m_session.disableThingsThatRequireADeviceConnection();
    }
    m_terminalWindowShowing = true;
    m_windowOpen = true;
    m_session.view().Changed();
    return true;
}

void TerminalController::WindowLoaded(bool shareWithMainWindow) {
    m_session.setShareSpontaneousReplies(shareWithMainWindow);
    m_model.Clear();
    m_model.StartTakingTyping();
}

void TerminalController::WindowActivated() {
    if (!m_windowOpen) return;
    m_session.setResponseHandlerForwarding([this](const std::string& line) { m_model.ReceiveLine(line); });
    m_session.serialComms().Port().sendLineEnd = true;
    m_model.StartTakingTyping();
}

void TerminalController::SetShareWithMainWindow(bool share) { m_session.setShareSpontaneousReplies(share); }

void TerminalController::WindowClosing() {
    if (!m_windowOpen) return;
    m_windowOpen = false;
    m_session.cancelResponseHandlerForwarding();
    m_session.serialComms().Port().sendLineEnd = false;
    m_model.StopTakingTyping();
    Restore();
}

void TerminalController::Restore() {
    m_terminalWindowIsClosing = true;
    std::weak_ptr<int> alive = m_alive;
    auto done = [this, alive] {
        if (alive.expired()) return;
        for (ControlState* control : m_disabledControls) control->enabled = true;
        m_disabledControls.clear();
        m_session.resumePolling();
        m_terminalWindowShowing = false;
        m_session.enableThingsThatRequireADeviceConnection();
        m_terminalWindowIsClosing = false;
        m_session.view().Changed();
        if (restored) restored();
    };
    // The settings go out after the commands typed last.
    m_sends.Run([this, done] { m_session.RestoreAppSettings(done); });
}

}  // namespace vlx
