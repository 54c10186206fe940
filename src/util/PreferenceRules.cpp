/*
 * Holds the table of settings the preferences window offers, each with a kind and limits, and
 * turns text typed for one of them into a typed SettingValue or a reason for refusing it.
 * ParsePreference looks the key up in the static table and refuses control characters. It then
 * checks the text by the rule's kind, using the small helpers here. Only shortcuts read the
 * current settings, so that the six shortcut keys stay distinct.
 */
#include "util/PreferenceRules.h"

#include <algorithm>
#include <charconv>

namespace vlx::prefs {

namespace {

// The six shortcut settings, in the table's order; a shortcut left out of this list is not checked
// for clashes.
constexpr const char* kShortcutKeys[] = {keys::kFocusOutFineKey,  keys::kFocusOutCourseKey, keys::kFocusInFineKey,
                                         keys::kFocusInCourseKey, keys::kApertureCloseKey,  keys::kApertureOpenKey};

// Only ASCII letters change; every other byte, UTF-8 included, passes unchanged.
std::string Lowercase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// A plain decimal integer that fills the whole text: "12x", "" and "+5" give nothing, "-3" is
// read, and a value beyond long long gives nothing because from_chars reports it out of range.
std::optional<long long> WholeNumber(std::string_view text) {
    if (text.empty() || text.front() == '+') return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

const std::vector<Rule>& PreferenceRules() {
    // Built once, on first use. Entries fill Rule's fields in order (key, kind, minimum, maximum,
    // choices, trimmed), so a trimmed Text rule must spell out the empty range and choices before
    // true.
    static const std::vector<Rule> rules = {
        // General
        {keys::kRememberMainWindowPosition, Kind::Switch},
        {keys::kAutoSearchOnLoad, Kind::Switch},
        {keys::kExtendedBaudRateSearch, Kind::Switch},
        {keys::kDetectPeripherals, Kind::Switch},
        {keys::kAutomaticReconnection, Kind::Switch},
        {keys::kDistanceUnits, Kind::Choice, 0, 0, {"m", "ft"}},
        {keys::kApertureMovement, Kind::Whole, 1, 10},
        // Keyboard
        {keys::kFocusOutFineKey, Kind::Shortcut},
        {keys::kFocusOutCourseKey, Kind::Shortcut},
        {keys::kFocusInFineKey, Kind::Shortcut},
        {keys::kFocusInCourseKey, Kind::Shortcut},
        {keys::kApertureCloseKey, Kind::Shortcut},
        {keys::kApertureOpenKey, Kind::Shortcut},
        // Reports
        {keys::kEmailMethodBruteForce, Kind::Switch},
        {keys::kUserName, Kind::Text},
        {keys::kUserEmail, Kind::Address},
        {keys::kMailServer, Kind::Text, 0, 0, {}, true},
        {keys::kMailCAFile, Kind::Text, 0, 0, {}, true},
        {keys::kSupportAddress, Kind::Text, 0, 0, {}, true},
        {keys::kSendCrashReports, Kind::Switch},
        // Ports
        {keys::kPortScanType, Kind::Switch},
        {keys::kExcludedPorts, Kind::List},
        {keys::kNetworkPort, Kind::Whole, 1, 65535},
        {keys::kAssumeTLS, Kind::Switch},
        {keys::kControllerCAFile, Kind::Text, 0, 0, {}, true},
        {keys::kUpdateServerURL, Kind::Server},
        {keys::kUpdateCAFile, Kind::Text, 0, 0, {}, true},
    };
    return rules;
}

const Rule* FindRule(std::string_view key) {
    // A linear search by content; the pointer returned points into the static table and stays
    // valid for the whole run.
    for (const Rule& rule : PreferenceRules())
        if (key == rule.key) return &rule;
    return nullptr;
}

bool IsValidNetworkPort(long long port) { return port >= 1 && port <= 65535; }

bool IsValidUpdateServer(std::string_view address) {
    const std::string text = Trimmed(address);
    return !HasControlCharacters(text) && (text.starts_with("https://") || text.starts_with("file:///"));
}

bool HasControlCharacters(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool IsMailAddress(std::string_view address) {
    // 254 bytes at most. Only the single "@" and the domain's dots are checked, so "a@b" passes
    // while "a@.b", "a@b..c" and "@b" do not.
    if (address.empty() || address.size() > 254 || HasControlCharacters(address)) return false;
    if (address.find_first_of(" <>,;:\"()[]\\") != std::string_view::npos) return false;
    const std::size_t at = address.find('@');
    if (at == 0 || at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos) return false;
    const std::string_view domain = address.substr(at + 1);
    return !domain.empty() && domain.front() != '.' && domain.back() != '.' &&
           domain.find("..") == std::string_view::npos;
}

std::string Trimmed(std::string_view text) {
    // Only space, tab, CR and LF count as blanks.
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

bool IsSecret(std::string_view key) {
    // The two lens-report keys match by name; other keys match by a case-insensitive search, so
    // "SMTPPassword" counts.
    if (key == keys::kLensReportKeyWords || key == keys::kLensReportSeedMultiplier) return true;
    const std::string lower = Lowercase(key);
    return lower.find("password") != std::string::npos || lower.find("secret") != std::string::npos;
}

std::optional<SettingValue> ParsePreference(std::string_view key, std::string_view text, const SettingsStore& current,
                                            std::string* why) {
    // why must point somewhere: every refusal writes through it.
    const Rule* rule = FindRule(key);
    const auto refuse = [&](std::string reason) -> std::optional<SettingValue> {
        *why = std::move(reason);
        return std::nullopt;
    };
    if (!rule) return refuse(std::string(key) + " is not one of the preferences");
    // This is checked on the raw text, before any trimming, so even a trailing line break is
    // refused for every kind.
    if (HasControlCharacters(text)) return refuse("the value holds control characters (a line break, a tab)");
    switch (rule->kind) {
    case Kind::Switch: {
        // " Yes " becomes "yes" and so true; any word outside the eight listed is refused.
        const std::string word = Lowercase(Trimmed(text));
        if (word == "yes" || word == "on" || word == "true" || word == "1") return SettingValue(true);
        if (word == "no" || word == "off" || word == "false" || word == "0") return SettingValue(false);
        return refuse(std::string(key) + " takes yes or no (on/off, true/false, 1/0)");
    }
    case Kind::Whole: {
        const auto value = WholeNumber(Trimmed(text));
        // For the aperture movement, "0" and "11" are refused with "from 1 to 10".
        if (!value || *value < rule->minimum || *value > rule->maximum)
            return refuse(std::string(key) + " takes a whole number from " + std::to_string(rule->minimum) + " to " +
                          std::to_string(rule->maximum));
        return SettingValue(*value);
    }
    case Kind::Choice: {
        const std::string value = Trimmed(text);
        if (std::find(rule->choices.begin(), rule->choices.end(), value) != rule->choices.end())
            return SettingValue(value);
        std::string choices;
        // Joins the choices for the message: {"m", "ft"} gives "m or ft".
        for (const std::string& choice : rule->choices) choices += (choices.empty() ? "" : " or ") + choice;
        return refuse(std::string(key) + " takes " + choices);
    }
    // Any text without control characters is taken; only rules with trimmed set lose their blanks.
    case Kind::Text: return SettingValue(rule->trimmed ? Trimmed(text) : std::string(text));
    case Kind::Address: {
        const std::string value = Trimmed(text);
        // An empty address is allowed and clears the setting.
        if (!value.empty() && !IsMailAddress(value))
            return refuse(std::string(key) + " takes an e-mail address (name@example.org), or nothing");
        return SettingValue(value);
    }
    case Kind::Server:
        if (!IsValidUpdateServer(text))
            return refuse(std::string(key) + " takes an https:// address or a file:/// mirror folder");
        return SettingValue(Trimmed(text));
    case Kind::Shortcut: {
        // Not trimmed, so a single space is a key of its own. It is compared as stored text
        // against the current value of each other shortcut.
        const std::string value(text);
        if (value.empty()) return refuse(std::string(key) + " takes a key");
        // key != other compares content, since a string_view is compared with a C string by its
        // characters; this skips the setting being changed.
        for (const char* other : kShortcutKeys)
            if (key != other && current.GetString(other) == value)
                return refuse(value + " is already the shortcut for " + other);
        return SettingValue(value);
    }
    case Kind::List: {
        std::vector<std::string> items;
        std::string_view rest = text;
        // Splits at commas and drops empty items: "a, ,b," gives {"a", "b"}, and empty text gives
        // an empty list.
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string item = Trimmed(rest.substr(0, comma));
            if (!item.empty()) items.push_back(item);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        return SettingValue(items);
    }
    }
    // Reached only for a kind the switch does not handle.
    return refuse("unknown kind of setting");
}

}  // namespace vlx::prefs
