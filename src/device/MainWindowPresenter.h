// The main window's readouts that follow from the session's typed state,
// written into the window's model in one place: the unit's identity, the
// focal length and the focus distance (with the large status window's
// copies), the manual-focus warning and the ports' levels. The session keeps these
// values in its own state and never writes those controls itself.
#pragma once

#include "device/MainWindowModel.h"
#include "device/SessionState.h"

namespace vlx {

void PresentSessionState(const SessionState& state, MainWindowModel& view);

}  // namespace vlx
