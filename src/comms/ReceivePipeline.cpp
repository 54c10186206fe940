// The three receive threads of the engine and the line reader they share.
#include "comms/DeviceProtocol.h"
#include "comms/SerialComms.h"
#include "util/TextHelpers.h"
#include "util/UIServices.h"
#include "util/ThreadSignalStack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <pthread.h>

namespace vlx {

namespace {

constexpr std::uint8_t kCR = '\r';
constexpr std::uint8_t kLF = '\n';

// Advances a ring index and wraps to 0 at kBufferSize: with a size of 8, position 7 gives 0.
std::uint64_t NextPosition(std::uint64_t position) {
    return position + 1 >= SerialPort::kBufferSize ? 0 : position + 1;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Thread names as the OS shows them (at most 15 characters).
void NameThread(std::thread& thread, const char* name) { pthread_setname_np(thread.native_handle(), name); }

}  // namespace

// ---- Threads ---------------------------------------------------------------

void SerialComms::EnableReceiver(LineHandler handler) {
    // Also waits for another caller's stop to finish, so that old threads
    // never see the new handler or the threads switched on again.
    TerminateSerialThreads();
    // An empty handler is stored as null, and ResponseHandlerThread posts nothing for it.
    m_responseHandler = handler ? std::make_shared<LineHandler>(std::move(handler)) : nullptr;
    CreateSerialReceiveThreads();
}

void SerialComms::CreateSerialReceiveThreads() {
    // Running threads are stopped first, because assigning a new std::thread to a handle that is
    // still joinable calls std::terminate.
    TerminateSerialThreads();
    m_serialThreadsEnabled = true;
    {
        std::lock_guard<std::mutex> lock(m_responseQueueDataLock);
        // Lines queued for the earlier handler are dropped so that none reach the new one.
        m_spontaneousResponses.clear();
        m_spontaneousBytes = 0;
    }
    m_serialPortReadThreadExited = false;
    m_responseHandlerThreadExited = false;
    m_dataReceivedThreadExited = false;
    // Started in the order read, response handler, line receiver.
    std::lock_guard<std::mutex> lock(m_threadLifeLock);
    m_serialPortReadThread = std::thread([this] { LowLevelReadThread(); });
    NameThread(m_serialPortReadThread, "VLX low-level rd");
    m_responseHandlerThread = std::thread([this] { ResponseHandlerThread(); });
    NameThread(m_responseHandlerThread, "VLX response hdl");
    m_dataReceivedThread = std::thread([this] { LineReceiverThread(); });
    NameThread(m_dataReceivedThread, "VLX line receive");
}

void SerialComms::TerminateSerialThreads() {
    // Cleared first so that every thread loop sees the stop once it is woken. The empty lock of
    // the queue mutex orders this store against a response thread that has checked its predicate
    // but not yet started waiting, so the notify below is not lost.
    m_serialThreadsEnabled = false;
    { std::lock_guard<std::mutex> lock(m_responseQueueDataLock); }
    m_responseQueueCondition.notify_all();
    // Every kind of wait a receive thread may be in is woken: the receiver condition, the reader's
    // wake descriptor and the state waiters.
    NotifyReceiver();
    WakeReader();
    SignalState();
    const std::thread::id self = std::this_thread::get_id();
    std::vector<std::thread> taken;
    std::vector<std::thread::id> ids;
    {
        std::unique_lock<std::mutex> lock(m_threadLifeLock);
        // Handles are moved out under the lock, so a concurrent caller finds none joinable and
        // waits on m_threadsJoined instead of joining the same thread twice.
        for (std::thread* thread : {&m_serialPortReadThread, &m_responseHandlerThread, &m_dataReceivedThread}) {
            if (!thread->joinable()) continue;
            ids.push_back(thread->get_id());
            taken.push_back(std::move(*thread));
        }
        if (taken.empty()) {
            // Another caller is stopping them: done once it is, unless this
            // is one of the threads it waits for.
            if (std::find(m_threadsBeingStopped.begin(), m_threadsBeingStopped.end(), self) ==
                m_threadsBeingStopped.end())
                m_threadsJoined.wait(lock, [this] { return m_threadsBeingStopped.empty(); });
            return;
        }
        // The ids are recorded so that a stop requested from inside one of these threads can tell
        // that it must not wait for itself.
        m_threadsBeingStopped.insert(m_threadsBeingStopped.end(), ids.begin(), ids.end());
    }
    for (std::thread& thread : taken) {
        // Joining the calling thread would throw std::system_error, so that thread is detached and
        // finishes on its own once its handler returns.
        if (thread.get_id() == self)
            thread.detach();  // a handler running on this thread asked for the stop
        else
            thread.join();
    }
    {
        std::lock_guard<std::mutex> lock(m_threadLifeLock);
        // Only this caller's ids are removed, so waiters woken below resume only once no caller is
        // still stopping threads.
        std::erase_if(m_threadsBeingStopped,
                      [&](std::thread::id id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); });
    }
    m_threadsJoined.notify_all();
}

void SerialComms::LowLevelReadThread() {
    const ThreadSignalStack signalStack;
    Log("SerialPortLowLevelReadThread() started");
    SerialPort& port = m_serialPort;
    while (m_serialThreadsEnabled) {
        // The descriptor is read once per pass; comparing it again below notices a close or
        // re-open that happened during the checks.
        const int fd = port.fileDescriptor;
        const std::shared_ptr<Link> link = fd == kNoLink ? nullptr : CurrentLink();
        // With no link, or a link that delivers its own input, this thread only carries out a
        // pending RFCOMM open and otherwise idles in 250 ms waits.
        if (!link || link->DeliversItsInput()) {
            if (m_openRFCOMMConnection) {
                const int result = OpenRFCOMMChannel();
                port.fileDescriptor = result;
                m_openRFCOMMConnection = false;
                SignalState();
            }
            WaitForWake(std::chrono::milliseconds(250));
            continue;
        }
        port.normalizeWriteIndex();
        if (port.ContiguousSpaceAvailable() == 0) {
            // Full ring: sleep until the line receiver has taken bytes.
            m_readerWaitsForSpace = true;
            // Checked again after the flag is set, so space freed between the first check and the
            // flag is not slept through.
            if (port.ContiguousSpaceAvailable() == 0) WaitForWake(IdleInterval());
            m_readerWaitsForSpace = false;
            continue;
        }
        if (!port.readEnabled) {
            WaitForWake(IdleInterval());
            continue;
        }
        // Set before readEnabled is checked again, so a close that clears readEnabled either is
        // seen here or finds the read pending and waits for it.
        port.pendingLowLevelRead = true;
        if (!port.readEnabled || port.fileDescriptor != fd) {
            port.pendingLowLevelRead = false;
            SignalState();
            continue;
        }
        long got = 0;
        int error = 0;
        bool hungUp = false;
        // Waits at most 1000 ms on the link and on m_wakeFd, so WakeReader can end the wait early;
        // hungUp reports a hang-up.
        const bool ready = link->WaitReadable(m_wakeFd, 1000, &hungUp);
        // Room is reserved only now, just for the read.
        const SerialPort::WriteSlot slot = port.BeginWrite();
        if (ready && port.readEnabled && slot.size > 0)
            got = link->Read(port.buffer() + slot.offset, slot.size, &error);
        port.pendingLowLevelRead = false;
        if (!port.readEnabled) SignalState();  // a close waits for the read to end
        // A timed-out wait or a ring with no room has nothing to commit, so the loop starts over.
        if (!ready || slot.size == 0) continue;
        if (got > 0) {
            // Bytes taken by the XModem recorder bypass the ring.
            if (RecordXModemBytesDirectly(port.buffer() + slot.offset, static_cast<std::size_t>(got))) continue;
            if (!port.CommitWrite(slot, static_cast<std::uint64_t>(got))) {
                // The ring was flushed during the read: these bytes arrived
                // with it or after it, and go in as the first of the new input.
                std::uint8_t copy[SerialPort::kBufferSize];
                // The bytes are copied out first because Store writes into the same ring buffer
                // that holds them.
                std::memcpy(copy, port.buffer() + slot.offset, static_cast<std::size_t>(got));
                port.Store(copy, static_cast<std::size_t>(got));
            }
            NotifyReceiver();
            continue;
        }
        // Zero bytes from a serial device that has not hung up is a quiet read, so the thread just
        // idles.
        if (got == 0 && !hungUp && !port.isNetworkConnection) {
            WaitForWake(IdleInterval());
            continue;
        }
        // A descriptor that is readable yet gives no bytes has hung up (a
        // terminal whose device went away), and a socket that reads 0 has
        // lost its peer: a failed read like any other.
        if (got == 0) error = EIO;
        // Transient errors reset the error count and the read is retried at once.
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
            m_serialPortErrors = 0;
            continue;
        }
        WaitForWake(std::chrono::milliseconds(100));
        // The count goes up with each hard failure and is reset only by a transient error. Once 30
        // earlier failures are counted, each further one marks the port lost, and from the 201st
        // on each one requests closure.
        const std::int32_t before = m_serialPortErrors++;
        if (before >= 30) SetPortLost();
        if (before + 1 >= 201) requestPortClosure();
        // A socket is flagged as timed out instead of being re-opened; a serial device is
        // re-opened by name and baud rate while the threads are enabled.
        if (port.isNetworkConnection) {
            port.socketTimeout = true;
        } else if (m_serialThreadsEnabled) {
            const int reopened = ReOpenSerialPort(port.PortName(), port.BaudRate, 0, 0);
            if (reopened >= 0) {
                port.fileDescriptor = reopened;
                Log("Re-opened serial port " + port.PortName());
            }
        }
        WaitForWake(IdleInterval());
    }
    Log("SerialPortReadThread() exiting");
    m_serialPortReadThreadExited = true;
}

void SerialComms::LineReceiverThread() {
    const ThreadSignalStack signalStack;
    Log("SerialPortLineReceiverThread() started");
    SerialPort& port = m_serialPort;
    while (m_serialThreadsEnabled) {
        {
            std::unique_lock<std::mutex> lock(m_receiverWakeLock);
            // Sleeps until bytes are unread or the threads are stopped; the predicate makes
            // spurious wakes harmless.
            m_receiverWake.wait(lock, [&] { return !m_serialThreadsEnabled || port.BytesToRead() > 0; });
        }
        if (!m_serialThreadsEnabled) break;

        // In passthrough mode, each byte goes to the character handler instead of line assembly.
        // The pointer is copied under its lock so that ClearCharacterHandler can reset it while
        // the copy stays alive. With no handler set, the bytes fall through to line reading.
        if (m_inCharacterPassthroughMode) {
            std::shared_ptr<CharacterHandler> handler;
            {
                std::lock_guard<std::mutex> lock(m_characterHandlerLock);
                handler = m_characterHandler;
            }
            if (handler) {
                while (port.BytesToRead() > 0) (*handler)(ReadByte());
                continue;
            }
        }
        if (m_xmodem.Active()) {
            // The recorder's lock is held while draining, so that the
            // low-level reader can tell when every earlier byte is recorded.
            if (m_xmodem.RecordFromRing([&] { return port.BytesToRead() > 0; }, [this] { return ReadByte(); }))
                SignalState();
            continue;
        }
        // Runs one receive cycle for the current awaited text and returns when that cycle ends.
        ReceiveLines();
    }
    Log("DataReceivedThread() exiting");
    m_dataReceivedThreadExited = true;
}

void SerialComms::ReceiveLines() {
    using namespace protocol;
    SerialPort& port = m_serialPort;
    // Each cycle takes a new receive serial, which ReleaseReceiver compares with the ended serial
    // to tell whether the cycle is still running.
    auto [target, serial] = TakeAwaitedText();
    // A cancel left over from an earlier cycle is cleared so that it cannot end this one.
    m_cancelReceiverTimeout = false;
    if (LoggingEnabled())
        Log("Entered rcv handler with " + std::to_string(port.BytesToRead()) + " bytes, peek:" + UnloggedInput(), 2);

    const bool multiline = Contains(target, kTokenMultiline);
    const bool useTimeout = Contains(target, kTokenUseTimeout);
    std::uint64_t timeout = DefaultLineTimeout();
    if (multiline && LoggingEnabled())
        Log("In rcv handler, gathering multi-line response, individual line timeout = " + std::to_string(timeout), 2);
    // The use-timeout token turns off matching, so only the response time bounds the wait.
    if (useTimeout) {
        timeout = m_responseTime;
        target.clear();
    }
    // A target also uses m_responseTime; only an empty target without the token keeps the default
    // line timeout.
    if (!target.empty()) timeout = m_responseTime;
    // Without a target or the multiline token, the cycle ends after the first line.
    const bool keepGoing = !target.empty() || multiline;
    if (LoggingEnabled()) {
        if (!target.empty() && !multiline)
            Log("In rcv handler looking for (" + target + ") with timeout:" + std::to_string(timeout), 2);
        else if (multiline || useTimeout)
            Log("In rcv handler, not looking for specific string, timeout = " + std::to_string(timeout), 2);
        else
            Log("In rcv handler, not looking for specific string, default timeout = " + std::to_string(timeout), 2);
    }

    const bool partials = Contains(target, kTokenPartials);
    std::vector<std::string_view> alternatives;
    // Splits the target on the separator and keeps empty pieces: "A|B" gives "A" and "B", "A|"
    // gives "A" and "", and an empty target gives one empty piece, which the matcher skips.
    for (std::size_t from = 0; from <= target.size();) {
        std::size_t slash = target.find(kAlternativeSeparator, from);
        if (slash == std::string::npos) slash = target.size();
        alternatives.push_back(std::string_view(target).substr(from, slash - from));
        from = slash + 1;
    }

    auto start = Clock::now();
    for (;;) {
        // The wake count is read before the ring is looked at, so bytes that arrive after the
        // check change it and the wait below returns at once instead of missing them.
        std::uint64_t wakeCountBefore;
        {
            std::lock_guard<std::mutex> lock(m_receiverWakeLock);
            wakeCountBefore = m_receiverWakeCount;
        }
        std::string line;
        bool bareCR = false;
        if (port.BytesToRead() > 0) {
            m_inReceiveHandler = true;
            line = newReadLine();
            // A line that is only "\r" comes from an empty line in terminal mode. It always ends
            // the cycle, and it is queued as spontaneous only while sendLineEnd is set.
            if (line.size() == 1 && line[0] == '\r') {
                bareCR = true;
                if (port.sendLineEnd) DoSpontaneousResponses(line);
            }
        }
        bool ended = false;
        if (!line.empty() && !bareCR) {
            // In multiline mode each line restarts the clock, so the timeout bounds the gap
            // between lines rather than the whole response.
            if (multiline) start = Clock::now();
            if (LoggingEnabled()) Log("Received: " + Redacted(line), 1);
            addToResponses(line);
            DoSpontaneousResponses(line);
            // When an XModem transfer is armed, a line starting with OK switches to XModem receive
            // and ends the cycle.
            if (m_xmodem.Trigger() && line.rfind(kOK, 0) == 0) {
                SetInXModemReceiveMode(true);
                ended = true;
            }
            if (!ended && !target.empty()) {
                for (std::string_view alternative : alternatives) {
                    if (alternative.empty()) continue;
                    // With partials, an alternative may match anywhere in the line; otherwise the
                    // line must begin with it.
                    const bool match = partials ? Contains(line, alternative) : line.rfind(alternative, 0) == 0;
                    if (!match) continue;
                    if (LoggingEnabled()) {
                        if (partials)
                            Log("Rx got a partial match on string: " + std::string(alternative), 2);
                        else
                            Log("Rx got target string: " + std::string(alternative) + ", bytes left in receiver:" +
                                    std::to_string(port.BytesToRead()) + ", peek:" + UnloggedInput(),
                                2);
                    }
                    ended = true;
                    break;
                }
            }
            if (!keepGoing) ended = true;
        }
        if (!ended) {
            // Set by ReleaseReceiver when the wait for this cycle has been given up.
            if (m_cancelReceiverTimeout) {
                m_cancelReceiverTimeout = false;
                ended = true;
            } else if (!m_serialThreadsEnabled || bareCR) {
                ended = true;
            } else if (static_cast<std::uint64_t>(MillisecondsSince(start)) >= timeout) {
                ended = true;
            }
        }
        if (ended) break;
        // When a line was taken or bytes are still unread, the loop goes round again at once
        // without sleeping.
        if (line.empty() && port.BytesToRead() == 0) {
            // Nothing complete to read: sleep until bytes arrive, the wait is
            // cancelled or the time-out passes.
            const auto deadline = start + std::chrono::milliseconds(timeout);
            std::unique_lock<std::mutex> lock(m_receiverWakeLock);
            // The deadline is measured from start, which multiline mode resets; the wait returns
            // early as soon as the wake count changes.
            m_receiverWake.wait_until(lock, deadline, [&] { return m_receiverWakeCount != wakeCountBefore; });
        }
    }
    EndReceive(serial);
}

void SerialComms::EndReceive(std::uint64_t serial) {
    // The ended serial only moves forward, so an older cycle that ends late cannot hide a newer
    // running one from ReleaseReceiver.
    if (serial > m_endedReceiveSerial) m_endedReceiveSerial = serial;
    m_receiveDone = true;
    m_inReceiveHandler = false;
    SignalState();
}

void SerialComms::ResponseHandlerThread() {
    const ThreadSignalStack signalStack;
    Log("ResponseHandlerThread() started");
    while (m_serialThreadsEnabled) {
        std::string line;
        {
            std::unique_lock<std::mutex> lock(m_responseQueueDataLock);
            m_responseQueueCondition.wait(lock,
                                          [&] { return !m_spontaneousResponses.empty() || !m_serialThreadsEnabled; });
            if (!m_serialThreadsEnabled) break;
            line = std::move(m_spontaneousResponses.front());
            m_spontaneousResponses.pop_front();
            m_spontaneousBytes -= line.size();
        }
        // The handler is copied into the posted task, so it stays alive even after EnableReceiver
        // replaces it.
        std::shared_ptr<LineHandler> handler = m_responseHandler;
        if (m_enableSpontaneousResponses) {
            if (handler && *handler && HasUIServices()) {
                // A main thread that does not keep up loses the oldest lines
                // here rather than gathering them without end.
                std::shared_ptr<HandlerBacklog> backlog = m_handlerBacklog;
                // The backlog counts lines and bytes posted but not yet run on the main thread;
                // each task subtracts its own line when it runs.
                if (backlog->lines >= kMaxReplyLines || backlog->bytes + line.size() > kMaxReplyBytes) {
                    if (LoggingEnabled()) Log("****Received string dropped (main thread behind):" + Redacted(line), 3);
                    continue;
                }
                const std::size_t size = line.size();
                ++backlog->lines;
                backlog->bytes += size;
                Services().PostToMain([handler, backlog, size, line = std::move(line)] {
                    --backlog->lines;
                    backlog->bytes -= size;
                    (*handler)(line);
                });
            }
        } else if (LoggingEnabled()) {
            Log("****Received string cleared from response array (response handler disabled):" + Redacted(line), 3);
        }
    }
    Log("ResponseHandlerThread() exiting");
    m_responseHandlerThreadExited = true;
}

void SerialComms::DoSpontaneousResponses(const std::string& line) {
    if (m_enableSpontaneousResponses) {
        {
            std::lock_guard<std::mutex> lock(m_responseQueueDataLock);
            m_spontaneousResponses.push_back(line);
            m_spontaneousBytes += line.size();
            // The oldest lines are dropped while either limit is exceeded, but the newest line is
            // always kept, even when it alone is over kMaxReplyBytes.
            while (m_spontaneousResponses.size() > 1 &&
                   (m_spontaneousResponses.size() > kMaxReplyLines || m_spontaneousBytes > kMaxReplyBytes)) {
                m_spontaneousBytes -= m_spontaneousResponses.front().size();
                m_spontaneousResponses.pop_front();
            }
        }
        m_responseQueueCondition.notify_one();
    } else if (LoggingEnabled()) {
        Log("****Received string dumped (response handler disabled):" + Redacted(line), 3);
    }
}

void SerialComms::SetCharacterHandler(CharacterHandler handler) {
    {
        std::lock_guard<std::mutex> lock(m_characterHandlerLock);
        // The handler is set before passthrough is turned on, so the receiver never sees the mode
        // without it; the notify lets it hand over bytes that are already waiting.
        m_characterHandler = std::make_shared<CharacterHandler>(std::move(handler));
    }
    m_inCharacterPassthroughMode = true;
    NotifyReceiver();
}

void SerialComms::ClearCharacterHandler() {
    // Passthrough goes off first, so the receiver stops fetching the handler before it is reset; a
    // copy the receiver already holds stays valid.
    m_inCharacterPassthroughMode = false;
    std::lock_guard<std::mutex> lock(m_characterHandlerLock);
    m_characterHandler.reset();
}

// ---- Line reader ---------------------------------------------------------------

std::string SerialComms::newReadLine() {
    SerialPort& port = m_serialPort;
    // With the port gone, the ring is still locked so that unread bytes can be discarded.
    if (port.BytesToRead() == 0 && !m_serialPortHasDisappeared) return {};
    bool prompt = false;
    bool released = false;
    std::string text;
    {
        std::unique_lock<std::mutex> ring = port.LockRing();
        text = TakeLineLocked(&prompt, &released);
    }
    // Ring space is released only after the ring lock is dropped.
    if (released) ReleaseRingSpace();
    // For a login banner found in a partial line the returned text is empty, so the pending
    // partial line is reported instead.
    if (prompt) PromptSeen(text.empty() ? port.pendingString() : text);
    return text;
}

// Called with the ring lock held. Scans from the read index up to the writer's index and appends
// to the unfinished line kept from earlier calls.
std::string SerialComms::TakeLineLocked(bool* prompt, bool* released) {
    SerialPort& port = m_serialPort;
    if (m_serialPortHasDisappeared) {
        port.DiscardUnreadLocked();
        *released = true;
        return {};
    }
    if (port.BytesToRead() == 0) return {};

    // Bytes of an unfinished line were taken out of the ring on an earlier
    // call; the line continues where it stopped.
    std::string& line = port.unfinishedLine();
    const std::uint8_t* ring = port.buffer();
    const bool terminal = port.sendLineEnd;
    const bool filter = port.readLineFiltersControlChars;
    port.normalizeWriteIndexLocked();
    const std::uint64_t end = port.writeIndexForReader();
    std::uint64_t position = port.readIndex();
    *released = true;

    while (position != end) {
        const std::uint8_t c = ring[position];
        // A CR or LF ends the line. In terminal mode a CR is appended while the line is within
        // kMaxLineBytes, and the skip stops after one CR, so "ab\r\r" yields "ab\r" now and "\r"
        // on the next call. Otherwise a whole run of CR and LF is consumed at once.
        if (c == kCR || c == kLF) {
            if (terminal && line.size() <= SerialPort::kMaxLineBytes) line.push_back('\r');
            std::string text;
            text.swap(line);
            while (position != end && (ring[position] == kCR || ring[position] == kLF)) {
                const std::uint8_t skipped = ring[position];
                position = NextPosition(position);
                if (terminal && skipped == kCR) break;
            }
            port.setReadIndex(position);
            port.setPendingString({});
            return text;
        }
        // The prompt character ends a line at once. An empty line becomes kPrompt, and text gets
        // '>' appended while it is within kMaxLineBytes.
        if (c == protocol::kPromptChar) {
            position = NextPosition(position);
            port.setReadIndex(position);
            port.setPendingString({});
            *prompt = true;
            std::string text;
            text.swap(line);
            if (text.empty()) return std::string(protocol::kPrompt);
            if (text.size() <= SerialPort::kMaxLineBytes) text.push_back('>');
            return text;
        }
        // Checked before the byte is appended, so a line can reach kMaxLineBytes + 1 before it is
        // discarded.
        if (line.size() > SerialPort::kMaxLineBytes) {
            // A runaway line: everything unread is discarded. Bytes the
            // low-level reader is storing meanwhile are kept.
            port.DiscardUnreadLocked();
            return {};
        }
        // Only bytes 0x01 to 0x7F are kept, and with filtering only printable 0x20 to 0x7E; NUL
        // and high-bit bytes are always dropped.
        if (c >= 0x01 && c <= 0x7F && (!filter || (c >= 0x20 && c <= 0x7E))) line.push_back(static_cast<char>(c));
        position = NextPosition(position);
    }
    // No line end yet: the kept bytes wait for the rest of the line.
    port.setReadIndex(position);
    if (!line.empty()) {
        port.setPendingString(line);
        // A login banner prompt inside a partial line is reported as a prompt even without a line
        // end.
        if (line.find(protocol::kBannerLoginPrompt) != std::string::npos) *prompt = true;
        SignalState();
    }
    return {};
}

std::uint8_t SerialComms::ReadByte() {
    SerialPort& port = m_serialPort;
    // Blocks until a byte arrives, the port closes or the threads stop; the last two cases, like a
    // flush, return 0.
    if (port.BytesToRead() == 0) {
        std::unique_lock<std::mutex> lock(m_receiverWakeLock);
        m_receiverWake.wait(lock, [&] { return port.BytesToRead() > 0 || !port.isOpen || !m_serialThreadsEnabled; });
    }
    std::uint8_t byte = 0;
    {
        std::unique_lock<std::mutex> ring = port.LockRing();
        port.normalizeWriteIndexLocked();
        if (port.BytesToRead() == 0) return 0;  // flushed meanwhile
        const std::uint64_t position = port.readIndex();
        byte = port.buffer()[position];
        port.setReadIndex(NextPosition(position));
    }
    ReleaseRingSpace();
    return byte;
}

std::uint8_t SerialComms::PeekByte() {
    std::unique_lock<std::mutex> ring = m_serialPort.LockRing();
    // Reads the byte at the read index without moving the index.
    return m_serialPort.buffer()[m_serialPort.readIndex()];
}

namespace {

constexpr std::size_t kMaxPeek = 65531;

// Printable bytes as they are, others as \xNN; at most kMaxPeek characters.
std::string EscapedBytes(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const char byte : bytes) {
        // A single escaped byte adds four characters, so the text can pass kMaxPeek by up to three
        // before this check stops it; the resize below cuts it back.
        if (text.size() >= kMaxPeek) break;
        const auto c = static_cast<std::uint8_t>(byte);
        if (c >= 0x20 && c <= 0x7E) {
            text.push_back(static_cast<char>(c));
        } else {
            text += "\\x";
            // Writes the high nibble and then the low one: 0x0A gives \x0a.
            text.push_back(kHex[c >> 4]);
            text.push_back(kHex[c & 0xF]);
        }
    }
    if (text.size() > kMaxPeek) text.resize(kMaxPeek);
    return text;
}

}  // namespace

// Called with the ring lock held. Walks from the read index without moving it, passes over skip
// bytes, and copies at most kMaxPeek bytes.
std::string SerialComms::UnreadBytes(std::uint64_t skip) {
    SerialPort& port = m_serialPort;
    std::string bytes;
    const std::uint64_t end = port.writeIndexForReader();
    std::uint64_t position = port.readIndex();
    for (; skip > 0 && position != end; --skip) position = NextPosition(position);
    for (; position != end && bytes.size() < kMaxPeek; position = NextPosition(position))
        bytes.push_back(static_cast<char>(port.buffer()[position]));
    return bytes;
}

std::string SerialComms::peekAtReceiver() {
    if (m_serialPortHasDisappeared) return {};
    std::unique_lock<std::mutex> ring = m_serialPort.LockRing();
    return EscapedBytes(UnreadBytes(0));
}

std::string SerialComms::UnloggedInput() {
    SerialPort& port = m_serialPort;
    if (m_serialPortHasDisappeared) return {};
    std::string bytes;
    {
        std::unique_lock<std::mutex> ring = port.LockRing();
        // Unread bytes that an earlier record already showed are left out.
        const std::uint64_t stored = port.TotalStored();
        const std::uint64_t unread = port.BytesToRead();
        const std::uint64_t firstUnread = stored >= unread ? stored - unread : 0;
        const std::uint64_t skip =
            m_inputLoggedUpTo > firstUnread ? std::min(m_inputLoggedUpTo - firstUnread, unread) : 0;
        bytes = UnreadBytes(skip);
        m_inputLoggedUpTo = std::max(m_inputLoggedUpTo, firstUnread + skip + bytes.size());
        // When every unread byte was already logged, a marker stands in for the empty peek.
        if (bytes.empty() && unread > 0) return "(shown above)";
    }
    return EscapedBytes(RedactReceivedPiece(bytes));
}

// ---- Awaited text ---------------------------------------------

std::string SerialComms::responseString() {
    std::lock_guard<std::mutex> lock(m_responseStringLock);
    return m_responseString;
}

void SerialComms::setResponseString(std::string target) { SetAwaitedText(std::move(target)); }

SerialComms::AwaitToken SerialComms::SetAwaitedText(std::string target) {
    std::lock_guard<std::mutex> lock(m_responseStringLock);
    m_responseString = std::move(target);
    // The token names the next receive serial and a new generation, so ReleaseReceiver acts only
    // for the wait that set this text.
    return {m_receiveSerial + 1, ++m_awaitedGeneration};
}

void SerialComms::ReleaseReceiver(const AwaitToken& token) {
    bool cancel = false;
    {
        std::lock_guard<std::mutex> lock(m_responseStringLock);
        if (m_awaitedGeneration != token.generation) return;  // a later wait owns the text
        const std::uint64_t latest = m_receiveSerial;
        // Cancels only if a cycle has started since the token and the newest cycle has not ended.
        // Example: latest 5, ended 4 and token first 5 give a cancel; ended 5 gives none.
        cancel = latest >= token.firstReceive && m_endedReceiveSerial < latest;
        // The text is cleared and the generation bumped in either case, so a cycle that starts
        // later does not wait for this text.
        m_responseString.clear();
        ++m_awaitedGeneration;
    }
    if (cancel) {
        m_cancelReceiverTimeout = true;
        NotifyReceiver();
    }
}

std::pair<std::string, std::uint64_t> SerialComms::TakeAwaitedText() {
    std::lock_guard<std::mutex> lock(m_responseStringLock);
    // The text and the new serial are taken under one lock, so they always belong together.
    return {m_responseString, ++m_receiveSerial};
}

// ---- Link state ------------------------------------------------------------------

void SerialComms::SetPortDisconnectedObserver(std::function<void()> observer) {
    m_portDisconnectedObserver = std::move(observer);
}

void SerialComms::SetPortLost() {
    // While set, newReadLine discards unread input instead of assembling lines, and peeks return
    // nothing.
    m_serialPortHasDisappeared = true;
    SignalState();
}

void SerialComms::SetBluetoothPortLost() {
    m_serialPortHasDisappeared = true;
    m_bluetoothHasDisappeared = true;
    SignalState();
}

}  // namespace vlx
