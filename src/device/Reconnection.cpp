// Automatic reconnection: a lost link is closed, and the session waits for
// the same controller (by its serial number) to come back, then connects
// again through the ordinary search and identification. The lens is never
// moved by it. A serial port is tried when it appears again (udev and
// inotify tell, see PortWatcher); a network address after growing pauses.
#include "device/VLXInterface.h"

#include "comms/PortWatcher.h"

#include <algorithm>
#include <mutex>

namespace vlx {

namespace {

// Pauses before the network attempts, growing to the last.
constexpr double kNetworkPauses[] = {1, 2, 4, 8, 15, 30, 60};
// A port that came back but did not answer yet (a controller still starting)
// is tried this many more times, this far apart, before waiting for the next
// appearance.
constexpr int kRetriesAfterAppearing = 3;
constexpr double kRetryPause = 2.0;

}  // namespace

void VLXInterface::SetAutomaticReconnection(bool on) {
    m_automaticReconnection = on;
    if (!on) CancelReconnection();
}

void VLXInterface::CancelReconnection() {
    if (!m_reconnect) return;
    if (m_reconnect->timer) Services().StopTimer(*m_reconnect->timer);
    m_reconnect.reset();
}

void VLXInterface::CheckLinkForReconnection() {
    if (!m_automaticReconnection || m_reconnect || !m_deviceConnected || m_detectingLensController ||
        m_disconnectingLensController || m_inFinalUnitDetection || m_fileWorkerRunning)
        return;
    const SerialPort& port = m_SerialComms.Port();
    // Bluetooth has its own lost-link handling.
    if (port.fileDescriptor == kBluetoothLink) return;
    // A dialogue that holds the link may be reopening it (a new speed, a
    // restart through the bootloader): only a link nobody is using is judged,
    // without waiting for it.
    std::unique_lock<std::recursive_mutex> idle(m_SerialComms.CommandLock(), std::try_to_lock);
    if (!idle.owns_lock()) return;
    // Gone at two checks in a row, so a moment's state is not taken for a loss.
    const bool gone = m_SerialComms.LinkGone();
    idle.unlock();
    m_linkGoneChecks = gone ? m_linkGoneChecks + 1 : 0;
    if (m_linkGoneChecks < 2) return;
    m_linkGoneChecks = 0;
    ConnectionLost();
}

void VLXInterface::ConnectionLost() {
    auto reconnect = std::make_unique<Reconnect>();
    reconnect->address = m_SerialComms.Port().PortName();
    reconnect->serialNumber = m_serialNumber;
    reconnect->network = m_SerialComms.Port().isNetworkConnection;
    if (reconnect->address.empty()) return;
    Log("Link lost; waiting to reconnect to " + reconnect->address);
    m_reconnect = std::move(reconnect);
    Disconnect([this] { PostMain([this] { WaitToReconnect(); }); });
    SendStatus(ReconnectStatus());
}

std::string VLXInterface::ReconnectStatus() const {
    const std::string who = m_reconnect->serialNumber.empty() ? "the controller" : "SN:" + m_reconnect->serialNumber;
    return "Connection lost. Waiting for " + who + " on " + m_reconnect->address + "...-";
}

void VLXInterface::WaitToReconnect() {
    if (!m_reconnect) return;
    Reconnect& r = *m_reconnect;
    r.attempting = false;
    SendStatus(ReconnectStatus());
    if (r.network) {
        const int index = std::min<int>(r.failures, static_cast<int>(std::size(kNetworkPauses)) - 1);
        ScheduleReconnectAttempt(kNetworkPauses[index]);
        return;
    }
    if (!r.watcher) {
        std::weak_ptr<int> alive = m_alive;
        r.watcher = std::make_unique<PortWatcher>(r.address, [this, alive] {
            // On the watcher's thread.
            if (alive.expired()) return;
            PostMain([this] {
                if (!m_reconnect || m_reconnect->attempting) return;
                m_reconnect->failures = 0;
                TryReconnect();
            });
        });
    }
    // Back already (unplugged for a moment), or a last try after an
    // appearance that did not answer yet.
    if (PortWatcher::PathIsPort(r.address) && r.failures <= kRetriesAfterAppearing)
        ScheduleReconnectAttempt(r.failures == 0 ? 0.2 : kRetryPause);
}

void VLXInterface::ScheduleReconnectAttempt(double seconds) {
    if (!m_reconnect) return;
    if (m_reconnect->timer) Services().StopTimer(*m_reconnect->timer);
    m_reconnect->timer = Services().StartRepeatingTimer(seconds, [this] {
        if (!m_reconnect) return;
        if (m_reconnect->timer) Services().StopTimer(*m_reconnect->timer);
        m_reconnect->timer.reset();
        TryReconnect();
    });
}

void VLXInterface::TryReconnect() {
    if (!m_reconnect || m_reconnect->attempting) return;
    if (m_deviceConnected || m_detectingLensController || m_disconnectingLensController) return;
    m_reconnect->attempting = true;
    Log("Trying to reconnect to " + m_reconnect->address);
    FindDevice(m_reconnect->address);
}

void VLXInterface::ReconnectSearchEnded(bool found) {
    if (!m_reconnect || !m_reconnect->attempting) return;
    if (found) return;  // identification decides
    if (m_SerialComms.DetectionRefusedUntrustedController()) {
        // The user was told why once; asking again at every pause would only
        // repeat it. Find Device tries again after the certificate is sorted.
        Log("Reconnection stopped: the controller at " + m_reconnect->address + " is not trusted");
        CancelReconnection();
        return;
    }
    ++m_reconnect->failures;
    WaitToReconnect();
}

bool VLXInterface::ReconnectIdentified(const std::string& serialNumber) {
    if (!m_reconnect || !m_reconnect->attempting) return true;
    if (m_reconnect->serialNumber.empty() || serialNumber == m_reconnect->serialNumber) {
        Log("Reconnected to " + m_reconnect->address);
        CancelReconnection();
        return true;
    }
    // Another controller on that port: let go of it and keep waiting.
    Log("Reconnection found SN:" + serialNumber + " instead of SN:" + m_reconnect->serialNumber);
    m_reconnect->attempting = false;
    ++m_reconnect->failures;
    Disconnect([this] { PostMain([this] { WaitToReconnect(); }); });
    return false;
}

}  // namespace vlx
