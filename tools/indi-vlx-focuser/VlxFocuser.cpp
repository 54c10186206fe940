/*
 * Drives a lens focus controller as an INDI focuser, with serial or TCP links. Connecting runs in
 * the background: StartConnecting asks the VLXInterface session to find the unit. The session's
 * state listener (OnState) and its display callback (OnStatus, moved onto the event loop thread
 * through m_ui) then complete or fail the attempt, follow link loss and return, and end focus
 * moves. The flags m_connecting, m_waitingForLink and m_moving, with the two libindi timers, carry
 * this shared state between the callbacks. UpdateLensProperties mirrors the session state into the
 * read-only properties and sends each vector only when something in it changed.
 */
#include "VlxFocuser.h"

#include "util/SettingsDefaults.h"

#include <libindi/connectionplugins/connectionserial.h>
#include <libindi/connectionplugins/connectiontcp.h>
#include <libindi/indilogger.h>

#include <algorithm>
#include <cstring>

namespace vlx::indi {

namespace {

// Upper bound for focus positions: it is the default and largest maximum position, MoveAbsFocuser
// clamps targets to it, and SetFocuserMaxPosition refuses anything above it.
constexpr int kServoFocusRange = 16383;
// The search, the identification of the unit and of its lens.
constexpr int kConnectLimitMs = 90000;
// A move, including the focus-stop learning that the first move does.
constexpr int kMoveLimitMs = 30000;

// Tab shared by the lens name, aperture, f-number and focus distance properties.
constexpr const char* kLensTab = "Lens";

// Null-safe: a null name never matches, so client requests with missing fields fall through to the
// base class.
bool Is(const char* name, const char* expected) { return name && std::strcmp(name, expected) == 0; }

// An element whose text was never set reads as empty, so the change checks below can compare it
// with std::string.
std::string TextOf(const IText& element) { return element.text ? element.text : ""; }

// Writes only when the value differs, so an unchanged field is not copied again.
void SetText(IText& element, const std::string& value) {
    if (TextOf(element) != value) IUSaveText(&element, value.c_str());
}

}  // namespace

// The UI services and the settings store are installed here and removed in the destructor, because
// both point at members of this object.
VlxFocuser::VlxFocuser() {
    setVersion(1, 0);
    // There is no FOCUSER_CAN_SYNC: the position is the lens's own encoder
    // count against the focus stops it learned, which cannot be redefined.
    // Nor speed or reverse: the controller moves the lens its own way.
    FI::SetCapability(FOCUSER_CAN_ABS_MOVE | FOCUSER_CAN_REL_MOVE | FOCUSER_CAN_ABORT);
    setSupportedConnections(CONNECTION_SERIAL | CONNECTION_TCP);

    InstallUIServices(&m_ui);
    // Defaults are registered before the store is installed, so a lookup through the installed
    // store already sees them.
    m_settings.RegisterDefaults(ApplicationDefaults());
    InstallSettingsStore(&m_settings);
    // Alerts and refused requests from the session end up in the driver's warning log; login
    // windows are answered from the DEVICE_LOGIN property.
    m_ui.SetWarningLog([this](const std::string& text) { LOGF_WARN("%s", text.c_str()); });
    m_ui.SetLoginResponder([this](const LoginRequest& request) { return AnswerLogin(request); });

    m_vlx = std::make_unique<VLXInterface>(m_view);
    // The update is captured by copy into the posted work, so it outlives this call when it is
    // handled later on the event loop thread.
    m_vlx->setDisplayUpdateCallback([this](const UIUpdatesObject& update) {
        // Search progress comes from the engine's worker thread.
        if (m_ui.IsMainThread())
            OnStatus(update);
        else
            m_ui.PostToMain([this, update] { OnStatus(update); });
    });
    // The listener id is kept so the destructor can remove the listener before shutting the
    // session down.
    m_listener = m_vlx->AddStateListener([this](const SessionState& state) { OnState(state); });
    // On unless the user's configuration says otherwise (loaded with the
    // first client).
    m_vlx->SetAutomaticReconnection(true);
}

// Order matters: the listener goes first so OnState is no longer called during ShutDown, and the
// services are uninstalled last, after the session is gone.
VlxFocuser::~VlxFocuser() {
    if (m_vlx) {
        m_vlx->RemoveStateListener(m_listener);
        m_vlx->ShutDown();
        m_vlx.reset();
    }
    WipeSecret(m_password);
    InstallSettingsStore(nullptr);
    InstallUIServices(nullptr);
}

// ---- Properties ----------------------------------------------------------------------

bool VlxFocuser::initProperties() {
    INDI::Focuser::initProperties();

    // A full-range maximum by default; the user can lower it down to 1 (SetFocuserMaxPosition).
    // Relative moves default to 100 steps.
    FocusMaxPosN[0].min = 1;
    FocusMaxPosN[0].max = kServoFocusRange;
    FocusMaxPosN[0].value = kServoFocusRange;
    FocusMaxPosN[0].step = 100;
    FocusAbsPosN[0].min = 0;
    FocusAbsPosN[0].max = kServoFocusRange;
    FocusAbsPosN[0].step = 10;
    FocusRelPosN[0].min = 0;
    FocusRelPosN[0].max = kServoFocusRange;
    FocusRelPosN[0].value = 100;
    FocusRelPosN[0].step = 10;
    FocusSyncN[0].max = kServoFocusRange;

    // Empty searches every serial port.
    serialConnection->setDefaultPort("");

    // The PASSWORD element is only an entry field: the value is moved into m_password and the
    // element is cleared (ISNewText).
    IUFillText(&LoginT[0], "USER", "User", "");
    IUFillText(&LoginT[1], "PASSWORD", "Password", "");
    IUFillTextVector(&LoginTP, LoginT, 2, getDeviceName(), "DEVICE_LOGIN", "Console login", CONNECTION_TAB, IP_RW, 60,
                     IPS_IDLE);
    // TLS starts on; the saved configuration can turn it off when the first client connects.
    IUFillSwitch(&TlsS[0], "TLS_ON", "On", ISS_ON);
    IUFillSwitch(&TlsS[1], "TLS_OFF", "Off", ISS_OFF);
    IUFillSwitchVector(&TlsSP, TlsS, 2, getDeviceName(), "DEVICE_TLS", "Console TLS", CONNECTION_TAB, IP_RW,
                       ISR_1OFMANY, 60, IPS_IDLE);

    // Starts on, matching the constructor's SetAutomaticReconnection(true).
    IUFillSwitch(&ReconnectS[0], "RECONNECT_ON", "On", ISS_ON);
    IUFillSwitch(&ReconnectS[1], "RECONNECT_OFF", "Off", ISS_OFF);
    IUFillSwitchVector(&ReconnectSP, ReconnectS, 2, getDeviceName(), "VLX_AUTO_RECONNECT", "Reconnect automatically",
                       OPTIONS_TAB, IP_RW, ISR_1OFMANY, 60, IPS_IDLE);

    // Filled by UpdateLensProperties; defined only while connected (updateProperties).
    IUFillText(&DeviceInfoT[0], "STATUS", "Status", "");
    IUFillText(&DeviceInfoT[1], "LIBRARY", "Library", "");
    IUFillText(&DeviceInfoT[2], "SERIAL_NUMBER", "Serial number", "");
    IUFillTextVector(&DeviceInfoTP, DeviceInfoT, 3, getDeviceName(), "VLX_DEVICE_INFO", "Controller", INFO_TAB, IP_RO,
                     60, IPS_IDLE);

    IUFillText(&LensInfoT[0], "NAME", "Name", "");
    IUFillText(&LensInfoT[1], "ZOOM", "Focal length", "");
    IUFillText(&LensInfoT[2], "STATUS", "Status", "");
    IUFillTextVector(&LensInfoTP, LensInfoT, 3, getDeviceName(), "LENS_INFO", "Lens", kLensTab, IP_RO, 60, IPS_IDLE);

    // Starts with a maximum of 0; UpdateLensProperties sets the real maximum from the lens and
    // sends the new limits with IUUpdateMinMax.
    IUFillNumber(&ApertureN[0], "STEP", "Step", "%.0f", 0, 0, 1, 0);
    IUFillNumberVector(&ApertureNP, ApertureN, 1, getDeviceName(), "LENS_APERTURE", "Aperture", kLensTab, IP_RW, 60,
                       IPS_IDLE);
    IUFillText(&FNumberT[0], "F_NUMBER", "f-number", "");
    IUFillTextVector(&FNumberTP, FNumberT, 1, getDeviceName(), "LENS_F_NUMBER", "Aperture", kLensTab, IP_RO, 60,
                     IPS_IDLE);
    // Filled here but defined only by DefineScaleProperty, once a focus scale is stored for the
    // lens.
    IUFillText(&DistanceT[0], "DISTANCE", "Distance", "");
    IUFillTextVector(&DistanceTP, DistanceT, 1, getDeviceName(), "FOCUS_DISTANCE", "Focus distance", kLensTab, IP_RO,
                     60, IPS_IDLE);

    addDebugControl();
    return true;
}

void VlxFocuser::ISGetProperties(const char* dev) {
    INDI::Focuser::ISGetProperties(dev);
    // Once: the device resends what it holds to every later client.
    if (!m_configLoaded) {
        m_configLoaded = true;
        defineProperty(&LoginTP);
        defineProperty(&TlsSP);
        defineProperty(&ReconnectSP);
        loadConfig(true, LoginTP.name);
        loadConfig(true, TlsSP.name);
        loadConfig(true, ReconnectSP.name);
    }
}

// Only the distance property is left out when connecting: UpdateLensProperties defines it once the
// scale is known. On disconnect it is removed with the rest.
bool VlxFocuser::updateProperties() {
    INDI::Focuser::updateProperties();
    if (isConnected()) {
        defineProperty(&DeviceInfoTP);
        defineProperty(&LensInfoTP);
        defineProperty(&ApertureNP);
        defineProperty(&FNumberTP);
        // Fills the freshly defined properties at once instead of waiting for the next state
        // change.
        UpdateLensProperties(m_vlx->State());
    } else {
        deleteProperty(DeviceInfoTP.name);
        deleteProperty(LensInfoTP.name);
        deleteProperty(ApertureNP.name);
        deleteProperty(FNumberTP.name);
        DefineScaleProperty(false);
    }
    return true;
}

// m_distanceDefined follows what clients were told, so calling this on every update with an
// unchanged value sends nothing.
void VlxFocuser::DefineScaleProperty(bool defined) {
    if (defined == m_distanceDefined) return;
    m_distanceDefined = defined;
    if (defined)
        defineProperty(&DistanceTP);
    else
        deleteProperty(DistanceTP.name);
}

bool VlxFocuser::saveConfigItems(FILE* fp) {
    INDI::Focuser::saveConfigItems(fp);
    // The user name only: the password is never written to the file.
    ITextVectorProperty user = LoginTP;
    user.ntp = 1;
    IUSaveConfigText(fp, &user);
    IUSaveConfigSwitch(fp, &TlsSP);
    IUSaveConfigSwitch(fp, &ReconnectSP);
    return true;
}

bool VlxFocuser::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (Is(dev, getDeviceName())) {
        // CONNECTION is handled here rather than by the base class: it returns at once, and
        // setConnected is called later by FinishConnecting, ConnectTimeOut or StartDisconnecting.
        if (Is(name, "CONNECTION")) {
            // The session connects in the background: the property stays
            // busy until the unit and its lens have been identified.
            const char* on = IUFindOnSwitchName(states, names, n);
            // IUFindOnSwitchName gives the element the client turned on; any other answer (null
            // included) changes nothing.
            if (Is(on, "CONNECT"))
                StartConnecting();
            else if (Is(on, "DISCONNECT"))
                StartDisconnecting();
            return true;
        }
        if (Is(name, TlsSP.name)) {
            IUUpdateSwitch(&TlsSP, states, names, n);
            // Stored as a settings override, so it takes the place of the registered default.
            m_settings.Override(keys::kAssumeTLS, TlsS[0].s == ISS_ON);
            TlsSP.s = IPS_OK;
            IDSetSwitch(&TlsSP, nullptr);
            return true;
        }
        if (Is(name, ReconnectSP.name)) {
            IUUpdateSwitch(&ReconnectSP, states, names, n);
            const bool on = ReconnectS[0].s == ISS_ON;
            // Passed to the session at once; it also comes through here when loadConfig replays
            // the saved choice.
            m_vlx->SetAutomaticReconnection(on);
            ReconnectSP.s = IPS_OK;
            IDSetSwitch(&ReconnectSP, nullptr);
            // Turned off while waiting: the link is given up now.
            if (!on && m_waitingForLink) ConnectionLost("The link to the controller was lost");
            return true;
        }
    }
    return INDI::Focuser::ISNewSwitch(dev, name, states, names, n);
}

// A request without a PASSWORD element keeps the earlier password. The old one is wiped before it
// is replaced.
bool VlxFocuser::ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    if (Is(dev, getDeviceName()) && Is(name, LoginTP.name)) {
        for (int i = 0; i < n; ++i) {
            if (Is(names[i], "USER")) {
                IUSaveText(&LoginT[0], texts[i]);
            } else if (Is(names[i], "PASSWORD")) {
                WipeSecret(m_password);
                // A null text is taken as an empty password.
                m_password = texts[i] ? texts[i] : "";
            }
        }
        // The password element always goes back empty.
        IUSaveText(&LoginT[1], "");
        LoginTP.s = IPS_OK;
        IDSetText(&LoginTP, m_password.empty() ? nullptr : "Password set");
        return true;
    }
    return INDI::Focuser::ISNewText(dev, name, texts, names, n);
}

// The checks run in order and the first that fails is reported. For example, with a maximum of 10,
// a request for 12 gives "step 12 is outside 0..10". The cast truncates, so 3.7 becomes step 3.
bool VlxFocuser::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    if (Is(dev, getDeviceName()) && Is(name, ApertureNP.name) && n >= 1) {
        const SessionState state = m_vlx->State();
        const int step = static_cast<int>(values[0]);
        std::string problem;
        if (!isConnected())
            problem = "not connected";
        else if (!state.lens.attached || state.lens.poweredDown || state.lens.error)
            problem = "the lens cannot move now";
        else if (state.lens.apertureSteps == 0)
            problem = "the lens's aperture scale is not known";
        else if (step < 0 || step > state.lens.apertureStepMaximum)
            problem =
                "step " + std::to_string(step) + " is outside 0.." + std::to_string(state.lens.apertureStepMaximum);
        if (!problem.empty()) {
            ApertureNP.s = IPS_ALERT;
            IDSetNumber(&ApertureNP, "Aperture not set: %s", problem.c_str());
            return false;
        }
        // The property is set to the requested step at once, and OnState then brings the rest of
        // the lens properties up to date.
        m_vlx->SetAperture(step, true);
        ApertureN[0].value = step;
        ApertureNP.s = IPS_OK;
        IDSetNumber(&ApertureNP, nullptr);
        OnState(m_vlx->State());
        return true;
    }
    return INDI::Focuser::ISNewNumber(dev, name, values, names, n);
}

// ---- Connection ------------------------------------------------------------------------

std::string VlxFocuser::Address() {
    // A TCP link needs a host; a nonzero port is appended, so host "console" and port 4000 give
    // "console:4000".
    if (getActiveConnection() == tcpConnection && tcpConnection) {
        const std::string host = tcpConnection->host() ? tcpConnection->host() : "";
        if (host.empty()) return {};
        // Without a port the session uses the console's usual one.
        const uint32_t port = tcpConnection->port();
        return port > 0 ? host + ":" + std::to_string(port) : host;
    }
    // For serial, the chosen port or nothing. The empty default ("") also comes back empty and
    // means searching every port.
    if (serialConnection && serialConnection->port()) return serialConnection->port();
    return {};
}

// Returns false because nothing is connected yet: the result arrives later through
// FinishConnecting or ConnectTimeOut.
bool VlxFocuser::Connect() {
    StartConnecting();
    return false;
}

bool VlxFocuser::Disconnect() {
    StartDisconnecting();
    return true;
}

// A second request while connected or already connecting only resends the switch as it is.
void VlxFocuser::StartConnecting() {
    auto connection = getSwitch("CONNECTION");
    if (isConnected() || m_connecting) {
        connection.apply();
        return;
    }
    const SessionState state = m_vlx->State();
    // The session still searching or holding a unit means the previous link has not finished
    // closing, and a new FindDevice is refused.
    if (state.unit.searching || state.unit.connected) {
        // The last link is still being closed.
        connection.setState(IPS_ALERT);
        connection.apply("The last connection is still closing; try again in a moment");
        return;
    }
    const std::string address = Address();
    if (address.empty() && getActiveConnection() == tcpConnection) {
        connection.setState(IPS_ALERT);
        connection.apply("Set the console's address and port (DEVICE_ADDRESS) first");
        return;
    }
    // The per-attempt state is reset: whether the search has been seen, how many logins were
    // answered, and the last status line used as the failure message.
    m_connecting = true;
    m_sawSearch = false;
    m_loginsAnswered = 0;
    m_lastStatus.clear();
    connection.setState(IPS_BUSY);
    connection.apply("Looking for the controller at %s", address.empty() ? "every serial port" : address.c_str());
    // A 90-second limit on the whole search and identification; FinishConnecting and
    // StartDisconnecting remove it.
    m_connectTimer = IEAddTimer(kConnectLimitMs, &VlxFocuser::ConnectTimedOut, this);
    m_vlx->FindDevice(address);
    // Read at once, in case the search has already started, so m_sawSearch is recorded.
    OnState(m_vlx->State());
}

void VlxFocuser::ConnectTimedOut(void* self) { static_cast<VlxFocuser*>(self)->ConnectTimeOut(); }

// The timer has fired, so its id is cleared before anything else; otherwise FinishConnecting or
// EndMove-style cleanup would remove a timer that no longer exists. An attempt already finished is
// left alone.
void VlxFocuser::ConnectTimeOut() {
    m_connectTimer = -1;
    if (!m_connecting) return;
    LOG_ERROR("The controller was not identified in time");
    m_connecting = false;
    m_vlx->requestCancelDetection();
    if (m_vlx->deviceConnected()) m_vlx->Disconnect();
    setConnected(false, IPS_ALERT);
}

// Guarded so that a late identification after a timeout or cancel does nothing.
void VlxFocuser::FinishConnecting(bool identified) {
    if (!m_connecting) return;
    m_connecting = false;
    if (m_connectTimer >= 0) IERmTimer(m_connectTimer);
    m_connectTimer = -1;
    if (!identified) {
        // The failure message is the session's last status line when there was one.
        setConnected(false, IPS_ALERT, m_lastStatus.empty() ? "No controller found" : m_lastStatus.c_str());
        return;
    }
    const SessionState state = m_vlx->State();
    setConnected(true, IPS_OK);
    LOGF_INFO("Connected to %s (%s)", state.unit.port.c_str(),
              state.unit.library.empty() ? "no lens library" : state.unit.library.c_str());
    if (state.unit.inBootloader) LOG_WARN("The controller runs no lens library: the lens cannot be moved");
    // Called now that isConnected() is true, so the device and lens properties are defined.
    updateProperties();
    // Once, as DefaultDevice does on a first connection: the focuser's own
    // settings (maximum, presets) from the configuration file.
    if (!m_focuserConfigLoaded) {
        m_focuserConfigLoaded = true;
        loadConfig(true, FocusMaxPosNP.name);
        loadConfig(true, PresetNP.name);
    }
    OnState(m_vlx->State());
}

// Any move and any wait for the link end quietly (IDLE). A unit the cancelled search still finds
// is let go later by OnState's not-connected branch.
void VlxFocuser::StartDisconnecting() {
    EndMove(IPS_IDLE);
    m_waitingForLink = false;
    m_vlx->CancelReconnection();
    if (m_connecting) {
        m_connecting = false;
        if (m_connectTimer >= 0) IERmTimer(m_connectTimer);
        m_connectTimer = -1;
        // A search ends by itself once cancelled; a unit found meanwhile is
        // let go when the state says so (OnState).
        m_vlx->requestCancelDetection();
    }
    if (m_vlx->deviceConnected()) m_vlx->Disconnect();
    const bool was = isConnected();
    setConnected(false, IPS_IDLE);
    // Properties are removed only if they were defined, that is only if the driver was connected.
    if (was) updateProperties();
    LOG_INFO("Disconnected");
}

// Ends the wait and any move with an alert, then removes the connected-only properties.
void VlxFocuser::ConnectionLost(const std::string& why) {
    m_waitingForLink = false;
    m_vlx->CancelReconnection();
    EndMove(IPS_ALERT);
    setConnected(false, IPS_ALERT, why.c_str());
    updateProperties();
}

// At most one login is answered per connection attempt (the count is reset in StartConnecting).
// Each refusal returns the answer as default-constructed, with accepted not set.
LoginAnswer VlxFocuser::AnswerLogin(const LoginRequest& request) {
    LoginAnswer answer;
    if (request.showNotSecureWarning)
        LOG_WARN("The console link is not encrypted: the password crosses the network in the clear");
    if (m_loginsAnswered > 0) {
        // The same answer again would only be refused again.
        LOG_ERROR(
            "The controller refused the login: set the user name and password (DEVICE_LOGIN) and connect "
            "again");
        return answer;
    }
    if (TextOf(LoginT[0]).empty()) {
        LOG_ERROR(
            "The controller asks for a login: set the user name and password (DEVICE_LOGIN) and connect "
            "again");
        return answer;
    }
    ++m_loginsAnswered;
    answer.accepted = true;
    answer.userName = TextOf(LoginT[0]);
    answer.password = m_password;
    return answer;
}

void VlxFocuser::OnStatus(const UIUpdatesObject& update) {
    // Type 1 marks the identification of the unit and lens. It completes a connection attempt, or
    // ends a wait for the link when the unit is connected again.
    if (update.type == 1) {
        // The unit and its lens have been identified.
        if (m_connecting) FinishConnecting(m_vlx->deviceConnected());
        if (m_waitingForLink && m_vlx->deviceConnected()) LinkBack(m_vlx->State());
        return;
    }
    if (!update.status) return;
    std::string text = *update.status;
    // A trailing '-' is dropped, so "Searching-" is logged as "Searching". A repeated line is
    // skipped.
    if (!text.empty() && text.back() == '-') text.pop_back();
    if (text.empty() || text == m_lastStatus) return;
    m_lastStatus = text;
    LOGF_INFO("%s", text.c_str());
    if (isConnected()) UpdateLensProperties(m_vlx->State());
}

// ---- The session's state -------------------------------------------------------------------

void VlxFocuser::OnState(const SessionState& state) {
    // While connecting, failure is declared only after a search has been seen to start and then
    // end with no unit. A state sent before the search begins therefore cannot end the attempt.
    if (m_connecting) {
        if (state.unit.searching) m_sawSearch = true;
        // The search ended without a controller (its status line says why).
        if (m_sawSearch && !state.unit.searching && !state.unit.connected) FinishConnecting(false);
        return;
    }
    if (!isConnected()) {
        // A unit found after the search was cancelled is let go.
        if (state.unit.connected && !state.unit.searching && !m_vlx->interfaceBusy()) m_vlx->Disconnect();
        return;
    }
    // The branches below run in order. Reconnection first, then the end of a wait (given up, or
    // still in progress), then a closed link, and only then the normal position and move handling.
    if (state.unit.reconnecting) {
        LinkLost(state);
        return;
    }
    // Found again: waiting until the unit and its lens are identified
    // (OnStatus); the search may also have given up.
    if (m_waitingForLink && !state.unit.connected && !state.unit.searching) {
        ConnectionLost("The controller did not come back");
        return;
    }
    if (m_waitingForLink) {
        UpdateLensProperties(state);
        return;
    }
    if (!state.unit.connected) {
        ConnectionLost("The link to the controller was closed");
        return;
    }

    const LensState& lens = state.lens;
    // Negative positions are never copied. While a move is followed, the position is sent by the
    // move branch below instead.
    if (lens.focusPosition >= 0 && FocusAbsPosN[0].value != lens.focusPosition) {
        FocusAbsPosN[0].value = lens.focusPosition;
        if (!m_moving) IDSetNumber(&FocusAbsPosNP, nullptr);
    }
    if (m_moving) {
        // A move ends only on a focus report newer than the one counted when the move started, at
        // the target, and with stop learning finished. With m_reportsAtMove 5 and target 1200, a
        // report numbered 5 at 1200 does not end it; report 6 at 1200 does.
        if (lens.focusReports != m_reportsAtMove && lens.focusPosition == m_target && !lens.learningStops) {
            EndMove(IPS_OK);
        } else if (!LensNotReady(state).empty()) {
            LOGF_ERROR("The move to %d stopped: %s", m_target, LensNotReady(state).c_str());
            EndMove(IPS_ALERT);
        } else {
            IDSetNumber(&FocusAbsPosNP, nullptr);
        }
    }
    UpdateLensProperties(state);
}

// Entered on each reconnecting state; the flag makes only the first one log and end the move.
void VlxFocuser::LinkLost(const SessionState& state) {
    if (m_waitingForLink) return;
    m_waitingForLink = true;
    if (m_moving) {
        LOGF_ERROR("The move to %d stopped: the link to the controller was lost", m_target);
        EndMove(IPS_ALERT);
    }
    LOGF_WARN("The link to the controller was lost; waiting for SN:%s to come back (the lens is not moved)",
              state.unit.serialNumber.c_str());
    UpdateLensProperties(state);
}

// Reached from OnStatus once the returning unit and lens are identified.
void VlxFocuser::LinkBack(const SessionState& state) {
    m_waitingForLink = false;
    LOGF_INFO("Reconnected to %s", state.unit.port.c_str());
    UpdateLensProperties(state);
}

// Nothing is sent while disconnected, because these properties are not defined then.
void VlxFocuser::UpdateLensProperties(const SessionState& state) {
    if (!isConnected()) return;
    const LensState& lens = state.lens;

    // The status lines come through OnStatus (the session writes them there
    // rather than into its state while a status callback is set).
    const std::string status = state.unit.communicationsLost ? "Communications lost"
                               : !state.unit.status.empty()  ? state.unit.status
                                                             : m_lastStatus;
    // Busy while the link is waited for.
    const IPState unitState = m_waitingForLink ? IPS_BUSY : state.unit.communicationsLost ? IPS_ALERT : IPS_OK;
    if (TextOf(DeviceInfoT[0]) != status || TextOf(DeviceInfoT[1]) != state.unit.library ||
        TextOf(DeviceInfoT[2]) != state.unit.serialNumber || DeviceInfoTP.s != unitState) {
        SetText(DeviceInfoT[0], status);
        SetText(DeviceInfoT[1], state.unit.library);
        SetText(DeviceInfoT[2], state.unit.serialNumber);
        DeviceInfoTP.s = unitState;
        IDSetText(&DeviceInfoTP, nullptr);
    }

    std::string lensStatus;
    if (m_waitingForLink)
        lensStatus = "Waiting for the controller";
    else if (!lens.attached)
        lensStatus = "No lens";
    else if (lens.poweredDown)
        lensStatus = "Powered down";
    else if (lens.error)
        lensStatus = lens.errorText.empty() ? "Error" : lens.errorText;
    else if (lens.manualFocus)
        lensStatus = "Manual focus (switch the lens to AF)";
    else if (lens.learningStops)
        lensStatus = "Learning the focus stops";
    else
        lensStatus = "Ready";
    const std::string name = !lens.name.empty() ? lens.name : lens.listName;
    // Ready gives OK. A wait, or an attached lens without an error (powered down, manual focus,
    // learning), gives BUSY. No lens or an error gives ALERT.
    const IPState lensState = lensStatus == "Ready"                                ? IPS_OK
                              : m_waitingForLink || (lens.attached && !lens.error) ? IPS_BUSY
                                                                                   : IPS_ALERT;
    if (TextOf(LensInfoT[0]) != name || TextOf(LensInfoT[1]) != lens.zoom || TextOf(LensInfoT[2]) != lensStatus ||
        LensInfoTP.s != lensState) {
        SetText(LensInfoT[0], name);
        SetText(LensInfoT[1], lens.zoom);
        SetText(LensInfoT[2], lensStatus);
        LensInfoTP.s = lensState;
        IDSetText(&LensInfoTP, nullptr);
    }

    // Negative step values from the session are shown as 0.
    const double maximum = std::max(0, lens.apertureStepMaximum);
    const double step = std::max(0, lens.apertureStep);
    if (ApertureN[0].max != maximum || ApertureN[0].value != step) {
        ApertureN[0].max = maximum;
        ApertureN[0].value = step;
        IUUpdateMinMax(&ApertureNP);
        IDSetNumber(&ApertureNP, nullptr);
    }
    if (TextOf(FNumberT[0]) != lens.apertureFNumber) {
        SetText(FNumberT[0], lens.apertureFNumber);
        FNumberTP.s = lens.apertureFNumber.empty() ? IPS_IDLE : IPS_OK;
        IDSetText(&FNumberTP, nullptr);
    }

    // The distance exists only where a focus scale is stored for the lens.
    DefineScaleProperty(state.scale.stops > 0);
    if (m_distanceDefined && TextOf(DistanceT[0]) != state.scale.distance) {
        SetText(DistanceT[0], state.scale.distance);
        DistanceTP.s = IPS_OK;
        IDSetText(&DistanceTP, nullptr);
    }
}

// ---- Focus -----------------------------------------------------------------------------------

std::string VlxFocuser::LensNotReady(const SessionState& state) const {
    if (m_waitingForLink) return "the link to the controller was lost; waiting for it to come back";
    if (!state.unit.connected) return "not connected";
    if (state.unit.communicationsLost) return "communications with the controller are lost";
    if (state.unit.library.empty()) return "the controller runs no lens library";
    if (!state.lens.attached) return "no lens is attached";
    if (state.lens.poweredDown) return "the lens is powered down";
    if (state.lens.error) return state.lens.errorText.empty() ? "the lens reports an error" : state.lens.errorText;
    if (state.lens.manualFocus) return "the lens is in manual focus; switch it to AF";
    return {};
}

IPState VlxFocuser::MoveAbsFocuser(uint32_t targetTicks) {
    const SessionState state = m_vlx->State();
    if (const std::string problem = LensNotReady(state); !problem.empty()) {
        LOGF_ERROR("Cannot move the focus: %s", problem.c_str());
        return IPS_ALERT;
    }
    // Clamped to the full range, so 20000 becomes 16383.
    const int target = static_cast<int>(std::min<uint32_t>(targetTicks, kServoFocusRange));
    // A new move replaces the one being followed: its timer is removed without changing the
    // properties.
    EndMove(IPS_IDLE);
    m_moving = true;
    m_target = target;
    // The current report count is what OnState compares against, so only a later report can end
    // this move.
    m_reportsAtMove = state.lens.focusReports;
    // The first move after a lens is attached learns its focus stops first;
    // the session then moves to the target.
    if (!state.lens.stopsLearned) LOG_INFO("Learning the focus stops before the first move");
    m_vlx->SetFocus(target, true);
    // 30 seconds, enough for the stop learning the first move includes; MoveTimeOut ends the move
    // with an alert.
    m_moveTimer = IEAddTimer(kMoveLimitMs, &VlxFocuser::MoveTimedOut, this);
    return IPS_BUSY;
}

IPState VlxFocuser::MoveRelFocuser(FocusDirection dir, uint32_t ticks) {
    const SessionState state = m_vlx->State();
    // Counts from the target of a move in progress, otherwise from the current position (a
    // negative one counts as 0).
    const int from = m_moving ? m_target : std::max(0, state.lens.focusPosition);
    // Worked out in long long and clamped to the user's maximum, so going 300 inward from 100
    // gives -200 and then 0, with no unsigned wrap.
    const long long to =
        dir == FOCUS_INWARD ? static_cast<long long>(from) - ticks : static_cast<long long>(from) + ticks;
    const int maximum = static_cast<int>(FocusMaxPosN[0].value);
    const IPState result = MoveAbsFocuser(static_cast<uint32_t>(std::clamp<long long>(to, 0, maximum)));
    if (result == IPS_BUSY) {
        // The absolute property is marked busy too, since EndMove reports the result on it.
        FocusAbsPosNP.s = IPS_BUSY;
        IDSetNumber(&FocusAbsPosNP, nullptr);
    }
    return result;
}

bool VlxFocuser::AbortFocuser() {
    // The controller has no command that stops a focus move: the lens goes
    // on to where it was sent. Abort stops following the move, so the client
    // may send the next one at once; nothing is sent to the controller.
    if (m_moving) LOGF_INFO("No longer following the move to %d (the lens finishes it)", m_target);
    EndMove(IPS_IDLE);
    return true;
}

// The timer is removed in every case. With IDLE the properties are left as they are. Otherwise the
// absolute property gets the result, and the relative one does too if it is still busy.
void VlxFocuser::EndMove(IPState result) {
    if (m_moveTimer >= 0) IERmTimer(m_moveTimer);
    m_moveTimer = -1;
    if (!m_moving) return;
    m_moving = false;
    if (result == IPS_IDLE) return;  // aborted, or replaced by the next move
    FocusAbsPosNP.s = result;
    IDSetNumber(&FocusAbsPosNP, nullptr);
    if (FocusRelPosNP.s == IPS_BUSY) {
        FocusRelPosNP.s = result;
        IDSetNumber(&FocusRelPosNP, nullptr);
    }
}

void VlxFocuser::MoveTimedOut(void* self) { static_cast<VlxFocuser*>(self)->MoveTimeOut(); }

// The timer id is cleared first because the timer has fired; a move already ended is left alone.
void VlxFocuser::MoveTimeOut() {
    m_moveTimer = -1;
    if (!m_moving) return;
    LOGF_ERROR("The lens did not report reaching %d in time", m_target);
    EndMove(IPS_ALERT);
}

bool VlxFocuser::SetFocuserMaxPosition(uint32_t ticks) {
    // Values outside 1 to the full range are refused before the base class stores anything.
    if (ticks < 1 || ticks > kServoFocusRange) return false;
    return INDI::Focuser::SetFocuserMaxPosition(ticks);
}

}  // namespace vlx::indi
