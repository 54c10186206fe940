// The main window's readouts that follow from the session's typed state,
// written into the window's model in one place: the link's port and speed,
// the status line, the unit's identity and what its library offers, the
// lens's name or the list of lenses it may be, the focal length and the
// focus distance (with the large status window's copies), where the focus
// control stands, the manual-focus warning and the ports' levels. The
// session keeps these values in its own state and never writes those
// controls itself.
//
// Three of them are also written by others: the status line animates its
// busy marker and shows the application's own messages, the user moves the
// focus slider and picks a lens from the list. Those are written only when
// the session's value changed since it was last shown, so the other
// writer's text stays until the session has something new to say.
#pragma once

#include "device/MainWindowModel.h"
#include "device/SessionState.h"

namespace vlx {

class MainWindowPresenter {
public:
    void Present(const SessionState& state, MainWindowModel& view);

private:
    // What was last written of the values shared with other writers; the
    // window as loaded shows the defaults.
    SessionState m_shown;
};

}  // namespace vlx
