#include "reports/SmtpTransport.h"

#include "util/RegularFile.h"

#include <curl/curl.h>
#include <syslog.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <mutex>

namespace vlx {

namespace {

void GlobalInit() {
    // libcurl counts its initialisations, so this one and that of the update
    // download may both run; the once flag keeps ours to one per process.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A reply line as it is logged and quoted: at most this many bytes of it.
constexpr std::size_t kReplyKept = 1023;

void LogServerReply(const std::string& reply) {
    static std::once_flag once;
    std::call_once(once, [] { ::openlog("VLX Device Interface", LOG_PID, LOG_USER); });
    ::syslog(LOG_USER | LOG_INFO, "Mail server response: %s", reply.c_str());
}

// One exchange: the message text going up and the replies seen so far.
struct Exchange {
    std::string text;
    std::size_t sent = 0;
    std::string partialLine;
    std::string lastReply;
};

int OnDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    if (type != CURLINFO_HEADER_IN) return 0;
    auto* exchange = static_cast<Exchange*>(user);
    exchange->partialLine.append(data, size);
    std::size_t end;
    while ((end = exchange->partialLine.find('\n')) != std::string::npos) {
        std::string line = exchange->partialLine.substr(0, end);
        exchange->partialLine.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.size() > kReplyKept) line.resize(kReplyKept);
        LogServerReply(line);
        exchange->lastReply = line;
    }
    return 0;
}

std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t length = std::min(size * count, exchange->text.size() - exchange->sent);
    std::memcpy(buffer, exchange->text.data() + exchange->sent, length);
    exchange->sent += length;
    return length;
}

// An address as the envelope carries it: no line breaks or other control
// characters (they would end the command early) and no brackets of its own.
bool UsableAddress(const std::string& address) {
    if (address.empty()) return false;
    return std::none_of(address.begin(), address.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || c == '<' || c == '>';
    });
}

std::string Bracketed(const std::string& address) { return "<" + address + ">"; }

}  // namespace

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

MailResult SendBySmtp(const MailServer& server, const MailMessage& message) {
    if (server.host.empty()) return {false, "no mail server is set"};
    if (!UsableAddress(message.from)) return {false, "the sender address \"" + message.from + "\" is not usable"};
    if (message.to.empty()) return {false, "the message has no recipient"};
    for (const std::vector<std::string>* list : {&message.to, &message.cc})
        for (const std::string& address : *list)
            if (!UsableAddress(address)) return {false, "the recipient address \"" + address + "\" is not usable"};

    GlobalInit();
    // The CA file is read here, not by the TLS library: a FIFO or a device
    // in its place must not hold the sending thread up.
    RegularFileRead ca;
    if (!server.caFile.empty()) {
        ca = ReadRegularFile(server.caFile, kMaxMailCAFileBytes);
        if (!ca.ok) return {false, "the mail server's CA file cannot be used: " + ca.error};
    }
    CURL* curl = curl_easy_init();
    if (!curl) return {false, "the mail connection could not be set up"};

    Exchange exchange;
    exchange.text = MessageText(message, std::time(nullptr));
    const bool literalV6 = server.host.find(':') != std::string::npos;
    // No path: libcurl greets the server (EHLO) with the local host's name.
    const std::string url =
        "smtp://" + (literalV6 ? "[" + server.host + "]" : server.host) + ":" + std::to_string(server.port);
    const std::string from = Bracketed(message.from);
    curl_slist* recipients = nullptr;
    for (const std::vector<std::string>* list : {&message.to, &message.cc})
        for (const std::string& address : *list) recipients = curl_slist_append(recipients, Bracketed(address).c_str());

    const long idleMs = std::max(server.idleTimeoutMs, 1L);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // STARTTLS or nothing: a server that does not offer it, or refuses it,
    // is left before any address goes out.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_blob caBlob{};
    if (ca.ok) {
        caBlob.data = ca.data.data();
        caBlob.len = ca.data.size();
        caBlob.flags = CURL_BLOB_NOCOPY;
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &caBlob);
    }
    // Every wait is bounded: reaching the server, its greeting and the TLS
    // start by the connect time; each later reply by the idle time; the
    // message upload may not stall for longer than the idle time either.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::max(server.connectTimeoutMs, 1L));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, std::max((idleMs + 999) / 1000, 1L));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, MailTotalTimeoutMs(server, exchange.text.size()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max((idleMs + 999) / 1000, 1L));
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(exchange.text.size()));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &OnRead);
    curl_easy_setopt(curl, CURLOPT_READDATA, &exchange);
    // The server's replies come to the debug callback, which logs them.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &OnDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &exchange);

    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    if (!exchange.partialLine.empty()) {
        if (exchange.partialLine.size() > kReplyKept) exchange.partialLine.resize(kReplyKept);
        LogServerReply(exchange.partialLine);
        exchange.lastReply = exchange.partialLine;
    }

    MailResult result;
    if (code == CURLE_OK) {
        result.sent = true;
        return result;
    }
    result.error = errorText[0] ? errorText : curl_easy_strerror(code);
    while (!result.error.empty() && (result.error.back() == '.' || result.error.back() == '\n'))
        result.error.pop_back();
    result.error += " (mail server " + server.host + ":" + std::to_string(server.port) + ")";
    if (!exchange.lastReply.empty()) result.error += "; last reply: " + exchange.lastReply;
    return result;
}

long MailTotalTimeoutMs(const MailServer& server, std::size_t messageBytes) {
    if (server.totalTimeoutMs > 0) return server.totalTimeoutMs;
    const long transfer = static_cast<long>(messageBytes / kMinMailBytesPerSecond * 1000);
    return std::max(server.connectTimeoutMs, 1L) + 15000 + transfer;
}

}  // namespace vlx
