/*
 * Keeps the console's text as one UTF-32 buffer whose tail is the prompt, the command line being
 * typed and an end marker, and edits that tail in place as keys, pastes and controller lines
 * arrive. Each edit strips the end marker, changes what lies before it, puts the marker back,
 * trims the scroll-back and calls changed. The cursor is held as a distance from the end of the
 * command line, so its buffer position follows from the buffer's length. Commands leave only
 * through the Link, and their echoes are held back by the EchoFilter.
 */
#include "terminal/TerminalModel.h"

#include "util/Utf8.h"

#include <algorithm>

namespace vlx {

// Decodes one UTF-8 sequence at a time; a byte that starts none becomes U+FFFD and only that byte
// is skipped, so the next byte is tried as a fresh start. The reserve is enough because no
// character takes less than one byte.
std::u32string ToCharacters(const std::string& text) {
    std::u32string characters;
    characters.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        const auto code = DecodeUtf8(text, at, length);
        characters.push_back(code ? *code : U'\uFFFD');
        at += code ? length : 1;
    }
    return characters;
}

std::string ToUtf8(const std::u32string& text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (const char32_t c : text) AppendUtf8(bytes, c);
    return bytes;
}

TerminalModel::TerminalModel(Link link) : m_link(std::move(link)) { m_text.reserve(kMaxCharacters); }

std::string TerminalModel::Text() const { return ToUtf8(m_text); }
std::string TerminalModel::CommandLine() const { return ToUtf8(m_assemblingCommand); }
std::string TerminalModel::Prompt() const { return ToUtf8(m_lineStartIdentifier); }

std::vector<std::string> TerminalModel::History() const {
    std::vector<std::string> history;
    for (const auto& entry : m_commandHistory) history.push_back(ToUtf8(entry));
    return history;
}

// Counts back from the buffer's end past the end marker and the cursor's offset: ">abc" with no
// marker and the cursor one from the end gives 4 - 1 = 3, between b and c. When the scroll-back
// has cut off the line's start, the result is clamped to 0.
std::size_t TerminalModel::CaretPosition() const {
    const std::size_t back = m_lineEndIdentifier.size() + m_insertionPoint;
    return m_text.size() > back ? m_text.size() - back : 0;
}

void TerminalModel::RemoveFromEnd(std::size_t count) { m_text.resize(m_text.size() - std::min(count, m_text.size())); }

// The oldest characters go and are added to m_dropped, so a view can cut the same count from its
// start: 15003 characters lose 3.
void TerminalModel::TrimBufferSize() {
    if (m_text.size() <= kMaxCharacters) return;
    m_dropped += m_text.size() - kMaxCharacters;
    m_text.erase(0, m_text.size() - kMaxCharacters);
}

// The whole old buffer counts as dropped, so a view following CharactersDropped() erases
// everything it showed before the fresh prompt.
void TerminalModel::Clear() {
    m_dropped += m_text.size();
    m_text = m_lineStartIdentifier + m_lineEndIdentifier;
    m_assemblingCommand.clear();
    m_insertionPoint = 0;
    m_commandHistoryIndex = 0;
    Changed();
}

bool TerminalModel::HandleKey(const TerminalKeyEvent& event) {
    if (!m_takesTyping) return false;
    switch (event.key) {
    case TerminalKey::Copy: return false;
    case TerminalKey::Up:
        // Index 0 is the line being typed and k the k-th newest command; leaving 0 saves the
        // half-typed line so Down can bring it back.
        if (m_commandHistoryIndex >= static_cast<int>(m_commandHistory.size())) return true;
        if (m_commandHistoryIndex == 0) m_savedCommandLine = m_assemblingCommand;
        ++m_commandHistoryIndex;
        ShowHistoryEntry();
        return true;
    case TerminalKey::Down:
        if (m_commandHistoryIndex == 0) return true;
        --m_commandHistoryIndex;
        ShowHistoryEntry();
        return true;
    case TerminalKey::Left:
        // The cursor counts from the end of the line, so moving left raises the count, up to the
        // line's length.
        if (m_insertionPoint < m_assemblingCommand.size()) ++m_insertionPoint;
        Changed();
        return true;
    case TerminalKey::Right:
        if (m_insertionPoint > 0) --m_insertionPoint;
        Changed();
        return true;
    default: return Type(event, nullptr);
    }
}

bool TerminalModel::Paste(const std::string& text) {
    if (!m_takesTyping) return false;
    const std::u32string characters = ToCharacters(text);
    return Type({TerminalKey::Text, {}, false}, &characters);
}

// Swaps the command line at the tail for history[size - k] at index k, or for the saved line at 0,
// with the cursor at its end.
void TerminalModel::ShowHistoryEntry() {
    m_insertionPoint = 0;
    RemoveEndMarker();
    RemoveFromEnd(m_assemblingCommand.size());
    m_assemblingCommand =
        m_commandHistoryIndex == 0
            ? m_savedCommandLine
            : m_commandHistory[m_commandHistory.size() - static_cast<std::size_t>(m_commandHistoryIndex)];
    m_text += m_assemblingCommand;
    m_text += m_lineEndIdentifier;
    TrimBufferSize();
    Changed();
}

void TerminalModel::ShowConnectionLost() {
    RemoveEndMarker();
    AppendConnectionLost();
}

void TerminalModel::AppendConnectionLost() {
    // A line half typed stays on its own line, and is given up: nothing
    // more can be sent.
    if (!m_assemblingCommand.empty()) m_text += U'\r';
    m_assemblingCommand.clear();
    m_insertionPoint = 0;
    m_text += ToCharacters(kConnectionLost);
    m_text += U'\r';
    // With the prompt cleared, lines received later are followed by no ">".
    m_lineStartIdentifier.clear();
    m_text += m_lineEndIdentifier;
    TrimBufferSize();
    // No more typing until the window takes it again.
    m_takesTyping = false;
    m_connectionLostShown = true;
    Changed();
}

// Every path that returns true puts the end marker back at the end; the shortcut path puts it back
// before returning false.
bool TerminalModel::Type(const TerminalKeyEvent& event, const std::u32string* pasteText) {
    RemoveEndMarker();
    if (m_link.lost && m_link.lost()) {
        AppendConnectionLost();
        return true;
    }
    // Where the cursor is in the buffer. A command line longer than the
    // scroll-back has lost its start from the buffer, not from the line.
    const auto bufferAt = [this] { return m_text.size() - std::min(m_insertionPoint, m_text.size()); };
    // The cursor's index within the command line: for "abcd" with the cursor one from the end it
    // is 3.
    const std::size_t lineAt = m_assemblingCommand.size() - m_insertionPoint;

    if (event.key == TerminalKey::Delete) {
        if (lineAt > 0) {
            // Skipped when that character was cut off by the scroll-back; the line still loses it,
            // so what is sent follows the editing.
            if (bufferAt() > 0) m_text.erase(bufferAt() - 1, 1);
            m_assemblingCommand.erase(lineAt - 1, 1);
        }
    } else if (event.key == TerminalKey::Return) {
        // An empty line is still sent and given to the echo filter, but stays out of the history.
        m_text += U'\r';
        const std::string command = ToUtf8(m_assemblingCommand);
        if (m_link.send) m_link.send(command);
        m_echo.CommandSent(command);
        if (!m_assemblingCommand.empty()) m_commandHistory.push_back(m_assemblingCommand);
        m_commandHistoryIndex = 0;
        m_assemblingCommand.clear();
        m_insertionPoint = 0;
        m_text += m_lineStartIdentifier;
    } else {
        // A shortcut changes nothing and false lets the window pass the key on; pastes never take
        // this path.
        if (event.shortcutModifier && !pasteText) {
            m_text += m_lineEndIdentifier;
            return false;
        }
        // Pasted text keeps its control characters; only a key's text is filtered.
        std::u32string typed = pasteText ? *pasteText : ToCharacters(event.text);
        // Control characters other than tab and line ends do not belong in a
        // command typed by hand (Escape, for one, types "\x1b").
        if (!pasteText)
            typed.erase(std::remove_if(typed.begin(), typed.end(),
                                       [](char32_t c) { return (c < 0x20 && c != U'\t') || c == 0x7F; }),
                        typed.end());
        m_text.insert(bufferAt(), typed);
        m_assemblingCommand.insert(lineAt, typed);
    }
    m_text += m_lineEndIdentifier;
    TrimBufferSize();
    Changed();
    return true;
}

void TerminalModel::ReceiveLine(const std::string& line) {
    // The prompt and the line being typed move down below the new line.
    RemoveEndMarker();
    // The prompt and command line are lifted off the tail, the line goes in their place if shown,
    // and both are put back below it with the cursor unchanged.
    RemoveFromEnd(m_lineStartIdentifier.size() + m_assemblingCommand.size());
    if (m_echo.Shows(line)) {
        m_text += ToCharacters(line);
        // Text without a line end of its own (read before terminal mode
        // was on, or ending in the unit's prompt) still gets a line.
        if (line.empty() || (line.back() != '\r' && line.back() != '\n')) m_text += U'\r';
    }
    m_text += m_lineStartIdentifier;
    m_text += m_assemblingCommand;
    m_text += m_lineEndIdentifier;
    TrimBufferSize();
    Changed();
}

}  // namespace vlx
