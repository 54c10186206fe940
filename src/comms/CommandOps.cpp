// Sending commands and waiting for replies: the one way the program talks to
// a device.
#include "comms/DeviceProtocol.h"
#include "comms/SerialComms.h"
#include "util/TextHelpers.h"
#include "util/UIServices.h"

#include <algorithm>

namespace vlx {

namespace {

// Builds the single awaited text from several alternatives, with protocol::kAlternativeSeparator
// between each pair and none at either end. An empty list gives "" and one text comes back
// unchanged; {"OK","Done"} gives "OK", the separator, then "Done".
std::string Join(const std::vector<std::string>& texts) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) joined.push_back(protocol::kAlternativeSeparator);
        joined += texts[i];
    }
    return joined;
}

}  // namespace

// Releases the receiver from a wait's text when the wait is over.
class SerialComms::ReleaseOnExit {
public:
    // Keeps its own copy of the token so that the release at scope end names the same wait
    // SetAwaitedText started. With active false the guard does nothing, which is how a send that
    // does not wait leaves its text for the wait that follows.
    ReleaseOnExit(SerialComms& comms, const AwaitToken& token, bool active = true)
        : m_comms(comms), m_token(token), m_active(active) {}
    // Runs on every return path, including the early returns on a closed port, so a finished
    // wait's text is never left with the receiver.
    ~ReleaseOnExit() {
        if (m_active) m_comms.ReleaseReceiver(m_token);
    }
    // Copying is removed so that one guard releases its token at most once.
    ReleaseOnExit(const ReleaseOnExit&) = delete;
    ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

private:
    SerialComms& m_comms;
    AwaitToken m_token;
    bool m_active;
};

// ---- Sends -------------------------------------------------------------------------

void SerialComms::NoteMainThreadExchange(const std::string& what) {
    // Exchanges made on the UI's main thread block it for the whole wait, so they are counted and
    // logged. Without UI services there is no main thread to check and nothing is counted.
    if (!HasUIServices() || !Services().IsMainThread()) return;
    ++m_mainThreadExchanges;
    if (LoggingEnabled()) Log("Exchange on the main thread: " + StripLineEndings(what), 1);
}

// The core of every waiting send. It takes the command lock, lets a running receive handler
// finish, resets the reply state, registers what the receiver should end on, writes the line, and
// then waits for the receive this write started to end or for the port to close.
// m_commandInProgress is set once the lock is held and cleared on each return path after that.
void SerialComms::SendCommandWithTimeout(const std::string& command, std::uint64_t timeoutMs, bool useTimeout,
                                         bool multiLine, const std::optional<std::string>& target) {
    // With no usable link, nothing is written or cleared, so the reply list stays as it was.
    if (!LinkUsable()) return;
    NoteMainThreadExchange(LoggedCommand(command));
    SerialPort& port = m_serialPort;
    // Recursive because the reply-returning wrappers already hold this lock when they call in
    // here.
    std::lock_guard<std::recursive_mutex> commandLock(m_commandLock);
    m_commandInProgress = true;
    // Every later check uses this adjusted time, not timeoutMs.
    const std::uint64_t wait = WithNetworkExtra(timeoutMs);

    // A receive handler still running would have the reply state reset under it. The send waits up
    // to 2 seconds for it, then goes on anyway and logs the bytes waiting and the response string.
    if (m_inReceiveHandler) {
        if (LoggingEnabled())
            Log("Need to wait for receive handler to finish before sending command: " + LoggedCommand(command), 1);
        std::unique_lock<std::mutex> lock(m_stateLock);
        m_stateChanged.wait_for(lock, std::chrono::milliseconds(2000),
                                [&] { return !m_inReceiveHandler || !port.isOpen; });
        // A port that closed during that wait ends the send before anything is written.
        if (!port.isOpen) {
            m_commandInProgress = false;
            return;
        }
        if (m_inReceiveHandler && LoggingEnabled())
            Log("Gave up waiting for rcv handler; conditions: bytes:" + std::to_string(port.BytesToRead()) +
                    " string:" + responseString(),
                1);
    }

    // Reset before the write so that only the receive this line starts can mark the reply done.
    m_receiveDone = false;
    clearResponses();
    std::string awaited = target.value_or(std::string());
    // A receive that looks for a text gives up after the reply time: this
    // send's, not one left from an earlier wait.
    if (target && wait > 0) m_responseTime = wait;
    // useTimeout replaces any target with the time-out token, so the receive ends on the reply
    // time rather than on a text.
    if (useTimeout) {
        m_responseTime = wait;
        awaited = std::string(protocol::kTokenUseTimeout);
    }
    // multiLine overrides both: the token alone, or the token, "/" and the target, so target "OK"
    // gives the multiline token followed by "/OK".
    if (multiLine) {
        awaited =
            target ? std::string(protocol::kTokenMultiline) + "/" + *target : std::string(protocol::kTokenMultiline);
    }
    // Receives that ended before this point do not count, because the later checks only accept a
    // receive at or after await.firstReceive.
    const AwaitToken await = SetAwaitedText(awaited);
    // A send that waits owns its text until it returns; one that does not
    // wait leaves it for the wait that follows.
    ReleaseOnExit release(*this, await, wait > 0);

    if (LoggingEnabled()) Log("Sending Command: " + LoggedCommand(command), 1);
    // The start is taken before the write, so the deadline also covers the time the write takes.
    const auto start = Clock::now();
    WriteLine(command);

    // Ends when a receive started since the token has ended, or when the port closes; a time-out
    // simply falls through. A closed port returns before the log lines below.
    if (wait > 0) {
        std::unique_lock<std::mutex> lock(m_stateLock);
        m_stateChanged.wait_until(lock, start + std::chrono::milliseconds(wait),
                                  [&] { return ReceiveEndedSince(await.firstReceive) || !port.isOpen; });
        if (!port.isOpen) {
            m_commandInProgress = false;
            return;
        }
    }
    if (LoggingEnabled()) {
        if (ReceiveEndedSince(await.firstReceive)) Log("Rx done for command: " + LoggedCommand(command), 1);
        const auto elapsed = static_cast<std::uint64_t>(MillisecondsSince(start));
        // A time-out is only logged: the caller gets no error and reads whatever replies did
        // arrive.
        if (wait != 0 && elapsed >= wait)
            Log("Timeout in send command w/ timeout for command " + LoggedCommand(command) +
                    " - desired timeout:" + std::to_string(wait) + "; elapsed time:" + std::to_string(elapsed),
                1);
    }
    m_commandInProgress = false;
}

void SerialComms::SendCommand(const std::string& command) {
    // A fixed one-second reply time and no target.
    SendCommandWithTimeout(command, 1000, false, false, std::nullopt);
}

void SerialComms::SendCommandWithTimeout(const std::string& command, std::uint64_t timeoutMs) {
    SendCommandWithTimeout(command, timeoutMs, false, false, std::nullopt);
}

void SerialComms::SendCommandWithTimeoutLookingForResponse(const std::string& command, std::uint64_t timeoutMs,
                                                           const std::string& target) {
    SendCommandWithTimeout(command, timeoutMs, false, false, target);
}

std::string SerialComms::LoggedCommand(const std::string& command) const {
    // While m_commandLogText is set, every log line for the command shows that text instead of the
    // command. Line endings are stripped so that each entry stays on one line.
    return StripLineEndings(m_commandLogText ? *m_commandLogText : command);
}

std::string SerialComms::newSendCommandWithSingleLineResponseWithTimeout(const std::string& command,
                                                                         std::uint64_t timeoutMs,
                                                                         const std::string& logAs) {
    // Holds the command lock from setting the log text until it is reset, so another thread's
    // command is never logged under this text.
    std::lock_guard<std::recursive_mutex> commandLock(m_commandLock);
    m_commandLogText = logAs;
    std::string reply = newSendCommandWithSingleLineResponseWithTimeout(command, timeoutMs);
    m_commandLogText.reset();
    return reply;
}

// The exchanges that return their reply hold the command lock from the send
// to the reading of the reply, so that another thread's command cannot clear
// or replace the reply in between.
std::string SerialComms::newSendCommandWithSingleLineResponse(const std::string& command) {
    std::lock_guard<std::recursive_mutex> commandLock(m_commandLock);
    SendCommand(command);
    // The first line in the reply list; empty when none came.
    return m_replies.First();
}

std::string SerialComms::newSendCommandWithSingleLineResponseWithTimeout(const std::string& command,
                                                                         std::uint64_t timeoutMs) {
    std::lock_guard<std::recursive_mutex> commandLock(m_commandLock);
    SendCommandWithTimeout(command, timeoutMs);
    // Read while the lock is still held, before another thread's send can clear the list.
    const std::string first = m_replies.First();
    if (LoggingEnabled()) {
        if (!first.empty())
            Log("Returning received line to newSendCommandWithSingleLineResponseWithTimeout(sent:" +
                    LoggedCommand(command) + "):" + first,
                1);
        else
            Log("Uh-oh, didn't get any lines back for command:" + LoggedCommand(command) + ", returning null string",
                1);
    }
    return first;
}

// Sends in multiline mode so that the receiver collects several lines. An empty list becomes
// nullopt rather than an empty vector, so callers can tell "no reply" apart from a reply.
std::optional<std::vector<std::string>> SerialComms::MultiLineReply(const std::string& command, std::uint64_t timeoutMs,
                                                                    const std::optional<std::string>& target) {
    std::lock_guard<std::recursive_mutex> commandLock(m_commandLock);
    SendCommandWithTimeout(command, timeoutMs, false, true, target);
    std::vector<std::string> lines = getAllResponses();
    if (lines.empty()) {
        if (LoggingEnabled())
            Log("Uh-oh, didn't get any lines back for command:" + LoggedCommand(command) + ", returning null string",
                1);
        return std::nullopt;
    }
    if (LoggingEnabled())
        Log("Returning array of " + std::to_string(lines.size()) +
                " strings to newSendCommandWithMultiLineResponseWithTimeout(sent:" + LoggedCommand(command) + ")",
            1);
    return lines;
}

std::optional<std::vector<std::string>> SerialComms::newSendCommandWithMultiLineResponseWithTimeout(
    const std::string& command, std::uint64_t timeoutMs) {
    return MultiLineReply(command, timeoutMs, std::nullopt);
}

std::optional<std::vector<std::string>> SerialComms::newSendCommandWithMultiLineResponseWithTimeoutLookingForResponse(
    const std::string& command, std::uint64_t timeoutMs, const std::string& target) {
    return MultiLineReply(command, timeoutMs, target);
}

void SerialComms::SendCommandWithNoResponseWithLogging(const std::string& command, bool log, bool force,
                                                       const std::optional<std::string>& secretForLog) {
    // Only a missing descriptor stops this send; LinkUsable is not checked. force lets the line go
    // out even to a port marked as disappeared.
    if (m_serialPort.fileDescriptor == kNoLink) return;
    if (m_serialPortHasDisappeared && !force) return;
    // secretForLog stands in for the command here too, so a secret reaches neither the main-thread
    // note nor the send log.
    NoteMainThreadExchange(secretForLog.value_or(command));
    std::lock_guard<std::recursive_mutex> commandLock(m_commandLock);
    m_commandInProgress = true;
    // Only the response string is reset. The reply list and any awaited text stay as they were,
    // for a wait that follows.
    setResponseString({});
    if (log && LoggingEnabled()) Log("Sending Command: " + StripLineEndings(secretForLog.value_or(command)), 4);
    WriteLine(command);
    m_commandInProgress = false;
}

void SerialComms::SendCommandWithNoResponse(const std::string& command) {
    SendCommandWithNoResponseWithLogging(command, true, false);
}

void SerialComms::ForceSendCommandWithNoResponse(const std::string& command) {
    SendCommandWithNoResponseWithLogging(command, true, true);
}

void SerialComms::WriteLine(const std::string& command) {
    const int fd = m_serialPort.fileDescriptor;
    if (fd == kNoLink) return;
    std::string line = command;
    line.push_back(protocol::kLineEnd);
    // The cut keeps the length within the std::uint16_t that LowLevelWrite takes.
    if (line.size() > 65535) line.resize(65535);
    // Replies that arrive from here on answer this line.
    m_replies.MarkWrite();
    LowLevelWrite(fd, reinterpret_cast<const std::uint8_t*>(line.data()), static_cast<std::uint16_t>(line.size()));
}

// ---- Waits ---------------------------------------------------------------------------

bool SerialComms::WaitForResponses(const std::vector<std::string>& texts, std::uint64_t timeoutMs, bool withPending,
                                   bool partialMatch, bool ignorePortState) {
    // Waits for a reply that matches any of texts. It ends early when the receive started for this
    // wait ends, when a line since the last write matches the watch, or, with withPending, when
    // the unfinished line matches. It returns false on a closed port unless ignorePortState is
    // set.
    SerialPort& port = m_serialPort;
    if (!LinkUsable() && !ignorePortState) return false;
    NoteMainThreadExchange("wait for " + Join(texts));
    // Cleared so that WaitForResponse's busy check sees a receive in progress until the receiver
    // reports it done.
    m_receiveDone = false;
    const std::uint64_t wait = WithNetworkExtra(timeoutMs);
    // The receiver's reply time becomes this wait's time, so an earlier command's time does not
    // carry over.
    m_responseTime = wait;
    // With partialMatch, {"OK","Done"} gives the partials token, "/", then the joined
    // alternatives.
    const std::string target =
        (partialMatch ? std::string(protocol::kTokenPartials) + "/" : std::string()) + Join(texts);
    ReplyList::Watch watch{texts, partialMatch};
    // The watch stays registered with the reply list for this scope, and SinceLastWriteMatches
    // tests it against lines since the last write.
    ReplyList::Watching watching(m_replies, watch);
    const AwaitToken await = SetAwaitedText(target);
    ReleaseOnExit release(*this, await);
    if (LoggingEnabled())
        Log(withPending ? "Waiting for any of strings:" + target + ", including pending strings"
                        : "Waiting for any of strings:" + target,
            1);

    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(wait);
    bool closed = false;
    {
        std::unique_lock<std::mutex> lock(m_stateLock);
        // Every condition is checked again after each wake-up, so a spurious wake or a notify
        // meant for another waiter just loops.
        for (;;) {
            if (ReceiveEndedSince(await.firstReceive)) break;
            if (withPending) {
                const std::string pending = RemoveSpaces(port.pendingString());
                // The pending text, spaces removed, matches when it appears anywhere in the whole
                // target, separators included. For example, pending "Login:" matches a target
                // holding "Login:".
                if (!pending.empty() && target.find(pending) != std::string::npos) {
                    // The receiver is told to drop its time-out and is woken. The state lock is
                    // released before the notify.
                    m_cancelReceiverTimeout = true;
                    lock.unlock();
                    NotifyReceiver();
                    if (LoggingEnabled()) {
                        Log("Got a match on pending string:" + pending, 1);
                        Log("Exited wait for responses with time:" + std::to_string(MillisecondsSince(start)) +
                                ", receive done:" + std::to_string(ReceiveEndedSince(await.firstReceive) ? 1 : 0),
                            1);
                    }
                    return true;
                }
            }
            if (m_replies.SinceLastWriteMatches(watch)) break;
            // A closed port ends the wait with false and without the exit log.
            if (!port.isOpen && !ignorePortState) {
                closed = true;
                break;
            }
            if (Clock::now() >= deadline) break;
            m_stateChanged.wait_until(lock, deadline);
        }
    }
    if (closed) return false;
    const auto elapsed = static_cast<std::uint64_t>(MillisecondsSince(start));
    if (LoggingEnabled())
        Log("Exited wait for responses with time:" + std::to_string(elapsed) +
                ", receive done:" + std::to_string(ReceiveEndedSince(await.firstReceive) ? 1 : 0),
            1);
    // A match anywhere in the reply list also counts, not only one since the last write. On a
    // time-out, though, only a match since the last write is accepted.
    const bool matched = m_replies.SinceLastWriteMatches(watch) || m_replies.AnyMatches(texts, partialMatch);
    if (elapsed >= wait && !m_replies.SinceLastWriteMatches(watch)) {
        if (LoggingEnabled()) Log("Timed out waiting for any of strings:" + target, 1);
        return false;
    }
    return matched;
}

bool SerialComms::WaitForResponses(const std::vector<std::string>& texts, std::uint64_t timeoutMs) {
    return WaitForResponses(texts, timeoutMs, false, false, false);
}

bool SerialComms::WaitForResponsesWithPending(const std::vector<std::string>& texts, std::uint64_t timeoutMs) {
    // A prompt still without its line end can satisfy this wait.
    return WaitForResponses(texts, timeoutMs, true, false, false);
}

bool SerialComms::WaitForResponsesWithPartialMatches(const std::vector<std::string>& texts, std::uint64_t timeoutMs) {
    return WaitForResponses(texts, timeoutMs, false, true, false);
}

bool SerialComms::WaitForResponsesAndSerialPort(const std::vector<std::string>& texts, std::uint64_t timeoutMs) {
    // Keeps waiting even after the link closes or is lost.
    return WaitForResponses(texts, timeoutMs, false, false, true);
}

// Waits for one text. A receive still running from an earlier command is given time to end first,
// and then this wait starts its own receive, as WaitForResponses does for a single text.
bool SerialComms::WaitForResponse(const std::string& text, std::uint64_t timeoutMs, bool ignorePortState) {
    SerialPort& port = m_serialPort;
    if (!LinkUsable() && !ignorePortState) return false;
    NoteMainThreadExchange("wait for " + text);
    const std::vector<std::string> texts{text};
    ReplyList::Watch watch{texts, false};
    ReplyList::Watching watching(m_replies, watch);

    if (!m_receiveDone) {
        if (LoggingEnabled()) Log("Waiting for response (" + text + "), but receiver is currently busy...", 1);
        // Five times the last reply time, capped at 5000 ms: a reply time of 400 gives 2000 ms,
        // and 2000 gives 5000.
        const std::uint64_t busyWait = std::min<std::uint64_t>(5 * m_responseTime, 5000);
        std::unique_lock<std::mutex> lock(m_stateLock);
        m_stateChanged.wait_for(lock, std::chrono::milliseconds(busyWait), [&] {
            return m_receiveDone || !port.isOpen || m_replies.SinceLastWriteMatches(watch);
        });
        if (!port.isOpen && !ignorePortState) return false;
        if (!m_receiveDone && LoggingEnabled())
            Log("Timed out but receiver is still busy, just going to make the best of it...", 1);
    }

    // Goes on even when the earlier receive is still busy after that wait.
    m_receiveDone = false;
    const std::uint64_t wait = WithNetworkExtra(timeoutMs);
    m_responseTime = wait;
    const AwaitToken await = SetAwaitedText(text);
    ReleaseOnExit release(*this, await);
    if (LoggingEnabled()) Log("Waiting for response:" + text, 1);

    const auto start = Clock::now();
    {
        std::unique_lock<std::mutex> lock(m_stateLock);
        m_stateChanged.wait_until(lock, start + std::chrono::milliseconds(wait), [&] {
            return ReceiveEndedSince(await.firstReceive) || (!port.isOpen && !ignorePortState) ||
                   m_replies.SinceLastWriteMatches(watch);
        });
    }
    if (!port.isOpen && !ignorePortState) return false;
    // A time-out fails only when no line since the last write matched. Otherwise a match anywhere
    // in the list is accepted.
    if (static_cast<std::uint64_t>(MillisecondsSince(start)) >= wait && !m_replies.SinceLastWriteMatches(watch)) {
        if (LoggingEnabled()) Log("Timed out waiting for string:" + text, 1);
        return false;
    }
    return m_replies.SinceLastWriteMatches(watch) || m_replies.AnyMatches(texts, false);
}

// Returns when no receive handler is running, when the port closes, or after timeoutMs. It reports
// nothing, so callers cannot tell which of these happened.
void SerialComms::WaitUntilReceiverIdle(std::uint64_t timeoutMs) {
    if (!LinkUsable()) return;
    NoteMainThreadExchange("wait for the receiver");
    std::unique_lock<std::mutex> lock(m_stateLock);
    m_stateChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return !m_inReceiveHandler || !m_serialPort.isOpen; });
}

// Searches the whole reply list by containment, so replies to earlier commands count until the
// list is cleared.
bool SerialComms::InResponses(const std::string& text) { return m_replies.AnyContains(text); }

}  // namespace vlx
