// The terminal console window's logic, headless: opening it over the main
// window (its controls disabled, polling stopped), the model of its text,
// the controller's lines taken over while it is active, and the restore
// when it closes (the application's settings sent again, then exactly the
// controls that were enabled come back and polling resumes). The Qt window
// (ui/TerminalWindow) and tests drive it. Main thread.
#pragma once

#include "device/VLXInterface.h"
#include "terminal/TerminalModel.h"
#include "util/BackgroundQueue.h"

#include <functional>
#include <memory>
#include <vector>

namespace vlx {

class TerminalController {
public:
    explicit TerminalController(VLXInterface& session);
    ~TerminalController();
    TerminalController(const TerminalController&) = delete;
    TerminalController& operator=(const TerminalController&) = delete;

    // The menu command. False when ignored: while the last close is still
    // being restored, or while the session is searching or identifying.
    // Otherwise the window is to be shown.
    bool Open();
    // The window has been made (once; it is kept and shown again later).
    void WindowLoaded(bool shareWithMainWindow);
    // The window became the active one: its lines come here, in terminal mode.
    void WindowActivated();
    // The window is closing: the restore starts.
    void WindowClosing();
    // The share check box: unsolicited lines also reach the main window.
    void SetShareWithMainWindow(bool share);
    // A new device has been found: a fresh prompt.
    void ClearTerminalText() { m_model.Clear(); }

    TerminalModel& Model() { return m_model; }
    bool Showing() const { return m_terminalWindowShowing; }
    // The link to the controller was found lost while the window was open.
    bool LinkLost() const { return m_linkLost; }
    bool Closing() const { return m_terminalWindowIsClosing; }
    // Waits until every command typed so far has been written. Not from the
    // main thread of a GUI (tests).
    void WaitForSends() { m_sends.WaitIdle(); }

    // Runs on the main thread when a close has been restored.
    std::function<void()> restored;

private:
    void DisableMainWindowControls();
    void Restore();
    // While the window is open: the link is checked, since polling, which
    // would notice its loss, is held.
    void StartWatchingLink();
    void StopWatchingLink();
    void WatchLink();

    VLXInterface& m_session;
    TerminalModel m_model;
    bool m_terminalWindowShowing = false;
    bool m_terminalWindowIsClosing = false;
    bool m_windowOpen = false;
    TimerId m_linkTimer = 0;
    int m_linkGoneChecks = 0;
    bool m_linkLost = false;
    // The main window's controls that were enabled when the terminal opened.
    std::vector<ControlState*> m_disabledControls;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    // Typed commands are written here, in order, so that the main thread
    // never waits for the command lock.
    BackgroundQueue m_sends{"VLX Terminal Send", 1};
};

}  // namespace vlx
