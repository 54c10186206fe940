#include "reports/SmtpTransport.h"

#include <charconv>

namespace vlx {

std::optional<MailServer> ParseMailServer(const std::string& text) {
    MailServer server;
    std::string host = text;
    std::string port;
    bool hasPort = false;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos) return std::nullopt;
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') return std::nullopt;
            hasPort = true;
            port = host.substr(close + 2);
        }
        host = host.substr(1, close - 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string::npos) {
        if (host.find(':') != colon) return std::nullopt;  // a bare IPv6 address needs brackets
        hasPort = true;
        port = host.substr(colon + 1);
        host.resize(colon);
    }
    if (host.empty() || host.find_first_of(" \t\r\n/@") != std::string::npos) return std::nullopt;
    server.host = host;
    if (hasPort) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
            return std::nullopt;
        server.port = value;
    }
    return server;
}

// Replaced by the libcurl transport.
MailResult SendBySmtp(const MailServer&, const MailMessage&) { return {false, "not available"}; }

}  // namespace vlx
