// The INDI focuser driver: the lens on a VLX controller as a focuser that
// KStars/Ekos and every other INDI client understand. It runs the program's
// own device session (VLXInterface) on libindi's event loop; it keeps no
// device logic of its own, it turns INDI requests into the session's
// operations and the session's typed state into INDI properties.
#pragma once

#include "EventLoopUI.h"

#include "device/MainWindowModel.h"
#include "device/SessionState.h"
#include "device/VLXInterface.h"
#include "util/FileSettingsStore.h"
#include "util/SettingsStore.h"

#include <libindi/indifocuser.h>

#include <memory>
#include <optional>
#include <string>

namespace vlx::indi {

inline constexpr const char* kDeviceName = "VLX Lens Controller";

// The user's settings (the same file as the application's: lens parameters
// and focus scales learned there serve here too) with the driver's own
// connection options on top; those are never written to the file.
class DriverSettings : public SettingsStore {
public:
    explicit DriverSettings(SettingsStore& stored) : m_stored(stored) {}
    std::optional<SettingValue> Get(const std::string& key) const override {
        if (auto value = m_options.Get(key)) return value;
        return m_stored.Get(key);
    }
    void Set(const std::string& key, SettingValue value) override { m_stored.Set(key, std::move(value)); }
    void Remove(const std::string& key) override { m_stored.Remove(key); }
    void RegisterDefaults(const std::map<std::string, SettingValue>& defaults) override {
        m_stored.RegisterDefaults(defaults);
    }
    void Override(const std::string& key, SettingValue value) { m_options.Set(key, std::move(value)); }

private:
    SettingsStore& m_stored;
    MemorySettingsStore m_options;
};

class VlxFocuser : public INDI::Focuser {
public:
    VlxFocuser();
    ~VlxFocuser() override;

    const char* getDefaultName() override { return kDeviceName; }
    bool initProperties() override;
    void ISGetProperties(const char* dev) override;
    bool updateProperties() override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;

protected:
    // The session opens the link itself (FindDevice): the connection
    // plugins only hold the port and the address.
    bool Connect() override;
    bool Disconnect() override;
    bool Handshake() override { return false; }
    bool saveConfigItems(FILE* fp) override;

    IPState MoveAbsFocuser(uint32_t targetTicks) override;
    IPState MoveRelFocuser(FocusDirection dir, uint32_t ticks) override;
    bool AbortFocuser() override;
    bool SetFocuserMaxPosition(uint32_t ticks) override;

private:
    // Where FindDevice searches: the serial port, or host:port of the
    // network console; empty searches every port.
    std::string Address();
    void StartConnecting();
    void StartDisconnecting();
    void FinishConnecting(bool identified);
    void ConnectionLost(const std::string& why);
    // The session lost the link and waits for the same controller to come
    // back (automatic reconnection): the device stays connected for clients
    // meanwhile, its information shows busy, and moves are refused.
    void LinkLost(const SessionState& state);
    void LinkBack(const SessionState& state);
    // The session's state changed (its listener, and after our own
    // operations); main thread.
    void OnState(const SessionState& state);
    void OnStatus(const UIUpdatesObject& update);
    LoginAnswer AnswerLogin(const LoginRequest& request);
    // Why the lens cannot move now; empty when it can.
    std::string LensNotReady(const SessionState& state) const;
    void EndMove(IPState state);
    void UpdateLensProperties(const SessionState& state);
    void DefineScaleProperty(bool defined);
    static void ConnectTimedOut(void* self);
    static void MoveTimedOut(void* self);
    void ConnectTimeOut();
    void MoveTimeOut();

    EventLoopUI m_ui;
    FileSettingsStore m_stored;
    DriverSettings m_settings{m_stored};
    MainWindowModel m_view;
    std::unique_ptr<VLXInterface> m_vlx;
    int m_listener = 0;

    // Connection.
    bool m_connecting = false;
    bool m_sawSearch = false;
    int m_connectTimer = -1;
    int m_loginsAnswered = 0;
    bool m_configLoaded = false;         // the connection options, at the first client
    bool m_focuserConfigLoaded = false;  // the focuser's, at the first connection
    std::string m_lastStatus;
    std::string m_password;         // the login's secret: only in memory, never sent to clients nor saved
    bool m_waitingForLink = false;  // the session waits to reconnect

    // The move being followed.
    bool m_moving = false;
    int m_target = 0;
    int m_reportsAtMove = 0;
    int m_moveTimer = -1;

    ITextVectorProperty LoginTP;
    IText LoginT[2]{};
    ISwitchVectorProperty TlsSP;
    ISwitch TlsS[2]{};
    ISwitchVectorProperty ReconnectSP;
    ISwitch ReconnectS[2]{};
    ITextVectorProperty DeviceInfoTP;
    IText DeviceInfoT[3]{};
    ITextVectorProperty LensInfoTP;
    IText LensInfoT[3]{};
    INumberVectorProperty ApertureNP;
    INumber ApertureN[1]{};
    ITextVectorProperty FNumberTP;
    IText FNumberT[1]{};
    ITextVectorProperty DistanceTP;
    IText DistanceT[1]{};
    bool m_distanceDefined = false;
};

}  // namespace vlx::indi
