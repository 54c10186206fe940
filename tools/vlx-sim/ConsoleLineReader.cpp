/*
 * Builds command lines from console bytes one character at a time and returns at the first
 * complete line, so the caller can feed the remaining bytes again. Reset() drops a half-read line.
 */
#include "ConsoleLineReader.h"

namespace vlxsim {

ConsoleLineReader::Result ConsoleLineReader::Take(std::string_view bytes) {
    Result result;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            // An end with nothing before it, or after an overflowed line, only resets the state,
            // so the second byte of a CR LF pair produces no line.
            const bool complete = !m_partial.empty() && !m_overflow;
            std::string line = std::move(m_partial);
            m_partial.clear();
            m_overflow = false;
            if (complete) {
                result.line = std::move(line);
                result.used = i + 1;
                return result;
            }
            continue;
        }
        if (m_overflow) continue;
        if (m_partial.size() >= kMaxLine) {
            m_overflow = true;
            m_partial.clear();
            continue;
        }
        m_partial += c;
    }
    result.used = bytes.size();
    return result;
}

void ConsoleLineReader::Reset() {
    m_partial.clear();
    m_overflow = false;
}

}  // namespace vlxsim
