// Command line of vlxctl.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vlx::cli {

struct CliOptions {
    std::string port;     // --port PATH
    std::string address;  // --address HOST[:PORT]
    bool extendedBaud = false;
    std::optional<bool> tls;  // --tls / --no-tls
    std::string user;
    std::string passwordFile;
    bool debugLog = false;
    // --trust-new: a controller's TLS certificate not seen before is trusted
    // and remembered without asking.
    bool trustNew = false;
    bool json = false;    // --json: one JSON object on stdout
    std::string command;  // detect, info, send, upload, console, update, settings, or a lens command
    // The command's words in order, then the config flags given (--nvm,
    // --mark, --lock, --push, --commit, --force), wherever they stood.
    std::vector<std::string> arguments;
    std::uint64_t timeoutMs = 1000;     // send --timeout
    bool timeoutGiven = false;          // --timeout was on the command line
    std::optional<std::string> expect;  // send --expect
    int kind = 0;                       // upload --kind
    bool tovaro = false;                // upload --tovaro
    bool noBackup = false;              // upload, update device --no-backup
    // update: the server's base address and the CA file for this run
    // (instead of the settings'), and device --yes (no confirmation).
    std::string server;  // --server URL
    std::string caFile;  // --ca-file FILE
    bool yes = false;    // update device --yes

    // report: the type (its word), what the composer's boxes would hold, and
    // how it is sent (--ca-file above too).
    int reportType = 0;
    std::optional<std::string> comment;  // --comment TEXT
    std::optional<std::string> lens;     // --lens NAME
    std::string problem;                 // --problem TEXT
    bool lensData = false;               // --lens-data
    bool print = false;                  // --print
    bool direct = false;                 // --direct
    std::string smtpServer;              // --smtp-server HOST[:PORT]
    std::string supportAddress;          // --support-address ADDRESS
    std::string from;                    // --from ADDRESS: the sender, for this run

    // Lens commands, read from their arguments.
    int position = 0;      // focus N, aperture N
    int steps = 0;         // focus-step: fine steps, negative inward
    int gpioPort = 0;      // port 0|1
    int portMode = 0;      // port: 0 low, 1 high, 2 input
    bool replace = false;  // learn-scale --replace
    bool macro = false;    // learn-scale --macro
    bool erase = false;    // diag save --erase

    // console from a pipe: the longest wait for quiet after one command.
    std::uint64_t commandLimitMs = 30000;  // --command-limit MS
};

// The commands that work on the lens through the device session (lens,
// focus, focus-step, aperture, init-aperture, learn-stops, learn-scale, port,
// config, report).
bool IsLensCommand(const std::string& command);

// Parses argv; options may stand anywhere, "--" ends them. On a usage error
// (an unknown option, a refused value, a flag of another command) returns
// nullopt and sets error.
std::optional<CliOptions> ParseCommandLine(const std::vector<std::string>& arguments, std::string* error);
std::string UsageText();
// One line for a usage error: the form of the command (or of any command
// when it is not known) and where the full help is.
std::string UsageHint(const std::string& command);
// The command word of a command line (the first word that is neither an
// option nor an option's value); empty when there is none.
std::string CommandWord(const std::vector<std::string>& arguments);
// "vlxctl VERSION".
std::string VersionText();
// --json stands among the options (before any "--"); for reporting a usage
// error in the form asked for.
bool WantsJson(const std::vector<std::string>& arguments);
// "\r" (backslash, r) in a command argument becomes a carriage return; "\\" a backslash.
std::string UnescapeCommand(const std::string& text);

}  // namespace vlx::cli
