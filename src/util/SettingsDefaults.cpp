/*
 * Builds the application's defaults table, the run-time key names for the first-run flag and
 * per-lens settings, and the text form of a focus-scale stop's archived integers.
 * ApplicationDefaults lists every key, then copies CommunicationsDefaults over it, so for shared
 * keys the engine's values stand. EncodeArchivedItem writes fields in map key order, and
 * DecodeArchivedItem accepts only text of that same form, so the two round-trip items whose names
 * pass IsFieldName.
 */
#include "util/SettingsDefaults.h"

#include "util/VersionHelpers.h"

#include <charconv>

namespace vlx {

std::map<std::string, SettingValue> ApplicationDefaults() {
    using Strings = std::vector<std::string>;
    // FirstRunKey() is evaluated while the table is built, so the first-run default exists only
    // under the running version's key.
    std::map<std::string, SettingValue> defaults = {
        {keys::kRememberMainWindowPosition, false},
        {keys::kAutoSearchOnLoad, false},
        {keys::kExtendedBaudRateSearch, false},
        {keys::kAutomaticReconnection, true},
        {keys::kExcludedPorts, Strings{}},
        {keys::kWindowPositionX, 76.0},
        {keys::kWindowPositionY, 478.0},
        {keys::kMainWindowWidth, 0LL},
        {keys::kMainWindowHeight, 0LL},
        {keys::kFocusOutFineKey, std::string("\u2192")},          // →
        {keys::kFocusInFineKey, std::string("\u2190")},           // ←
        {keys::kFocusOutCourseKey, std::string("\u2318\u2192")},  // ⌘→
        {keys::kFocusInCourseKey, std::string("\u2318\u2190")},   // ⌘←
        {keys::kApertureCloseKey, std::string("\u2193")},         // ↓
        {keys::kApertureOpenKey, std::string("\u2191")},          // ↑
        {keys::kDistanceUnits, std::string("m")},
        {keys::kApertureMovement, 2LL},
        {keys::kLastFirmwareFolder, std::string()},
        {keys::kEmailMethodBruteForce, false},
        {keys::kUserName, std::string()},
        {keys::kUserEmail, std::string()},
        {keys::kLastMessage, 0LL},
        {FirstRunKey(), true},
        {keys::kDetectPeripherals, true},
        {keys::kSendCrashReports, true},
        {keys::kMainViewSettings, 31LL},  // bit set of expanded panels
        {keys::kPortScanType, true},
        {keys::kRecentConnections, Strings{}},
        // An unsigned TCP port: long long holds every value of it.
        {keys::kNetworkPort, 992LL},
        {keys::kAssumeTLS, true},
        // The maker's server is not reachable from this build's home: the
        // default names a reserved domain that never resolves, so a check
        // reports the server unreachable until a real address is set.
        {keys::kUpdateServerURL, std::string("https://updates.vlx-device-interface.example")},
        {keys::kUpdatePrimaryDomain, std::string("updates.vlx-device-interface.example")},
        {keys::kUpdateBackupDomain, std::string("backup.vlx-device-interface.example")},
        {keys::kUpdateCAFile, std::string()},
        // Reports go to the maker by mail; like the update server, the
        // defaults name a reserved domain until a site sets its own.
        {keys::kMailServer, std::string("smtp.vlx-device-interface.example")},
        {keys::kMailCAFile, std::string()},
        {keys::kSupportAddress, std::string("support@vlx-device-interface.example")},
        // Hexadecimal words, as readers of the reports write them down.
        {keys::kLensReportKeyWords, Strings{"564C5831", "4C454E53", "52455054", "58544541"}},
        {keys::kLensReportSeedMultiplier, 7919LL},
        {keys::kLensReportFallbackSerial, 12345LL},
    };
    // The engine's own table is the authority for its keys.
    for (auto& [key, value] : CommunicationsDefaults()) defaults[key] = value;
    return defaults;
}

// Plain concatenation: version "2.1" gives "FirstRun_2.1".
std::string FirstRunKey(std::string_view version) { return std::string(keys::kFirstRunPrefix) + std::string(version); }

std::string FirstRunKey() { return FirstRunKey(ApplicationVersionString()); }

namespace {

// The lens name is not checked or escaped: prefix "User:>" and lens "X" give "User:>X<".
std::string LensKey(const char* prefix, std::string_view lensName) {
    return std::string(prefix) + std::string(lensName) + keys::kLensKeySuffix;
}

// Names must be non-empty ASCII letters, digits or '_', which keeps ';' and '=' out of names so
// encoded text splits unambiguously.
bool IsFieldName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string LensFocusScaleKey(std::string_view lensName) { return LensKey(keys::kLensFocusScalePrefix, lensName); }

std::string LensFocusPresetKey(std::string_view lensName) { return LensKey(keys::kLensFocusPresetPrefix, lensName); }

std::string LensAperturePresetKey(std::string_view lensName) {
    return LensKey(keys::kLensAperturePresetPrefix, lensName);
}

std::string EncodeArchivedItem(const ArchivedItem& item) {
    std::string text;
    for (const auto& [name, value] : item) {
        // One bad name empties the whole result instead of dropping that field, so no partial item
        // is written. An empty item also gives empty text, which decoding rejects.
        if (!IsFieldName(name)) return {};
        if (!text.empty()) text += ';';
        text += name;
        text += '=';
        // std::to_string writes decimal with a '-' for negatives and never a '+', matching what
        // decoding accepts.
        text += std::to_string(value);
    }
    return text;
}

std::optional<ArchivedItem> DecodeArchivedItem(std::string_view text) {
    if (text.empty()) return std::nullopt;
    ArchivedItem item;
    while (true) {
        // For the last field end is npos, and substr(0, npos) takes the rest of the text.
        const std::size_t end = text.find(';');
        const std::string_view field = text.substr(0, end);
        const std::size_t equals = field.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view name = field.substr(0, equals);
        const std::string_view digits = field.substr(equals + 1);
        // The value needs at least one character and no leading '+', leaving only the form
        // std::to_string writes.
        if (!IsFieldName(name) || digits.empty() || digits.front() == '+') return std::nullopt;
        long long value = 0;
        const auto [next, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // from_chars must consume every character and fit long long: "12a" stops early and
        // "99999999999999999999" reports result_out_of_range.
        if (error != std::errc() || next != digits.data() + digits.size()) return std::nullopt;
        // A repeated name fails the emplace: "a=1;a=2" gives nothing.
        if (!item.emplace(std::string(name), value).second) return std::nullopt;
        if (end == std::string_view::npos) break;
        // "a=1;b=2" parses "a=1", then continues on "b=2"; a trailing ';' leaves an empty field
        // with no '=', which fails.
        text.remove_prefix(end + 1);
    }
    return item;
}

}  // namespace vlx
