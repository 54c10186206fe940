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

namespace {

// How often the link is checked while the window is open, and how many
// checks in a row must find it gone (a moment's state is not a loss).
constexpr double kLinkCheckSeconds = 0.5;
constexpr int kGoneChecks = 2;

}  // namespace

TerminalController::~TerminalController() {
    StopWatchingLink();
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
        m_linkLost = false;
        DisableMainWindowControls();
        m_session.stopPolling();
        // What arrived before the terminal opened is not shown in it.
        m_session.serialComms().Port().flush();
        m_session.disableThingsThatRequireADeviceConnection();
    }
    m_terminalWindowShowing = true;
    m_windowOpen = true;
    StartWatchingLink();
    m_session.view().Changed();
    return true;
}

void TerminalController::StartWatchingLink() {
    if (m_linkTimer || !HasUIServices()) return;
    m_linkGoneChecks = 0;
    m_linkTimer = Services().StartRepeatingTimer(kLinkCheckSeconds, [this] { WatchLink(); });
}

void TerminalController::StopWatchingLink() {
    if (!m_linkTimer) return;
    if (HasUIServices()) Services().StopTimer(m_linkTimer);
    m_linkTimer = 0;
}

void TerminalController::WatchLink() {
    if (!m_windowOpen || m_linkLost) return;
    m_linkGoneChecks = m_session.serialComms().LinkGone() ? m_linkGoneChecks + 1 : 0;
    if (m_linkGoneChecks < kGoneChecks) return;
    m_linkLost = true;
    StopWatchingLink();
    if (!m_model.ShowsConnectionLost()) m_model.ShowConnectionLost();
    // The main window says so at once, not only once the terminal closes.
    m_session.CommunicationsLost();
    m_session.view().Changed();
}

void TerminalController::WindowLoaded(bool shareWithMainWindow) {
    m_session.setShareSpontaneousReplies(shareWithMainWindow);
    m_model.Clear();
    if (m_linkLost)
        m_model.ShowConnectionLost();
    else
        m_model.StartTakingTyping();
}

void TerminalController::WindowActivated() {
    if (!m_windowOpen) return;
    m_session.setResponseHandlerForwarding([this](const std::string& line) { m_model.ReceiveLine(line); });
    m_session.serialComms().Port().sendLineEnd = true;
    if (!m_linkLost) m_model.StartTakingTyping();
}

void TerminalController::SetShareWithMainWindow(bool share) { m_session.setShareSpontaneousReplies(share); }

void TerminalController::WindowClosing() {
    if (!m_windowOpen) return;
    m_windowOpen = false;
    StopWatchingLink();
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
        // With the link lost only the ways to a new connection come back;
        // the controls that work the unit stay off.
        MainWindowModel& view = m_session.view();
        for (ControlState* control : m_disabledControls)
            if (!m_linkLost || control == &view.findDevice || control == &view.disconnectButton)
                control->enabled = true;
        m_disabledControls.clear();
        m_session.resumePolling();
        m_terminalWindowShowing = false;
        if (!m_linkLost) m_session.enableThingsThatRequireADeviceConnection();
        m_terminalWindowIsClosing = false;
        view.Changed();
        if (restored) restored();
    };
    // The settings go out after the commands typed last; over a lost link
    // there is nothing to send them on.
    if (m_linkLost)
        Services().PostToMain(done);
    else
        m_sends.Run([this, done] { m_session.RestoreAppSettings(done); });
}

}  // namespace vlx
