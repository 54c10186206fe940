// The direct path of a report mail: SMTP submission with STARTTLS required,
// the server's certificate and host name checked, and every wait bounded.
#pragma once

#include "reports/MailMessage.h"

#include <cstddef>
#include <optional>
#include <string>

namespace vlx {

// Of a CA file named by the settings or an option.
inline constexpr long kMinMailBytesPerSecond = 16 * 1024;
inline constexpr std::size_t kMaxMailCAFileBytes = 4u << 20;

struct MailServer {
    std::string host;
    unsigned port = 587;
    std::string caFile;             // trusted CAs; empty: the system's store
    long connectTimeoutMs = 15000;  // to reach the server and finish TLS
    long idleTimeoutMs = 30000;     // a server that stops answering
    // The whole exchange; 0: the connect time, 15 s and the message at
    // kMinMailBytesPerSecond (a server that takes a message byte by byte).
    long totalTimeoutMs = 0;
};

// "host" or "host:port" ("[v6]:port" too); port 587 when none is given.
// Nothing when the text names no host or a port outside 1-65535.
std::optional<MailServer> ParseMailServer(const std::string& text);

struct MailResult {
    bool sent = false;
    std::string error;  // why not, in words for the user and the log
};

// The whole exchange on the calling thread. Every reply of the server goes
// to the system log as "Mail server response: <reply>".
MailResult SendBySmtp(const MailServer& server, const MailMessage& message);
// The limit of the whole exchange for a message of that many bytes.
long MailTotalTimeoutMs(const MailServer& server, std::size_t messageBytes);

}  // namespace vlx
