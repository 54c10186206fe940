// The fixed tables behind the generated rows and fields of the configure-
// device window, and the live input filters of its text fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/ConfigurationImages.h"

namespace vlx {

struct RowTitle {
    const char* title;
    const char* toolTip;
};

// Console rows: row i is bit i of a console byte. Seven on the new platform,
// two on the legacy one.
std::vector<RowTitle> ConsoleRows(bool legacyPlatform);

struct LensRow {
    const char* title;
    nvm::Flag bit;
    const char* toolTip;
};
// Lens rows: bits of the flags word; the legacy platform has no module
// compatibility row.
std::vector<LensRow> LensRows(bool legacyPlatform);

// A text field that edits one field of the settings image.
struct SettingsTextField {
    const char* name;
    SettingsField field;
    bool platformImage;  // the platform's image; otherwise the new platform's working image only
    long maximum;
};
const std::vector<SettingsTextField>& LensTextFields();
// The numeric fields of the network tab.
const std::vector<SettingsTextField>& NetworkTextFields();
const SettingsTextField* FindSettingsTextField(std::string_view name);

// Digits only, read left to right; from the first digit that would take the
// value over maximum, that digit and all later ones are dropped.
std::string FilterIntegerEntry(std::string_view text, long maximum);
// Letters and digits of any script and thirty punctuation characters
// (~!@#$%^&*()-_=+[]{}\|;:'"<>.?/),
// at most maxCharacters of them; everything else is dropped.
std::string FilterStandardTextEntry(std::string_view text, std::size_t maxCharacters);
// An IPv4 address being typed: digits and at most three dots, octets kept
// at or below 255 by starting the next octet where there is room.
std::string FilterAddressEntry(std::string_view text, bool caretAtEnd);

}  // namespace vlx
