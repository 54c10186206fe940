/*
 * Turns the options into the unit's identity fields, with defaults chosen by unit kind, and
 * derives the sign-on and banner lines from those fields. The text methods only read what
 * MakeIdentity filled in, so it has to run first.
 */
#include "Identity.h"

namespace vlxsim {

namespace {

// Returns the run of digits at the start, e.g. "30a" gives "30"; text that begins with a non-digit
// gives an empty string.
std::string LeadingDigits(const std::string& text) {
    size_t end = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return text.substr(0, end);
}

}  // namespace

std::string UnitIdentity::LibrarySignOn() const {
    switch (kind) {
    case UnitKind::NewPlatform: return "s:V1v" + libraryVersion;
    case UnitKind::Legacy: return "s:" + legacySignOnCode + "v" + LeadingDigits(libraryVersion);
    case UnitKind::LegacyOnly: break;
    }
    // Reached only by the legacy-only kind, which answers with the adapter name instead of a
    // sign-on.
    return "ZR-904 Lens Adapter";
}

std::string UnitIdentity::BootloaderSignOn() const { return "s:VEv" + bootloaderVersion; }

std::string UnitIdentity::LibraryBanner() const {
    // Both legacy kinds share one banner built from the version.
    return kind == UnitKind::NewPlatform ? "Vorlix Lens" : "Canon ZR-904 Library v" + libraryVersion;
}

std::string UnitIdentity::BootloaderBanner() const {
    return kind == UnitKind::NewPlatform ? "Vorlix Engineering Bootloader" : "In bootloader";
}

UnitIdentity MakeIdentity(const SimOptions& options) {
    UnitIdentity identity;
    identity.kind = options.unit;
    identity.legacySignOnCode = options.legacySignOn;
    const bool isNew = options.unit == UnitKind::NewPlatform;
    // The legacy-only kind is not the new platform, so it takes the legacy defaults.
    identity.serial = options.serial.value_or(isNew ? "VL5-20417" : "ZR4-00871");
    identity.hardware = options.hardware.value_or(isNew ? "5.1" : "4.0");
    identity.bootloaderVersion = options.bootloaderVersion.value_or(isNew ? "55" : "12");
    identity.libraryVersion = options.libraryVersion.value_or(isNew ? "2.05.1" : "30a");
    // Built from the already resolved version, so giving only a library version still changes the
    // default name.
    identity.libraryName = options.libraryName.value_or((isNew ? "Vorlix Lens Library v" : "Canon ZR-904 Library v") +
                                                        identity.libraryVersion);
    return identity;
}

}  // namespace vlxsim
