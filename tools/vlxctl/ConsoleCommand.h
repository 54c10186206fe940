// vlxctl console: a raw command line to the controller.
//
// After the search (and login) the link goes into terminal mode. Each line
// typed is sent as one command; every line the controller sends is printed
// as it arrives, except the echo of the last command, the controller's own
// prompt ">" and the empty line a CR LF line end makes (EchoFilter).
//
// On a terminal (standard input and output) the line is edited with
// libedit, with a history kept in "$XDG_STATE_HOME/VLX Device
// Interface/console_history" (by default under ~/.local/state); lines that
// carry a password are never stored. Controller lines that arrive while a
// line is being typed appear above the prompt, control characters in them as
// ^X. Ctrl-D or "exit" leaves with 0.
//
// Otherwise commands are read from standard input, one a line: after each,
// the console waits until the controller has been quiet for the line time-out
// of the link (or --timeout) before the next, but at most --command-limit
// (default 30 s): then it says so on stderr and goes on. At the end of the
// input it waits the same and exits 0, or 1 when a wait reached its limit.
// With --json every controller line is printed at once as one object
// {"line": TEXT} on a line of its own, and the run's result object ends the
// output.
//
// A lost link prints "Connection Lost" on stderr and exits 3; Ctrl-C exits
// 130.
#pragma once

#include "CliOptions.h"
#include "CliSession.h"

#include <filesystem>
#include <string>

namespace vlx::cli {

int RunConsole(CliSession& session, const CliOptions& options);

// Where the console's history is kept: "$XDG_STATE_HOME/<settings folder
// name>/console_history"; a relative or empty XDG_STATE_HOME counts as unset,
// giving "$HOME/.local/state/...".
std::filesystem::path ConsoleHistoryPath();

// A line that must not be kept in the history: a login command ("cuser",
// "*cuser"), or any line typed in answer to a controller line that asks for
// a user name or a password.
bool CarriesSecret(const std::string& line, bool answersSecretQuestion);
// The controller's line asks for a user name or a password.
bool AsksForSecret(const std::string& controllerLine);

}  // namespace vlx::cli
