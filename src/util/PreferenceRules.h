// The settings the preferences window stores, with the checks it applies to
// each, for every front end that changes them: the window
// (app/PreferencesController) and vlxctl settings. Values come in as text
// and go out typed as the defaults table has them (SettingsDefaults.h).
#pragma once

#include "util/SettingsStore.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlx::prefs {

enum class Kind {
    Switch,    // yes/no, on/off, true/false, 1/0
    Whole,     // a whole number within [minimum, maximum]
    Choice,    // one of choices
    Text,      // one line of text, trimmed where trimmed is set
    Address,   // an e-mail address, or empty
    Server,    // the update server: https://... or a file:/// mirror folder
    Shortcut,  // a key, not the same as another shortcut's
    List,      // comma-separated items, each trimmed
};

struct Rule {
    const char* key;
    Kind kind;
    long long minimum = 0;
    long long maximum = 0;
    std::vector<std::string> choices;
    bool trimmed = false;
};

// Every setting the preferences window stores, in the window's order.
const std::vector<Rule>& PreferenceRules();
// The rule for key; nothing for a setting the window does not offer.
const Rule* FindRule(std::string_view key);

// The preferences window's checks, one by one.
bool IsValidNetworkPort(long long port);
// https://... or file:///... (after trimming).
bool IsValidUpdateServer(std::string_view address);
// A plain address, local@domain, without blanks, control characters or the
// characters that delimit addresses in a mail header (<>,;:"()[]\).
bool IsMailAddress(std::string_view address);
// Any byte below 0x20, or 0x7F.
bool HasControlCharacters(std::string_view text);
std::string Trimmed(std::string_view text);

// A setting whose value is never shown in the clear (keys of the lens
// report's cipher, anything named a password or secret).
bool IsSecret(std::string_view key);

// Reads text as the value of the preference key, with the window's checks;
// current holds the other settings (a shortcut must differ from the other
// five). On refusal, nothing, and *why says why.
std::optional<SettingValue> ParsePreference(std::string_view key, std::string_view text, const SettingsStore& current,
                                            std::string* why);

}  // namespace vlx::prefs
