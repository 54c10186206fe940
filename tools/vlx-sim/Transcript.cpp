/*
 * Writes one record per line to a file opened for appending, tagging each with seconds since
 * construction and a direction mark, escaping traffic bytes and flushing each record at once.
 */
#include "Transcript.h"

#include "TextEscape.h"

namespace vlxsim {

Transcript::~Transcript() {
    if (m_file) std::fclose(m_file);
}

bool Transcript::Open(const std::string& path) {
    m_file = std::fopen(path.c_str(), "a");
    return m_file != nullptr;
}

void Transcript::Received(std::string_view bytes) { Write("<<", EscapeBytes(bytes)); }

void Transcript::Sent(std::string_view bytes) { Write(">>", EscapeBytes(bytes)); }

void Transcript::Note(std::string_view text) { Write("--", text); }

void Transcript::Write(const char* direction, std::string_view text) {
    // Without a successful Open every record is dropped silently.
    if (!m_file) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    // The precision form of %s prints exactly size characters, so the view needs no terminator;
    // 1.5 seconds prints as "1.500".
    std::fprintf(m_file, "%.3f %s %.*s\n", seconds, direction, static_cast<int>(text.size()), text.data());
    std::fflush(m_file);
}

}  // namespace vlxsim
