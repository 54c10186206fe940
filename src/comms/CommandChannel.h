// What the engine's operations (the device search, device information and
// the bootloader, uploads) need to talk to a device: the engine's one way of
// sending a command and waiting for its reply (CommandOps.cpp), its waits for
// reply texts, the reply list, and the debug log. The engine implements it;
// the operations keep no sending or waiting of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlx {

class CommandChannel {
public:
    virtual ~CommandChannel() = default;

    // Writes the command line and waits up to timeoutMs (0: not at all) for
    // the receive it starts to end: on a line holding awaited when given, on
    // the first line otherwise.
    virtual void Send(const std::string& command, std::uint64_t timeoutMs,
                      const std::optional<std::string>& awaited = std::nullopt) = 0;
    // The same without an awaited text; returns the first reply line ("" when
    // none came).
    virtual std::string SendForLine(const std::string& command, std::uint64_t timeoutMs) = 0;
    // Writes the command line without waiting; the log shows logAs instead
    // when given (a secret).
    virtual void SendOnly(const std::string& command, const std::optional<std::string>& logAs = std::nullopt) = 0;

    struct WaitOptions {
        bool pending = false;          // the unfinished line (a prompt) counts
        bool partial = false;          // a reply that holds a text counts
        bool evenWithoutLink = false;  // goes on when the link is closed or lost
    };
    // Waits until a reply to the last command matches one of texts; true when
    // one did.
    virtual bool WaitFor(const std::vector<std::string>& texts, std::uint64_t timeoutMs, WaitOptions options) = 0;
    // Waits for one text; first lets a receive still running end.
    virtual bool WaitFor(const std::string& text, std::uint64_t timeoutMs, bool evenWithoutLink = false) = 0;

    // A reply in the list holds text.
    virtual bool Replied(const std::string& text) = 0;
    virtual std::vector<std::string> Replies() = 0;
    virtual void ClearReplies() = 0;

    virtual void Log(std::string_view message, int level = 0) = 0;
};

}  // namespace vlx
