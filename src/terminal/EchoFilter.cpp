#include "terminal/EchoFilter.h"

#include "comms/DeviceProtocol.h"

namespace vlx {

std::string WithoutLineEnds(const std::string& line) {
    std::string text;
    text.reserve(line.size());
    for (const char c : line)
        if (c != '\r' && c != '\n') text.push_back(c);
    return text;
}

bool EchoFilter::Shows(const std::string& line) {
    const std::string text = WithoutLineEnds(line);
    const bool afterTextLine = m_afterTextLine;
    m_afterTextLine = !text.empty() && !line.empty() && line.back() == '\r';
    // A device that ends its lines with CR LF would otherwise get an empty
    // line after each one.
    if (text.empty() && afterTextLine) return false;
    if (text == m_lastCommandSent) {
        m_lastCommandSent.clear();
        return false;
    }
    return text != protocol::kPrompt;
}

}  // namespace vlx
