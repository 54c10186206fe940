/*
 * Builds the two forms a report takes as mail: a mailto: address for the user's mail program, and
 * the full header-and-body text for a direct send. Every header value passes through HeaderText so
 * it stays on one line, and line ends in the sent body become CR LF.
 */
#include "reports/MailMessage.h"

#include "util/TextHelpers.h"

#include <cstdio>

namespace vlx {

namespace {

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    // Values are comma-separated, each cleaned by HeaderText; an empty list gives an empty string.
    for (const std::string& item : items) text += (text.empty() ? "" : ",") + HeaderText(item);
    return text;
}

}  // namespace

std::string HeaderText(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    bool inRun = false;
    for (const char c : text) {
        // Compared as unsigned, so bytes from 0x80 up, such as UTF-8, pass through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            // Only the first control character of a run adds a blank, e.g. "a\r\nb" becomes "a b".
            if (!inRun) line.push_back(' ');
            inRun = true;
        } else {
            line.push_back(c);
            inRun = false;
        }
    }
    return line;
}

namespace {

// A header value of a "mailto:" address: the query's "&" and "=" separate
// fields, so inside a value they are encoded too, or the mail program would
// cut the text at the first of them.
std::string MailtoValue(const std::string& text) {
    std::string encoded;
    // The infinity sign is written out before encoding, and "&" and "=" are replaced afterwards.
    for (const char c : PercentEncodeQuery(ExpandInfinitySign(text))) {
        if (c == '&')
            encoded += "%26";
        else if (c == '=')
            encoded += "%3D";
        else
            encoded.push_back(c);
    }
    return encoded;
}

}  // namespace

std::string MailtoURL(const std::string& recipient, const std::string& subject, const std::string& body) {
    return "mailto:" + PercentEncodeWhitespace(HeaderText(recipient)) + "?SUBJECT=" + MailtoValue(HeaderText(subject)) +
           "&BODY=" + MailtoValue(body);
}

std::string WithCrlfLineEnds(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += "\r\n";
            // A CR followed by LF is consumed as one line end, so "a\rb\nc\r\n" becomes
            // "a\r\nb\r\nc\r\n".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string MessageText(const MailMessage& message, std::time_t now) {
    // RFC 5322 names, whatever the process's locale says.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    // gmtime_r is the POSIX reentrant form, so concurrent callers do not share a result buffer.
    gmtime_r(&now, &utc);
    char date[64];
    // The modulo keeps the table indexes in range; the field reads as day name, two-digit day,
    // month name, four-digit year, time and a +0000 zone.
    std::snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[utc.tm_wday % 7], utc.tm_mday,
                  kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    std::string text = "From: " + HeaderText(message.name) + " <" + HeaderText(message.from) + ">\r\n";
    text += "To: " + Joined(message.to) + "\r\n";
    if (!message.cc.empty()) text += "Cc: " + Joined(message.cc) + "\r\n";
    text += std::string("Date: ") + date + "\r\n";
    text += "Subject: " + HeaderText(message.subject) + "\r\n";
    text += "X-Mailer: VLXMacAppSMTPDirect v2\r\n";
    text += "X-Vorlix-App-Sent: true\r\n";
    // The empty line ends the headers.
    text += "\r\n";
    std::string body = WithCrlfLineEnds(message.body);
    // An empty body becomes a lone CR LF.
    if (body.size() < 2 || body.compare(body.size() - 2, 2, "\r\n") != 0) body += "\r\n";
    return text + body;
}

}  // namespace vlx
