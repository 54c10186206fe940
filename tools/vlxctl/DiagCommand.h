// vlxctl diag: the device diagnostics window's work from the command line,
// through the same logic (reports::DiagnosticsController) on the device
// session of the lens commands.
//
//   diag                     how full the controller's diagnostics memory is,
//                            as the window shows it ("42%", or "(unable to
//                            read memory usage)", which exits 1).
//   diag save FILE [--erase] download the stored reports and save them to
//                            FILE as the window does (the text exactly as
//                            received, written atomically); --erase then
//                            erases the memory, as the window always does.
//                            --timeout MS: how long the download waits for
//                            the controller's next byte (default 10000).
//                            A report whose CRC-32 does not match is neither
//                            saved nor erased (exit 1). The whole download
//                            is limited by the report's stated length and
//                            the line's speed (and must keep a tenth of the
//                            line's pace); Ctrl-C cancels it.
//   diag erase               erase the memory.
#pragma once

#include "CliOptions.h"
#include "CliSession.h"

namespace vlx {
class VLXInterface;
}

namespace vlx::cli {

// On the main loop, with the session connected and identified.
int RunDiagnostics(CliSession& session, const CliOptions& options, VLXInterface& vlx);

}  // namespace vlx::cli
