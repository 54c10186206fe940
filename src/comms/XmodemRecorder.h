// The receive side of an upload: while the engine is in XMODEM receive mode,
// every byte from the link is recorded here instead of being cut into lines.
// Printable bytes are kept as they are and control bytes as ":N:" in the
// history, from which a receiver's report is read; the control bytes of
// each arrival go to the transfer in progress, if any.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace vlx {

class XmodemSender;

class XmodemRecorder {
public:
    // Receive mode, and its trigger: armed before an upload's start command,
    // the "OK" reply switches the receiver to recording.
    void SetActive(bool on) { m_active = on; }
    bool Active() const { return m_active; }
    void SetTrigger(bool on) { m_trigger = on; }
    bool Trigger() const { return m_trigger; }

    // The last control byte recorded, and every one since ClearControls.
    std::uint8_t LastControl() const { return m_lastControl; }
    void SetLastControl(std::uint8_t value) { m_lastControl = value; }
    std::uint32_t ControlsSeen() const { return m_controlsSeen; }
    void ClearControls() {
        m_lastControl = 0;
        m_controlsSeen = 0;
    }

    std::string History();
    void ClearHistory();
    std::uint64_t BytesRecorded() const { return m_bytes; }

    // Records what the ring holds: next() gives bytes while more() says so.
    // Returns whether waiters should be told (false when a transfer took the
    // bytes and still waits for its answer: its thread sleeps on).
    bool RecordFromRing(const std::function<bool()>& more, const std::function<std::uint8_t()>& next);
    // Records bytes straight from a read, unless older bytes still wait in
    // the ring (nothingOlder() is asked under the recorder's lock, which the
    // ring path holds while it drains): false then, and they go the ring's
    // way. *tell: as RecordFromRing's result.
    bool RecordDirectly(const std::uint8_t* bytes, std::size_t length, const std::function<bool()>& nothingOlder,
                        bool* tell);

    // The transfer that gets each arrival's control bytes; nullptr for none.
    // Returns once no delivery to the former one is under way.
    void Attach(XmodemSender* sender);

private:
    std::uint32_t RecordLocked(std::uint8_t byte);  // the byte's control bit, or 0
    bool DeliverLocked(std::uint32_t controls);     // whether waiters should be told

    std::atomic<bool> m_active{false};
    std::atomic<bool> m_trigger{false};
    std::atomic<std::uint8_t> m_lastControl{0};
    std::atomic<std::uint32_t> m_controlsSeen{0};  // kept until the upload clears them
    std::atomic<std::uint64_t> m_bytes{0};
    std::mutex m_lock;  // the history and the transfer; held while a batch is recorded and delivered
    std::string m_history;
    XmodemSender* m_sender = nullptr;
};

}  // namespace vlx
