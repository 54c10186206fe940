// Every stored setting of the application with its default, and the keys
// made at run time (first-run flag per version, per-lens parameters).
#pragma once

#include "util/SettingsStore.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vlx {

// The full defaults table, registered once at start before anything reads a
// setting. It holds everything CommunicationsDefaults() has, with the same
// values. Type mapping: boolean -> bool, integer and unsigned integer ->
// long long, float -> double, string -> std::string (UTF-8), list of strings
// -> std::vector<std::string>.
std::map<std::string, SettingValue> ApplicationDefaults();

// "FirstRun_" followed by the version: YES until the news message of that
// version has been looked for. Without an argument, the running version.
std::string FirstRunKey(std::string_view version);
std::string FirstRunKey();

// Per-lens keys: "User:>name<" (focus scale), "UserFocus:>name<" (focus
// preset, integer) and "UserAperture:>name<" (aperture preset, integer).
std::string LensFocusScaleKey(std::string_view lensName);
std::string LensFocusPresetKey(std::string_view lensName);
std::string LensAperturePresetKey(std::string_view lensName);

// A stored focus scale is a list with one item per shown distance stop, each
// item being the keyed archive of one stop: a few named integers (the
// scrambled distance and position). Within SettingValue the scale is a
// std::vector<std::string>, one string per item, and each string holds the
// item's named integers as "name=value" fields joined by ';', in name order:
//     "VDxname=40959;VDxpos=12345"
// Names are letters, digits and '_'; values are signed decimal integers. The
// form is lossless for such archives and readable in the settings file.
using ArchivedItem = std::map<std::string, long long>;

// Empty text for an item with a name outside [A-Za-z0-9_]+ (nothing valid to
// write).
std::string EncodeArchivedItem(const ArchivedItem& item);
// Nothing for a text that is not exactly that form (empty, a field without
// '=', a bad name, a value that is not a whole number in range, a repeated
// name); the caller then leaves the stop's slot empty.
std::optional<ArchivedItem> DecodeArchivedItem(std::string_view text);

}  // namespace vlx
