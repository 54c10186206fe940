/*
 * Parses command-line options and scenario files into SimOptions from one table of entries, which
 * also drives the help text. Each entry's apply function checks and stores one value. Scenario
 * files reuse those functions and add timed events. ParseOptions handles arguments in order,
 * applies a scenario file where it appears, and then runs CheckCombination. CheckCombination
 * checks options that depend on each other, reads the password and diagnostics files, and orders
 * the events by time. Every function reports failure as a non-empty message, and the first failure
 * ends parsing.
 */
#include "Options.h"

#include "LensPresets.h"
#include "TextEscape.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

namespace vlxsim {

namespace {

using Apply = std::function<std::string(SimOptions&, const std::string&)>;

// A value placeholder of nullptr marks a flag, which never takes the next argument. An apply of
// nullptr is handled by name ("scenario").
struct OptionEntry {
    const char* name;
    const char* value;  // placeholder; nullptr for a flag
    const char* help;
    // Returns an empty string on success, otherwise the error text without the option name;
    // callers add the prefix.
    Apply apply;
};

// Needs the whole text to parse in base 10: "12x" fails, and so does an out-of-range number such
// as twenty digits, through errno. strtoll skips leading blanks and takes a "+" sign.
std::optional<long long> WholeNumber(const std::string& text, long long low, long long high) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return std::nullopt;
    return value;
}

// Wraps a storing function with range checking. E.g. "--baud 0" fails with "expects a whole number
// from 1 to 4000000".
Apply Number(long long low, long long high, std::function<void(SimOptions&, long long)> store) {
    return [low, high, store](SimOptions& options, const std::string& value) -> std::string {
        const auto number = WholeNumber(value, low, high);
        if (!number) {
            return "expects a whole number from " + std::to_string(low) + " to " + std::to_string(high);
        }
        store(options, *number);
        return {};
    };
}

Apply Text(std::function<void(SimOptions&, const std::string&)> store) {
    return [store](SimOptions& options, const std::string& value) -> std::string {
        // An empty value is refused; it can only arrive as "--name=" or a bare key in a scenario
        // file.
        if (value.empty()) return "expects a value";
        store(options, value);
        return {};
    };
}

Apply Flag(std::function<void(SimOptions&, bool)> store) {
    return [store](SimOptions& options, const std::string& value) -> std::string {
        // An empty value means on, so a bare "--tls" or a scenario line "tls" turns it on, while
        // "--tls=off" or "tls off" turns it off.
        if (value.empty() || value == "on" || value == "yes" || value == "true" || value == "1") {
            store(options, true);
        } else if (value == "off" || value == "no" || value == "false" || value == "0") {
            store(options, false);
        } else {
            return "expects on or off";
        }
        return {};
    };
}

// Lists the preset keys for error messages, e.g. "24-70|50|75-300|none".
std::string LensKeys() {
    std::string keys;
    for (const auto& preset : LensPresets()) keys += preset.key + "|";
    return keys + "none";
}

const std::vector<OptionEntry>& Entries() {
    // The order of this table is the order of the help text. It is a static built once on first
    // use.
    static const std::vector<OptionEntry> entries = {
        // Link
        {"pty", nullptr, "Serve a pseudo-terminal (the default).",
         Flag([](SimOptions& o, bool) { o.link = LinkKind::Pty; })},
        {"link", "PATH", "With --pty: also make a symbolic link PATH to the terminal.",
         Text([](SimOptions& o, const std::string& v) { o.linkPath = v; })},
        {"tcp", "PORT",
         "Listen on 127.0.0.1:PORT (0 picks a free port); one connection at a time, the next is "
         "accepted after a disconnect.",
         Number(0, 65535,
                [](SimOptions& o, long long v) {
                    // Giving a port also switches the link to TCP, so "--tcp" needs no separate
                    // flag.
                    o.link = LinkKind::Tcp;
                    o.tcpPort = static_cast<int>(v);
                })},
        {"tls", nullptr,
         "With --tcp: TLS first, then the console. The certificate is self-signed and made at "
         "start unless --cert and --key are given.",
         Flag([](SimOptions& o, bool on) { o.tls = on; })},
        {"cert", "FILE", "PEM certificate (chain) for --tls.",
         Text([](SimOptions& o, const std::string& v) { o.certFile = v; })},
        {"key", "FILE", "PEM private key for --tls.", Text([](SimOptions& o, const std::string& v) { o.keyFile = v; })},
        {"exit-after-disconnect", nullptr, "With --tcp: exit when the first connection closes.",
         Flag([](SimOptions& o, bool on) { o.exitAfterDisconnect = on; })},
        {"login", "USER",
         "TCP console login: \"Login:\" (no line end), then the user name line and the password "
         "line; \"Access denied\" or \"Logged in successfully\".",
         Text([](SimOptions& o, const std::string& v) { o.loginUser = v; })},
        {"password-file", "FILE", "The password for --login: the first line of FILE.",
         Text([](SimOptions& o, const std::string& v) { o.passwordFile = v; })},
        {"max-login-failures", "N", "Close the connection after N failed logins (default 3).",
         Number(1, 1000, [](SimOptions& o, long long v) { o.maxLoginFailures = static_cast<int>(v); })},
        {"login-echo", nullptr,
         "With --login: echo the user name and password lines back as they arrive, like a console "
         "with echo on.",
         Flag([](SimOptions& o, bool on) { o.loginEcho = on; })},
        {"baud", "N",
         "Pseudo-terminal speed (default 115200): the unit answers only while the host's side of "
         "the terminal is set to N; at any other speed it answers each write with a few bytes of "
         "noise. Ignored on TCP.",
         Number(1, 4000000, [](SimOptions& o, long long v) { o.baud = static_cast<int>(v); })},
        // Unit
        {"unit", "new|legacy|legacy-only",
         "new (default): new-platform unit; legacy: legacy-platform unit; legacy-only: an old "
         "adapter that answers \"vs\" with \"ZR-904 Lens Adapter\" and little else.",
         [](SimOptions& o, const std::string& v) -> std::string {
             // Only these three exact words are accepted; anything else leaves the kind unchanged
             // and fails.
             if (v == "new")
                 o.unit = UnitKind::NewPlatform;
             else if (v == "legacy")
                 o.unit = UnitKind::Legacy;
             else if (v == "legacy-only")
                 o.unit = UnitKind::LegacyOnly;
             else
                 return "expects new, legacy or legacy-only";
             return {};
         }},
        {"legacy-sign-on", "C2|CB", "Sign-on code of a legacy library (default C2).",
         [](SimOptions& o, const std::string& v) -> std::string {
             // Case matters: "c2" is refused.
             if (v != "C2" && v != "CB") return "expects C2 or CB";
             o.legacySignOn = v;
             return {};
         }},
        {"state", "library|bootloader|no-library",
         "What runs at start (default library). bootloader: the bootloader runs and \"\\rbl\" "
         "starts the library; no-library: \"\\rbl\" answers \"No library found\".",
         [](SimOptions& o, const std::string& v) -> std::string {
             if (v == "library")
                 o.state = StartState::Library;
             else if (v == "bootloader")
                 o.state = StartState::Bootloader;
             else if (v == "no-library")
                 o.state = StartState::NoLibrary;
             else
                 return "expects library, bootloader or no-library";
             return {};
         }},
        {"serial", "TEXT", "Reply to \"sn 1\" (default VL5-20417, legacy ZR4-00871).",
         Text([](SimOptions& o, const std::string& v) { o.serial = v; })},
        {"hardware", "TEXT", "Reply to \"hv\" (default 5.1, legacy 4.0).",
         Text([](SimOptions& o, const std::string& v) { o.hardware = v; })},
        {"library-name", "TEXT",
         "Reply to \"lv 1\" (default \"Vorlix Lens Library v\" or \"Canon ZR-904 Library v\" "
         "followed by the library version).",
         Text([](SimOptions& o, const std::string& v) { o.libraryName = v; })},
        {"bootloader-version", "N", "Bootloader version (default 55, legacy 12).",
         Text([](SimOptions& o, const std::string& v) { o.bootloaderVersion = v; })},
        {"library-version", "TEXT",
         "Library version (default 2.05.1; legacy 30a, whose sign-on carries the digits only).",
         Text([](SimOptions& o, const std::string& v) { o.libraryVersion = v; })},
        {"console", "N", "Reply to \"qp\" (default 0 on a pseudo-terminal, 2 on TCP).",
         Number(0, 4, [](SimOptions& o, long long v) { o.console = static_cast<int>(v); })},
        {"no-routing", nullptr, "The unit has no routing: \"routeesc\" and \"rt\" answer \"?\".",
         Flag([](SimOptions& o, bool on) { o.noRouting = on; })},
        {"tovaro-port", "0|1", "Put a Tovaro behind that port of the unit (reached with \"\\rrt%u\").",
         Number(0, 1, [](SimOptions& o, long long v) { o.tovaroPort = static_cast<int>(v); })},
        {"tovaro-state", "application|bootloader",
         "What the Tovaro runs (default application: \"s:TCv1.4\"; bootloader: \"s:TBv2.0\").",
         [](SimOptions& o, const std::string& v) -> std::string {
             if (v == "application")
                 o.tovaroState = TovaroState::Application;
             else if (v == "bootloader")
                 o.tovaroState = TovaroState::Bootloader;
             else
                 return "expects application or bootloader";
             return {};
         }},
        // Faults
        {"answer-vs-at", "N", "Ignore the first N-1 \"vs\" queries.",
         Number(1, 1000000, [](SimOptions& o, long long v) { o.answerVsAt = static_cast<int>(v); })},
        {"drop-after", "BYTES",
         "Close the link after receiving BYTES bytes (TCP: per connection; a pseudo-terminal is "
         "closed for good and the simulator exits).",
         Number(1, 1LL << 40, [](SimOptions& o, long long v) { o.dropAfter = v; })},
        {"silent-after", "N", "Stop sending anything after N commands.",
         Number(0, 1LL << 40, [](SimOptions& o, long long v) { o.silentAfter = v; })},
        {"drop-at", "COMMAND",
         "Close the link, without answering, when a command line begins with COMMAND (e.g. \"sn\"); "
         "what was answered before still goes out (a pseudo-terminal is closed for good).",
         Text([](SimOptions& o, const std::string& v) { o.dropAt = v; })},
        {"silent-from", "N,PREFIX",
         "Stop sending anything from the Nth command that begins with PREFIX on (that command gets no "
         "reply either): a unit that stops answering in the middle of a series, e.g. 2,*se.",
         [](SimOptions& o, const std::string& v) -> std::string {
             // "2,*se" gives count 2 and prefix "*se". Only the first comma splits, so "3,se1,2"
             // gives prefix "se1,2". A missing comma or an empty prefix is refused even when the
             // count parses.
             const auto comma = v.find(',');
             const auto number = WholeNumber(v.substr(0, comma), 1, 1LL << 40);
             if (comma == std::string::npos || !number || comma + 1 == v.size())
                 return "expects a count and a command prefix, like 2,*se";
             o.silentFromCount = *number;
             o.silentFromPrefix = v.substr(comma + 1);
             return {};
         }},
        {"garbage", nullptr,
         "Send random bytes (with 0x80-0xFF and long runs without line end) when a link starts "
         "(TCP: on connect; pseudo-terminal: before the first reply).",
         Flag([](SimOptions& o, bool on) { o.garbage = on; })},
        {"lose-reply", "COMMAND",
         "Carry out the first command line that is exactly COMMAND (e.g. \"*sdr x,254\") but lose what it "
         "answers, once: a reply that went missing on the way.",
         Text([](SimOptions& o, const std::string& v) { o.loseReply = v; })},
        // Upload
        {"image-out", "FILE", "Write each accepted upload image (with its padding) to FILE.",
         Text([](SimOptions& o, const std::string& v) { o.imageOut = v; })},
        {"nak-packets", "LIST", "Comma-separated packet numbers (1 = first) to NAK once each.",
         [](SimOptions& o, const std::string& v) -> std::string {
             // Each item must be a number from 1 to 2^30, so an empty item as in "1,,2" fails.
             // Numbers are added to what is already there, so a repeated option adds to the list.
             std::stringstream items(v);
             std::string item;
             while (std::getline(items, item, ',')) {
                 const auto number = WholeNumber(item, 1, 1 << 30);
                 if (!number) return "expects packet numbers like 1,5,9";
                 o.nakPackets.insert(static_cast<int>(*number));
             }
             return {};
         }},
        {"cancel-at", "N", "Answer packet N with CAN CAN and leave the upload.",
         Number(1, 1 << 30, [](SimOptions& o, long long v) { o.cancelAt = static_cast<int>(v); })},
        {"upload-error", "WORD",
         "Answer the last packet with \"Error:WORD\" and CR LF (e.g. \"Bad auth\") instead of ACK.",
         Text([](SimOptions& o, const std::string& v) { o.uploadError = v; })},
        {"upload-err", "N", "Answer the last packet with \"ERR<N>\" and CR LF instead of ACK.",
         Number(0, 1000000, [](SimOptions& o, long long v) { o.uploadErr = static_cast<int>(v); })},
        {"upload-ack-delay", "MS", "Wait MS milliseconds before acknowledging each upload packet (a slow receiver).",
         Number(0, 900, [](SimOptions& o, long long v) { o.uploadAckDelayMs = static_cast<int>(v); })},
        {"reply-delay", "MS",
         "A slow unit: take up each command line MS milliseconds after it arrived (in order), so every "
         "reply comes that much later.",
         Number(0, 10000, [](SimOptions& o, long long v) { o.replyDelayMs = static_cast<int>(v); })},
        {"update-resets-settings", nullptr,
         "A firmware image written into the unit resets its settings (working and stored) and console "
         "settings to the factory values.",
         Flag([](SimOptions& o, bool on) { o.updateResetsSettings = on; })},
        {"replug-gap", "MS", "How long the pseudo-terminal stays away when SIGUSR1 unplugs it (default 1000).",
         Number(0, 60000, [](SimOptions& o, long long v) { o.replugGapMs = static_cast<int>(v); })},
        // Lens
        {"lens", "PRESET|none", nullptr,
         [](SimOptions& o, const std::string& v) -> std::
                                                     string {
                                                         // "none" is accepted without a preset lookup; any
                                                         // other value must be an existing key.
                                                         if (v != "none" && !FindLensPreset(v))
                                                             return "expects " + LensKeys();
                                                         o.lens = v;
                                                         return {};
                                                     }},
        {"fast-stops-error", nullptr,
         "The lens cannot stream distance stops in fast mode: \"ds1\" gives \"$:ERR26\" "
         "(\"ds0\" works).",
         Flag([](SimOptions& o, bool on) { o.fastStopsError = on; })},
        {"manual-focus", nullptr, "The lens's focus switch starts at MF.",
         Flag([](SimOptions& o, bool on) { o.manualFocus = on; })},
        {"blank-settings", nullptr,
         "The settings image reads as zeros (record version 0), as on a unit whose settings memory was "
         "never written.",
         Flag([](SimOptions& o, bool on) { o.blankSettings = on; })},
        {"new-reports", nullptr,
         "The unit holds diagnostics reports nobody has asked about: \"davail\" answers 1 until "
         "\"davail 0\".",
         Flag([](SimOptions& o, bool on) { o.newReports = on; })},
        // Diagnostics memory
        {"diag-reports", "N",
         "Store N diagnostics reports at start (default 0; with --new-reports at least 1). \"dtype\" "
         "answers \"r:COUNT m:FREE,TOTAL\", \"diag\" sends everything stored as \"report:\", the length "
         "in 8 hexadecimal digits, the bytes as hexadecimal pairs and their CRC-32 (8 digits), and "
         "\"ediag\" erases the memory.",
         Number(0, 1000, [](SimOptions& o, long long v) { o.diagReports = static_cast<int>(v); })},
        {"diag-memory", "BYTES", "Size of the diagnostics memory (default 16384).",
         Number(1, 1 << 20, [](SimOptions& o, long long v) { o.diagMemory = v; })},
        {"diag-file", "FILE",
         "Store the bytes of FILE in the diagnostics memory (as one report) instead of generated reports; "
         "cut off at the memory's size.",
         Text([](SimOptions& o, const std::string& v) { o.diagFile = v; })},
        {"no-diag", nullptr, "The unit has no diagnostics memory: \"dtype\", \"diag\" and \"ediag\" answer \"?\".",
         Flag([](SimOptions& o, bool on) { o.noDiag = on; })},
        {"diag-stall", "CHARS",
         "\"diag\" sends only the first CHARS characters of its answer and then nothing more, like a unit "
         "that stops in the middle of a download (0: it does not answer at all).",
         Number(0, 1LL << 30, [](SimOptions& o, long long v) { o.diagStallAt = v; })},
        {"diag-drip", "MS",
         "\"diag\" sends \"report:\" and the length at once, then the rest of its answer one character "
         "every MS milliseconds, like a unit whose line keeps failing.",
         Number(1, 600000, [](SimOptions& o, long long v) { o.diagDripMs = v; })},
        {"diag-bad-crc", nullptr,
         "\"diag\" ends its answer with a CRC-32 that does not match the bytes, like a download damaged "
         "on the way.",
         Flag([](SimOptions& o, bool on) { o.diagBadCheck = on; })},
        // Other
        {"scenario", "FILE", "Apply the settings and timed events of FILE (see below).", nullptr},
        {"transcript", "FILE", "Append a record of all traffic to FILE (see below).",
         Text([](SimOptions& o, const std::string& v) { o.transcriptFile = v; })},
        {"help", nullptr, "Show this text.", Flag([](SimOptions& o, bool on) { o.help = on; })},
        {"version", nullptr, "Show the version.", Flag([](SimOptions& o, bool on) { o.version = on; })},
    };
    return entries;
}

// Exact, case-sensitive, linear search in table order.
const OptionEntry* FindEntry(const std::string& name) {
    for (const auto& entry : Entries()) {
        if (name == entry.name) return &entry;
    }
    return nullptr;
}

// The only actions a scenario "at" line may use; CheckEvent refuses any other.
const std::vector<std::string>& EventActions() {
    static const std::vector<std::string> actions = {"detach-lens", "attach-lens",  "send",       "send-raw",
                                                     "zoom",        "manual-focus", "lens-power", "input",
                                                     "turn-focus",  "restart",      "drop-link"};
    return actions;
}

// Validates an event while the file is read, so mistakes are reported with the file and line
// rather than when the event fires.
std::string CheckEvent(const TimedEvent& event) {
    const auto& actions = EventActions();
    if (std::find(actions.begin(), actions.end(), event.action) == actions.end()) {
        return "unknown event \"" + event.action + "\"";
    }
    const std::string& a = event.argument;
    // An empty argument is allowed; it means the lens last attached.
    if (event.action == "attach-lens" && !a.empty() && !FindLensPreset(a)) {
        return "attach-lens expects " + LensKeys();
    }
    // The text is only checked for valid escapes here; the unescaped result is not kept.
    if ((event.action == "send" || event.action == "send-raw") && !UnescapeText(a)) {
        return "bad escape in \"" + a + "\"";
    }
    // Accepts 0 to 65535, wider than the zoom or focus ranges; the lens clamps the value when the
    // event is applied.
    if ((event.action == "zoom" || event.action == "turn-focus") && !WholeNumber(a, 0, 65535)) {
        return event.action + " expects a number";
    }
    if ((event.action == "manual-focus" || event.action == "lens-power") && a != "on" && a != "off") {
        return event.action + " expects on or off";
    }
    if (event.action == "input" && a != "0 high" && a != "0 low" && a != "1 high" && a != "1 low") {
        return "input expects 0|1 high|low";
    }
    return {};
}

// Strips blanks, tabs and line ends from both ends; an all-blank line gives an empty string.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Each non-empty line that does not start with "#" is either "at SECONDS ACTION [ARGUMENT]" or
// "NAME [VALUE]". Settings go through the same apply functions as command-line options. Events are
// appended in file order and sorted later by CheckCombination. Reading stops at the first bad
// line.
std::string ApplyScenarioFile(const std::string& path, SimOptions& options) {
    std::ifstream file(path);
    if (!file) return "cannot read scenario file " + path;
    std::string raw;
    int lineNumber = 0;
    while (std::getline(file, raw)) {
        ++lineNumber;
        const std::string line = Trim(raw);
        // "#" counts only as the first character after trimming, so a "#" later in a line is part
        // of the value.
        if (line.empty() || line[0] == '#') continue;
        const std::string where = path + ":" + std::to_string(lineNumber) + ": ";
        const auto space = line.find_first_of(" \t");
        const std::string key = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : Trim(line.substr(space));
        if (key == "at") {
            const auto split = rest.find_first_of(" \t");
            TimedEvent event;
            char* end = nullptr;
            const std::string when = rest.substr(0, split);
            // Needs a number that fills the whole field and is not negative, e.g. "1.5" works and
            // "2s" fails.
            event.atSeconds = std::strtod(when.c_str(), &end);
            if (when.empty() || *end != '\0' || event.atSeconds < 0) {
                return where + "\"at\" expects seconds and an event";
            }
            const std::string action = split == std::string::npos ? "" : Trim(rest.substr(split));
            const auto argSplit = action.find_first_of(" \t");
            event.action = action.substr(0, argSplit);
            // "send" keeps the text as written, spaces included.
            event.argument = argSplit == std::string::npos ? "" : action.substr(argSplit + 1);
            if (event.action != "send" && event.action != "send-raw") {
                event.argument = Trim(event.argument);
            }
            if (auto error = CheckEvent(event); !error.empty()) return where + error;
            options.events.push_back(event);
            continue;
        }
        const OptionEntry* entry = FindEntry(key);
        // Entries without an apply function are refused, and so are help and version, so a
        // scenario file cannot nest another scenario or ask for help.
        if (!entry || !entry->apply || key == "help" || key == "version")
            return where + "unknown setting \"" + key + "\"";
        // A setting that takes a value needs one; a flag with nothing after it goes to apply with
        // an empty value, which means on.
        if (entry->value && rest.empty()) return where + key + " expects " + entry->value;
        if (auto error = entry->apply(options, rest); !error.empty()) {
            return where + key + ": " + error;
        }
    }
    return {};
}

// Runs once after every option and scenario has been applied, so the order in which options were
// given does not matter to these checks. The files it reads are the final paths.
std::string CheckCombination(SimOptions& options) {
    if (options.tls && options.link != LinkKind::Tcp) return "--tls needs --tcp";
    if (options.certFile.empty() != options.keyFile.empty()) return "--cert and --key go together";
    if (!options.certFile.empty() && !options.tls) return "--cert and --key need --tls";
    if (!options.linkPath.empty() && options.link != LinkKind::Pty) return "--link needs --pty";
    if (options.loginUser.empty() != options.passwordFile.empty()) {
        return "--login and --password-file go together";
    }
    if (!options.loginUser.empty() && options.link != LinkKind::Tcp) return "--login needs --tcp";
    if (options.loginEcho && options.loginUser.empty()) return "--login-echo needs --login";
    if (!options.passwordFile.empty()) {
        std::ifstream file(options.passwordFile);
        if (!file) return "cannot read password file " + options.passwordFile;
        // Only the first line is the password; getline drops the "\n", and the loop also strips a
        // "\r" left by CR LF files. An empty first line gives an empty password.
        std::getline(file, options.password);
        while (!options.password.empty() && (options.password.back() == '\r' || options.password.back() == '\n')) {
            options.password.pop_back();
        }
    }
    if (!options.diagFile.empty()) {
        std::ifstream file(options.diagFile, std::ios::binary);
        if (!file) return "cannot read diagnostics file " + options.diagFile;
        // Read in binary mode, so the bytes are stored as they are; an empty file is refused.
        options.diagContents.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (options.diagContents.empty()) return "the diagnostics file " + options.diagFile + " is empty";
    }
    // The sort is stable, so events at the same time keep their file order.
    std::stable_sort(options.events.begin(), options.events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.atSeconds < b.atSeconds; });
    return {};
}

// Greedy word wrap. Each line holds indent plus words up to width characters, e.g. 73 characters
// of text at indent 6 and width 79. Runs of whitespace collapse to one space, and a word longer
// than the width gets its own line uncut.
std::string Wrap(const std::string& text, size_t indent, size_t width) {
    std::string out;
    std::string line;
    std::stringstream words(text);
    std::string word;
    while (words >> word) {
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += std::string(indent, ' ') + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
    return out;
}

}  // namespace

// Accepts "--name=value" and "--name value". A value given as the next argument is taken as it is,
// even when it begins with "--". Options apply in order, so a later option overrides an earlier
// one or a scenario setting, and a scenario overrides what came before it. The first error ends
// parsing.
ParsedOptions ParseOptions(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    SimOptions& options = parsed.options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Checks for "--" only at the start: a bare word, or "-x", is an unexpected argument.
        if (argument.rfind("--", 0) != 0) {
            parsed.error = "unexpected argument \"" + argument + "\"";
            return parsed;
        }
        std::string name = argument.substr(2);
        std::string value;
        bool hasValue = false;
        // Splits at the first "=", so the value may contain more "=" signs.
        if (const auto equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasValue = true;
        }
        const OptionEntry* entry = FindEntry(name);
        if (!entry) {
            parsed.error = "unknown option --" + name;
            return parsed;
        }
        // Flags never take the next argument, so "--tls on" fails with "on" as an unexpected
        // argument.
        if (entry->value && !hasValue) {
            if (i + 1 >= arguments.size()) {
                parsed.error = "--" + name + " expects " + entry->value;
                return parsed;
            }
            value = arguments[++i];
        }
        std::string error;
        // A scenario's errors already carry the file and line, so they get no option prefix.
        if (name == "scenario") {
            error = ApplyScenarioFile(value, options);
        } else {
            error = entry->apply(options, value);
            if (!error.empty()) error = "--" + name + ": " + error;
        }
        if (!error.empty()) {
            parsed.error = error;
            return parsed;
        }
    }
    // Help and version skip the combination checks and the file reads, so they work even with
    // incomplete options.
    if (options.help || options.version) return parsed;
    parsed.error = CheckCombination(options);
    return parsed;
}

// Builds the usage text: a fixed header, one wrapped entry per option in table order, then fixed
// sections on the console, lens, configuration, reports, uploads, scenario files, signals and
// transcripts.
std::string HelpText() {
    std::string text =
        "Usage: vlx-sim [options]\n"
        "\n"
        "Behaves like a lens controller (with an optional Tovaro behind it) on a\n"
        "pseudo-terminal or a loopback TCP/TLS console. When ready it prints one\n"
        "line and flushes it:\n"
        "    READY pty /dev/pts/N        or    READY tcp 127.0.0.1:PORT\n"
        "It then runs until SIGTERM or SIGINT (exit status 0).\n"
        "\n"
        "Options (also \"--name=value\"):\n";
    for (const auto& entry : Entries()) {
        std::string head = std::string("  --") + entry.name;
        if (entry.value) head += std::string(" ") + entry.value;
        text += head + "\n";
        std::string help = entry.help ? entry.help : "";
        // The lens entry has no stored help; it is built from the preset table so the list follows
        // the presets.
        if (std::string(entry.name) == "lens") {
            help = "Attached lens (default 24-70), or none:";
            for (const auto& preset : LensPresets()) help += " " + preset.key + " = " + preset.description + ";";
            // Turns the final ";" after the last preset into a full stop.
            help.back() = '.';
        }
        // Help lines are indented six columns and kept within 79 characters.
        text += Wrap(help, 6, 79);
    }
    text +=
        "\n"
        "Console:\n"
        "  Replies end with CR LF. The prompt \">\" (no line end) follows the\n"
        "  sign-on of a TCP console (or its successful login) and every banner of\n"
        "  a starting program (\"Vorlix Lens\", \"Vorlix Engineering Bootloader\",\n"
        "  \"Canon ZR-904 Library v30a\", \"In bootloader\"). After a command it is\n"
        "  printed only in verbose reply mode (\"rm 1,x\"), which also echoes each\n"
        "  command line (CR LF) before its reply; the host's quiet mode (\"rm 0,1\",\n"
        "  the default) gets replies without prompts or echo.\n"
        "  Lines end at CR or LF; empty lines are ignored. Unknown commands get \"?\".\n"
        "  Errors: ERR1 bad argument, ERR2 manual focus or busy, ERR3 no (powered)\n"
        "  lens, ERR4 wrong check digit, ERR5 wrong program or aperture not\n"
        "  initialised, ERR6 unsupported speed, ERR7 wrong serial number, ERR8 the\n"
        "  Tovaro is not in its bootloader.\n"
        "\n"
        "Lens (library running):\n"
        "  \"ls\" and the status poll \"lc\" answer \"@:35mm,f28,24,f220\" (zoom, widest\n"
        "  f-number x10, aperture steps, narrowest x10). While spontaneous reports\n"
        "  are on (\"sr1\", the default; \"sr0\" stops them) the unit sends \"%:POS\"\n"
        "  every 40 ms while the focus motor runs, \"&:POS\" (eighth stops; \"&:?\"\n"
        "  when unknown) after \"in\" and \"ma\", and \"#:FLAGS\" when flags change;\n"
        "  all hexadecimal. \"la%u\" answers OK and \"DONE:LA\" 0.4 s later (0.2 s for\n"
        "  type 3); focus moves asked for before wait for it. \"ds%u\" (1 fast,\n"
        "  0 normal) answers OK and streams \"$:MM:CM:POS\" from the nearest stop to\n"
        "  infinity (ffff:ffff) and \"$:DONE\"; the same command again stops it.\n"
        "\n"
        "Configuration (library running):\n"
        "  \"de\" (legacy) and \"*de1\" answer the 256-byte settings image in\n"
        "  hexadecimal; \"se%u,%x\" and \"*se%u,%x,1\" set one byte of it (address in\n"
        "  decimal, value in hexadecimal) and answer \"DONE\"; \"weSERIAL\" and\n"
        "  \"*weSERIAL\" keep it. \"ll\" and \"*ll\" answer OK. New platform only:\n"
        "  \"*capb\" (network, DHCP, ICMP, Telnet, SSH, HTTP, three login slots),\n"
        "  \"*sdr x,254\" (the 32-byte console settings image), \"*sdr %x,%u\" sets\n"
        "  one console's byte (254 is the template for new connections) and\n"
        "  \"*cuser -1\" (login slot states, \"200\"); \"*mkapp N\" boots application N\n"
        "  (255: the latest) and answers OK, or \"Invalid app\". The network interface:\n"
        "  \"*setip A M\" and \"*setgw A\" (\"... address OK\"), \"*setdns 1|2 A\"\n"
        "  (\"DNS set success\"), \"*dhcp on|off|renew\", \"*stack up|down|restart\"\n"
        "  (\"Interface up succeeded\", \"Interface down succeeded\") and \"netinfo\"\n"
        "  (host name, addresses, MAC, DHCP, link and readiness lines, then\n"
        "  \"Status: OK\"; \"Interface is down\" while the stack is down).\n"
        "  \"*cuser SLOT NAME PASSWORD\" asks \"Enter a user name for authentication\",\n"
        "  takes a user name line and a password line (the --login user, else\n"
        "  admin/admin) and says \"User NAME created\" or \"Invalid authorization\".\n"
        "  \"*factrst\" restores the factory settings; \"*reset\" restarts the unit:\n"
        "  \"In bootloader!\" and the bootloader's banner 0.3 s later. Certificates and\n"
        "  keys (\"fupdate\" kinds 1-8) are kept: \"dcert\" lists them as\n"
        "  \"c:10,1c m:FREE,16384\" and \"ecert\" erases them.\n"
        "\n"
        "Reports (new platform, library running):\n"
        "  The diagnostics memory (--diag-reports, --diag-memory, --diag-file):\n"
        "  \"dtype\" answers \"r:COUNT m:FREE,TOTAL\" (bytes), \"diag\" sends what is\n"
        "  stored and \"ediag\" erases it (\"OK\"; \"davail\" then answers 0). \"report\"\n"
        "  sends a short text about the attached lens. Both answers are one line:\n"
        "  \"report:\", the length N in 8 hexadecimal digits, the N bytes as 2N\n"
        "  hexadecimal digits, then the CRC-32 of the bytes in 8 hexadecimal digits.\n"
        "\n"
        "Uploads:\n"
        "  \"fupdate KIND LENGTH CRC32\" (new platform; kind 0 in the bootloader\n"
        "  only), \"xmSERIAL\" (legacy bootloader, 129 packets) and \"xe\" with the\n"
        "  Tovaro serial number's part after \"-\" (Tovaro bootloader, 961 packets)\n"
        "  answer \"OK\"; the receiver sends NAK 0.1 s later and every second until\n"
        "  the first packet comes. After the last packet the new platform checks\n"
        "  the CRC-32 of the first LENGTH bytes (\"Error:Bad image\" if wrong).\n"
        "\n"
        "Scenario file (--scenario): one setting per line, \"NAME VALUE\" (or just\n"
        "NAME for a flag) with the option names above without dashes; \"#\" starts\n"
        "a comment line. Timed events, seconds counted from READY:\n"
        "  at SECONDS detach-lens            \"Lens Disconnected\"\n"
        "  at SECONDS attach-lens [PRESET]   \"Lens Connected\" (default: the last lens)\n"
        "  at SECONDS send TEXT              TEXT (escapes \\r \\n \\t \\\\ \\xHH) and CR LF\n"
        "  at SECONDS send-raw TEXT          TEXT without line end\n"
        "  at SECONDS zoom MM                turn the zoom ring\n"
        "  at SECONDS turn-focus POSITION    turn the focus ring (0..16383)\n"
        "  at SECONDS manual-focus on|off    the lens's AF/MF switch\n"
        "  at SECONDS lens-power on|off      lens power\n"
        "  at SECONDS input 0|1 high|low     level applied to a general-purpose port\n"
        "  at SECONDS restart                the running program restarts (banner)\n"
        "  at SECONDS drop-link              close the current link\n"
        "\n"
        "Signals: SIGTERM and SIGINT stop the simulator. SIGUSR1 unplugs the link:\n"
        "  on a pseudo-terminal the host's side goes away and a new terminal comes\n"
        "  --replug-gap later under the same --link name; on TCP the connection closes.\n"
        "\n"
        "Transcript (--transcript): one record per line, flushed at once:\n"
        "  \"SECONDS << BYTES\" received, \"SECONDS >> BYTES\" sent, \"SECONDS -- NOTE\";\n"
        "  SECONDS since start (3 decimals), BYTES escaped as in scenario texts.\n";
    return text;
}

}  // namespace vlxsim
