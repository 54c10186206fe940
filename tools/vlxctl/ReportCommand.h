// vlxctl report: the report composer's mail from the command line.
#pragma once

#include "CliOptions.h"
#include "CliSession.h"

namespace vlx {
class VLXInterface;
}

namespace vlx::cli {

// Builds the report with the session's controller (connected or not: an
// absent one gives empty identity lines) and prints or sends it; returns
// the exit status. Main thread: the main loop runs while the lens data is
// gathered and the mail goes out.
int RunReport(CliSession& session, VLXInterface& vlx, const CliOptions& options);

// Hands an address to the desktop's opener (xdg-open, found in PATH, given
// the address as its one argument); true when it exited with 0, or is still
// running the mail program after ten seconds.
bool OpenWithDesktop(const std::string& url);

}  // namespace vlx::cli
