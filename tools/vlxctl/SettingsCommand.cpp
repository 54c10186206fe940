/*
 * Reads and writes the per-user settings from the command line. RunSettings opens a
 * FileSettingsStore with the application's defaults registered and takes the action from the first
 * argument, using list when there is none. A set value is checked by prefs::ParsePreference, then
 * stored with store.Set, and any write error is read back from LastError. Every result is printed
 * through Show, which masks secret keys and picks the printed form from the value's variant
 * alternative.
 */
#include "SettingsCommand.h"
#include "CliSession.h"
#include "Output.h"

#include "util/FileSettingsStore.h"
#include "util/PreferenceRules.h"
#include "util/SettingsDefaults.h"

#include <cstdio>
#include <sstream>

namespace vlx::cli {

namespace {

// Printed in place of any value whose key prefs::IsSecret reports, whatever the value's type.
constexpr const char* kHidden = "********";

// "KEY: VALUE", typed in JSON.
void Show(const std::string& key, const SettingValue& value) {
    // Checked before the variant is looked at, so a secret reaches no printer in either text or
    // JSON mode.
    if (prefs::IsSecret(key)) {
        out::Text(key, kHidden);
        return;
    }
    if (const bool* flag = std::get_if<bool>(&value)) {
        out::Flag(key, *flag);
    } else if (const long long* number = std::get_if<long long>(&value)) {
        out::Number(key, *number);
    } else if (const double* real = std::get_if<double>(&value)) {
        // In JSON the double stays a number; in text it goes through a stream's default formatting
        // of six significant digits.
        if (out::JsonMode()) {
            out::JsonOnly(key, *real);
        } else {
            std::ostringstream text;
            text << *real;
            out::Text(key, text.str());
        }
    } else if (const std::string* text = std::get_if<std::string>(&value)) {
        out::Text(key, *text);
    } else {
        // The remaining alternative is read as a string list. In text mode it is dumped as compact
        // JSON with no indentation, and invalid UTF-8 is replaced instead of throwing.
        const out::Json list = std::get<std::vector<std::string>>(value);
        if (out::JsonMode())
            out::JsonOnly(key, list);
        else
            out::Text(key, list.dump(-1, ' ', false, out::Json::error_handler_t::replace));
    }
}

}  // namespace

int RunSettings(const CliOptions& options) {
    FileSettingsStore store;
    store.RegisterDefaults(ApplicationDefaults());
    // A failed load is only noted, so the run goes on with whatever the store then returns and
    // with the defaults below.
    if (const std::string problem = store.LoadError(); !problem.empty())
        out::NoteF("the settings file could not be read (%s); using defaults\n", problem.c_str());
    const std::vector<std::string>& words = options.arguments;
    const std::string action = words.empty() ? std::string("list") : words[0];

    if (action == "list") {
        // Only keys from ApplicationDefaults are listed, in its order, each with its stored value
        // or else its default through value_or. Stored keys outside the defaults do not appear.
        for (const auto& [key, fallback] : ApplicationDefaults()) Show(key, store.Get(key).value_or(fallback));
        return kExitOK;
    }
    // Any action other than list and get reaches the set path below.
    const std::string& key = words.at(1);
    if (action == "get") {
        const auto value = store.Get(key);
        if (!value) {
            out::Note("there is no setting " + key);
            return kExitFailure;
        }
        Show(key, *value);
        return kExitOK;
    }
    std::string why;
    // ParsePreference returns the typed value, or nothing with the refusal written into why; a
    // refusal gives kExitUsage.
    const auto value = prefs::ParsePreference(key, words.at(2), store, &why);
    if (!value) {
        out::Note(why);
        return kExitUsage;
    }
    store.Set(key, *value);
    // Set returns nothing itself, so its failure is read from LastError right after it.
    if (const std::string error = store.LastError(); !error.empty()) {
        out::Note("the setting was not stored: " + error);
        return kExitFailure;
    }
    // The parsed value is printed; the store is not read again.
    Show(key, *value);
    return kExitOK;
}

}  // namespace vlx::cli
