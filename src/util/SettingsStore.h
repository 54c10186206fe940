// The per-user settings store as the core sees it: typed values under text
// keys, with defaults registered once at start; a stored value wins over its
// default. The application and vlxctl share one file-backed store; tests use
// the in-memory one.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vlx {

using SettingValue = std::variant<bool, long long, double, std::string, std::vector<std::string>>;

class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // The stored value, else the registered default, else nothing.
    virtual std::optional<SettingValue> Get(const std::string& key) const = 0;
    virtual void Set(const std::string& key, SettingValue value) = 0;
    virtual void Remove(const std::string& key) = 0;
    // Defaults registered later replace earlier ones for the same key.
    virtual void RegisterDefaults(const std::map<std::string, SettingValue>& defaults) = 0;

    // Typed reads: a missing key or a value of another type gives the fallback.
    bool GetBool(const std::string& key, bool fallback = false) const;
    long long GetInteger(const std::string& key, long long fallback = 0) const;
    double GetDouble(const std::string& key, double fallback = 0) const;
    std::string GetString(const std::string& key, const std::string& fallback = {}) const;
    std::vector<std::string> GetStringList(const std::string& key) const;
};

class MemorySettingsStore : public SettingsStore {
public:
    std::optional<SettingValue> Get(const std::string& key) const override;
    void Set(const std::string& key, SettingValue value) override;
    void Remove(const std::string& key) override;
    void RegisterDefaults(const std::map<std::string, SettingValue>& defaults) override;

private:
    mutable std::mutex m_lock;
    std::map<std::string, SettingValue> m_values;
    std::map<std::string, SettingValue> m_defaults;
};

// The process-wide store, installed at start like the UI services.
void InstallSettingsStore(SettingsStore* store);
SettingsStore& Settings();

// Keys and defaults.
namespace keys {
inline constexpr const char* kExtendedBaudRateSearch = "ExtendedBaudRateSearch";
// A lost link is connected again when the same controller comes back.
inline constexpr const char* kAutomaticReconnection = "AutomaticReconnection";
inline constexpr const char* kExcludedPorts = "ExcludedPorts";
inline constexpr const char* kPortScanType = "PortScanType";
inline constexpr const char* kNetworkPort = "NetworkPort";
inline constexpr const char* kAssumeTLS = "AssumeTLS";
// A CA file (PEM) that signs the controllers' certificates: when set, a
// controller over TLS is trusted only when its certificate verifies against
// it; empty: certificates are pinned per address (comms/KnownControllers.h).
inline constexpr const char* kControllerCAFile = "ControllerCAFile";
inline constexpr const char* kRememberMainWindowPosition = "RememberMainWindowPosition";
inline constexpr const char* kAutoSearchOnLoad = "AutoSearchOnLoad";
inline constexpr const char* kWindowPositionX = "WindowPositionX";
inline constexpr const char* kWindowPositionY = "WindowPositionY";
// The main window's size when it was last closed (0: the panels' own size).
inline constexpr const char* kMainWindowWidth = "MainWindowWidth";
inline constexpr const char* kMainWindowHeight = "MainWindowHeight";
inline constexpr const char* kFocusOutFineKey = "FocusOutFineKey";
inline constexpr const char* kFocusInFineKey = "FocusInFineKey";
// The coarse-step keys are spelt "Course" in the stored names.
inline constexpr const char* kFocusOutCourseKey = "FocusOutCourseKey";
inline constexpr const char* kFocusInCourseKey = "FocusInCourseKey";
inline constexpr const char* kApertureCloseKey = "ApertureCloseKey";
inline constexpr const char* kApertureOpenKey = "ApertureOpenKey";
inline constexpr const char* kDistanceUnits = "DistanceUnits";
inline constexpr const char* kApertureMovement = "ApertureMovement";
// The folder the firmware chooser last took a file from ("" until then).
inline constexpr const char* kLastFirmwareFolder = "LastFirmwareFolder";
inline constexpr const char* kEmailMethodBruteForce = "EmailMethodBruteForce";
inline constexpr const char* kUserName = "UserName";
inline constexpr const char* kUserEmail = "UserEmail";
inline constexpr const char* kLastMessage = "LastMessage";
inline constexpr const char* kDetectPeripherals = "DetectPeripherals";
inline constexpr const char* kSendCrashReports = "SendCrashReports";
inline constexpr const char* kMainViewSettings = "MainViewSettings";
inline constexpr const char* kRecentConnections = "RecentConnections";
// The update server: the primary base address (https:// or a file:// mirror
// folder), the two domain names of the library download-address rewrite,
// and the CA file its certificate is checked against (empty: the system's).
inline constexpr const char* kUpdateServerURL = "UpdateServerURL";
inline constexpr const char* kUpdatePrimaryDomain = "UpdatePrimaryDomain";
inline constexpr const char* kUpdateBackupDomain = "UpdateBackupDomain";
inline constexpr const char* kUpdateCAFile = "UpdateCAFile";
// Reports by mail: the submission server ("host" or "host:port", port 587
// when none is given), the CA file its certificate is checked against
// (empty: the system's), and the maker's support address.
inline constexpr const char* kMailServer = "MailServer";
inline constexpr const char* kMailCAFile = "MailCAFile";
inline constexpr const char* kSupportAddress = "SupportAddress";
// The lens report cipher's fixed parts: the four key words, the multiple of
// the serial number that starts the key generator, and the serial number
// used when the unit's cannot be read.
inline constexpr const char* kLensReportKeyWords = "LensReportKeyWords";
inline constexpr const char* kLensReportSeedMultiplier = "LensReportSeedMultiplier";
inline constexpr const char* kLensReportFallbackSerial = "LensReportFallbackSerial";
// Followed by the application's short version string (FirstRunKey()).
inline constexpr const char* kFirstRunPrefix = "FirstRun_";
// Per-lens keys: prefix, lens name, kLensKeySuffix (see SettingsDefaults.h).
inline constexpr const char* kLensFocusScalePrefix = "User:>";
inline constexpr const char* kLensFocusPresetPrefix = "UserFocus:>";
inline constexpr const char* kLensAperturePresetPrefix = "UserAperture:>";
inline constexpr const char* kLensKeySuffix = "<";
}  // namespace keys

// The defaults of the settings the communications engine reads.
std::map<std::string, SettingValue> CommunicationsDefaults();

}  // namespace vlx
