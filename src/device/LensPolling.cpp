// The lens-poll and link-quality timers: status polls answered by "@:"
// lines, counting unanswered polls, lost communications, the engine's request
// to close a failing port, and the Bluetooth signal graph.
#include "device/VLXInterface.h"

#include "util/TextHelpers.h"

namespace vlx {

void VLXInterface::LensStatusPoll() {
    if (m_inLensPoll) return;
    m_inLensPoll = true;

    if (m_programmaticEnableOfDebugLog && Clock::now() - m_lastLogTime >= std::chrono::seconds(30)) {
        Log(">>>>>>>> Time Of Day: " + LocalTimeText());
        m_lastLogTime = Clock::now();
    }

    if (m_SerialComms.GetSerialPortClosureRequest()) {
        m_SerialComms.clearPortClosureRequest();
        m_deviceConnected = false;
        SendStatus("Too Many Errors. Closing Port...-");
        Disconnect([this] { PostMain([this] { SendStatus(""); }); });
        // m_inLensPoll stays set until the next poll timer is made.
        return;
    }

    // Every upload holds the poll: its command would land between packets.
    if (m_lensPollEnabled && m_deviceConnected && !m_fileWorkerRunning) {
        bool delayedQuery = false;
        if (m_delayedQueriesTimer && Clock::now() - *m_delayedQueriesTimer > std::chrono::milliseconds(4999)) {
            m_delayedQueriesTimer.reset();
            delayedQuery = true;
        }
        const bool due = Clock::now() - m_background_query_timer > std::chrono::milliseconds(199);
        const char* poll = nullptr;
        if (due || m_speedUpLensBackgroundQuery) {
            if (due) m_speedUpLensBackgroundQuery = false;
            ++m_pollsSent;
            poll = m_enableNewLibraryFeatures ? "lc" : "ls";
        }
        if (delayedQuery || poll) {
            // One task, in this order, under the command lock: the poll's
            // reply comes back as an unsolicited line, and sent next to a
            // query that reads one reply line it would be taken for that
            // reply. For the same reason a poll held up behind a lens
            // dialogue is dropped once polling has stopped.
            Dialogue([this, poll, delayedQuery] {
                if (delayedQuery) doDelayedQueries();
                if (!poll || !m_lensPollEnabled || !m_deviceConnected || m_fileWorkerRunning) return;
                m_SerialComms.ForceSendCommandWithNoResponse(poll);
            });
        }
        if (m_pollsSent > m_maxNumberOfMissedPolls + 1 || m_SerialComms.GetSerialPortNotConnected())
            CommunicationsLost();
    }
    m_inLensPoll = false;
}

void VLXInterface::CommunicationsLost() {
    if (m_showingCommsLost || !m_deviceConnected) return;
    if (m_SerialComms.GetBluetoothPortNotConnected()) {
        HideBluetoothSignalGraph();
        m_statusText = "Bluetooth Port Was Disconnected!";
        PresentState();
    } else {
        SendStatus("Lost Communications with Device! Polling...-");
    }
    m_showingCommsLost = true;
    if (m_gatheringDistanceStops) {
        m_gatheringDistanceStops = false;
        ResetLearningControls();
    }
}

void VLXInterface::LinkStatusPoll() {
    CheckLinkForReconnection();
    m_SerialComms.StartLinkQualityRead([this, alive = std::weak_ptr<int>(m_alive)](int quality) {
        if (Services().IsMainThread()) {
            ReadLinkQualityHandler(quality);
            NotifyChanged();
        } else {
            PostMain([this, quality] { ReadLinkQualityHandler(quality); });
        }
    });
}

void VLXInterface::ReadLinkQualityHandler(int quality) {
    if (quality == kNoLinkQuality || quality == kBluetoothLinkLost) {
        HideBluetoothSignalGraph();
        if (quality == kBluetoothLinkLost) m_pollsSent = m_maxNumberOfMissedPolls + 1;
        return;
    }
    for (ControlState* part : {&m_view.bluetoothIcon, &m_view.signalLevel, &m_view.signalBlank1, &m_view.signalBlank2,
                               &m_view.signalBlank3, &m_view.signalBlank4})
        part->visible = true;
    m_view.signalLevel.value = quality / 20 + 1;
}

void VLXInterface::HideBluetoothSignalGraph() {
    for (ControlState* part : {&m_view.bluetoothIcon, &m_view.signalLevel, &m_view.signalBlank1, &m_view.signalBlank2,
                               &m_view.signalBlank3, &m_view.signalBlank4})
        part->visible = false;
}

void VLXInterface::UpdateLensStatus(const std::string& line) {
    if (line.find("mm") == std::string::npos) return;
    std::string head = line;
    if (head.rfind("@:", 0) == 0) head.erase(0, 2);
    head = TextBeforeComma(head);
    const auto comma = line.find(',');
    const std::string tail = comma == std::string::npos ? std::string() : line.substr(comma + 1);
    DoUpdateZoomAndApertures(tail, head);
}

}  // namespace vlx
