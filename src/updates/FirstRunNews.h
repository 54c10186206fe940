// The news message of the first start of each application version: the
// server's application versions file may hold, under "MacAppMessages", a
// "startmessage<i>" for this version ("specificversion<i>"). It is looked
// for once per version (the "FirstRun_<version>" setting), shown as "Latest
// News", and the flag cleared whether or not the server answered.
#pragma once

#include "updates/UpdateServer.h"

#include <functional>

namespace vlx::updates {

// Main thread. The fetch runs on a worker (two attempts); the alert and the
// flag are dealt with on the main thread; done runs after them.
void DoFirstRunMessage(ServerSettings server = CurrentServerSettings(), std::function<void()> done = {});

}  // namespace vlx::updates
