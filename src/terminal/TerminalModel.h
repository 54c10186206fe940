// The terminal console's text as plain data: the scroll-back buffer, which
// ends in the prompt and the command line being typed, the cursor inside
// that line, the history of commands sent, and which of the controller's
// lines are shown. The window draws Buffer() and puts its caret at
// CaretPosition(); keys come in as TerminalKeyEvents. The model reaches the
// device only through the two functions of its Link. Main thread.
#pragma once

#include "terminal/EchoFilter.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vlx {

enum class TerminalKey {
    Text,  // a key that types characters (TerminalKeyEvent::text)
    Return,
    Delete,  // deletes the character before the cursor (Backspace)
    Left,
    Right,
    Up,    // history: one command further back
    Down,  // history: one command forward, then the line being typed
    Copy,
};

struct TerminalKeyEvent {
    TerminalKey key = TerminalKey::Text;
    std::string text;               // what the key types, UTF-8
    bool shortcutModifier = false;  // Ctrl, Alt or Meta held: a shortcut, not typing
};

class TerminalModel {
public:
    // The scroll-back never holds more characters than this.
    static constexpr std::size_t kMaxCharacters = 15000;
    static constexpr const char* kConnectionLost = "Connection Lost";

    struct Link {
        // Sends a command line (the CR is added by the engine); must not wait.
        std::function<void(const std::string& command)> send;
        // The link to the controller has gone.
        std::function<bool()> lost;
    };

    explicit TerminalModel(Link link);

    // A fresh start: the buffer becomes the prompt alone, with an empty
    // command line (the history is kept).
    void Clear();
    // A key pressed in the window. True when the terminal used it; false to
    // pass it on (copy, shortcuts, and every key once the link was found
    // lost, until the window takes typing again).
    bool HandleKey(const TerminalKeyEvent& event);
    // Pastes all of text at the cursor (the paste command, middle-click).
    bool Paste(const std::string& text);
    // A line from the controller, as the engine delivers it in terminal
    // mode: shown above the prompt unless it is the echo of the last command
    // or the controller's prompt.
    void ReceiveLine(const std::string& line);

    // The link was found lost without a key: "Connection Lost" goes in
    // where the command line was, and typing stops.
    void ShowConnectionLost();
    // "Connection Lost" is the last thing shown, with typing stopped.
    bool ShowsConnectionLost() const { return m_connectionLostShown; }

    // Whether keys are taken: from the window becoming active until the link
    // is found lost or the window closes.
    bool TakesTyping() const { return m_takesTyping; }
    void StartTakingTyping() {
        m_takesTyping = true;
        m_connectionLostShown = false;
    }
    void StopTakingTyping() { m_takesTyping = false; }

    const std::u32string& Buffer() const { return m_text; }
    // Characters dropped from the buffer's start so far (by the scroll-back
    // limit or a clear), so a view can follow the buffer with small edits.
    std::uint64_t CharactersDropped() const { return m_dropped; }
    std::string Text() const;
    // Where the caret goes in Buffer(): after the character before the cursor.
    std::size_t CaretPosition() const;
    std::string CommandLine() const;
    // The cursor counted from the end of the command line (0 = at the end).
    std::size_t CursorFromEnd() const { return m_insertionPoint; }
    std::vector<std::string> History() const;
    int HistoryIndex() const { return m_commandHistoryIndex; }
    std::string Prompt() const;
    const std::string& LastCommandSent() const { return m_echo.LastCommandSent(); }

    // Called after every change of the text or the caret.
    std::function<void()> changed;

private:
    bool Type(const TerminalKeyEvent& event, const std::u32string* pasteText);
    void AppendConnectionLost();
    void ShowHistoryEntry();
    void RemoveFromEnd(std::size_t count);
    void RemoveEndMarker() { RemoveFromEnd(m_lineEndIdentifier.size()); }
    void TrimBufferSize();
    void Changed() const {
        if (changed) changed();
    }

    Link m_link;
    std::u32string m_text;
    std::u32string m_lineStartIdentifier = U">";
    std::u32string m_lineEndIdentifier;
    std::u32string m_assemblingCommand;
    std::size_t m_insertionPoint = 0;
    std::vector<std::u32string> m_commandHistory;
    int m_commandHistoryIndex = 0;
    std::u32string m_savedCommandLine;
    EchoFilter m_echo;
    bool m_takesTyping = false;
    bool m_connectionLostShown = false;
    std::uint64_t m_dropped = 0;
};

// UTF-8 to characters and back; a byte that starts no valid character reads
// as U+FFFD.
std::u32string ToCharacters(const std::string& text);
std::string ToUtf8(const std::u32string& text);

}  // namespace vlx
