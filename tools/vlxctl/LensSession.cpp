#include "LensSession.h"
#include "Output.h"

#include "DiagCommand.h"
#include "ReportCommand.h"

#include "comms/Bluetooth.h"
#include "comms/DeviceProtocol.h"
#include "device/FocusScale.h"
#include "util/DebugLog.h"
#include "util/LensList.h"
#include "util/SettingsDefaults.h"
#include "util/SettingsStore.h"
#include "util/TextHelpers.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace vlx::cli {

namespace {

using namespace std::chrono_literals;

constexpr auto kIdentifyLimit = 30s;  // unit and lens identification after the search
constexpr auto kFlagsLimit = 2s;      // the first flags report after identification
constexpr auto kCommandLimit = 10s;   // a move, a port change, focus-stop learning
constexpr auto kScaleLimit = 60s;     // a focus-scale run
constexpr const char* kScaleStoredTitle = "Focus Scale Already Stored";
constexpr const char* kScaleErrorTitle = "Focus Scale Error";
constexpr int kServoFocusRange = 16383;

bool Begins(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// While it lives, the unsolicited lines are shown to it as well, the way the
// terminal window shares them: the session still applies the focus, flags,
// lens and aperture reports. It keeps the last report of each kind that
// arrived since it was made, so a wait sees the controller's answer rather
// than the value the command itself recorded.
class LineWatch {
public:
    explicit LineWatch(VLXInterface& vlx) : m_vlx(vlx) {
        m_vlx.setShareSpontaneousReplies(true);
        m_vlx.setResponseHandlerForwarding([this](const std::string& line) { Take(StripLineEndings(line)); });
    }
    ~LineWatch() {
        m_vlx.cancelResponseHandlerForwarding();
        m_vlx.setShareSpontaneousReplies(false);
    }
    LineWatch(const LineWatch&) = delete;
    LineWatch& operator=(const LineWatch&) = delete;

    std::optional<int> focus;     // last "%:" position
    std::optional<int> aperture;  // last "&:" step; -1 for "&:?"
    bool flags = false;           // a "#:" line came
    std::string error;            // the first "ERR" line, or a lens detach banner

private:
    void Take(const std::string& line) {
        if (Begins(line, protocol::kTagFocus)) {
            focus = static_cast<int>(ParseHexValue(line.substr(2)));
        } else if (Begins(line, protocol::kTagAperture)) {
            const std::string value = line.substr(2);
            aperture = value == "?" ? -1 : static_cast<int>(ParseHexValue(value) >> 1);
        } else if (Begins(line, protocol::kTagFlags)) {
            flags = true;
        } else if (error.empty() && Begins(line, "ERR")) {
            error = "the controller answered " + line;
        } else if (error.empty() && line.find(protocol::kBannerLensDisconnected) != std::string::npos) {
            error = "the lens was detached";
        }
    }

    VLXInterface& m_vlx;
};

std::string PortModeName(int mode) {
    switch (mode) {
    case 1: return "high";
    case 2: return "input";
    default: return "low";
    }
}

std::string Seconds(std::chrono::steady_clock::duration duration) {
    const double seconds = std::chrono::duration<double>(duration).count();
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

std::string ValueOr(const std::string& text, const char* fallback) { return text.empty() ? fallback : text; }

}  // namespace

LensSession::LensSession(CliSession& session, const CliOptions& options) : m_session(session), m_options(options) {
    std::vector<std::string> arguments;
    if (options.debugLog) arguments.push_back("-debugfile");
    m_vlx = std::make_unique<VLXInterface>(m_view, std::move(arguments));
    m_vlx->serialComms().SetBluetoothService(MakeSystemBluetooth());
    m_vlx->setDisplayUpdateCallback([this](const UIUpdatesObject& update) {
        if (update.type == 1)
            m_detectionFinished = true;
        else
            m_session.PrintStatus(update);
    });
    m_session.SetCancelTarget(&m_vlx->serialComms());
}

LensSession::~LensSession() {
    m_session.SetCancelTarget(nullptr);
    m_vlx.reset();
    // Hand-offs the session posted on its way out find it gone.
    m_session.UI().ProcessPending();
}

int LensSession::Run() {
    if (m_options.command == "report") {
        // A report is worth sending without a controller too: its device
        // lines stay empty.
        const int connected = Connect();
        if (connected == kExitNoDevice && !m_session.Cancelled())
            out::NoteF("no controller found; the report carries no device information\n");
        else if (connected != kExitOK)
            return connected;
        return RunReport(m_session, *m_vlx, m_options);
    }
    if (const int connected = Connect(); connected != kExitOK) return connected;
    const std::string& command = m_options.command;
    if (command == "lens") return ShowLens();
    if (command == "port") return Port();
    if (command == "config") return Configure();
    if (command == "diag") return RunDiagnostics(m_session, m_options, *m_vlx);
    if (!LensReady()) return kExitFailure;
    if (command == "focus") return Focus();
    if (command == "focus-step") return FocusStep();
    if (command == "aperture") return Aperture();
    if (command == "init-aperture") return InitAperture();
    if (command == "learn-stops") return LearnStops();
    return LearnScale();
}

// ---- Waiting ----------------------------------------------------------------------

LensSession::Clock::duration LensSession::WaitLimit(Clock::duration standard) const {
    if (!m_options.timeoutGiven) return standard;
    return std::chrono::milliseconds(m_options.timeoutMs);
}

bool LensSession::WaitFor(const std::function<bool()>& done, Clock::duration limit, const std::string& what) {
    bool lost = false;
    const bool held = m_session.UI().RunUntil(
        [&] {
            if (done()) return true;
            lost =
                !m_vlx->deviceConnected() || m_vlx->showingCommsLost() ||
                (m_linkErrorsAtSearchEnd >= 0 && CliSession::LinkLost(m_vlx->serialComms(), m_linkErrorsAtSearchEnd));
            return lost || m_session.Cancelled();
        },
        limit);
    if (held && done()) return true;
    if (m_session.Cancelled())
        out::NoteF("cancelled while waiting for %s\n", what.c_str());
    else if (lost)
        out::NoteF("lost communications with the controller while waiting for %s\n", what.c_str());
    else
        out::NoteF("timed out after %s waiting for %s\n", Seconds(limit).c_str(), what.c_str());
    return false;
}

int LensSession::Fail(const std::string& message) {
    out::Note(message);
    return kExitFailure;
}

// ---- Connection -------------------------------------------------------------------

int LensSession::Connect() {
    const std::string address = !m_options.port.empty() ? m_options.port : m_options.address;
    m_vlx->FindDevice(address);
    // The search itself ends by the engine's own rules (or Ctrl-C).
    bool searching = false;
    m_session.UI().RunUntil(
        [&] {
            if (m_vlx->isDeviceDetectionInProgress()) searching = true;
            return m_detectionFinished || m_session.Cancelled() || (searching && !m_vlx->isDeviceDetectionInProgress());
        },
        std::chrono::hours(24));
    if (!m_vlx->deviceConnected()) {
        if (m_session.Cancelled())
            out::NoteF("search cancelled\n");
        else
            out::Remember(m_session.LastStatus());
        return kExitNoDevice;
    }
    // Identification of the unit, lens detection and the library settings;
    // the session reports the end as a finished search. A link that fails
    // meanwhile leaves empty answers: an error, not an identity.
    m_linkErrorsAtSearchEnd = m_vlx->serialComms().SerialPortErrors();
    const bool identified =
        WaitFor([&] { return m_detectionFinished; }, kIdentifyLimit, "the unit and its lens to be identified");
    const bool lost = CliSession::LinkLost(m_vlx->serialComms(), m_linkErrorsAtSearchEnd);
    m_linkErrorsAtSearchEnd = -1;
    if (!identified) return kExitFailure;
    if (lost) return Fail("lost the link to the controller while it was being identified");
    // The flags (port states, manual focus, stops known) follow the settings.
    if (m_vlx->enableNewLibraryFeatures())
        m_session.UI().RunUntil([&] { return m_vlx->State().lens.portsReported || m_session.Cancelled(); },
                                kFlagsLimit);
    return kExitOK;
}

bool LensSession::LensReady() {
    if (m_vlx->fullLibraryName().empty()) {
        Fail("the controller runs no lens library (it is in its bootloader)");
        return false;
    }
    if (!m_vlx->lensConnected()) {
        Fail("no lens is attached");
        return false;
    }
    if (m_vlx->lensPoweredDown()) {
        Fail("the lens is powered down");
        return false;
    }
    if (m_vlx->lensError()) {
        Fail(m_vlx->State().lens.errorText);
        return false;
    }
    return true;
}

bool LensSession::FocusReady() {
    if (m_vlx->State().lens.manualFocus) {
        Fail("the lens is in manual focus; switch it to AF first");
        return false;
    }
    return true;
}

// ---- Commands ---------------------------------------------------------------------

int LensSession::ShowLens() {
    PrintState();
    return kExitOK;
}

bool LensSession::FinishFocusStopLearning() {
    return WaitFor(
        [&] { return m_vlx->lensPollEnabled() && !m_vlx->needToLearnStops() && !m_vlx->inLearnFocusStops(); },
        WaitLimit(kCommandLimit), "the focus stops to be learned");
}

int LensSession::FinishFocusMove(int target, bool learningStarted) {
    // The session applies the position once learning has ended and moves
    // there again; the reports to watch for follow that move.
    if (learningStarted && !FinishFocusStopLearning()) return kExitFailure;
    // The move's reports are handled only when the loop runs again, so the
    // watch made now sees them all.
    LineWatch watch(*m_vlx);
    if (!WaitFor([&] { return (watch.focus && *watch.focus == target) || !watch.error.empty(); },
                 WaitLimit(kCommandLimit), "the focus to reach " + std::to_string(target))) {
        if (watch.focus) out::NoteF("the focus was last reported at %d\n", *watch.focus);
        return kExitFailure;
    }
    if (!watch.error.empty()) return Fail("focus move to " + std::to_string(target) + " failed: " + watch.error);
    PrintState();
    return kExitOK;
}

int LensSession::Focus() {
    if (!FocusReady()) return kExitFailure;
    const int target = m_options.position;
    // The first move after a lens is attached learns the focus stops; that
    // holds the lens poll off until the controller says it is done.
    const bool learns = m_vlx->needToLearnStops();
    m_vlx->SetFocus(target, true);
    const bool learningStarted = learns && !m_vlx->lensPollEnabled();
    if (learns && !learningStarted) return Fail("the controller refused to learn the focus stops");
    return FinishFocusMove(target, learningStarted);
}

int LensSession::FocusStep() {
    if (!FocusReady()) return kExitFailure;
    const bool outward = m_options.steps > 0;
    const long long steps = std::llabs(m_options.steps);
    const long long fine = m_vlx->focusSmallChange();
    // Steps go from where the focus control stands, which follows the
    // controller's reports; before any report it stands at 0.
    const LensState lens = m_vlx->State().lens;
    if (lens.focusPosition < 0)
        std::fprintf(stderr,
                     "vlxctl: the controller has not reported the focus position; stepping from the focus "
                     "setting %d\n",
                     lens.focusSetting);
    const long long from = lens.focusSetting;
    // All steps but the last are counted only; the last is a key's step.
    const long long before = std::clamp<long long>(from + (outward ? 1 : -1) * (steps - 1) * fine, 0, kServoFocusRange);

    const bool learns = m_vlx->needToLearnStops();
    const long long known = m_vlx->lastFocusValue();
    const int target = m_vlx->StepFocusFrom(static_cast<int>(before), true, outward);
    const bool learningStarted = learns && !m_vlx->lensPollEnabled();
    if (learns && !learningStarted) return Fail("the controller refused to learn the focus stops");
    if (!learns && target == known) {
        // At the end of the range already: the key sends nothing.
        out::NoteF("the focus is already at %d\n", target);
        PrintState();
        return kExitOK;
    }
    return FinishFocusMove(target, learningStarted);
}

int LensSession::Aperture() {
    const int step = m_options.position;
    const int last = m_vlx->State().lens.apertureStepMaximum;
    if (step > last)
        return Fail("aperture step " + std::to_string(step) + " is outside this lens's range 0.." +
                    std::to_string(last));
    LineWatch watch(*m_vlx);
    m_vlx->SetAperture(step, true);
    if (!WaitFor([&] { return (watch.aperture && *watch.aperture == step) || !watch.error.empty(); },
                 WaitLimit(kCommandLimit), "the aperture to reach step " + std::to_string(step))) {
        if (watch.aperture) out::NoteF("the aperture was last reported at step %d\n", *watch.aperture);
        return kExitFailure;
    }
    if (!watch.error.empty()) return Fail("aperture move to step " + std::to_string(step) + " failed: " + watch.error);
    PrintState();
    return kExitOK;
}

int LensSession::InitAperture() {
    LineWatch watch(*m_vlx);
    m_vlx->InitializeAperture();
    if (!WaitFor([&] { return (watch.aperture && *watch.aperture == 0) || !watch.error.empty(); },
                 WaitLimit(kCommandLimit), "the aperture to be initialised"))
        return kExitFailure;
    if (!watch.error.empty()) return Fail("aperture initialisation failed: " + watch.error);
    PrintState();
    return kExitOK;
}

int LensSession::LearnStops() {
    if (!FocusReady()) return kExitFailure;
    m_vlx->LearnFocusStops(true);
    // A run that starts holds the lens poll off until "DONE:LA" is handled.
    if (m_vlx->lensPollEnabled()) return Fail("the controller refused to learn the focus stops");
    if (!FinishFocusStopLearning()) return kExitFailure;
    PrintState();
    return kExitOK;
}

int LensSession::LearnScale() {
    if (!m_vlx->State().unit.canLearnFocusScale)
        return Fail("this controller's library cannot learn a focus scale (it needs library 18 or later)");
    const std::string lens = m_vlx->currentLensName();
    const std::string key = LensFocusScaleKey(lens);
    const bool storedBefore = Settings().Get(key).has_value();

    bool asked = false;
    bool replaced = false;
    std::string scaleError;
    // The answers below refer to this call's variables: withdrawn on return.
    struct AnswerScope {
        CliSession& session;
        ~AnswerScope() { session.SetAlertAnswer(nullptr); }
    } answerScope{m_session};
    m_session.SetAlertAnswer([&](const AlertRequest& alert) {
        if (alert.title == kScaleStoredTitle) {
            asked = true;
            replaced = m_options.replace;
            std::fprintf(stderr, replaced ? "vlxctl: answered OK: the new scale replaces the stored one (--replace)\n"
                                          : "vlxctl: answered Cancel: the stored scale is kept (--replace "
                                            "replaces it)\n");
            return replaced ? kAlertFirstButton : kAlertSecondButton;
        }
        if (alert.title == kScaleErrorTitle && scaleError.empty()) scaleError = alert.text;
        return kAlertFirstButton;
    });

    m_vlx->LearnDistanceStops();
    if (!m_vlx->gatheringDistanceStops()) return Fail("the controller refused to learn the focus scale");
    if (!WaitFor([&] { return !m_vlx->gatheringDistanceStops(); }, WaitLimit(kScaleLimit),
                 "the focus scale to be learned")) {
        // The same action again stops the run.
        if (m_vlx->deviceConnected() && m_vlx->gatheringDistanceStops()) m_vlx->LearnDistanceStops();
        return kExitFailure;
    }
    if (!scaleError.empty()) return Fail("focus scale run failed: " + scaleError);
    if (m_vlx->focusScale().Count() == 0) return Fail("the controller reported no focus distances");

    const bool storedAfter = Settings().Get(key).has_value();
    // Each write holds every setting: when the last one failed, the new
    // scale is not in the file.
    const bool written = asked ? replaced : storedAfter && !storedBefore;
    const std::string saveError = written ? m_session.SettingsWriteError() : std::string();
    PrintState();
    if (saveError.empty()) {
        PrintScale(asked, replaced, storedBefore, storedAfter);
    } else {
        out::Text("scale-stored", "failed");
        out::Text("scale-lens", m_vlx->currentLensName());
        out::Flush();
    }
    if (m_options.macro) {
        const std::string file = DesktopFolder() + "/" + FocusScale::kMacroFileName;
        if (!m_vlx->WriteDistanceStopMacroFile())
            return Fail("could not write " + file + " (does the desktop folder exist?)");
        out::Text("macro-file", file);
    }
    if (!saveError.empty()) return Fail("the focus scale could not be stored: " + saveError);
    return kExitOK;
}

int LensSession::Port() {
    if (m_vlx->fullLibraryName().empty()) return Fail("the controller runs no lens library (it is in its bootloader)");
    const int port = m_options.gpioPort;
    const int mode = m_options.portMode;
    LineWatch watch(*m_vlx);
    if (port == 0)
        m_vlx->setPort0(mode);
    else
        m_vlx->setPort1(mode);
    // The flags line, not the stored request, tells what the port does now.
    if (!WaitFor([&] { return (watch.flags && m_vlx->portMode(port) == mode) || !watch.error.empty(); },
                 WaitLimit(kCommandLimit),
                 "the controller to report port " + std::to_string(port) + " as " + PortModeName(mode)))
        return kExitFailure;
    if (!watch.error.empty()) return Fail("setting port " + std::to_string(port) + " failed: " + watch.error);
    PrintState();
    return kExitOK;
}

// ---- Output -----------------------------------------------------------------------

void LensSession::PrintState() {
    const SessionState state = m_vlx->State();
    const UnitState& unit = state.unit;
    const LensState& lens = state.lens;
    const auto line = [](const char* key, const std::string& value) { out::Text(key, value); };
    // A number, or "unknown" (a string in JSON too) while it is not known.
    const auto number = [](const char* key, long long value, bool known) {
        if (known)
            out::Number(key, value);
        else
            out::Text(key, "unknown");
    };
    line("connection", unit.port);
    line("library", ValueOr(unit.library, "none"));
    line("serial", unit.serialNumber);
    if (!lens.attached) {
        line("lens", "none");
    } else {
        line("lens", ValueOr(lens.name, "unknown"));
        line("lens-list-name", ValueOr(lens.listName, "unknown"));
        // Empty while the list offers several candidates.
        if (!lens.statusText.empty()) line("lens-status", lens.statusText);
        if (!lens.candidates.empty()) {
            std::string candidates;
            for (const std::string& name : lens.candidates) candidates += (candidates.empty() ? "" : " | ") + name;
            if (out::JsonMode())
                out::JsonOnly("lens-candidates", lens.candidates);
            else
                line("lens-candidates", candidates);
        }
        out::Flag("powered", !lens.poweredDown);
        line("zoom-range", ValueOr(lens.zoomRange, "unknown"));
        line("zoom", ValueOr(lens.zoom, "unknown"));
        if (lens.apertureSteps > 0) {
            line("aperture-widest", "f/" + lens.apertureWidest);
            line("aperture-narrowest", "f/" + lens.apertureNarrowest);
            out::Number("aperture-steps", lens.apertureSteps);
            out::Number("aperture-step-maximum", lens.apertureStepMaximum);
        }
        if (lens.apertureStep >= 0) {
            out::Number("aperture-step", lens.apertureStep);
            if (!lens.apertureFNumber.empty()) line("aperture", "f/" + lens.apertureFNumber);
        } else {
            line("aperture-step", "unknown");
        }
        out::Flag("aperture-initialised", lens.apertureInitialised);
        number("focus", lens.focusPosition, lens.focusPosition >= 0);
        line("focus-range", ValueOr(lens.focusRange, "unknown"));
        out::Number("focus-fine-step", lens.focusFineStep);
        // The readout needs a focus position and a focus scale to mean anything.
        const bool distanceKnown = lens.focusPosition >= 0 && state.scale.stops > 0;
        line("distance", distanceKnown ? ValueOr(state.scale.distance, "unknown") : "unknown");
        out::Flag("focus-stops-learned", lens.stopsLearned);
        out::Flag("manual-focus", lens.manualFocus);
        out::Number("focus-scale-stops", state.scale.stops);
        // The learned or stored scale: distance and focus position of each stop.
        for (const VLXDistanceLabel& stop : m_vlx->focusScale().Stops()) {
            const std::string distance = stop.infinite() ? "infinity" : std::to_string(stop.distance2()) + " cm";
            out::Json item = {{"distance", distance}, {"position", stop.focusPosition()}, {"shown", stop.shown()}};
            out::Item(
                "stop",
                distance + " at " + std::to_string(stop.focusPosition()) + (stop.shown() ? "" : " (not on the scale)"),
                item);
        }
    }
    for (int port = 0; port < 2; ++port) {
        const std::string name = "port-" + std::to_string(port);
        const PortState& p = lens.ports[port];
        line(name.c_str(), lens.portsReported ? PortModeName(p.mode) : std::string("unknown"));
        line((name + "-level").c_str(),
             lens.portsReported ? std::string(p.high ? "high" : "low") : std::string("unknown"));
    }
    out::Flush();
}

void LensSession::PrintScale(bool asked, bool replaced, bool storedBefore, bool storedAfter) {
    std::string stored;
    if (asked)
        stored = replaced ? "replaced" : "kept";
    else if (storedAfter && !storedBefore)
        stored = "yes";
    else
        stored = "no";
    out::Text("scale-stored", stored);
    out::Text("scale-lens", m_vlx->currentLensName());
    out::Flush();
}

}  // namespace vlx::cli
