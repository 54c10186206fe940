// The controller's unsolicited lines: focus, flags, lens status, aperture,
// distance stops, errors, lens attach and detach, and the banners of a
// restart. Each line arrives on the main thread, in order.
#include "device/VLXInterface.h"

#include "comms/DeviceProtocol.h"
#include "util/TextHelpers.h"

namespace vlx {

namespace {

// Tests whether the text appears anywhere in the line, not only at its start, so a banner is found
// even inside a longer line.
bool Holds(const std::string& line, std::string_view text) { return line.find(text) != std::string::npos; }

// Splits at every separator and keeps empty fields: "A:1F::3C" gives "A", "1F", "", "3C"; text
// without the separator gives one field, and a trailing separator gives a trailing empty field.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        fields.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

}  // namespace

// An empty forwarder is ignored, so any forwarding already set stays in place.
void VLXInterface::setResponseHandlerForwarding(LineForwarder forwarder) {
    if (!forwarder) return;
    m_responseHandlerForward = std::move(forwarder);
    m_responseHandlerForwarding = true;
}

void VLXInterface::cancelResponseHandlerForwarding() {
    m_responseHandlerForwarding = false;
    m_responseHandlerForward = nullptr;
}

// Does nothing unless an error is shown; otherwise the lens status goes back to the lens's own
// name and the window is updated.
void VLXInterface::undoLensError() {
    if (!m_lensError) return;
    m_lensError = false;
    m_lensStatusText = m_prettyLensName;
    PresentState();
}

// Puts the library name back on the status line and clears the comms-lost flag, so the next lens
// line does not restore again.
void VLXInterface::RestoreCommunications() {
    SendStatus(m_fullLibraryName);
    m_showingCommsLost = false;
    // The settings go out from the background queue, so the main thread does
    // not wait for the device's replies.
    Dialogue([this] { doAppSettings(); });
}

// While forwarding, the forwarder gets the line as received, with its line endings; unless
// spontaneous replies are shared, the session handles nothing more. When shared, only the focus,
// flags, lens and aperture updates below are applied here. The tag checks are separate ifs, not a
// chain, so one line can go through several handlers.
void VLXInterface::SpontaneousResponseHandler(const std::string& received) {
    if (m_responseHandlerForwarding && m_responseHandlerForward) {
        m_responseHandlerForward(received);
        if (!m_shareSpontaneousReplies) return;
    }
    const std::string line = StripLineEndings(received);

    if (line.starts_with(protocol::kTagFocus)) {
        undoLensError();
        Log("Got focus update " + line);
        // The hex position is read from the third character on, and the same value becomes both
        // the control's setting and the last reported position.
        const int position = static_cast<int>(ParseHexValue(line.substr(2)));
        m_focusSetting = position;
        UpdateDistanceReadout(position, m_metricUnits);
        m_lastFocusValue = position;
        ++m_focusReports;
    }
    if (line.starts_with(protocol::kTagFlags)) {
        Log("Got flags update " + line);
        UpdateMiscellaneousFlags(line);
    }
    // A lens line is proof the link works: comms-lost is undone and the count of unanswered polls
    // starts again from zero.
    if (line.starts_with(protocol::kTagLens)) {
        m_inLearnFocusStops = false;
        undoLensError();
        if (m_showingCommsLost) RestoreCommunications();
        m_pollsSent = 0;
        Log("Got lens update " + line);
        UpdateLensStatus(line);
    }
    if (line.starts_with(protocol::kTagAperture)) {
        m_inLearnFocusStops = false;
        undoLensError();
        Log("Got aperture update " + line);
        const std::string value = line.substr(2);
        // "?" means the controller does not know the aperture: the slider is put at step 0 and the
        // aperture is flagged to be initialised.
        if (value == "?") {
            m_view.apertureSlider.value = 0;
            m_lastAperture = 0;
            HighlightApertureLabel(0);
            m_needToInitializeAperture = true;
        } else {
            // The reported value is halved to get the slider step, e.g. "1A" is 26, giving step
            // 13.
            const int step = static_cast<int>(ParseHexValue(value) >> 1);
            m_view.apertureSlider.value = step;
            m_lastAperture = step;
            HighlightApertureLabel(step);
            m_needToInitializeAperture = false;
        }
    }
    // Distance stops, errors, banners and the focus-stops completion are left to the forwarder
    // while forwarding.
    if (m_responseHandlerForwarding) return;

    if (line.starts_with(protocol::kTagDistanceStops)) DistanceStopLine(line);

    if (line.starts_with("ERR")) {
        Log("Got error response: " + line);
        const int code = ErrorCodeOf(line);
        // Only acts on lens-gone while the lens counts as connected, so a repeated report does not
        // run the disconnection twice.
        if (code == protocol::kErrLensGone && m_lensConnected) {
            m_lensConnected = false;
            DoLensDisconnected(false);
        } else if (code == protocol::kErrLensCommunication) {
            // The text holds the code, which this branch shows as the lens-communication error
            // code.
            m_lensStatusText = "There is a problem communicating with the lens: ERR" + std::to_string(code);
            m_lensError = true;
            PresentState();
        }
    }

    if (!m_ignoreBootloaderSpontaneousResponse) {
        if (Holds(line, protocol::kBannerLensDisconnected)) {
            m_inLearnFocusStops = false;
            undoLensError();
            Log("Got lens disconnected message");
            m_lensConnected = false;
            DoLensDisconnected(false);
        }
        if (Holds(line, protocol::kBannerLensConnected)) {
            m_inLearnFocusStops = false;
            undoLensError();
            if (m_showingCommsLost) RestoreCommunications();
            m_pollsSent = 0;
            Log("Got lens connected message");
            m_lensConnected = true;
            DoLensConnected();
        }
        const struct {
            std::string_view banner;
            const char* message;
        } restarts[] = {{protocol::kBannerLegacyBootloader, "Got in bootloader message"},
                        {protocol::kBannerNewBootloader, "Got new platform bootloader message"},
                        {protocol::kBannerLegacyLibrary, "Got legacy library banner message"},
                        {protocol::kBannerNewLibrary, "Got new platform library banner message"}};
        // Each banner the line holds starts final unit detection; the loop does not stop at the
        // first match.
        for (const auto& restart : restarts) {
            if (!Holds(line, restart.banner)) continue;
            Log(restart.message);
            m_lensConnected = false;
            DoFinalUnitDetection();
        }
    }

    // Only outside a distance-stop run is this taken as the end of learning the focus stops.
    if (line.starts_with("DONE:LA") && !m_gatheringDistanceStops) {
        undoLensError();
        Log("Got focus stops complete");
        // The new range is read in the dialogue queue; what depends on it
        // follows once it is in.
        Exchange([this] {
            const std::string range = ReadFocusRange();
            PostMain([this, range] { FocusStopsLearned(range); });
        });
    }
}

// Runs on the main thread with the range read from the device. The last focus value goes back to
// -1 (not reported yet). A pending one-time focus position (-1 when none) is cleared before
// SetFocus, so it is applied only once.
void VLXInterface::FocusStopsLearned(const std::string& focusRange) {
    m_focusRange = focusRange;
    DoStepSizeManagement();
    RestartBackgroundQueries();
    m_needToLearnStops = false;
    m_inLearnFocusStops = false;
    m_lastFocusValue = -1;
    if (m_doOneTimeFocusUpdate != -1) {
        const long long position = m_doOneTimeFocusUpdate;
        m_doOneTimeFocusUpdate = -1;
        SetFocus(static_cast<int>(position), false);
    }
}

void VLXInterface::DistanceStopLine(const std::string& line) {
    // While a run completes, stop lines are held, at most kMaxStops of them, and replayed once it
    // has finished; further lines are dropped.
    if (m_completingDistanceStops) {
        // Handled as they would be once the run has ended.
        if (m_linesAfterCompletion.size() < FocusScale::kMaxStops) m_linesAfterCompletion.push_back(line);
        return;
    }
    undoLensError();
    Log("Got distance stop " + line);
    // A stop line outside a gathering run, other than the closing "$:DONE", is answered by a
    // command sent from the dialogue queue.
    if (!m_gatheringDistanceStops && line != "$:DONE")
        Exchange([this] { m_SerialComms.newSendCommandWithSingleLineResponseWithTimeout("\rds1", 100); });

    // Fields after the tag are hex: in "<tag>:1F:2A:3C" fields[1] is 0x1F, the distance fields[2]
    // is 0x2A and the position fields[3] is 0x3C.
    const std::vector<std::string> fields = SplitAt(line, ':');
    const std::string field1 = fields.size() > 1 ? fields[1] : std::string();
    const auto scaleError = [this](const char* text) {
        m_gatheringDistanceStops = false;
        ResetLearningControls();
        ShowAlert("Focus Scale Error", text, "OK");
    };
    // Both error replies end the run, reset the learning controls and tell the user; no stop is
    // added.
    if (field1 == "ERR25") {
        scaleError("This lens does not report a focus scale.");
        return;
    }
    if (field1 == "ERR26") {
        scaleError("This lens does not work well in fast collection mode; try normal mode.");
        return;
    }
    if (field1 != "DONE") {
        // Stops beyond kMaxStops are dropped silently.
        if (m_focusScale.Count() >= FocusScale::kMaxStops) return;
        if (fields.size() < 4) {
            // A damaged stop line: kept in the log, no partial stop added.
            Log(line, 0);
            return;
        }
        const int first = static_cast<int>(ParseHexValue(fields[1]));
        const int distance = static_cast<int>(ParseHexValue(fields[2]));
        const int position = static_cast<int>(ParseHexValue(fields[3]));
        m_focusScale.Add(VLXDistanceLabel(distance, position, m_servoFocusRange));
        // A stop whose first and distance fields are both the infinity distance ends the run
        // without waiting for DONE.
        if (first == kInfinityDistance && distance == kInfinityDistance) CompleteDistanceStops();
    } else if (m_gatheringDistanceStops) {
        CompleteDistanceStops();
    }
}

void VLXInterface::CompleteDistanceStops() {
    // From here until the posted step runs, incoming stop lines are buffered by DistanceStopLine
    // instead of being handled.
    m_completingDistanceStops = true;
    const bool gathering = m_gatheringDistanceStops;
    // The receiver finishes the run's last lines, then the focus range is
    // read, in the dialogue queue; the window keeps showing the run until
    // then. A run cancelled or a link closed meanwhile draws nothing.
    Exchange([this, gathering] {
        m_SerialComms.WaitUntilReceiverIdle(3000);
        const std::string range = ReadFocusRange();
        PostMain([this, range, gathering] {
            m_completingDistanceStops = false;
            // The scale is drawn and saved only if the link is still up and either the gathering
            // run is still on or the run was not a gathering one; cancelling clears the gathering
            // flag, so nothing is drawn.
            if (m_deviceConnected && (m_gatheringDistanceStops || !gathering)) {
                m_focusRange = range;
                m_gatheringDistanceStops = false;
                ResetLearningControls();
                DoDistanceStopsGUI(false, m_metricUnits);
                UpdateLensFocusPresetGUI();
                UpdateDistanceReadout(static_cast<int>(m_lastFocusValue), m_metricUnits);
                WriteLensParmsToUserDefaults(m_currentLensName, m_focusScale.Stops());
            }
            // The buffer is swapped out before replaying, so a replayed line that completes
            // another run buffers later lines into a fresh vector instead of the one being walked.
            std::vector<std::string> lines;
            lines.swap(m_linesAfterCompletion);
            for (const std::string& line : lines) DistanceStopLine(line);
        });
    });
}

}  // namespace vlx
