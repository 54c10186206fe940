// What the unit says about itself: sign-ons, banners and identity replies,
// filled in from the options with defaults per unit kind.
#pragma once

#include "Options.h"

#include <string>

namespace vlxsim {

struct UnitIdentity {
    UnitKind kind = UnitKind::NewPlatform;
    std::string serial;             // "sn 1"
    std::string hardware;           // "hv"
    std::string bootloaderVersion;  // "bv", and after "s:VEv"
    std::string libraryVersion;     // as given, e.g. "2.05.1" or "30a"
    std::string libraryName;        // "lv 1"

    std::string LibrarySignOn() const;     // "s:V1v2.05.1", "s:C2v30", "ZR-904 Lens Adapter"
    std::string BootloaderSignOn() const;  // "s:VEv55"
    std::string LibraryBanner() const;     // "Vorlix Lens", "Canon ZR-904 Library v30a"
    std::string BootloaderBanner() const;  // "Vorlix Engineering Bootloader", "In bootloader"

    std::string legacySignOnCode = "C2";
};

UnitIdentity MakeIdentity(const SimOptions& options);

}  // namespace vlxsim
