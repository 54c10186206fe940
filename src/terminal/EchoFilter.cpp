#include "terminal/EchoFilter.h"

#include "comms/DeviceProtocol.h"
#include "util/TextHelpers.h"

namespace vlx {

bool EchoFilter::Shows(const std::string& line) {
    const std::string text = StripLineEndings(line);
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
