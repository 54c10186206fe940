/*
 * Keeps the device's received lines in a deque under one mutex, each tagged with a rising sequence
 * number, and drops the oldest once the line or byte bound is passed. MarkWrite records the
 * sequence current when a command goes out, so SinceLastWriteMatches looks only at newer lines. A
 * wait registers its Watch through Watching for its lifetime. Add sets that watch's flag when a
 * line it would match is dropped after the write, so trimming cannot hide a reply.
 */
#include "comms/ReplyList.h"

#include <algorithm>

namespace vlx {

bool ReplyList::LineMatches(const std::string& line, const std::string& text, bool partial) {
    if (text.empty()) return false;
    // Without partial the text must start the line: "OK ready" matches "OK" but not "ready", while
    // with partial both match. An empty text matches nothing.
    return partial ? line.find(text) != std::string::npos : line.rfind(text, 0) == 0;
}

void ReplyList::Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lines.push_back({line, ++m_lineSequence});
    m_bytes += line.size();
    // The newest lines are kept within the bounds. A wait in progress still
    // learns of a dropped line that arrived after its command.
    const std::uint64_t written = m_lastWriteSequence;
    // The newest line always stays, even when it alone passes m_maxBytes.
    while (m_lines.size() > 1 && (m_lines.size() > m_maxLines || m_bytes > m_maxBytes)) {
        const Line& oldest = m_lines.front();
        if (oldest.sequence > written)
            for (Watch* watch : m_watches)
                for (const std::string& text : watch->texts)
                    if (LineMatches(oldest.text, text, watch->partial)) watch->matched = true;
        // The size is taken off before pop_front, which invalidates oldest.
        m_bytes -= oldest.text.size();
        m_lines.pop_front();
    }
}

std::vector<std::string> ReplyList::All() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::string> lines;
    lines.reserve(m_lines.size());
    for (const Line& line : m_lines) lines.push_back(line.text);
    return lines;
}

void ReplyList::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lines.clear();
    m_bytes = 0;
}

std::string ReplyList::First() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines.empty() ? std::string() : m_lines.front().text;
}

ReplyList::Watching::Watching(ReplyList& list, Watch& watch) : m_list(list), m_watch(watch) {
    std::lock_guard<std::mutex> lock(m_list.m_lock);
    m_list.m_watches.push_back(&m_watch);
}

ReplyList::Watching::~Watching() {
    std::lock_guard<std::mutex> lock(m_list.m_lock);
    auto& watches = m_list.m_watches;
    watches.erase(std::remove(watches.begin(), watches.end(), &m_watch), watches.end());
}

bool ReplyList::SinceLastWriteMatches(const Watch& watch) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // matched is read in its own scope because the overload below takes m_lock too, and a
        // std::mutex cannot be locked twice by one thread.
        if (watch.matched) return true;
    }
    return SinceLastWriteMatches(watch.texts, watch.partial);
}

bool ReplyList::SinceLastWriteMatches(const std::vector<std::string>& texts, bool partial) {
    const std::uint64_t written = m_lastWriteSequence;
    std::lock_guard<std::mutex> lock(m_lock);
    // Sequences rise from front to back, so the walk from the newest stops at the first line that
    // came before the write.
    for (auto line = m_lines.rbegin(); line != m_lines.rend() && line->sequence > written; ++line)
        for (const std::string& text : texts)
            if (LineMatches(line->text, text, partial)) return true;
    return false;
}

bool ReplyList::AnyMatches(const std::vector<std::string>& texts, bool partial) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Line& line : m_lines)
        for (const std::string& text : texts)
            if (LineMatches(line.text, text, partial)) return true;
    return false;
}

bool ReplyList::AnyContains(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Line& line : m_lines)
        if (line.text.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace vlx
