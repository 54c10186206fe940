// The event loop: opens the link, prints the READY line, runs the unit's
// timers and the scenario's events, and serves one console connection at a
// time until SIGTERM or SIGINT.
#pragma once

#include "Options.h"

namespace vlxsim {

// Returns the process exit status.
int RunSimulator(const SimOptions& options);

}  // namespace vlxsim
