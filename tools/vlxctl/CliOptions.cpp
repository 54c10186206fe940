/*
 * Turns vlxctl's argument list into a CliOptions value and supplies the help and usage texts.
 * ParseCommandLine makes one pass: an argument not starting with "--" is a word, the first the
 * command and the rest its arguments, while each option is matched and may take the next argument
 * as its value; config flags are gathered aside and appended after the words. After the pass it
 * checks, in a fixed order, which commands each option belongs to, handing lens commands to
 * ReadLensArguments for their argument forms. CommandWord and WantsJson scan the raw list on their
 * own without a full parse.
 */
#include "CliOptions.h"

#include "comms/KnownControllers.h"
#include "util/PreferenceRules.h"
#include "util/VersionHelpers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace vlx::cli {

namespace {

// The top of the focus range; focus takes 0 to it and focus-step takes it as both bounds, -16383
// to 16383, and the error texts print it through std::to_string so they match the check.
constexpr int kFocusPositionMaximum = 16383;

// A whole decimal number (an optional sign, then digits) within [minimum,
// maximum].
std::optional<long> ParseNumber(const std::string& text, long minimum, long maximum) {
    // Empty text must fail here: strtol would return 0 for it with end already at the terminator,
    // and the later check would pass it.
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // errno is cleared first because strtol only sets it; ERANGE then marks a number beyond long,
    // such as twenty nines in a row.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // end must reach the terminator, so "12x" fails; spaces and tabs are refused anywhere because
    // strtol skips leading ones and " 12" would otherwise read as 12. A leading + or - is
    // accepted, so callers that forbid a sign check it themselves.
    if (errno != 0 || *end != '\0' || text.find_first_of(" \t") != std::string::npos) return std::nullopt;
    // Both bounds are inclusive: for focus "16383" passes and "16384" gives no value.
    if (value < minimum || value > maximum) return std::nullopt;
    return value;
}

// Checks and reads the arguments of a lens command.
bool ReadLensArguments(CliOptions& options, std::string* error) {
    const std::string& command = options.command;
    const std::vector<std::string>& arguments = options.arguments;
    // Checks the argument count and, on a mismatch, builds the error from the command and the
    // expected form, e.g. "focus takes one focus position" for focus with no argument or with two.
    const auto count = [&](std::size_t wanted, const char* form) {
        if (arguments.size() == wanted) return true;
        *error = command + " takes " + form;
        return false;
    };
    if (command == "focus") {
        if (!count(1, "one focus position")) return false;
        // A missing, malformed or out-of-range number all give the same range message.
        const auto value = ParseNumber(arguments[0], 0, kFocusPositionMaximum);
        if (!value) {
            *error = "focus takes a position from 0 to " + std::to_string(kFocusPositionMaximum);
            return false;
        }
        options.position = static_cast<int>(*value);
    } else if (command == "focus-step") {
        if (!count(1, "one step count, +N (out) or -N (in)")) return false;
        const auto value = ParseNumber(arguments[0], -kFocusPositionMaximum, kFocusPositionMaximum);
        // Both signs are allowed and zero is refused: "+40" gives 40 (out), "-40" gives -40 (in),
        // while "0" and "-0" fail.
        if (!value || *value == 0) {
            *error = "focus-step takes +N (out) or -N (in), N from 1 to " + std::to_string(kFocusPositionMaximum);
            return false;
        }
        options.steps = static_cast<int>(*value);
    } else if (command == "aperture") {
        if (!count(1, "one aperture step")) return false;
        // Aperture steps run from 0 to 1000 and go into the same position field that focus uses.
        const auto value = ParseNumber(arguments[0], 0, 1000);
        if (!value) {
            *error = "aperture takes a step number, 0 for the widest aperture";
            return false;
        }
        options.position = static_cast<int>(*value);
    } else if (command == "port") {
        if (!count(2, "a port (0 or 1) and a mode (low, high or input)")) return false;
        // The port is compared as text, so "01" or "+1" are refused rather than read as numbers.
        if (arguments[0] != "0" && arguments[0] != "1") {
            *error = "port takes port 0 or 1";
            return false;
        }
        options.gpioPort = arguments[0] == "1" ? 1 : 0;
        const std::string& mode = arguments[1];
        // Mode words map to 0 (low), 1 (high) and 2 (input) in portMode.
        if (mode == "low") {
            options.portMode = 0;
        } else if (mode == "high") {
            options.portMode = 1;
        } else if (mode == "input") {
            options.portMode = 2;
        } else {
            *error = "port mode must be low, high or input";
            return false;
        }
    } else if (command == "config") {
        // With no arguments the action is show; ParseCommandLine has already moved the flags after
        // the words, so the first argument is the action whenever a word was given.
        const std::string action = arguments.empty() ? "show" : arguments[0];
        std::size_t flags = 0;
        for (const std::string& argument : arguments) {
            // Only arguments starting with "--" count as flags, and each must belong to this
            // action: "config save F --nvm" fails and names --nvm.
            if (argument.rfind("--", 0) != 0) continue;
            ++flags;
            const bool known =
                (action == "set" && argument == "--nvm") ||
                (action == "save" && (argument == "--mark" || argument == "--lock")) ||
                (action == "restore" && (argument == "--push" || argument == "--commit" || argument == "--force"));
            if (!known) {
                *error = "config " + action + " does not take " + argument;
                return false;
            }
        }
        // Word counts include the action: "set baud 9600" is 3 words and "set a 1 b 2" is 5, so an
        // even count means a key without a value; show allows at most its own word, save and
        // restore need the action and a file, and any other action fails.
        const std::size_t words = arguments.size() - flags;
        if (action == "show"                          ? words > 1
            : action == "set"                         ? words < 3 || words % 2 == 0
            : action == "save" || action == "restore" ? words != 2
                                                      : true) {
            *error =
                "config takes show, set KEY VALUE... [--nvm], save FILE [--mark [--lock]] or "
                "restore FILE [--push [--commit]] [--force]";
            return false;
        }
    } else if (command == "report") {
        // The list's order defines reportType: bug 0, feature 1, lens 2, general 3, tovaro 4.
        static const std::vector<std::string> types = {"bug", "feature", "lens", "general", "tovaro"};
        // Any count other than one argument is treated as not found, so it gets the same message
        // as an unknown type.
        const auto type = arguments.size() == 1 ? std::find(types.begin(), types.end(), arguments[0]) : types.end();
        if (type == types.end()) {
            *error = "report takes bug, feature, lens, general or tovaro";
            return false;
        }
        options.reportType = static_cast<int>(type - types.begin());
    } else if (command == "diag") {
        const std::string action = arguments.empty() ? "show" : arguments[0];
        // diag alone or "diag show" prints, erase takes no file, and save needs exactly one file.
        if (!((action == "show" && arguments.size() <= 1) || (action == "erase" && arguments.size() == 1) ||
              (action == "save" && arguments.size() == 2))) {
            *error = "diag takes show, save FILE [--erase] or erase";
            return false;
        }
        // --erase only goes with a save, so "diag show --erase" and "diag erase --erase" are
        // refused.
        if (options.erase && action != "save") {
            *error = "--erase belongs to diag save";
            return false;
        }
    } else if (!arguments.empty()) {
        *error = command + " takes no arguments";
        // Any other lens command, such as lens, init-aperture, learn-stops or learn-scale, takes
        // no words.
        return false;
    }
    // These checks run for every lens command after its own form; --erase on a lens command other
    // than diag is caught here.
    if (options.erase && command != "diag") {
        *error = "--erase belongs to diag save";
        return false;
    }
    // --replace and --macro are refused on every lens command but learn-scale; with both given the
    // message names --replace.
    if ((options.replace || options.macro) && command != "learn-scale") {
        *error = std::string(options.replace ? "--replace" : "--macro") + " belongs to learn-scale";
        return false;
    }
    return true;
}

// The flags of the config actions. They may stand anywhere on the command
// line; they reach the config command after its words (action, keys and
// values, file), each once.
bool IsConfigFlag(const std::string& argument) {
    // Exact matches only: "--nvm=1" is not a config flag and ends up as an unknown option in
    // ParseCommandLine.
    for (const char* flag : {"--nvm", "--mark", "--lock", "--push", "--commit", "--force"})
        if (argument == flag) return true;
    return false;
}

// One day: 24*60*60*1000 = 86,400,000 ms, small enough for a 32-bit long, so the casts to long for
// ParseNumber keep the value.
constexpr unsigned long long kTimeoutMaximumMs = 24ULL * 60 * 60 * 1000;

// What known-controllers forget takes: a host, or host:port.
bool IsKnownControllerTarget(const std::string& text) {
    // The check runs on a lower-cased copy, so upper-case letters in the target do not change its
    // outcome; the word stored in the options keeps its case.
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A colon means host and port, checked whole by IsKnownControllerAddress; a bare host passes
    // when KnownControllerAddress, called with it and 1, yields a value.
    if (lower.find(':') != std::string::npos) return IsKnownControllerAddress(lower);
    return KnownControllerAddress(lower, 1).has_value();
}

}  // namespace

// In this sense config, diag and report also count as lens commands; ParseCommandLine sends every
// name here through ReadLensArguments.
bool IsLensCommand(const std::string& command) {
    for (const char* name : {"lens", "focus", "focus-step", "aperture", "init-aperture", "learn-stops", "learn-scale",
                             "port", "config", "diag", "report"})
        if (command == name) return true;
    return false;
}

std::string UsageHint(const std::string& command) {
    // Forms are found by exact command name; a name not in the table, such as help, version or a
    // misspelt one, gets the general line after the loop.
    static const std::pair<const char*, const char*> forms[] = {
        {"detect", "detect"},
        {"info", "info"},
        {"send", "send TEXT... [--timeout MS] [--expect ALTS]"},
        {"upload", "upload FILE [--kind N | --tovaro] [--no-backup]"},
        {"console", "console [--timeout MS] [--command-limit MS]"},
        {"update",
         "update check | download-library FILE | device [--yes] [--no-backup] [--server URL] [--ca-file FILE]"},
        {"lens", "lens"},
        {"focus", "focus N (0..16383)"},
        {"focus-step", "focus-step +N|-N"},
        {"aperture", "aperture N"},
        {"init-aperture", "init-aperture"},
        {"learn-stops", "learn-stops"},
        {"learn-scale", "learn-scale [--replace] [--macro]"},
        {"port", "port 0|1 low|high|input"},
        {"config",
         "config [show] | set KEY VALUE... [--nvm] | save FILE [--mark [--lock]] | restore FILE "
         "[--push [--commit]] [--force]"},
        {"diag", "diag [show] | save FILE [--erase] | erase"},
        {"report", "report bug|feature|lens|general|tovaro [--comment TEXT] [--print | --direct] [--from ADDRESS] ..."},
        {"settings", "settings [list] | get KEY | set KEY VALUE"},
        {"known-controllers", "known-controllers list | forget HOST[:PORT]"},
    };
    for (const auto& [name, form] : forms)
        if (command == name) return std::string("usage: vlxctl [OPTIONS] ") + form + " (vlxctl --help for more)\n";
    return "usage: vlxctl [OPTIONS] COMMAND [ARGS] (vlxctl --help lists the commands and options)\n";
}

// Finds the command without a full parse: options are passed over, and those in withValue skip
// their value too, so in "--timeout 500 send ..." the 500 is not taken for the command.
std::string CommandWord(const std::vector<std::string>& arguments) {
    // The options that take a value.
    static const std::vector<std::string> withValue = {
        "--port",        "--address",         "--user",          "--password-file", "--timeout", "--expect",
        "--kind",        "--server",          "--ca-file",       "--comment",       "--lens",    "--problem",
        "--smtp-server", "--support-address", "--command-limit", "--from"};
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // After "--" the next argument is the command even if it starts with a dash; with nothing
        // after it the result is empty.
        if (argument == "--") return i + 1 < arguments.size() ? arguments[i + 1] : std::string();
        if (std::find(withValue.begin(), withValue.end(), argument) != withValue.end()) {
            ++i;
        } else if (argument.rfind("-", 0) != 0) {
            return argument;
        }
    }
    // Empty when the line holds only options and their values.
    return {};
}

std::string VersionText() { return "vlxctl " + ApplicationVersionString() + "\n"; }

// Stops at "--", so a send text "--json" placed after it does not switch the output to JSON.
bool WantsJson(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--") return false;
        if (argument == "--json") return true;
    }
    return false;
}

// Adjacent literals join into one text; each doubled backslash in the source prints as one, so the
// help shows \r, the form UnescapeCommand turns into a carriage return.
std::string UsageText() {
    return "Usage: vlxctl [OPTIONS] COMMAND [ARGS]\n"
           "\n"
           "Finds, identifies and drives a VLX lens controller from scripts and the terminal.\n"
           "\n"
           "Commands:\n"
           "  detect                 find a controller and print the search result\n"
           "  info                   find a controller and print its identity\n"
           "  send TEXT...           find a controller, send each TEXT as one command line\n"
           "                         and print its reply lines (\\r in TEXT is a carriage return)\n"
           "      --timeout MS       reply time-out of each command (default 1000)\n"
           "      --expect ALTS      \"/\"-separated reply texts that end a reply; without it the\n"
           "                         first reply line ends each command\n"
           "  upload FILE            find a controller and upload FILE by XMODEM\n"
           "      --kind N           image kind: 0 firmware (default), 1..8 certificate and key\n"
           "                         files of new-platform units\n"
           "      --tovaro           upload Tovaro firmware to the Tovaro behind the controller\n"
           "      --no-backup        write firmware without the configuration backup (below)\n"
           "  console                find a controller and type commands to it: each line is\n"
           "                         sent, every line the controller sends is printed (not\n"
           "                         the echo of the command, nor its \">\" prompt); Ctrl-D or\n"
           "                         \"exit\" leaves. From a pipe it reads one command a line\n"
           "                         and waits after each until the controller is quiet\n"
           "      --timeout MS       that quiet time (default: 200, on a network 2200)\n"
           "      --command-limit MS the longest such wait after one command (default\n"
           "                         30000): a controller that keeps talking is left to\n"
           "                         it, with a note on stderr, and the run exits with 1\n"
           "                         at the end. With --json each controller line is one\n"
           "                         object {\"line\": TEXT} on a line of its own, printed\n"
           "                         as it comes; the run's result object comes last\n"
           "  update check           compare this program and the controller's library (with\n"
           "                         --port or --address) with the newest versions on the\n"
           "                         update server; prints the versions and the update\n"
           "                         window's status lines\n"
           "  update download-library FILE\n"
           "                         check, then save the newest library for the controller\n"
           "                         (without one: the server's default library) as FILE\n"
           "  update device          find a controller, check, download its newest library\n"
           "                         and write it into the controller through its\n"
           "                         bootloader; asks for confirmation on the terminal\n"
           "      --yes              do not ask (needed without a terminal)\n"
           "      --server URL       the update server's base address (https://... or a\n"
           "                         file:// mirror folder) instead of the settings'\n"
           "      --ca-file FILE     trust the CA certificates (PEM) of FILE instead of the\n"
           "                         settings' CA file or the system's store\n"
           "                         (--server and --ca-file are never stored)\n"
           "      --no-backup        write the library without the configuration backup\n"
           "\n"
           "Before firmware is written (upload, update device) the controller's configuration\n"
           "is saved as $XDG_DATA_HOME/VLX Device Interface/backups/SERIAL-DATE-TIME.vlxcfg\n"
           "(XDG_DATA_HOME: ~/.local/share by default) and printed as \"backup: FILE\"; when\n"
           "it cannot be read or saved nothing is written (exit status 1). After a good\n"
           "update it is read again: \"configuration-changed: yes|no|unknown\", one\n"
           "\"difference:\" line per setting the update changed, and \"restore:\" the command\n"
           "that writes the backup back (config restore FILE --push --commit).\n"
           "\n"
           "Lens commands: each finds the controller, waits until the lens has been\n"
           "identified, does its work and prints the lens's state (\"key: value\" lines):\n"
           "  lens                   print the lens's identity and state\n"
           "  focus N                move the focus to encoder position N (0..16383) and wait\n"
           "                         until the controller reports it there; the first move\n"
           "                         after a lens is attached learns the focus stops first\n"
           "  focus-step +N|-N       move the focus N fine steps out (+) or in (-), like the\n"
           "                         focus keys, from the last reported position (0 before\n"
           "                         the controller has reported one)\n"
           "  aperture N             move the aperture to step N (0 is the widest) and wait\n"
           "                         until the controller reports it there\n"
           "  init-aperture          initialise the aperture (it opens to step 0)\n"
           "  learn-stops            learn the focus stops\n"
           "  learn-scale            learn the lens's focus scale, print its stops and store\n"
           "                         it for the lens in the settings\n"
           "      --replace          replace a scale already stored for the lens (without it\n"
           "                         the stored scale is kept)\n"
           "      --macro            also write the scale as device commands to\n"
           "                         VLX_DistanceStopMacro.txt in the desktop folder\n"
           "  port 0|1 low|high|input\n"
           "                         set port RA0 or RA1 and wait until the controller\n"
           "                         reports it\n"
           "  config [show]          print the controller's configuration (\"key: value\" lines)\n"
           "  config set KEY VALUE...\n"
           "                         change settings at once in the controller's working\n"
           "                         memory: the numbers, switches (on/off), baud and boot\n"
           "                         (latest or an application index) that config show prints\n"
           "      --nvm              also store them in its non-volatile memory\n"
           "  config save FILE       save the configuration to a .vlxcfg file\n"
           "      --mark, --lock     mark it with the controller's serial number, and lock it\n"
           "                         to that controller\n"
           "  config restore FILE    load a .vlxcfg file\n"
           "      --push, --commit   send it to the controller, and store it in its NVM\n"
           "      --force            push a file marked for another controller\n"
           "      --timeout MS       how long a lens command waits for the controller\n"
           "                         (default 10000; learn-scale 60000)\n"
           "  report bug|feature|lens|general|tovaro\n"
           "                         build a report to the maker as the report composer does\n"
           "                         (the program, this computer and the controller found, if\n"
           "                         any) and send it by the method of the settings: the mail\n"
           "                         program (xdg-open of a mailto: address) or the mail\n"
           "                         server directly; waits for the outcome\n"
           "      --comment TEXT     the comments\n"
           "      --lens NAME        the lens name (default: the lens identified)\n"
           "      --problem TEXT     the lens problem\n"
           "      --lens-data        attach the lens data gathered from the controller\n"
           "                         (always for a lens report)\n"
           "      --print            print the report's text and send nothing\n"
           "      --direct           send to the mail server directly (SMTP with STARTTLS)\n"
           "      --smtp-server HOST[:PORT], --ca-file FILE, --support-address ADDRESS\n"
           "                         the mail server (port 587 by default), the CA\n"
           "                         certificates (PEM) its certificate is checked against,\n"
           "                         and the recipient, instead of the settings' (never stored)\n"
           "      --from ADDRESS     the sender's e-mail address, instead of the settings'\n"
           "                         (never stored; vlxctl settings set UserEmail stores it)\n"
           "\n"
           "Diagnostics: found and identified like the lens commands, then:\n"
           "  diag [show]            print how full the controller's diagnostics memory is,\n"
           "                         as the diagnostics window shows it (\"diagnostics-memory:\n"
           "                         42%\"; \"(unable to read memory usage)\" exits with 1)\n"
           "  diag save FILE         download the stored diagnostics reports and save them\n"
           "                         to FILE (.ediag) as the window does: the text exactly\n"
           "                         as received, written atomically\n"
           "      --erase            then erase the diagnostics memory (the window always\n"
           "                         does after a save)\n"
           "      --timeout MS       how long the download waits for the controller's next\n"
           "                         byte before it gives up (default 10000)\n"
           "  diag erase             erase the diagnostics memory\n"
           "  A report whose CRC-32 does not match is neither saved nor erased. The whole\n"
           "  download is limited to 30 s plus twice the time the line needs for the\n"
           "  report's stated length (past 30 s it must keep a tenth of the line's pace);\n"
           "  Ctrl-C cancels it.\n"
           "\n"
           "Settings (the application's, in the settings file below; no controller):\n"
           "  settings [list]        print every setting and its value (\"KEY: VALUE\")\n"
           "  settings get KEY       print one setting (also a per-lens one)\n"
           "  settings set KEY VALUE store a setting of the Preferences window, with its\n"
           "                         checks: switches yes/no, numbers in their range,\n"
           "                         UserEmail an address, UpdateServerURL https:// or\n"
           "                         file:///, ExcludedPorts comma-separated; exit 2 when\n"
           "                         refused. Secrets print as ******** and are not set here\n"
           "\n"
           "Controllers over TLS: the first time a controller's certificate is seen at an\n"
           "address its SHA-256 fingerprint is shown and the question asked on the terminal\n"
           "(refused without one); a trusted certificate is remembered for that address\n"
           "and a different one later refused (see ControllerCAFile in the README).\n"
           "  known-controllers list print the remembered controllers and fingerprints\n"
           "  known-controllers forget HOST[:PORT]\n"
           "                         forget the certificate of HOST:PORT (every port of a\n"
           "                         bare HOST), so that the next connection asks again\n"
           "\n"
           "Options:\n"
           "  --port PATH            use this serial device (a /dev path or by-id link)\n"
           "  --address HOST[:PORT]  use the network controller at this address\n"
           "                         (without either, every serial port is searched)\n"
           "  --extended-baud        also try 230400, 57600, 38400 and 19200 baud\n"
           "  --tls, --no-tls        try TLS first on a network link, or wait for a plain console\n"
           "  --user NAME            user name for a console login\n"
           "  --password-file FILE   password for a console login (first line of FILE)\n"
           "  --trust-new            trust and remember a controller's TLS certificate not\n"
           "                         seen before without asking (check its fingerprint,\n"
           "                         printed on stderr); a changed one is still refused\n"
           "  --debug-log            append all device traffic to VLX_debuglog.txt in the\n"
           "                         documents folder\n"
           "  --json                 print one JSON object on stdout instead of \"key: value\"\n"
           "                         lines: the same keys, numbers as numbers, yes/no and\n"
           "                         on/off as booleans, repeated keys as arrays; a failure\n"
           "                         prints {\"error\": TEXT, \"code\": STATUS} (console:\n"
           "                         one object per line, see above)\n"
           "  -h, --help             print this help\n"
           "  --version              print the version\n"
           "\n"
           "Options may stand before or after the command and its arguments; after \"--\"\n"
           "every word is an argument (a send TEXT that begins with \"--\").\n"
           "\n"
           "Progress goes to stderr. Exit status: 0 success, 1 a lens or diag command\n"
           "failed, timed out or was refused, or diag save found no reports (the reason\n"
           "goes to stderr), 2 usage error, 3 no device found (console: also a lost\n"
           "link, with \"Connection Lost\" on stderr), 4 upload failed\n"
           "(its result code and text go to stderr); console leaves with 130 on Ctrl-C,\n"
           "and with 1 when, from a pipe, a wait reached --command-limit.\n"
           "settings: 1 get of an unknown KEY, or the file could not be written; 2 a KEY\n"
           "or VALUE that set refuses.\n"
           "update: 0 up to date (or done), 1 the download did not match its check value,\n"
           "could not be saved, or the update was not confirmed, 2 also update device\n"
           "without --yes and without a terminal, 3 no device found (update device, or\n"
           "a --port or --address that gave none), 4 upload failed, 5 (check) a newer\n"
           "application or library is available, 6 the server could not be reached, its\n"
           "certificate was refused, a versions file was malformed or does not list the\n"
           "library, or a download failed.\n"
           "report: 0 the server accepted the report (or the mail program was handed it, or\n"
           "--print), 1 it was not sent (the reason goes to stderr).\n"
           "known-controllers: 0 done, 1 forget found nothing known or the file could not\n"
           "be read or written (the controllers' file is known-controllers beside settings.json).\n"
           "\n"
           "Files: settings in $XDG_CONFIG_HOME/VLX Device Interface/settings.json (the\n"
           "application's); the lens list from /usr/share/vlx-device-interface, or\n"
           "$VLX_RESOURCES_DIR when set.\n";
}

// Returns an empty optional with *error set at the first problem found, so only one error is
// reported; error must point to a string.
std::optional<CliOptions> ParseCommandLine(const std::vector<std::string>& arguments, std::string* error) {
    CliOptions options;
    // Takes the argument after the option as its value and moves i past it, so the loop does not
    // see it again; the value is taken even if it starts with "--": "--port --json" sets port to
    // "--json".
    auto value = [&](std::size_t& i, const std::string& name) -> std::optional<std::string> {
        if (i + 1 >= arguments.size()) {
            *error = name + " needs a value";
            return std::nullopt;
        }
        return arguments[++i];
    };
    // Config flags wait here, each kept once in first-seen order, and are appended after the words
    // so that ReadLensArguments sees action, keys and values first.
    std::vector<std::string> configFlags;
    // Report options are recorded by name so that the first one can be named when the command is
    // not report.
    std::vector<std::string> reportOptions;
    // Set by "--"; from then on every argument, -h included, is a word.
    bool optionsEnded = false;
    bool commandLimitGiven = false;
    bool helpAsked = false;
    bool versionAsked = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Words: the command, then its arguments, wherever options stand
        // between them.
        if (optionsEnded || argument.rfind("--", 0) != 0) {
            // -h is the only single-dash option; any other argument not starting with "--", such
            // as "-x", becomes the command or an argument.
            if (!optionsEnded && argument == "-h") {
                helpAsked = true;
            } else if (options.command.empty()) {
                // The first word is the command wherever it stands, so "--json info" and "info
                // --json" parse alike.
                options.command = argument;
            } else {
                options.arguments.push_back(argument);
            }
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
        } else if (IsConfigFlag(argument)) {
            // A repeated config flag is stored once, so "--lock --lock" reaches the config command
            // as one flag.
            if (std::find(configFlags.begin(), configFlags.end(), argument) == configFlags.end())
                configFlags.push_back(argument);
        } else if (argument == "--port") {
            auto v = value(i, argument);
            if (!v) return std::nullopt;
            options.port = *v;
        } else if (argument == "--address") {
            auto v = value(i, argument);
            if (!v) return std::nullopt;
            options.address = *v;
        } else if (argument == "--extended-baud") {
            options.extendedBaud = true;
        } else if (argument == "--tls") {
            options.tls = true;
        } else if (argument == "--no-tls") {
            options.tls = false;
        } else if (argument == "--user") {
            auto v = value(i, argument);
            if (!v) return std::nullopt;
            options.user = *v;
        } else if (argument == "--password-file") {
            auto v = value(i, argument);
            if (!v) return std::nullopt;
            options.passwordFile = *v;
        } else if (argument == "--debug-log") {
            options.debugLog = true;
        } else if (argument == "--trust-new") {
            options.trustNew = true;
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument == "--version") {
            versionAsked = true;
        } else if (argument == "--timeout") {
            auto v = value(i, argument);
            if (!v) return std::nullopt;
            const auto ms = ParseNumber(*v, 0, static_cast<long>(kTimeoutMaximumMs));
            // ParseNumber accepts a sign, so a leading + or - is refused here: "+500" and "-0"
            // fail, while "0" passes.
            if (!ms || v->front() == '+' || v->front() == '-') {
                *error = "--timeout takes milliseconds from 0 to " + std::to_string(kTimeoutMaximumMs);
                return std::nullopt;
            }
            options.timeoutMs = static_cast<std::uint64_t>(*ms);
            // timeoutGiven records that the option was present, apart from its value.
            options.timeoutGiven = true;
        } else if (argument == "--command-limit") {
            auto v = value(i, argument);
            if (!v) return std::nullopt;
            const auto ms = ParseNumber(*v, 1, static_cast<long>(kTimeoutMaximumMs));
            // The limit starts at 1 ms; a leading + is refused here and a negative number already
            // fails the range.
            if (!ms || v->front() == '+') {
                *error = "--command-limit takes milliseconds from 1 to " + std::to_string(kTimeoutMaximumMs);
                return std::nullopt;
            }
            options.commandLimitMs = static_cast<std::uint64_t>(*ms);
            // Remembered so the option can be refused after the pass on every command but console.
            commandLimitGiven = true;
        } else if (argument == "--expect") {
            auto v = value(i, argument);
            if (!v) return std::nullopt;
            options.expect = *v;
        } else if (argument == "--kind") {
            auto v = value(i, argument);
            if (!v) return std::nullopt;
            char* end = nullptr;
            // Read with strtol directly: an empty value, trailing text or a number outside 0 to 8
            // fails, e.g. "3" passes while "9" and "3a" do not.
            const long kind = std::strtol(v->c_str(), &end, 10);
            if (v->empty() || *end != '\0' || kind < 0 || kind > 8) {
                *error = "--kind takes 0 to 8";
                return std::nullopt;
            }
            options.kind = static_cast<int>(kind);
        } else if (argument == "--tovaro") {
            options.tovaro = true;
        } else if (argument == "--server") {
            auto v = value(i, argument);
            if (!v) return std::nullopt;
            if (!v->starts_with("https://") && !v->starts_with("file:///")) {
                *error = "--server takes an https:// address or a file:// folder (file:///PATH)";
                return std::nullopt;
            }
            options.server = *v;
        } else if (argument == "--ca-file") {
            auto v = value(i, argument);
            if (!v) return std::nullopt;
            if (v->empty()) {
                *error = "--ca-file takes a file of CA certificates (PEM)";
                return std::nullopt;
            }
            options.caFile = *v;
        } else if (argument == "--yes") {
            options.yes = true;
        } else if (argument == "--no-backup") {
            options.noBackup = true;
        } else if (argument == "--comment" || argument == "--lens" || argument == "--problem" ||
                   argument == "--smtp-server" || argument == "--support-address") {
            // These five value options share one branch: each sets its own field, then its name
            // joins reportOptions.
            auto v = value(i, argument);
            if (!v) return std::nullopt;
            if (argument == "--comment")
                options.comment = *v;
            else if (argument == "--lens")
                options.lens = *v;
            else if (argument == "--problem")
                options.problem = *v;
            else if (argument == "--smtp-server")
                options.smtpServer = *v;
            else
                options.supportAddress = *v;
            reportOptions.push_back(argument);
        } else if (argument == "--from") {
            auto v = value(i, argument);
            if (!v) return std::nullopt;
            // prefs::IsMailAddress decides what counts as an address; --from is also a report
            // option.
            if (!prefs::IsMailAddress(*v)) {
                *error = "--from takes an e-mail address (name@example.org)";
                return std::nullopt;
            }
            options.from = *v;
            reportOptions.push_back(argument);
        } else if (argument == "--lens-data" || argument == "--print" || argument == "--direct") {
            // A reference selects which of the three booleans to set, so one branch serves all
            // three flags.
            bool& flag = argument == "--lens-data" ? options.lensData
                         : argument == "--print"   ? options.print
                                                   : options.direct;
            flag = true;
            reportOptions.push_back(argument);
        } else if (argument == "--replace") {
            options.replace = true;
        } else if (argument == "--macro") {
            options.macro = true;
        } else if (argument == "--erase") {
            options.erase = true;
        } else if (argument == "--help") {
            helpAsked = true;
        } else {
            *error = "unknown option " + argument;
            return std::nullopt;
        }
    }
    // Help and version are answered whatever else the line holds.
    if (helpAsked || versionAsked) {
        // Reached only when every option was recognised and had its value; help wins over version
        // when both are asked, and any words are dropped.
        options.command = helpAsked ? "help" : "version";
        options.arguments.clear();
        return options;
    }
    // Config flags are allowed with config and with the command word help, as in "vlxctl help
    // --nvm"; the -h and --help options returned already.
    if (!configFlags.empty() && options.command != "config" && options.command != "help") {
        *error = configFlags.front() + " belongs to config";
        return std::nullopt;
    }
    // Flags go after the words: "config --nvm set a 1" ends up as set, a, 1, --nvm.
    options.arguments.insert(options.arguments.end(), configFlags.begin(), configFlags.end());
    if (options.command.empty()) {
        *error = "no command given";
        return std::nullopt;
    }
    // Only one way to the controller may be named: a serial path or a network address.
    if (!options.port.empty() && !options.address.empty()) {
        *error = "give --port or --address, not both";
        return std::nullopt;
    }
    // known-controllers is checked and returned here, before the command list, so none of the
    // option checks below apply to it; forget needs a target that IsKnownControllerTarget accepts.
    if (options.command == "known-controllers") {
        const std::vector<std::string>& words = options.arguments;
        const bool list = words.size() == 1 && words[0] == "list";
        const bool forget = words.size() == 2 && words[0] == "forget" && IsKnownControllerTarget(words[1]);
        if (!list && !forget) {
            *error = "known-controllers takes list or forget HOST[:PORT]";
            return std::nullopt;
        }
        return options;
    }
    // Accepted commands are detect, info, send, upload, console, update, settings, help and the
    // lens commands; help can reach here only as a command word.
    if (options.command != "detect" && options.command != "info" && options.command != "send" &&
        options.command != "upload" && options.command != "console" && options.command != "update" &&
        options.command != "settings" && options.command != "help" && !IsLensCommand(options.command)) {
        *error = "unknown command " + options.command;
        return std::nullopt;
    }
    if (options.command == "send" && options.arguments.empty()) {
        *error = "send needs at least one command text";
        return std::nullopt;
    }
    if (options.command == "console" && !options.arguments.empty()) {
        *error = "console takes no arguments";
        return std::nullopt;
    }
    // --command-limit was given with another command; it belongs to console alone.
    if (commandLimitGiven && options.command != "console") {
        *error = "--command-limit belongs to console";
        return std::nullopt;
    }
    if (options.command == "settings") {
        const std::vector<std::string>& words = options.arguments;
        // settings alone means list; get takes a key and set takes a key and a value.
        const std::string action = words.empty() ? std::string("list") : words[0];
        if (!((action == "list" && words.size() <= 1) || (action == "get" && words.size() == 2) ||
              (action == "set" && words.size() == 3))) {
            *error = "settings takes list, get KEY or set KEY VALUE";
            return std::nullopt;
        }
    }
    if (options.command == "upload" && options.arguments.size() != 1) {
        *error = "upload needs one file";
        return std::nullopt;
    }
    // --no-backup is kept for upload, update device and help; "update check --no-backup" is
    // refused here.
    if (options.noBackup && options.command != "upload" && options.command != "help" &&
        !(options.command == "update" && !options.arguments.empty() && options.arguments[0] == "device")) {
        *error = "--no-backup belongs to upload and update device";
        return std::nullopt;
    }
    // Lens commands get their argument forms checked and their position, steps, port mode or
    // report type filled in.
    if (IsLensCommand(options.command) && !ReadLensArguments(options, error)) return std::nullopt;
    if (options.command == "update") {
        const std::vector<std::string>& words = options.arguments;
        // update needs an action; with no words the action is empty and the check fails.
        const std::string action = words.empty() ? std::string() : words[0];
        if (!((action == "check" && words.size() == 1) || (action == "device" && words.size() == 1) ||
              (action == "download-library" && words.size() == 2))) {
            *error = "update takes check, download-library FILE or device";
            return std::nullopt;
        }
        // --yes only skips the confirmation of update device, so it is refused with check and
        // download-library.
        if (options.yes && action != "device") {
            *error = "--yes belongs to update device";
            return std::nullopt;
        }
    } else if (options.command == "report") {
        // report takes --ca-file for its mail server, so only --server and --yes are refused;
        // every other command but update and help refuses all three of --server, --ca-file and
        // --yes.
        if (!options.server.empty() || options.yes) {
            *error = std::string(!options.server.empty() ? "--server" : "--yes") + " belongs to update";
            return std::nullopt;
        }
    } else if (options.command != "help" && (!options.server.empty() || !options.caFile.empty() || options.yes)) {
        *error = std::string(!options.server.empty()   ? "--server"
                             : !options.caFile.empty() ? "--ca-file"
                                                       : "--yes") +
                 " belongs to update";
        return std::nullopt;
    }
    // A report option on any command but report or help is refused, naming the first one given.
    if (!reportOptions.empty() && options.command != "report" && options.command != "help") {
        *error = reportOptions.front() + " belongs to report";
        return std::nullopt;
    }
    // A login needs both, but a password file alone is accepted.
    if (!options.user.empty() && options.passwordFile.empty()) {
        *error = "--user needs --password-file";
        return std::nullopt;
    }
    return options;
}

// Only backslash-r (carriage return) and a doubled backslash (one backslash) are replaced; any
// other backslash, including one at the end, is copied as it is, so backslash-n stays two
// characters.
std::string UnescapeCommand(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            if (text[i + 1] == 'r') {
                out.push_back('\r');
                ++i;
                continue;
            }
            // Decoding the doubled backslash lets a literal backslash stand before r: backslash,
            // backslash, r gives a backslash followed by r, not a carriage return.
            if (text[i + 1] == '\\') {
                out.push_back('\\');
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace vlx::cli
