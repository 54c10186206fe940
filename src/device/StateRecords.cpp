// The session's typed state records and their change signal.
#include "device/VLXInterface.h"

#include "util/LensList.h"

#include <regex>

namespace vlx {

namespace {

// Bit of the flags word that reads high for each port: 0x04 for port 0, 0x08 for port 1.
constexpr int kPortHighFlags[2] = {0x04, 0x08};

}  // namespace

// A lens list entry with that name wins: 50 and 50 give "50mm", 24 and 70 give "24-70mm".
// Otherwise the first "<n>mm" or "<min>-<max>mm" in the name is used, e.g. "Zoom 24-70mm f2.8"
// gives "24-70mm" and "35-35mm" gives "35mm". An empty name, or no match, gives an empty text.
std::string VLXInterface::ZoomRangeOf(const std::string& listName) {
    if (listName.empty()) return {};
    for (const LensListEntry& entry : ParseLensList(ReadLensList()).entries) {
        if (entry.name != listName) continue;
        if (entry.minFocalLength == entry.maxFocalLength) return std::to_string(entry.minFocalLength) + "mm";
        return std::to_string(entry.minFocalLength) + "-" + std::to_string(entry.maxFocalLength) + "mm";
    }
    // An unlisted lens is named by its own "<min>-<max>mm" or " <n>mm".
    static const std::regex focal(R"((\d+)(?:-(\d+))?mm)");
    std::smatch match;
    if (!std::regex_search(listName, match, focal)) return {};
    if (!match[2].matched || match[1] == match[2]) return match[1].str() + "mm";
    return match[1].str() + "-" + match[2].str() + "mm";
}

// Built fresh from the session's members at each call; the only member it changes is the
// zoom-range cache.
SessionState VLXInterface::State() const {
    SessionState state;
    UnitState& unit = state.unit;
    unit.connected = m_deviceConnected;
    unit.searching = m_detectingLensController;
    unit.port = m_portText;
    unit.speed = m_speedText;
    unit.status = m_statusText;
    unit.library = m_fullLibraryName;
    unit.serialNumber = m_serialNumber;
    unit.hardwareVersion = m_hardwareVersion;
    unit.softwareVersion = m_softwareVersion;
    unit.newPlatform = m_newPlatform;
    // In the bootloader: connected, past final unit detection, with a library revision known (not
    // negative) but no library name.
    unit.inBootloader =
        m_deviceConnected && !m_inFinalUnitDetection && m_libraryNumericalRevision >= 0 && m_fullLibraryName.empty();
    unit.canLearnFocusScale = m_canLearnFocusScale;
    unit.hasMasterMode = m_hasMasterMode;
    unit.communicationsLost = m_showingCommsLost;
    unit.reconnecting = m_reconnect != nullptr;

    LensState& lens = state.lens;
    lens.attached = m_lensConnected;
    lens.poweredDown = m_lensPoweredDown;
    lens.error = m_lensError;
    // The error text is filled only while an error is shown, and the status text only while no
    // lens choice is offered; otherwise they stay empty.
    if (m_lensError) lens.errorText = m_lensStatusText;
    if (m_lensChoice.empty()) lens.statusText = m_lensStatusText;
    lens.name = m_prettyLensName;
    lens.listName = m_currentLensName;
    lens.candidates = m_lensChoice;
    // The lens list is read once per lens, not at every change.
    if (m_zoomRangeFor != m_currentLensName) {
        m_zoomRangeFor = m_currentLensName;
        m_zoomRange = ZoomRangeOf(m_currentLensName);
    }
    lens.zoomRange = m_zoomRange;
    lens.zoom = m_zoomText;
    lens.focusPosition = static_cast<int>(m_lastFocusValue);
    lens.focusSetting = m_focusSetting;
    lens.focusReports = m_focusReports;
    lens.servoFocusRange = m_servoFocusRange;
    lens.focusRange = m_focusRange;
    lens.focusFineStep = m_focusSmallChange;
    lens.stopsLearned = !m_needToLearnStops;
    lens.learningStops = m_inLearnFocusStops;
    lens.manualFocus = m_manualFocus;
    lens.apertureSteps = m_apertureScale.Count();
    // The end f-numbers stay empty while the aperture scale has no steps.
    if (lens.apertureSteps > 0) {
        lens.apertureWidest = m_apertureScale.MaxApertureText();
        lens.apertureNarrowest = m_apertureScale.MinApertureText();
    }
    lens.apertureStepMaximum = m_apertureScale.SliderMaximum();
    lens.apertureStep = static_cast<int>(m_lastAperture);
    // The f-number stays empty while the aperture step is unknown (negative).
    if (m_lastAperture >= 0) lens.apertureFNumber = m_apertureScale.CurrentApertureString();
    lens.apertureInitialised = !m_needToInitializeAperture;
    lens.portsReported = m_portsReported;
    // Each port's mode comes from its stored value and its level from its flag bit: flags 0x0C
    // read both ports high.
    for (int port = 0; port < 2; ++port)
        lens.ports[port] =
            PortState{port == 0 ? port_ra0_value : port_ra1_value, (m_flags & kPortHighFlags[port]) != 0};

    state.scale.learning = m_gatheringDistanceStops;
    state.scale.stops = m_focusScale.Count();
    state.scale.distance = m_distanceText;
    state.busy = m_pendingExchanges > 0;
    return state;
}

int VLXInterface::AddStateListener(StateListener listener) {
    // Ids start at 1 and grow with each listener added.
    const int id = ++m_lastStateListener;
    m_stateListeners.emplace_back(id, std::move(listener));
    return id;
}

void VLXInterface::RemoveStateListener(int id) {
    // An id that is not registered removes nothing.
    std::erase_if(m_stateListeners, [id](const auto& entry) { return entry.first == id; });
}

// Updates the window's readouts only; neither the window's changed callback nor the listeners are
// called.
void VLXInterface::PresentState() { m_presenter.Present(State(), m_view); }

// The window is always updated and told. Listeners are called only when the state differs from the
// last one published, and the first state is always published.
void VLXInterface::NotifyChanged() {
    SessionState state = State();
    m_presenter.Present(state, m_view);
    m_view.Changed();
    if (m_stateListeners.empty()) return;
    if (m_publishedState && *m_publishedState == state) return;
    m_publishedState = state;
    // A listener may remove itself.
    const auto listeners = m_stateListeners;
    for (const auto& [id, listener] : listeners) listener(state);
}

}  // namespace vlx
