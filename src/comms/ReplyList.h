// The reply list: the lines received from the device, oldest first, within
// a bound on lines and bytes (the oldest go first). The command side asks it
// whether a reply has come since the last command was written; a wait in
// progress is registered, so that a line dropped from the list while it
// waits still counts for it when it arrived after the command.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vlx {

class ReplyList {
public:
    ReplyList(std::size_t maxLines, std::size_t maxBytes) : m_maxLines(maxLines), m_maxBytes(maxBytes) {}

    void Add(const std::string& line);
    std::vector<std::string> All();
    void Clear();
    // The oldest line kept, or "".
    std::string First();
    // Lines that arrive from now on answer the line being written.
    void MarkWrite() { m_lastWriteSequence = m_lineSequence.load(); }

    // The texts a wait looks for.
    struct Watch {
        const std::vector<std::string>& texts;
        bool partial;
        bool matched = false;  // set when a line dropped meanwhile matched; the list's lock guards it
    };
    // Registers a watch for as long as it lives.
    class Watching {
    public:
        Watching(ReplyList& list, Watch& watch);
        ~Watching();
        Watching(const Watching&) = delete;
        Watching& operator=(const Watching&) = delete;

    private:
        ReplyList& m_list;
        Watch& m_watch;
    };

    // A line written after the last command matches (whole-line prefix, or
    // anywhere with partial), or one dropped meanwhile did.
    bool SinceLastWriteMatches(const Watch& watch);
    bool SinceLastWriteMatches(const std::vector<std::string>& texts, bool partial);
    // Any line kept matches.
    bool AnyMatches(const std::vector<std::string>& texts, bool partial);
    bool AnyContains(const std::string& text);

    static bool LineMatches(const std::string& line, const std::string& text, bool partial);

private:
    struct Line {
        std::string text;
        std::uint64_t sequence;  // arrival order, comparable with m_lastWriteSequence
    };

    const std::size_t m_maxLines;
    const std::size_t m_maxBytes;
    std::mutex m_lock;
    std::deque<Line> m_lines;
    std::size_t m_bytes = 0;        // text bytes in m_lines; same guard
    std::vector<Watch*> m_watches;  // waits in progress; same guard
    std::atomic<std::uint64_t> m_lineSequence{0};
    std::atomic<std::uint64_t> m_lastWriteSequence{0};
};

}  // namespace vlx
