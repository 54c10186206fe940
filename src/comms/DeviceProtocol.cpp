/*
 * Classifies lines read from a device: the kind of sign-on, the version text after it, the
 * bootloader version, and any known banner it contains. Sign-on checks test prefixes, while banner
 * checks search anywhere in the line.
 */
#include "comms/DeviceProtocol.h"

#include "util/TextHelpers.h"

#include <array>

namespace vlx::protocol {

namespace {
// Comparing the first prefix.size() characters makes a prefix longer than the text fail, since
// substr stops at the end.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
}  // namespace

// The first matching prefix decides, so reordering can change the kind returned for a line that
// starts with more than one of these prefixes.
SignOnKind ClassifySignOn(std::string_view line) {
    if (StartsWith(line, kSignOnBootloaderFamily)) return SignOnKind::Bootloader;
    if (StartsWith(line, kSignOnLegacyC2) || StartsWith(line, kSignOnLegacyCB)) return SignOnKind::LegacyLibrary;
    if (StartsWith(line, kSignOnNewLibrary)) return SignOnKind::NewLibrary;
    if (StartsWith(line, kSignOnTovaroBootloader)) return SignOnKind::TovaroBootloader;
    if (StartsWith(line, kSignOnTovaro)) return SignOnKind::TovaroApplication;
    if (StartsWith(line, kSignOn)) return SignOnKind::OtherSignOn;
    if (StartsWith(line, kLegacyOnlyAdapter)) return SignOnKind::LegacyOnly;
    return SignOnKind::None;
}

bool IsSignOn(std::string_view line) { return StartsWith(line, kSignOn); }

std::string SignOnVersionText(std::string_view signOn) {
    // A line no longer than the offset gives an empty string.
    if (signOn.size() <= kSignOnVersionOffset) return {};
    return std::string(signOn.substr(kSignOnVersionOffset));
}

int BootloaderVersionOf(std::string_view signOn) {
    // 0 for any line that is not a bootloader sign-on.
    if (!StartsWith(signOn, kSignOnBootloader)) return 0;
    return IntegerValueOf(signOn.substr(kSignOnBootloader.size()));
}

bool IsNewPlatformBootloader(std::string_view signOn) {
    return BootloaderVersionOf(signOn) >= kNewPlatformBootloaderVersion;
}

// Returns the first table entry found anywhere in the line, so table order decides which of two
// banners is reported; nullopt when none matches.
std::optional<std::string_view> FindBanner(std::string_view line) {
    static constexpr std::array<std::string_view, 11> kBanners = {
        kBannerLegacyBootloader, kBannerNewBootloader, kBannerLegacyLibrary,    kBannerNewLibrary,
        kBannerNoLibrary,        kBannerTelnetConsole, kBannerLoginPrompt,      kBannerLoggedIn,
        kBannerAccessDenied,     kBannerLensConnected, kBannerLensDisconnected,
    };
    for (std::string_view banner : kBanners)
        if (line.find(banner) != std::string_view::npos) return banner;
    return std::nullopt;
}

// Only the four program-start banners count here; the others give false.
bool AnnouncesProgramStart(std::string_view line) {
    for (std::string_view banner :
         {kBannerLegacyBootloader, kBannerNewBootloader, kBannerLegacyLibrary, kBannerNewLibrary})
        if (line.find(banner) != std::string_view::npos) return true;
    return false;
}

}  // namespace vlx::protocol
