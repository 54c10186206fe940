// Lens detection: the lens dialogue on the background queue, identification
// against the lens list, the choice between candidates, and lens attach and
// detach.
#include "device/VLXInterface.h"

#include "util/TextHelpers.h"

#include <cmath>
#include <cstdio>
#include <thread>

namespace vlx {

namespace {

// Blocks the calling thread. Only doLensQueries calls it, between retried commands, so it runs
// inside the Dialogue task.
void Pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Erases each match and resumes the search at the erase point, so "18mm" becomes "18" and "mmm"
// with the pattern "mm" becomes "m".
std::string RemoveAll(std::string text, std::string_view pattern) {
    for (auto at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at))
        text.erase(at, pattern.size());
    return text;
}

std::string Format(const char* format, const std::string& a, double f) {
    char text[256];
    std::snprintf(text, sizeof text, format, a.c_str(), f);
    return text;
}

std::string Format(const char* format, const std::string& a, const std::string& b, double f) {
    char text[256];
    std::snprintf(text, sizeof text, format, a.c_str(), b.c_str(), f);
    return text;
}

}  // namespace

void VLXInterface::ShowLensTitle(const std::string& what) {
    m_view.title = std::string(kMainWindowTitle) + " - ( SN:" + m_serialNumber + " , " + what;
}

// Marks detection as in progress and disables the response handler before anything is sent, then
// clears the lens controls and hands the queries to Dialogue. The record is copied into the
// PostMain lambda, so LensQueriesFinished receives it after doLensQueries returns.
void VLXInterface::DoLensDetect() {
    m_detectingLens = true;
    disableResponseHandler();
    m_lensError = false;

    StopLensProcessing();
    HidePresetButtons();
    m_view.distanceStops.enabled = false;
    m_view.syncFocus.visible = false;
    RemoveApertureLabels();
    RemoveDistanceLabels();
    m_view.collimateLens.enabled = false;

    Dialogue([this] {
        const LensQueryRecord record = doLensQueries();
        PostMain([this, record] { LensQueriesFinished(record); });
    });
}

// Asks in a fixed order: lp, then pl and ln on the new platform only, then dz and ls, and finally
// the focus range only when power was reported. Legacy devices skip pl and ln, so lensPowered and
// lensName keep the record's defaults, and they wait 0.2 s rather than 0.05 s after each retried
// command.
LensQueryRecord VLXInterface::doLensQueries() {
    SerialComms& engine = m_SerialComms;
    const bool legacy = !m_newPlatform;
    const double pause = legacy ? 0.2 : 0.05;
    LensQueryRecord record;

    DeactivateLibrarySpecificFeatures();
    // Any '1' in the reply counts as connected; an empty reply counts as not connected.
    record.lensConnected =
        engine.newSendCommandWithSingleLineResponseWithTimeout("lp", 1000).find('1') != std::string::npos;
    if (record.lensConnected) {
        if (!legacy) {
            record.lensPowered =
                engine.newSendCommandWithSingleLineResponseWithTimeout("pl", 1000).find('1') != std::string::npos;
            std::string reply;
            // Retries up to 20 times while the reply is empty or ERR21. A "?" ends the loop with
            // an empty name; after 20 failures the last reply is kept as the name.
            for (int attempt = 0; attempt < 20; ++attempt) {
                reply = engine.newSendCommandWithSingleLineResponse("ln");
                Pause(0.05);
                if (reply == "?") {
                    reply.clear();
                    break;
                }
                if (!reply.empty() && reply != "ERR21") break;
            }
            record.lensName = reply;
        }
        // Retried while the reply is empty, ERR22 or ERR21, or contains "Lens". The last reply is
        // kept even if it still fails, and LensQueriesFinished reads its error code.
        for (int attempt = 0; attempt < 20; ++attempt) {
            record.zoomReply = engine.newSendCommandWithSingleLineResponse("dz");
            Pause(pause);
            const std::string& r = record.zoomReply;
            if (!(r.empty() || r == "ERR22" || r == "ERR21" || r.find("Lens") != std::string::npos)) break;
        }
        // The head is taken from the reply with its leading "@:" removed, but the tail comes from
        // the unstripped reply after its first comma; for example, "@:35mm,f28" gives the tail
        // "f28". A reply of "0" is retried like an error.
        for (int attempt = 0; attempt < 10; ++attempt) {
            record.statusReply = engine.newSendCommandWithSingleLineResponse("ls");
            Pause(pause);
            std::string status = record.statusReply;
            if (status.starts_with("@:")) status.erase(0, 2);
            record.statusHead = TextBeforeComma(status);
            const auto comma = record.statusReply.find(',');
            record.statusTail = comma == std::string::npos ? std::string() : record.statusReply.substr(comma + 1);
            const std::string& r = record.statusReply;
            if (!(r.empty() || r == "ERR22" || r == "ERR21" || r == "0")) break;
        }
        if (record.lensPowered) record.focusRange = ReadFocusRange();
    }
    return record;
}

// Puts a carriage return before the command and retries up to 20 times, with no pause, until a
// reply starts with ERR or contains "fmin:". The last reply is returned either way.
std::string VLXInterface::ReadFocusRange() {
    std::string reply;
    for (int attempt = 0; attempt < 20; ++attempt) {
        reply = m_SerialComms.newSendCommandWithSingleLineResponseWithTimeout("\rfp", 1000);
        if (reply.starts_with("ERR") || reply.find("fmin:") != std::string::npos) break;
    }
    return reply;
}

// If the device went away in the meantime, only the detecting flag is cleared: the response
// handler is not re-enabled and no detection-finished notice is sent.
void VLXInterface::LensQueriesFinished(const LensQueryRecord& record) {
    if (!m_deviceConnected) {
        // Disconnected while the lens was being asked: nothing to show.
        m_detectingLens = false;
        return;
    }
    m_lensConnected = record.lensConnected;
    if (!record.lensConnected) {
        m_lensStatusText = "No Lens Present.";
        m_currentLensName.clear();
        m_prettyLensName.clear();
        m_zoomText.clear();
        PresentState();
        ShowLensTitle("No Lens )");
        // Nothing to drive: the lens controls wait for a lens, as after a
        // detach.
        DisableLensControls();
    } else if (!record.lensPowered) {
        m_lensPoweredDown = true;
        ShowLensTitle("Lens Powered Down )");
        m_lensStatusText = "Lens Powered Down";
    } else {
        m_lensPoweredDown = false;
        ShowLensTitle("Detecting Lens )");
        m_lensStatusText = "Communicating With Lens...";
        m_focusRange = record.focusRange;
        // A nonzero code from either reply puts the lens into error. When both replies have a
        // code, the status reply's code is the one reported.
        const int statusError = ErrorCodeOf(record.statusReply);
        const int zoomError = ErrorCodeOf(record.zoomReply);
        if (statusError != 0 || zoomError != 0) {
            m_lensStatusText = "There is a problem communicating with the lens: ERR" +
                               std::to_string(statusError ? statusError : zoomError);
            m_lensError = true;
        } else {
            ShowPresetButtons();
            EnableLensControls();
            m_view.distanceStops.enabled = true;
            m_view.syncFocus.visible = true;
            std::string zoom1, zoom2;
            // A zoom reply starting with ERR leaves both zoom strings empty. A status tail
            // starting with ERR leaves the aperture empty, which DoLensGUIControls reads as
            // aperture 0.
            if (!record.zoomReply.starts_with("ERR")) {
                zoom1 = TextBeforeComma(record.zoomReply);
                zoom2 = TextAfterComma(record.zoomReply);
            }
            const std::string apertureText =
                record.statusTail.starts_with("ERR") ? std::string() : TextBeforeComma(record.statusTail);
            DoLensGUIControls(zoom1, zoom2, apertureText, record.lensName);
            DoUpdateZoomAndApertures(record.statusTail, record.statusHead);
            ShowLensTitle(m_prettyLensName + ")");
            DoStepSizeManagement();
            CreateBackgroundTimerForBaud(m_SerialComms.GetBaud());
            // Makes LensStatusPoll send its next poll without waiting out its 199 ms interval.
            m_speedUpLensBackgroundQuery = true;
            StartLensProcessing();
        }
    }
    // Reached on every connected path, error or not. SendDetectionFinished(true) returns to the
    // main thread only when the library activation on Dialogue calls its callback.
    enableResponseHandler();
    Dialogue([this] {
        ActivateLibrarySpecificFeatures(m_apertureSpeed, [this] { PostMain([this] { SendDetectionFinished(true); }); });
    });
    m_detectingLens = false;
    // LensStatusPoll runs doDelayedQueries once, after more than 4999 ms have passed from this
    // moment.
    m_delayedQueriesTimer = Clock::now();
    Log("----------Lens detection complete--------");
}

// Strips "mm" from the zooms and "f" from the aperture, then reads the aperture in tenths: "f35"
// gives 3.5, and "41" is taken as "40", giving 4.0. With several list matches the first becomes
// current and all are offered as choices; with none, a name such as "18-55mm f/3.5" is built. A
// non-empty lens name always overrides the displayed name. Stops stored under the current name
// replace the focus scale. Always returns 0.
int VLXInterface::DoLensGUIControls(std::string minZoom, std::string maxZoom, std::string apertureText,
                                    const std::string& lensName) {
    minZoom = RemoveAll(minZoom, "mm");
    maxZoom = RemoveAll(maxZoom, "mm");
    apertureText = RemoveAll(apertureText, "f");
    if (apertureText == "41") apertureText = "40";
    const double maxAperture = apertureText.empty() ? 0 : DoubleValueOf(apertureText) / 10;

    m_candidates = DetectLensType(minZoom, maxZoom, maxAperture);

    m_lensChoice.clear();
    if (m_candidates.size() >= 2) {
        for (const LensCandidate& candidate : m_candidates) m_lensChoice.push_back(candidate.name);
        m_view.collimateLens.enabled = m_candidates[0].allowCollimation;
        m_currentLensName = m_candidates[0].name;
        m_prettyLensName = m_currentLensName;
    } else if (m_candidates.size() == 1) {
        m_lensStatusText = m_candidates[0].name;
        m_currentLensName = m_candidates[0].name;
        m_prettyLensName = m_currentLensName;
        m_view.collimateLens.enabled = m_candidates[0].allowCollimation;
    } else {
        m_currentLensName = Format("%s-%smm f/%1.1f", minZoom, maxZoom, maxAperture);
        if (!lensName.empty())
            m_lensStatusText = lensName;
        else if (minZoom == maxZoom)
            m_lensStatusText = Format("%smm f/%1.1f", minZoom, maxAperture);
        else
            m_lensStatusText = Format("%s-%smm f/%1.1f", minZoom, maxZoom, maxAperture);
        m_prettyLensName = m_lensStatusText;
        m_view.collimateLens.enabled = false;
    }
    if (!lensName.empty()) m_prettyLensName = lensName;

    std::vector<VLXDistanceLabel> stops;
    if (ReadLensParmsFromUserDefaults(m_currentLensName, stops)) {
        m_focusScale.Clear();
        for (const VLXDistanceLabel& stop : stops) m_focusScale.Add(stop);
        DoDistanceStopsGUI(true, m_metricUnits);
    }
    UpdateLensFocusPresetGUI();
    PresentState();
    return 0;
}

std::vector<LensCandidate> VLXInterface::DetectLensType(const std::string& minZoom, const std::string& maxZoom,
                                                        double maxAperture) {
    return MatchLensList(ReadLensList(), minZoom, maxZoom, maxAperture);
}

// Ignores out-of-range selections, including -1. Stops are reloaded only when the chosen name
// differs from the current one, and the readout is then redrawn from m_lastFocusValue, which is -1
// after StopLensProcessing.
void VLXInterface::SelectLens() {
    const int index = m_view.detectedLenses.selected;
    if (index < 0 || index >= static_cast<int>(m_lensChoice.size())) return;
    const std::string title = m_lensChoice[index];
    m_lensStatusText = title;
    // Every candidate keeps its own collimation flag, however many there are.
    m_view.collimateLens.enabled =
        index < static_cast<int>(m_candidates.size()) && m_candidates[index].allowCollimation;
    if (title != m_currentLensName) {
        m_currentLensName = title;
        m_prettyLensName = title;
        RemoveDistanceLabels();
        std::vector<VLXDistanceLabel> stops;
        if (ReadLensParmsFromUserDefaults(m_currentLensName, stops)) {
            for (const VLXDistanceLabel& stop : stops) m_focusScale.Add(stop);
            DoDistanceStopsGUI(true, m_metricUnits);
        }
        UpdateLensFocusPresetGUI();
        UpdateLensAperturePresetGUI();
        UpdateDistanceReadout(static_cast<int>(m_lastFocusValue), m_metricUnits);
    }
    ShowLensTitle(m_prettyLensName + ")");
    PresentState();
}

std::string VLXInterface::getBestLensName() const {
    const std::string trimmed = TrimWhitespace(m_prettyLensName);
    return trimmed.empty() ? m_currentLensName : trimmed;
}

// Resetting m_pollsSent matters because LensStatusPoll calls CommunicationsLost once the count
// exceeds m_maxNumberOfMissedPolls + 1.
void VLXInterface::StartLensProcessing() {
    m_pollsSent = 0;
    m_background_query_timer = Clock::now();
    m_lensPollEnabled = true;
}

void VLXInterface::StopLensProcessing() {
    m_lensPollEnabled = false;
    m_lastAperture = -1;
    m_lastFocusValue = -1;
    HighlightApertureLabel(-1);
    m_lensChoice.clear();
    m_lensStatusText.clear();
    PresentState();
    m_view.minAperture.text = "-";
    m_view.maxAperture.text = "+";
}

void VLXInterface::DoLensConnected() {
    m_needToLearnStops = true;
    m_needToInitializeAperture = true;
    m_lastFocusValue = -1;
    if (!m_detectingLensController) DoLensDetect();
}

// Clears the per-lens state and controls. With suppressRedetect true the lens stays undetected;
// otherwise detection restarts, as it does on connect.
void VLXInterface::DoLensDisconnected(bool suppressRedetect) {
    m_needToLearnStops = true;
    m_needToInitializeAperture = true;
    m_gatheringDistanceStops = false;
    m_inLearnFocusStops = false;
    m_oldApertureReading.clear();
    m_oldZoomReading.clear();
    m_focusRange.clear();
    m_currentLensName.clear();
    m_prettyLensName.clear();
    StopLensProcessing();
    ResetLearningControls();
    HidePresetButtons();
    DisableLensControls();
    m_view.syncFocus.visible = false;
    if (!suppressRedetect && !m_detectingLensController) DoLensDetect();
}

void VLXInterface::ShowPresetButtons() {
    for (ControlState* button :
         {&m_view.storeFocus, &m_view.recallFocus, &m_view.storeAperture, &m_view.recallAperture})
        button->visible = true;
}

void VLXInterface::HidePresetButtons() {
    for (ControlState* button :
         {&m_view.storeFocus, &m_view.recallFocus, &m_view.storeAperture, &m_view.recallAperture})
        button->visible = false;
    m_view.focusPresetMarker.reset();
    m_view.aperturePresetMarker.reset();
}

}  // namespace vlx
