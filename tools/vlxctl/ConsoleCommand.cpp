#include "ConsoleCommand.h"
#include "Output.h"

#include "terminal/EchoFilter.h"
#include "util/AtomicFile.h"
#include "util/FileSettingsStore.h"
#include "util/TextHelpers.h"

#include <histedit.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace vlx::cli {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the link and at Ctrl-C.
constexpr int kPollMs = 150;
// Lines waiting to be printed; the oldest go when a stalled output holds more.
constexpr std::size_t kMaxQueuedLines = SerialComms::kMaxReplyLines;
// The longest command line read from standard input (a longer one is refused:
// the link takes lines up to 64 KiB with their CR).
constexpr std::size_t kMaxInputLine = 65534;
// The history keeps this many commands, the newest.
constexpr int kHistoryEntries = 1000;
// A history file larger than this is not read (and so never overwritten).
constexpr std::uintmax_t kMaxHistoryFileBytes = 1u << 20;
constexpr const char* kPromptText = "> ";
constexpr const char* kHistoryFileName = "console_history";

std::string Lowercase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string WithVisibleControls(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            shown.push_back('^');
            shown.push_back(static_cast<char>(byte ^ 0x40));
        } else {
            shown.push_back(c);
        }
    }
    return shown;
}

// The controller's lines, handed from the main loop (the engine's line
// handler) to the console's thread. A byte in a pipe wakes the console's poll.
class LineInbox {
public:
    LineInbox() {
        if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
    }
    ~LineInbox() {
        for (int fd : m_wake)
            if (fd >= 0) ::close(fd);
    }
    LineInbox(const LineInbox&) = delete;
    LineInbox& operator=(const LineInbox&) = delete;

    void Push(std::string line) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_lines.push_back(std::move(line));
            if (m_lines.size() > kMaxQueuedLines) m_lines.pop_front();
            m_lastArrival = Clock::now();
        }
        if (m_wake[1] >= 0) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &byte, 1);  // full: already woken
        }
    }
    std::deque<std::string> Take() {
        char drain[64];
        while (m_wake[0] >= 0 && ::read(m_wake[0], drain, sizeof drain) > 0) {}
        std::lock_guard<std::mutex> lock(m_lock);
        return std::exchange(m_lines, {});
    }
    std::optional<Clock::time_point> LastArrival() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lastArrival;
    }
    int WakeFd() const { return m_wake[0]; }

private:
    int m_wake[2] = {-1, -1};
    mutable std::mutex m_lock;
    std::deque<std::string> m_lines;
    std::optional<Clock::time_point> m_lastArrival;
};

enum class Ending { None, Done, Lost, Cancelled, Failed };

// What both kinds of console share: the link, the echo rule, the printing of
// the controller's lines and the way out.
class Console {
public:
    Console(CliSession& session, LineInbox& inbox) : m_session(session), m_engine(session.Engine()), m_inbox(inbox) {}

    // Prints the controller's lines that have arrived and that the echo rule
    // shows; beforeFirst runs before the first one printed. True when any was.
    bool PrintArrived(const std::function<void()>& beforeFirst = {}) {
        bool printed = false;
        for (const std::string& line : m_inbox.Take()) {
            if (!m_filter.Shows(line)) continue;
            const std::string text = StripLineEndings(line);
            if (!printed && beforeFirst) beforeFirst();
            printed = true;
            const std::string shown = m_visibleControls ? WithVisibleControls(text) : text;
            // In JSON each line is its own object, printed as it comes.
            out::StreamLine("line", shown);
            if (!text.empty()) m_lastAsksSecret = AsksForSecret(text);
        }
        if (printed) out::Flush();
        return printed;
    }

    // Ctrl-C, or a link that has gone.
    Ending Check() const {
        if (m_session.Cancelled()) return Ending::Cancelled;
        if (m_engine.LinkGone()) return Ending::Lost;
        return Ending::None;
    }

    void Send(const std::string& line) {
        m_filter.CommandSent(line);
        if (CarriesSecret(line, m_lastAsksSecret) && !line.empty()) {
            // The debug log, when on, shows neither the line nor its echo.
            m_engine.HideInLogUntilPrompt(line);
            m_engine.SendCommandWithNoResponseWithLogging(line, true, false, std::string("********"));
        } else {
            m_engine.SendCommandWithNoResponse(line);
        }
        m_lastActivity = Clock::now();
    }

    // Prints what comes until the controller has said nothing for quietMs
    // (counted from the last line, or the last command sent), or until
    // limitMs have passed since the wait began (*limited is then set).
    Ending WaitQuiet(std::uint64_t quietMs, std::uint64_t limitMs, bool* limited) {
        const auto limit = Clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            PrintArrived();
            if (const Ending ending = Check(); ending != Ending::None) return ending;
            Clock::time_point last = m_lastActivity;
            if (const auto arrival = m_inbox.LastArrival()) last = std::max(last, *arrival);
            const auto due = std::min(last + std::chrono::milliseconds(quietMs), limit);
            const auto now = Clock::now();
            if (now >= due) {
                if (now >= limit && now < last + std::chrono::milliseconds(quietMs)) *limited = true;
                return Ending::None;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
            WaitForLines(static_cast<int>(std::min<long long>(left, kPollMs)));
        }
    }

    void WaitForLines(int ms) const {
        pollfd wake{m_inbox.WakeFd(), POLLIN, 0};
        ::poll(&wake, wake.fd >= 0 ? 1 : 0, ms);
    }

    // The exit status for an ending; a lost link is reported after the lines
    // that came before it.
    int Finish(Ending ending) {
        switch (ending) {
        case Ending::Lost:
            // Lines the receive threads read before the loss are still on
            // their way to the main loop.
            WaitForLines(kPollMs);
            PrintArrived();
            out::NoteF("Connection Lost\n");
            return kExitNoDevice;
        case Ending::Cancelled: return 130;
        case Ending::Failed: return kExitFailure;
        case Ending::None:
        case Ending::Done: break;
        }
        return kExitOK;
    }

    // Control characters from the controller are shown as ^X rather than
    // handed to the terminal.
    void ShowControlsVisibly() { m_visibleControls = true; }
    bool LastLineAsksForSecret() const { return m_lastAsksSecret; }
    int WakeFd() const { return m_inbox.WakeFd(); }

protected:
    CliSession& m_session;
    SerialComms& m_engine;
    LineInbox& m_inbox;
    EchoFilter m_filter;
    bool m_lastAsksSecret = false;
    bool m_visibleControls = false;
    Clock::time_point m_lastActivity = Clock::now();
};

// ---- Commands from standard input ---------------------------------------------------

// Lines of a descriptor, read as they come; the last may lack its line end.
class InputLines {
public:
    explicit InputLines(int fd) : m_fd(fd) {}
    // Reads what is there (after a poll said so).
    void Fill() {
        char buffer[4096];
        const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
        if (count > 0)
            m_buffer.append(buffer, static_cast<std::size_t>(count));
        else if (count == 0 || (errno != EINTR && errno != EAGAIN))
            m_atEnd = true;
    }
    // The next whole line, without its line end.
    std::optional<std::string> Next() {
        std::size_t end = m_buffer.find('\n');
        if (end == std::string::npos) {
            if (!m_atEnd || m_buffer.empty()) return std::nullopt;
            end = m_buffer.size();
        }
        std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, std::min(end + 1, m_buffer.size()));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    bool AtEnd() const { return m_atEnd && m_buffer.empty(); }
    // A line longer than kMaxInputLine is on its way.
    bool Overlong() const { return m_buffer.find('\n') == std::string::npos && m_buffer.size() > kMaxInputLine; }
    int Fd() const { return m_fd; }

private:
    int m_fd;
    std::string m_buffer;
    bool m_atEnd = false;
};

int RunScript(Console& console, std::uint64_t quietMs, std::uint64_t limitMs) {
    InputLines input(STDIN_FILENO);
    bool anyLimited = false;
    // Waits for the controller to go quiet after a command (or at the end),
    // at most limitMs; a controller that keeps talking is left to it.
    const auto waitQuiet = [&](const std::string& after) {
        bool limited = false;
        const Ending ending = console.WaitQuiet(quietMs, limitMs, &limited);
        if (limited) {
            anyLimited = true;
            out::NoteF("the controller was not quiet within %llu ms %s; going on\n",
                       static_cast<unsigned long long>(limitMs), after.c_str());
        }
        return ending;
    };
    for (;;) {
        std::optional<std::string> line;
        for (;;) {
            console.PrintArrived();
            if (const Ending ending = console.Check(); ending != Ending::None) return console.Finish(ending);
            line = input.Next();
            if (line || input.AtEnd()) break;
            if (input.Overlong()) {
                out::NoteF("an input line is longer than %zu characters; stopped\n", kMaxInputLine);
                return console.Finish(Ending::Failed);
            }
            pollfd fds[2] = {{input.Fd(), POLLIN, 0}, {console.WakeFd(), POLLIN, 0}};
            if (::poll(fds, fds[1].fd >= 0 ? 2 : 1, kPollMs) > 0 && fds[0].revents != 0) input.Fill();
        }
        if (!line) break;
        if (line->size() > kMaxInputLine) {
            out::NoteF("an input line is longer than %zu characters; stopped\n", kMaxInputLine);
            return console.Finish(Ending::Failed);
        }
        if (*line == "exit") return console.Finish(Ending::Done);
        console.Send(*line);
        if (const Ending ending = waitQuiet("after \"" + *line + "\""); ending != Ending::None)
            return console.Finish(ending);
    }
    const Ending ending = waitQuiet("at the end of the input");
    if (ending == Ending::None && anyLimited) return console.Finish(Ending::Failed);
    return console.Finish(ending);
}

// ---- The interactive console ----------------------------------------------------------

// The history file: read at the start, rewritten whole (atomically) after
// each new entry. A file that cannot be read is left as it is and not
// written over.
class HistoryFile {
public:
    explicit HistoryFile(fs::path path) : m_path(std::move(path)) {}

    void Load(History* history) {
        std::error_code error;
        const fs::file_status status = fs::status(m_path, error);
        if (status.type() == fs::file_type::not_found) {
            m_writable = true;
            return;
        }
        if (error) return Refuse(error.message());
        if (!fs::is_regular_file(status)) return Refuse("it is not a regular file");
        const std::uintmax_t size = fs::file_size(m_path, error);
        if (error) return Refuse(error.message());
        if (size > kMaxHistoryFileBytes) return Refuse("it is larger than 1 MiB");
        HistEvent event;
        if (::history(history, &event, H_LOAD, m_path.c_str()) < 0) return Refuse("it is not a history file");
        m_writable = true;
    }

    void Save(History* history) {
        if (!m_writable) return;
        // libedit writes its format only to a stream with a descriptor (it
        // sets the file's mode): a file in memory, copied to disk atomically.
        const int fd = ::memfd_create("vlxctl-history", MFD_CLOEXEC);
        if (fd < 0) return Failed(std::strerror(errno));
        FILE* out = ::fdopen(fd, "w+");
        if (!out) {
            ::close(fd);
            return Failed(std::strerror(errno));
        }
        HistEvent event;
        std::string text;
        bool written = ::history(history, &event, H_SAVE_FP, out) >= 0 && std::fflush(out) == 0;
        if (written) {
            std::rewind(out);
            char buffer[4096];
            for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
                text.append(buffer, count);
            written = !std::ferror(out);
        }
        std::fclose(out);
        if (!written) return Failed("the history could not be written out");
        std::error_code error;
        fs::create_directories(m_path.parent_path(), error);
        if (const int result = WriteFileAtomically(m_path.string(), text, 0600); result != 0)
            return Failed(std::strerror(result));
        m_failure.clear();
    }

private:
    void Refuse(const std::string& why) {
        out::NoteF("the console history %s is not used (%s); it is left as it is\n", m_path.c_str(), why.c_str());
    }
    // Said once for each run of failures with the same reason.
    void Failed(const std::string& why) {
        if (why == m_failure) return;
        m_failure = why;
        out::NoteF("cannot write the console history %s: %s\n", m_path.c_str(), why.c_str());
    }

    fs::path m_path;
    bool m_writable = false;
    std::string m_failure;
};

class InteractiveConsole : public Console {
public:
    InteractiveConsole(CliSession& session, LineInbox& inbox, fs::path historyPath)
        : Console(session, inbox), m_historyFile(std::move(historyPath)) {
        ShowControlsVisibly();
        HistEvent event;
        m_history = ::history_init();
        if (m_history) {
            ::history(m_history, &event, H_SETSIZE, kHistoryEntries);
            ::history(m_history, &event, H_SETUNIQUE, 1);
            m_historyFile.Load(m_history);
        }
        m_editor = ::el_init("vlxctl", stdin, stdout, stderr);
        if (!m_editor) return;
        ::el_set(m_editor, EL_CLIENTDATA, this);
        ::el_set(m_editor, EL_EDITOR, "emacs");
        // Restores the terminal on Ctrl-Z and follows window size changes
        // (Ctrl-C stays with vlxctl's signal thread: it is blocked here).
        ::el_set(m_editor, EL_SIGNAL, 1);
        ::el_set(m_editor, EL_PROMPT, &Prompt);
        ::el_set(m_editor, EL_GETCFN, &ReadCharacter);
        if (m_history) ::el_set(m_editor, EL_HIST, ::history, m_history);
        ::el_source(m_editor, nullptr);  // ~/.editrc
    }
    ~InteractiveConsole() {
        if (m_editor) ::el_end(m_editor);
        if (m_history) ::history_end(m_history);
    }
    InteractiveConsole(const InteractiveConsole&) = delete;
    InteractiveConsole& operator=(const InteractiveConsole&) = delete;

    bool Ready() const { return m_editor != nullptr; }

    int Run() {
        for (;;) {
            int count = 0;
            const char* text = ::el_gets(m_editor, &count);
            if (!text || count <= 0) {
                if (m_ending == Ending::None) {
                    // Ctrl-D on an empty line.
                    std::fputc('\n', stdout);
                    std::fflush(stdout);
                    return Finish(Ending::Done);
                }
                return Finish(m_ending);
            }
            std::string line(text, static_cast<std::size_t>(count));
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (line == "exit") return Finish(Ending::Done);
            if (const Ending ending = Check(); ending != Ending::None) return Finish(ending);
            if (!line.empty() && !CarriesSecret(line, LastLineAsksForSecret()) && m_history) {
                HistEvent event;
                ::history(m_history, &event, H_ENTER, line.c_str());
                m_historyFile.Save(m_history);
            }
            Send(line);
        }
    }

private:
    static const char* Prompt(EditLine*) { return kPromptText; }

    static int ReadCharacter(EditLine* editor, wchar_t* out) {
        InteractiveConsole* self = nullptr;
        ::el_get(editor, EL_CLIENTDATA, &self);
        return self->NextCharacter(out);
    }

    // libedit's input: waits for a key while printing the controller's lines
    // above the prompt, and gives up (0, the end of input) when the link goes
    // or Ctrl-C comes.
    int NextCharacter(wchar_t* out) {
        for (;;) {
            if (PrintArrived([this] { EraseInput(); })) ::el_set(m_editor, EL_REFRESH);
            if (const Ending ending = Check(); ending != Ending::None) {
                m_ending = ending;
                EraseInput();
                return 0;
            }
            pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {WakeFd(), POLLIN, 0}};
            const int ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, kPollMs);
            if (ready < 0 && errno != EINTR) {
                m_ending = Ending::Done;
                return -1;
            }
            if (ready <= 0 || fds[0].revents == 0) continue;
            char byte = 0;
            const ssize_t count = ::read(STDIN_FILENO, &byte, 1);
            if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (count <= 0) {
                // The terminal has gone.
                m_ending = Ending::Done;
                return 0;
            }
            wchar_t character = 0;
            const std::size_t used = std::mbrtowc(&character, &byte, 1, &m_shift);
            if (used == static_cast<std::size_t>(-2)) continue;  // more bytes to come
            if (used == static_cast<std::size_t>(-1)) {
                m_shift = std::mbstate_t{};
                character = static_cast<unsigned char>(byte);
            }
            *out = character;
            return 1;
        }
    }

    // Takes the prompt and the line being typed off the screen; the cursor
    // ends at the start of the prompt's first row.
    void EraseInput() {
        const LineInfo* line = ::el_line(m_editor);
        std::size_t column = std::strlen(kPromptText);
        if (line && line->cursor >= line->buffer) column += static_cast<std::size_t>(line->cursor - line->buffer);
        winsize size{};
        const std::size_t width = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        std::string erase = "\r";
        if (const std::size_t rows = column / width; rows > 0) erase += "\x1b[" + std::to_string(rows) + "A";
        erase += "\x1b[J";
        std::fputs(erase.c_str(), stdout);
    }

    HistoryFile m_historyFile;
    History* m_history = nullptr;
    EditLine* m_editor = nullptr;
    Ending m_ending = Ending::None;
    std::mbstate_t m_shift{};
};

}  // namespace

bool AsksForSecret(const std::string& controllerLine) {
    const std::string text = Lowercase(controllerLine);
    for (const char* question : {"user name", "username", "password"})
        if (text.find(question) != std::string::npos) return true;
    return false;
}

bool CarriesSecret(const std::string& line, bool answersSecretQuestion) {
    if (answersSecretQuestion) return true;
    std::string text = Lowercase(line);
    text.erase(0, std::min(text.find_first_not_of(" \t"), text.size()));
    return text.rfind("cuser", 0) == 0 || text.rfind("*cuser", 0) == 0;
}

fs::path ConsoleHistoryPath() { return FileSettingsStore::StateFolder() / kHistoryFileName; }

int RunConsole(CliSession& session, const CliOptions& options) {
    auto inbox = std::make_shared<LineInbox>();
    session.SetLineHandler([inbox](const std::string& line) { inbox->Push(line); });
    // Line editing needs the terminal on both sides; typed lines whose
    // output goes to a file or a pipe are read as a script.
    // With --json each line is printed as a JSON object of its own: the
    // commands come one a line as from a pipe, even on a terminal.
    const bool interactive = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1 && !out::JsonMode();
    return session.RunOnWorker([&] {
        if (!session.Connect()) return kExitNoDevice;
        SerialComms& engine = session.Engine();
        // Terminal mode: what the search left unread is dropped; from here
        // on every line keeps its CR and an empty line comes as a lone CR.
        engine.Port().flush();
        engine.Port().sendLineEnd = true;
        engine.enableSpontaneousResponses();
        const std::uint64_t quietMs = options.timeoutGiven ? options.timeoutMs : engine.DefaultLineTimeout();
        if (!interactive) {
            Console console(session, *inbox);
            // A quiet time longer than the limit is waited for in full.
            return RunScript(console, quietMs, std::max<std::uint64_t>(options.commandLimitMs, quietMs));
        }
        std::setlocale(LC_CTYPE, "");
        InteractiveConsole console(session, *inbox, ConsoleHistoryPath());
        if (!console.Ready()) {
            out::NoteF("cannot set up line editing on this terminal\n");
            return kExitFailure;
        }
        std::fprintf(stderr, "vlxctl: console; Ctrl-D or \"exit\" leaves\n");
        return console.Run();
    });
}

}  // namespace vlx::cli
