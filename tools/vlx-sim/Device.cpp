/*
 * Simulates the unit behind one console. Receive() splits input into lines with ConsoleLineReader,
 * or feeds a running XMODEM upload; HandleLine() cleans each line, applies the injected link
 * options (drop, lost reply, silence), finds the command name and dispatches it. Dispatch() serves
 * both programs and passes library commands to DispatchSettings, DispatchReports and DispatchLens
 * in that order; DispatchStar() handles the new platform's "*" commands. All output passes through
 * Emit() to the DeviceOutput that Connect() sets and Disconnect() clears. The running program, the
 * routed port, per-console verbosity and speed, the settings memory and the lens persist across
 * lines.
 */
#include "Device.h"

#include "util/Crc32.h"
#include "TextEscape.h"
#include "util/TextHelpers.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

namespace vlxsim {

namespace {

// Error numbers of the unit's own commands (the lens keeps its own).
const char* const kErrBadArgument = "ERR1";
const char* const kErrWrongProgram = "ERR5";  // e.g. an upload outside the bootloader
const char* const kErrSpeed = "ERR6";         // unsupported console speed
const char* const kErrSerial = "ERR7";        // upload start with a wrong serial number

// Command names, longest first so that a longer name wins over its prefix.
const std::vector<std::string>& CommandNames() {
    // A line is matched against each name as a prefix, so a longer name must be tried before any
    // shorter name it begins with. The stable sort keeps the listed order among names of equal
    // length.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list = {
            "routeesc", "fupdate", "davail", "quit",  "vs", "rm", "rt",    "ex",   "bl",    "bv",
            "hv",       "sn",      "lv",     "qp",    "br", "wc", "xm",    "xe",   "sp",    "lp",
            "pl",       "ln",      "dz",     "ls",    "lc", "fp", "eh",    "ma",   "in",    "la",
            "ds",       "sg",      "gs",     "mm",    "se", "sm", "sr",    "ll",   "de",    "we",
            "netinfo",  "cuser",   "dcert",  "ecert", "gu", "x2", "dtype", "diag", "ediag", "report"};
        std::stable_sort(list.begin(), list.end(),
                         [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        return list;
    }();
    return names;
}

// Only spaces are trimmed. A text made only of spaces gives an empty string.
std::string TrimSpaces(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

// Empty text is not all digits, so an empty argument fails every AllDigits check.
bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty fields are kept: "a,,b" gives three parts, and an empty text gives one empty part. Callers
// can therefore always read fields[0].
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

// The speeds are in baud. ChangeSpeed multiplies its argument by 100 before checking it;
// "*setbaud" checks the number as given.
bool IsSupportedSpeed(int baud) {
    static const int speeds[] = {9600, 19200, 38400, 57600, 115200, 230400};
    return std::find(std::begin(speeds), std::end(speeds), baud) != std::end(speeds);
}

// Gives lower-case hexadecimal without a prefix, for example 14 gives "e".
std::string Hex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

}  // namespace

// The lens gets three callbacks. Status lines go out only with spontaneous reports on in the
// library, its own lines only in the library, and flag changes become a "#:" status line.
Device::Device(const SimOptions& options, Scheduler& scheduler, Transcript& transcript)
    : m_options(options),
      m_scheduler(scheduler),
      m_transcript(transcript),
      m_identity(MakeIdentity(options)),
      m_settings(options.unit == UnitKind::NewPlatform, options.blankSettings),
      m_lens(
          scheduler, [this](const std::string& line) { StatusLine(line); },
          [this](const std::string& line) {
              if (m_program == Program::Library) Emit(line + "\r\n");
          },
          [this] { SendFlags(); }),
      // New reports are reports: the memory holds at least one then.
      m_diagnostics(static_cast<std::size_t>(options.diagMemory),
                    options.newReports ? std::max(options.diagReports, 1) : options.diagReports, options.diagContents) {
    // Only StartState::Library starts in the library. StartState::NoLibrary also leaves nothing to
    // start, so "bl" answers "No library found".
    m_program = options.state == StartState::Library ? Program::Library : Program::Bootloader;
    m_hasLibrary = options.state != StartState::NoLibrary;
    if (options.tovaroPort >= 0) m_tovaro = std::make_unique<Tovaro>(options.tovaroState);
    m_lens.SetFastStopsError(options.fastStopsError);
    m_newReports = options.newReports;
    m_lens.SetManualFocus(options.manualFocus);
    // An unknown lens name attaches nothing but still records the first preset. An "attach-lens"
    // event without a known name will attach that preset.
    if (const LensPreset* preset = FindLensPreset(options.lens)) {
        m_lastPreset = preset;
        m_lens.Attach(*preset);
    } else {
        m_lastPreset = &LensPresets().front();
    }
}

// Cancels a pending diagnostics drip, whose callback captures this.
Device::~Device() { m_scheduler.Cancel(m_dripTimer); }

// The console number is clamped, so 7 becomes 4 and -1 becomes 0. The per-console verbosity and
// speed arrays are indexed by it.
void Device::Connect(DeviceOutput& output, int console, bool secure) {
    m_output = &output;
    m_console = std::clamp(console, 0, 4);
    m_secure = secure;
    // A partial line left by an earlier connection is not carried into this one.
    m_reader.Reset();
}

// A running upload is abandoned, routing ends and the drip stops. A silence started by the drop-at
// option is lifted so the next connection finds a talking unit; silence from the other options
// stays.
void Device::Disconnect() {
    if (m_upload) {
        m_transcript.Note("upload abandoned: the connection closed");
        m_upload.reset();
    }
    m_routedPort = -1;
    m_output = nullptr;
    m_scheduler.Cancel(m_dripTimer);
    m_ending = false;
    // Lifts only the silence that the drop-at option started.
    if (m_silentUntilDisconnect) m_silent = m_silentUntilDisconnect = false;
    m_reader.Reset();
}

void Device::Emit(std::string_view bytes) {
    // Every byte the unit says passes here. Nothing goes out while silent, while this command's
    // reply is being lost, or with no connection.
    if (m_silent || m_losingReply || !m_output || bytes.empty()) return;
    m_output->Send(bytes);
}

void Device::Reply(const std::string& line) {
    if (!line.empty()) Emit(line + "\r\n");
}

// The banner ends with the prompt itself; m_prompted stops HandleLine from adding a second one.
void Device::Banner(const std::string& text) {
    Emit(text + "\r\n>");
    m_prompted = true;
}

// Spontaneous lines need reports on ("sr1", or StartLibrary) and the library running.
void Device::StatusLine(const std::string& line) {
    if (m_spontaneous && m_program == Program::Library) Emit(line + "\r\n");
}

// Adds two bits per port to the lens bits: 0x01/0x02 when port 0/1 is an input, 0x04/0x08 when its
// level is high. An input's level comes from m_portInput; an output is high in mode 1. Example:
// port 0 in mode 1 plus port 1 as an input held high gives 0x04|0x02|0x08 = 0x0e, plus the lens
// bits.
int Device::Flags() const {
    int flags = m_lens.FlagBits();
    for (int port = 0; port < 2; ++port) {
        const bool input = m_portMode[port] == 2;
        const bool high = input ? m_portInput[port] : m_portMode[port] == 1;
        if (input) flags |= port == 0 ? 0x01 : 0x02;
        if (high) flags |= port == 0 ? 0x04 : 0x08;
    }
    return flags;
}

void Device::SendFlags() { StatusLine("#:" + Hex(Flags())); }

// Verbosity is kept per console; "rm" sets it for this console or another.
bool Device::Verbose() const { return m_verbose[m_console]; }

// While an upload runs, its receiver takes the raw bytes. Once it stops receiving, the upload ends
// and any bytes left go back to line reading in the same loop.
void Device::Receive(std::string_view bytes) {
    while (!bytes.empty()) {
        if (m_upload) {
            const size_t used = m_upload->Receive(bytes);
            bytes.remove_prefix(used);
            if (m_upload->GetState() != XmodemReceiver::State::Receiving) FinishUpload();
            continue;
        }
        // Take() returns after each complete line. A line handled at once that starts an upload
        // therefore leaves the following bytes for the receiver on the next round.
        const auto taken = m_reader.Take(bytes);
        bytes.remove_prefix(taken.used);
        if (!taken.line) continue;
        if (m_options.replyDelayMs > 0) {
            // Lines that arrive together are taken up in order, each after
            // the delay.
            m_scheduler.After(std::chrono::milliseconds(m_options.replyDelayMs), [this, line = *taken.line] {
                HandleLine(line);
                // The flag is cleared after each line, so only that one line's reply is lost.
                m_losingReply = false;
            });
        } else {
            HandleLine(*taken.line);
            m_losingReply = false;
        }
    }
    // A transfer may also have ended on a timer since the last bytes came.
    if (m_upload && m_upload->GetState() != XmodemReceiver::State::Receiving) FinishUpload();
}

void Device::HandleLine(std::string line) {
    // Control bytes (left over from a broken transfer, for example) are not
    // part of any command.
    line.erase(std::remove_if(line.begin(), line.end(),
                              [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }),
               line.end());
    line = TrimSpaces(line);
    // A line that is blank after cleaning produces nothing at all, not even a prompt.
    if (line.empty()) return;
    m_prompted = false;
    // While "*cuser" waits for its user name or password, every line is taken as that answer,
    // before any option or command parsing.
    if (m_authentication != Authentication::None) return AuthenticationLine(line);

    // The drop-at option matches by prefix. The connection is asked to close, and the unit stays
    // silent until Disconnect(), so not even this command's reply escapes.
    if (!m_options.dropAt.empty() && line.rfind(m_options.dropAt, 0) == 0 && m_output) {
        m_transcript.Note("dropping the link at \"" + line + "\"");
        m_output->DropConnection();
        m_silent = true;  // nothing more goes out before the link closes
        m_silentUntilDisconnect = true;
        return;
    }
    ++m_commands;
    // Only the first line exactly equal to loseReply loses its reply; m_replyLost stops any
    // repeat. The command itself still runs.
    m_losingReply = !m_replyLost && !m_options.loseReply.empty() && line == m_options.loseReply;
    if (m_losingReply) {
        m_replyLost = true;
        m_transcript.Note("losing the reply to \"" + line + "\"");
    }
    // Lines starting with the prefix are counted, and the count-th one starts the silence. With a
    // count of 2, the second matching line already gets no reply, because m_silent is set before
    // dispatch. silentAfter 3 silences from the fourth command on.
    const bool silentFrom = m_options.silentFromCount > 0 && line.rfind(m_options.silentFromPrefix, 0) == 0 &&
                            ++m_silentFromMatches >= m_options.silentFromCount;
    if (((m_options.silentAfter >= 0 && m_commands > m_options.silentAfter) || silentFrom) && !m_silent) {
        m_silent = true;
        m_transcript.Note("silent from now on");
    }

    std::string name;
    std::string arguments;
    // A "*" name runs over lower-case letters: "*de1" gives "*de" with arguments "1", and
    // "*setbaud 9600" gives "*setbaud" with "9600".
    if (line[0] == '*') {
        size_t end = 1;
        while (end < line.size() && line[end] >= 'a' && line[end] <= 'z') ++end;
        name = line.substr(0, end);
        arguments = TrimSpaces(std::string_view(line).substr(end));
    } else {
        // No separator is needed after a name, so "br96" gives "br" with arguments "96". With no
        // match the name stays empty and is answered "?" below.
        for (const auto& candidate : CommandNames()) {
            if (line.compare(0, candidate.size(), candidate) == 0) {
                name = candidate;
                arguments = TrimSpaces(std::string_view(line).substr(candidate.size()));
                break;
            }
        }
    }

    // While routed, every line except "routeesc" goes to the port, even one with no known name.
    // The unit itself neither echoes nor prompts.
    if (m_routedPort >= 0 && name != "routeesc") {
        RouteToTovaro(name, arguments);
        return;
    }
    // A verbose console echoes each command line before its reply, as the
    // unit's console does with character echo on.
    if (Verbose()) Reply(line);
    // A legacy-only unit knows only "vs" (answered once the count reaches answerVsAt) and "rm"
    // (answered OK but with no effect).
    if (m_identity.kind == UnitKind::LegacyOnly) {
        if (name == "vs" && arguments.empty()) {
            if (++m_versionQueries >= m_options.answerVsAt) Reply(m_identity.LibrarySignOn());
        } else if (name == "rm") {
            Reply("OK");
        } else {
            Reply("?");
        }
        return;
    }
    if (name.empty()) {
        Reply("?");
    } else if (name[0] == '*') {
        DispatchStar(name, arguments);
    } else {
        Dispatch(name, arguments);
    }
    // Verbose consoles get a prompt after every command, unless a banner
    // has just printed one or the console has been handed to a transfer,
    // a routed port or its end.
    if (Verbose() && !m_prompted && !m_upload && m_routedPort < 0 && !m_ending) Emit(">");
}

void Device::RouteToTovaro(const std::string& name, const std::string& arguments) {
    // Nothing answers behind a port without a Tovaro.
    if (!m_tovaro || m_routedPort != m_options.tovaroPort) return;
    // An unknown name reaches the Tovaro as "?". Its answer may start an upload of
    // Tovaro::kImagePackets packets with no verifier.
    const auto answer = m_tovaro->Command(name.empty() ? "?" : name, arguments);
    Reply(answer.reply);
    if (answer.startUpload) StartUpload(UploadTarget::Tovaro, Tovaro::kImagePackets, nullptr);
}

void Device::Dispatch(const std::string& name, const std::string& arguments) {
    const bool inLibrary = m_program == Program::Library;
    const bool isNew = m_identity.kind == UnitKind::NewPlatform;
    // For commands that take no arguments, any argument makes the answer "?".
    const auto noArguments = [&](const std::string& reply) { Reply(arguments.empty() ? reply : "?"); };

    if (name == "vs") {
        if (!arguments.empty()) return Reply("?");
        // The first answerVsAt-1 queries get no answer at all. With answerVsAt 3, the third "vs"
        // is the first one answered.
        if (++m_versionQueries < m_options.answerVsAt) return;
        return Reply(inLibrary ? m_identity.LibrarySignOn() : m_identity.BootloaderSignOn());
    }
    if (name == "rm") {
        // The form is "rm<verbose>,<legacy>[,<console>]" with each flag 0 or 1. For example,
        // "rm1,0" makes this console verbose with legacy language off, and "rm0,1,2" sets console
        // 2.
        const auto fields = Split(arguments, ',');
        if ((fields.size() != 2 && fields.size() != 3) || (fields[0] != "0" && fields[0] != "1") ||
            (fields[1] != "0" && fields[1] != "1")) {
            return Reply(kErrBadArgument);
        }
        int console = m_console;
        if (fields.size() == 3) {
            // The console must be 0..4, the range of the per-console arrays.
            if (!AllDigits(fields[2]) || vlx::IntegerValueOf(fields[2]) > 4) return Reply(kErrBadArgument);
            console = vlx::IntegerValueOf(fields[2]);
        }
        m_verbose[console] = fields[0] == "1";
        m_legacyLanguage[console] = fields[1] == "1";
        return Reply("OK");
    }
    if (name == "routeesc") {
        if (m_options.noRouting) return Reply("?");
        if (m_routedPort >= 0) m_transcript.Note("routing ended");
        m_routedPort = -1;
        return Reply("OK");
    }
    if (name == "rt") {
        if (m_options.noRouting) return Reply("?");
        if (arguments != "0" && arguments != "1") return Reply(kErrBadArgument);
        // From here on the port gets every line until "routeesc".
        m_routedPort = arguments[0] - '0';
        m_transcript.Note("routing to port " + arguments);
        // "rt" itself gets no reply, and no prompt follows because a routed port suppresses it.
        return;
    }
    // "ex" enters the bootloader from either program and prints the bootloader banner.
    if (name == "ex") {
        if (!arguments.empty()) return Reply("?");
        return EnterBootloader();
    }
    if (name == "bl") {
        if (inLibrary) return Reply("?");
        return StartLibrary();
    }
    if (name == "bv") return noArguments(m_identity.bootloaderVersion);
    if (name == "hv") return noArguments(m_identity.hardware);
    // "sn" and "lv" answer whatever the arguments are.
    if (name == "sn") return Reply(m_identity.serial);
    if (name == "lv") return Reply(m_hasLibrary ? m_identity.libraryName : "No library found");
    if (name == "qp") return noArguments(std::to_string(m_console));
    if (name == "br") return ChangeSpeed(arguments);
    if (name == "wc") return noArguments("OK");
    // "quit" ends only a network connection; on serial it just answers. m_ending suppresses the
    // prompt after "Bye".
    if (name == "quit") {
        Reply("Bye");
        if (m_output && m_output->EndConnection()) m_ending = true;
        return;
    }
    if (name == "fupdate") {
        if (!isNew) return Reply("?");
        const auto fields = Split(arguments, ' ');
        // At most 12 digits keeps stoull in range before the checks below: kind 0..8, length at
        // most 64 MiB, check value at most 32 bits.
        const auto numeric = [](const std::string& field) { return AllDigits(field) && field.size() <= 12; };
        if (fields.size() != 3 || !numeric(fields[0]) || !numeric(fields[1]) || !numeric(fields[2])) {
            return Reply(kErrBadArgument);
        }
        const int kind = vlx::IntegerValueOf(fields[0]);
        const unsigned long long length = std::stoull(fields[1]);
        const unsigned long long crc = std::stoull(fields[2]);
        if (kind > 8 || length > (64u << 20) || crc > 0xFFFFFFFFull) return Reply(kErrBadArgument);
        // Firmware goes in through the bootloader; certificates and keys at any time.
        if (kind == 0 && inLibrary) return Reply(kErrWrongProgram);
        Reply("OK");
        // KeepImage uses the kind to store a non-firmware image as a certificate.
        m_uploadIsFirmware = kind == 0;
        m_uploadKind = kind;
        // There is one packet per 128 bytes, rounded up: 300 bytes need (300+127)/128 = 3 packets,
        // and an empty image needs none.
        const size_t packets = static_cast<size_t>((length + 127) / 128);
        // Only the declared length is checked, since XMODEM pads the last packet to 128 bytes.
        StartUpload(UploadTarget::Unit, packets, [length, crc](const std::string& image) -> std::optional<std::string> {
            if (vlx::Crc32(std::string_view(image).substr(0, length)) != crc) return "Bad image";
            return std::nullopt;
        });
        if (packets == 0) m_transcript.Note("upload of an empty image");
        return;
    }
    if (name == "xm") {
        // The legacy upload works only in the bootloader, and its argument must equal the serial
        // number.
        if (isNew) return Reply("?");
        if (inLibrary) return Reply(kErrWrongProgram);
        if (arguments != m_identity.serial) return Reply(kErrSerial);
        Reply("OK");
        m_uploadIsFirmware = true;
        // Legacy firmware is always 16512 bytes: 129 blocks.
        return StartUpload(UploadTarget::Unit, 129, nullptr);
    }
    // Library commands are tried as settings, then reports, then lens commands, and the first that
    // recognises the name answers. In the bootloader all of them get "?".
    if (inLibrary &&
        (DispatchSettings(name, arguments) || DispatchReports(name, arguments) || DispatchLens(name, arguments)))
        return;
    Reply("?");
}

// The diagnostics memory and the lens report of a new-platform unit.
bool Device::DispatchReports(const std::string& name, const std::string& arguments) {
    // Only a new-platform unit has these commands.
    if (m_identity.kind != UnitKind::NewPlatform) return false;
    if (name == "report") {
        Reply(DiagnosticsMemory::ReportText(LensReport()));
        return true;
    }
    // With noDiag the diagnostics names fall through; DispatchLens does not know them either, so
    // they end as "?".
    if (m_options.noDiag || (name != "dtype" && name != "diag" && name != "ediag")) return false;
    if (!arguments.empty()) {
        Reply("?");
    } else if (name == "dtype") {
        Reply(m_diagnostics.UsageLine());
    } else if (name == "ediag") {
        m_diagnostics.Erase();
        // Erasing also clears the new-reports flag that "davail" reports.
        m_newReports = false;
        m_transcript.Note("diagnostics memory erased");
        Reply("OK");
    } else {
        // The download is the report text followed by CR LF.
        std::string report = DiagnosticsMemory::ReportText(m_diagnostics.Contents()) + "\r\n";
        if (m_options.diagBadCheck) {
            // One bit of the check value's last digit turned.
            char& digit = report[report.size() - 3];
            // A "0" becomes "1" and any other digit becomes "0", so the check value always
            // changes.
            digit = digit == '0' ? '1' : '0';
            m_transcript.Note("diagnostics download sent with a wrong CRC-32");
        }
        if (m_options.diagDripMs > 0) {
            static constexpr std::size_t kHead = 7 + 8;  // "report:" and the length
            m_transcript.Note("diagnostics download drips one character every " + std::to_string(m_options.diagDripMs) +
                              " ms");
            // The head goes out at once, then one character every diagDripMs. The text is shared
            // with each timer callback so that it outlives this call.
            Emit(report.substr(0, kHead));
            Drip(std::make_shared<const std::string>(std::move(report)), kHead);
        } else if (m_options.diagStallAt >= 0 && static_cast<std::size_t>(m_options.diagStallAt) < report.size()) {
            m_transcript.Note("diagnostics download stalls after " + std::to_string(m_options.diagStallAt) +
                              " characters");
            Emit(report.substr(0, static_cast<std::size_t>(m_options.diagStallAt)));
        } else {
            Emit(report);
        }
    }
    return true;
}

// Each step schedules the next and stores its timer, so Disconnect() and the destructor can cancel
// it. Dripping stops by itself at the end of the text.
void Device::Drip(std::shared_ptr<const std::string> text, std::size_t at) {
    if (at >= text->size()) return;
    m_dripTimer = m_scheduler.After(std::chrono::milliseconds(m_options.diagDripMs), [this, text, at] {
        m_dripTimer = 0;
        Emit(std::string_view(*text).substr(at, 1));
        Drip(text, at + 1);
    });
}

// What the unit knows about the attached lens, as a few lines of text.
std::string Device::LensReport() const {
    // The report always starts with the serial and library version. Without a lens it ends after
    // one line saying so.
    std::string text =
        "Lens report\r\nSerial: " + m_identity.serial + "\r\nLibrary: " + m_identity.libraryVersion + "\r\n";
    if (!m_lens.Attached()) return text + "Lens: none attached\r\n";
    text += "Lens: " + m_lens.Name() + "\r\n";
    text += "Zoom range: " + m_lens.ZoomRange() + "\r\n";
    text += "Focus range: " + m_lens.FocusRange() + "\r\n";
    text += "Status: " + m_lens.StatusLine() + "\r\n";
    text += std::string("Powered: ") + (m_lens.Powered() ? "yes" : "no") + "\r\n";
    return text;
}

// The configuration commands, plain ("se", "de", "we", "ll") or with the
// new platform's "*" ("*se", "*de1", "*we", "*ll", "*sdr", "*capb", "*cuser").
bool Device::DispatchSettings(const std::string& name, const std::string& arguments) {
    // The star is stripped so that both forms share their branches; the star flag then selects
    // where they differ.
    const bool star = name[0] == '*';
    const std::string plain = star ? name.substr(1) : name;
    const auto fields = Split(arguments, ',');
    // A settings value is one or two hex digits (0 to 0xff); anything else gives -1.
    const auto hexValue = [](const std::string& text) {
        if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return -1;
        return static_cast<int>(std::stoi(text, nullptr, 16));
    };
    if (plain == "ll") {
        Reply("OK");
    } else if (plain == "de") {
        // "de" takes no argument and "*de" takes exactly "1"; any other argument is answered "?".
        Reply(arguments == (star ? "1" : "") ? m_settings.SettingsHex() : std::string("?"));
    } else if (plain == "se") {
        // "se<address>,<hex value>"; the new platform adds ",1".
        const size_t wanted = star ? 3 : 2;
        // "se12,ff" sets byte 12 to 0xff, and "*se12,ff,1" does the same on the new platform. The
        // reply is DONE only when SetByte accepts the address and value.
        const bool valid = fields.size() == wanted && AllDigits(fields[0]) && (!star || fields[2] == "1") &&
                           m_settings.SetByte(vlx::IntegerValueOf(fields[0]), hexValue(fields[1]));
        if (valid) m_transcript.Note("settings byte " + fields[0] + " = " + fields[1]);
        Reply(valid ? "DONE" : kErrBadArgument);
    } else if (plain == "we") {
        // Like "xm", "we" must carry the unit's serial number.
        if (arguments != m_identity.serial) return Reply(kErrSerial), true;
        m_settings.Commit();
        m_transcript.Note("settings written to memory");
        Reply("OK");
    } else if (!star && plain == "dcert" && m_identity.kind == UnitKind::NewPlatform) {
        Reply(m_settings.CertificateListing());
    } else if (!star && plain == "ecert" && m_identity.kind == UnitKind::NewPlatform) {
        m_settings.EraseCertificates();
        m_transcript.Note("certificate memory erased");
        Reply("OK");
    } else if (!star && plain == "netinfo" && m_identity.kind == UnitKind::NewPlatform) {
        for (const std::string& line : m_settings.NetInfo()) Reply(line);
    } else if (star &&
               (plain == "setip" || plain == "setgw" || plain == "setdns" || plain == "dhcp" || plain == "stack")) {
        NetworkCommand(plain, arguments);
    } else if (plain == "cuser" && arguments == "-1") {
        // "cuser -1", and "*cuser -1" after its star is stripped, list the login slots.
        Reply(m_settings.LoginSlots());
    } else if (star && plain == "cuser") {
        CreateUser(arguments);
    } else if (star && plain == "factrst") {
        // A factory reset replaces the whole settings memory with new-platform defaults.
        m_settings = SettingsMemory(true, false);
        m_transcript.Note("factory settings restored");
        Reply("OK");
    } else if (star && plain == "reset") {
        Reply("OK");
        // The OK goes out first; the bootloader message and banner follow after Restart()'s delay.
        Restart();
    } else if (star && plain == "mkapp") {
        // The application booted at power-up: a stored one, or 255 for the latest.
        const int index = AllDigits(arguments) ? vlx::IntegerValueOf(arguments) : -1;
        // Index 0 and 255 are always accepted, 1 only when a library is present; the choice is
        // kept in settings byte 46.
        const bool valid = index == 255 || index == 0 || (index == 1 && m_hasLibrary);
        if (valid) m_settings.SetByte(46, index);
        Reply(valid ? "OK" : "Invalid app");
    } else if (star && plain == "capb") {
        Reply(m_settings.CapabilityReply());
    } else if (star && plain == "cuser") {
        Reply(arguments == "-1" ? m_settings.LoginSlots() : std::string(kErrBadArgument));
    } else if (star && plain == "sdr") {
        // The argument "x,254" asks for every console's setting instead of setting one.
        if (arguments == "x,254") return Reply(m_settings.ConsolesHex()), true;
        // Otherwise the form is "<hex console>,<decimal value>" with an optional ",1".
        const bool valid = (fields.size() == 2 || (fields.size() == 3 && fields[2] == "1")) && AllDigits(fields[1]) &&
                           m_settings.SetConsole(hexValue(fields[0]), vlx::IntegerValueOf(fields[1]));
        Reply(valid ? "OK" : kErrBadArgument);
    } else {
        return false;
    }
    return true;
}

bool Device::DispatchLens(const std::string& name, const std::string& arguments) {
    const bool isNew = m_identity.kind == UnitKind::NewPlatform;
    // A non-numeric or empty argument gives the fallback; -1 is answered with ERR1 by the callers
    // below.
    const auto number = [&](int fallback) { return AllDigits(arguments) ? vlx::IntegerValueOf(arguments) : fallback; };
    if (name == "lp") {
        Reply(m_lens.Attached() ? "1" : "0");
    } else if (name == "pl") {
        Reply(m_lens.Attached() && m_lens.Powered() ? "1" : "0");
    } else if (name == "ln") {
        Reply(m_lens.Name());
    } else if (name == "dz") {
        Reply(m_lens.ZoomRange());
    } else if (name == "ls" || name == "lc") {
        Reply(m_lens.StatusLine());
    } else if (name == "fp") {
        Reply(m_lens.FocusRange());
    } else if (name == "eh") {
        // The lens is told whether the unit is a legacy one.
        Reply(m_lens.Focus(arguments, !isNew));
    } else if (name == "in") {
        Reply(m_lens.InitializeAperture());
    } else if (name == "ma") {
        const int step = number(-1);
        Reply(step < 0 ? kErrBadArgument : m_lens.SetAperture(step, !isNew));
    } else if (name == "gu") {
        Reply(m_lens.Challenge());
    } else if (name == "x2") {
        Reply(m_lens.IdentifierAnswer(arguments));
    } else if (name == "la") {
        // Without a type the lens learns its stops from scratch.
        const int type = arguments.empty() ? 0 : number(-1);
        Reply(type < 0 ? kErrBadArgument : m_lens.LearnStops(type));
    } else if (name == "ds") {
        const int mode = number(-1);
        // "ds" accepts only 0 or 1.
        Reply(mode < 0 || mode > 1 ? kErrBadArgument : m_lens.DistanceStops(mode));
    } else if (name == "sg") {
        // The form is "sg<port>,<mode>" with port 0 or 1 and mode 0, 1 or 2. Mode 2 makes the port
        // an input and mode 1 drives it high (see Flags). A status line follows only when the
        // flags actually change.
        const auto fields = Split(arguments, ',');
        if (fields.size() != 2 || (fields[0] != "0" && fields[0] != "1") ||
            (fields[1] != "0" && fields[1] != "1" && fields[1] != "2")) {
            Reply(kErrBadArgument);
        } else {
            const int before = Flags();
            m_portMode[fields[0][0] - '0'] = fields[1][0] - '0';
            Reply("OK");
            if (Flags() != before) SendFlags();
        }
    } else if (name == "gs") {
        // An explicit request: answered whether or not reports are on.
        Reply("#:" + Hex(Flags()));
    } else if (name == "sr") {
        if (arguments != "0" && arguments != "1") {
            Reply(kErrBadArgument);
        } else {
            // Switches the spontaneous status lines, which StartLibrary also turns on.
            m_spontaneous = arguments == "1";
            Reply("OK");
        }
    } else if (name == "mm") {
        Reply("OK");
    } else if (name == "sm") {
        Reply(arguments.empty() ? kErrBadArgument : "DONE");
    } else if (name == "davail") {
        // "davail0" clears the new-reports flag. With no argument it reports the flag; any other
        // argument is just answered OK.
        if (arguments == "0") m_newReports = false;
        Reply(arguments.empty() ? (m_newReports ? "1" : "0") : "OK");
    } else {
        return false;
    }
    return true;
}

// "*qp", "*qapp", "*qsec", "*setbaud" and "*list" work in either program; the star settings
// commands work only in the library.
void Device::DispatchStar(const std::string& name, const std::string& arguments) {
    if (m_identity.kind != UnitKind::NewPlatform) return Reply("?");
    const bool inLibrary = m_program == Program::Library;
    if (name == "*qp") return Reply(std::to_string(m_console));
    if (name == "*qapp") return Reply(inLibrary ? "1" : "0");
    if (name == "*qsec") return Reply(m_secure ? "Secure connection" : "Plain connection");
    if (name == "*setbaud") {
        // "*setbaud" changes only console 0's stored speed and leaves the line speed as it is,
        // unlike "br".
        if (arguments.empty()) return Reply(std::to_string(m_consoleSpeed[0]));
        const auto fields = Split(arguments, ',');
        const int baud = vlx::IntegerValueOf(fields[0]);
        // The speed is given in baud, not in hundreds, for example "*setbaud 115200".
        if (!AllDigits(fields[0]) || !IsSupportedSpeed(baud)) return Reply(kErrSpeed);
        m_consoleSpeed[0] = baud;
        return Reply("OK");
    }
    if (inLibrary && DispatchSettings(name, arguments)) return;
    if (name == "*list") {
        Reply("Index: 0");
        Reply("Name: Vorlix Engineering Bootloader");
        Reply("Version: " + m_identity.bootloaderVersion);
        // Index 1 appears only when a library is present.
        if (m_hasLibrary) {
            Reply("Index: 1");
            Reply("Name: Vorlix Lens Library");
            Reply("Version: " + m_identity.libraryVersion);
        }
        return Reply("---End of List---");
    }
    Reply("?");
}

// "*setip ADDRESS MASK", "*setgw ADDRESS", "*setdns 1|2 ADDRESS",
// "*dhcp on|off|renew", "*stack up|down|restart".
void Device::NetworkCommand(const std::string& name, const std::string& arguments) {
    SettingsMemory::Network& network = m_settings.LiveNetwork();
    const auto words = Split(arguments, ' ');
    // A missing word or an unparsable address gives nullopt.
    const auto address = [&](std::size_t i) { return i < words.size() ? ParseAddress(words[i]) : std::nullopt; };
    if (name == "setip") {
        const auto ip = address(0), mask = address(1);
        if (words.size() != 2 || !ip || !mask) return Reply("Invalid address");
        network.address = *ip;
        network.mask = *mask;
        return Reply("IP address OK");
    }
    if (name == "setgw") {
        const auto gateway = address(0);
        if (words.size() != 1 || !gateway) return Reply("Invalid address");
        network.gateway = *gateway;
        return Reply("Gateway address OK");
    }
    if (name == "setdns") {
        // The server number comes first, then the address: "*setdns 2 ADDRESS" sets dns2.
        const auto dns = address(1);
        if (words.size() != 2 || (words[0] != "1" && words[0] != "2") || !dns) return Reply("DNS set failed");
        (words[0] == "1" ? network.dns1 : network.dns2) = *dns;
        return Reply("DNS set success");
    }
    if (name == "dhcp") {
        if (arguments == "on" || arguments == "off") {
            network.dhcp = arguments == "on";
            return Reply(network.dhcp ? "DHCP enable success" : "DHCP disable success");
        }
        // A renewal succeeds only with DHCP on and the stack up.
        if (arguments == "renew")
            return Reply(network.dhcp && network.stackUp ? "DHCP lease renewed" : "DHCP renew failed");
        return Reply(kErrBadArgument);
    }
    // The stack.
    if (arguments == "up" || arguments == "restart") {
        // "restart" reports the interface going down before it reports it coming up.
        if (arguments == "restart") Reply("Interface down succeeded");
        Reply("Bringing the interface up");
        network.stackUp = true;
        return Reply("Interface up succeeded");
    }
    if (arguments == "down") {
        network.stackUp = false;
        return Reply("Interface down succeeded");
    }
    Reply(kErrBadArgument);
}

// "*cuser SLOT NAME PASSWORD": authorised by an existing login, asked for
// as two lines.
void Device::CreateUser(const std::string& arguments) {
    // This starts the two-line exchange: HandleLine passes the next two lines to
    // AuthenticationLine before any other processing.
    const auto words = Split(arguments, ' ');
    const int slots = static_cast<int>(m_settings.LoginSlots().size());
    if (words.size() != 3 || !AllDigits(words[0]) || vlx::IntegerValueOf(words[0]) >= slots)
        return Reply(kErrBadArgument);
    m_newUserSlot = vlx::IntegerValueOf(words[0]);
    m_newUserName = words[1];
    m_authentication = Authentication::UserName;
    Reply("Enter a user name for authentication");
}

// The first line is the user name. The second, the password, ends the exchange whatever the
// outcome, so a failed attempt needs a new "*cuser".
void Device::AuthenticationLine(const std::string& line) {
    if (m_authentication == Authentication::UserName) {
        m_authenticatingUser = line;
        m_authentication = Authentication::Password;
        return;
    }
    // The exchange is over from here on, whether the check below passes or fails.
    m_authentication = Authentication::None;
    // The unit's own login when it has one, else its factory user.
    const std::string user = m_options.loginUser.empty() ? "admin" : m_options.loginUser;
    const std::string password = m_options.loginUser.empty() ? "admin" : m_options.password;
    if (m_authenticatingUser != user || line != password) return Reply("Invalid authorization");
    m_settings.ProgramLoginSlot(m_newUserSlot);
    m_transcript.Note("login created in slot " + std::to_string(m_newUserSlot));
    Reply("User " + m_newUserName + " created");
}

// "*reset" and, on a legacy unit, "ex" after a factory reset: the unit
// restarts into its bootloader, which says so.
void Device::Restart() {
    // The bootloader message comes 300 ms later through the scheduler, followed by the bootloader
    // banner.
    m_settings.Restart();
    m_scheduler.After(std::chrono::milliseconds(300), [this] {
        Emit("In bootloader!\r\n");
        EnterBootloader();
    });
}

void Device::EnterBootloader() {
    m_program = Program::Bootloader;
    // Routing does not survive entering the bootloader.
    m_routedPort = -1;
    m_transcript.Note("bootloader started");
    Banner(m_identity.BootloaderBanner());
}

void Device::StartLibrary() {
    if (!m_hasLibrary) return Reply("No library found");
    m_program = Program::Library;
    // Starting the library also turns spontaneous status lines on.
    m_spontaneous = true;
    m_transcript.Note("library started");
    Banner(m_identity.LibraryBanner());
}

void Device::ChangeSpeed(const std::string& arguments) {
    // "br<hundreds>" for this console, "br<hundreds>,<console>" for another.
    const auto fields = Split(arguments, ',');
    if (fields.size() > 2 || !AllDigits(fields[0]) || (fields.size() == 2 && !AllDigits(fields[1]))) {
        return Reply(kErrBadArgument);
    }
    // The number is in hundreds: "br96" gives 9600 baud and "br1152" gives 115200.
    const int baud = vlx::IntegerValueOf(fields[0]) * 100;
    if (!IsSupportedSpeed(baud)) return Reply(kErrSpeed);
    const int console = fields.size() == 2 ? vlx::IntegerValueOf(fields[1]) : m_console;
    // The console must be 0..4, because the speed array is indexed by it.
    if (console > 4) return Reply(kErrBadArgument);
    m_consoleSpeed[console] = baud;
    Reply("OK");
    // Only a change to the current console changes the link's speed, and only after the OK has
    // been sent at the old speed.
    if (console == m_console && m_output) {
        m_transcript.Note("console speed now " + std::to_string(baud));
        m_output->SetLineSpeed(baud);
    }
}

void Device::StartUpload(UploadTarget target, size_t expectedPackets, XmodemReceiver::Verifier verifier) {
    XmodemFaults faults;
    faults.nakPackets = m_options.nakPackets;
    faults.cancelAt = m_options.cancelAt;
    faults.errorWord = m_options.uploadError;
    faults.errNumber = m_options.uploadErr;
    faults.ackDelayMs = m_options.uploadAckDelayMs;
    m_uploadTarget = target;
    // The receiver writes through Emit, so silence and lost replies apply to its acknowledgements.
    // It hands the finished image to KeepImage.
    m_upload = std::make_unique<XmodemReceiver>(
        m_scheduler, [this](std::string_view bytes) { Emit(bytes); }, expectedPackets, std::move(verifier),
        std::move(faults), [this](const std::string& image) { KeepImage(image); });
    // No half line survives into the transfer.
    m_reader.Reset();
    m_transcript.Note("upload started, " + std::to_string(expectedPackets) + " packets expected");
    m_upload->Start();
}

void Device::FinishUpload() {
    // Records the outcome and drops the receiver, which returns the console to command lines.
    m_transcript.Note(m_upload->Outcome());
    m_upload.reset();
}

void Device::KeepImage(const std::string& image) {
    // The image is first copied to imageOut when one is set, then handled by target.
    if (!m_options.imageOut.empty()) {
        std::ofstream file(m_options.imageOut, std::ios::binary | std::ios::trunc);
        file.write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    // A Tovaro upload notifies the Tovaro. A firmware upload makes a library present and may
    // restore factory settings. Any other "fupdate" kind is stored as a certificate of that kind
    // and size.
    if (m_uploadTarget == UploadTarget::Tovaro) {
        if (m_tovaro) m_tovaro->ApplicationUploaded();
    } else if (m_uploadIsFirmware) {
        m_hasLibrary = true;
        if (m_options.updateResetsSettings) {
            m_settings = SettingsMemory(m_identity.kind == UnitKind::NewPlatform, false);
            m_transcript.Note("factory settings restored by the update");
        }
    } else {
        m_settings.StoreCertificate(m_uploadKind, image.size());
    }
}

void Device::RunEvent(const TimedEvent& event) {
    // The event is recorded before it runs. The lens connect and disconnect messages are printed
    // only in the library.
    m_transcript.Note("event: " + event.action + (event.argument.empty() ? "" : " " + event.argument));
    const bool inLibrary = m_program == Program::Library;
    const std::string& argument = event.argument;
    if (event.action == "detach-lens") {
        if (!m_lens.Attached()) return;
        m_lens.Detach();
        if (inLibrary) Reply("Lens Disconnected");
    } else if (event.action == "attach-lens") {
        // An unknown name reattaches the last preset used.
        if (const LensPreset* preset = FindLensPreset(argument)) m_lastPreset = preset;
        if (m_lens.Attached()) m_lens.Detach();
        m_lens.Attach(*m_lastPreset);
        if (inLibrary) Reply("Lens Connected");
        // This goes out as a status line, so only with reports on in the library.
        StatusLine("&:?");
    } else if (event.action == "send" || event.action == "send-raw") {
        // "send" adds CR LF and "send-raw" does not. An argument that fails to unescape sends
        // nothing with "send-raw", or only CR LF with "send".
        const std::string text = UnescapeText(argument).value_or("");
        Emit(event.action == "send" ? text + "\r\n" : text);
    } else if (event.action == "zoom") {
        m_lens.SetZoom(vlx::IntegerValueOf(argument));
    } else if (event.action == "turn-focus") {
        m_lens.TurnFocus(vlx::IntegerValueOf(argument));
    } else if (event.action == "manual-focus") {
        m_lens.SetManualFocus(argument == "on");
    } else if (event.action == "lens-power") {
        m_lens.SetPower(argument == "on");
    } else if (event.action == "input") {
        // The first character is the port and the level starts at the third: "1 high" sets port
        // 1's input high, and any other level sets it low.
        const int port = argument[0] - '0';
        const int before = Flags();
        m_portInput[port] = argument.substr(2) == "high";
        if (Flags() != before) SendFlags();
    } else if (event.action == "restart") {
        // A restart goes back to the library only if the library was running and is present;
        // otherwise it enters the bootloader.
        if (inLibrary && m_hasLibrary) {
            StartLibrary();
        } else {
            EnterBootloader();
        }
    }
}

}  // namespace vlxsim
