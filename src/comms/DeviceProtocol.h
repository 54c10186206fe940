// The device command language as the whole program reads it: reply words,
// sign-on codes, banners, unsolicited line tags and the error numbers the
// program reacts to. Every part that sends a command or reads a reply uses
// these names instead of spelling the texts again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vlx::protocol {

// Framing.
inline constexpr char kLineEnd = '\r';    // appended to every command
inline constexpr char kPromptChar = '>';  // ends a reply line and stays on it
inline constexpr std::string_view kPrompt = ">";

// Reply words.
inline constexpr std::string_view kOK = "OK";
inline constexpr std::string_view kDone = "DONE";
inline constexpr std::string_view kUnknownCommand = "?";
inline constexpr std::string_view kError = "ERR";
inline constexpr std::string_view kDistanceStopsDone = "$:DONE";
inline constexpr std::string_view kFocusLearnDone = "DONE:LA";
// Awaited after "\rrouteesc,0", so that devices without routing answer fast.
inline constexpr std::string_view kRouteEscReplies = "?/OK";
// A sign-on search accepts either word.
inline constexpr std::string_view kOKOrDone = "OK/DONE";

// Alternative separator and tokens of an awaited reply text.
inline constexpr char kAlternativeSeparator = '/';
inline constexpr std::string_view kTokenMultiline = "<multiline>";
inline constexpr std::string_view kTokenPartials = "<partials>";
inline constexpr std::string_view kTokenUseTimeout = "<use timeout>";

// Sign-on replies to "vs".
inline constexpr std::string_view kSignOn = "s:";
inline constexpr std::string_view kSignOnBootloader = "s:VEv";
inline constexpr std::string_view kSignOnBootloaderFamily = "s:VE";
inline constexpr std::string_view kSignOnLegacyC2 = "s:C2v";
inline constexpr std::string_view kSignOnLegacyCB = "s:CBv";
inline constexpr std::string_view kSignOnNewLibrary = "s:V1";
inline constexpr std::string_view kSignOnTovaro = "s:TC";
inline constexpr std::string_view kSignOnTovaroBootloader = "s:TBv2.0";
inline constexpr std::string_view kLegacyOnlyAdapter = "ZR-904 Lens Adapter";
// Version fields start after this many characters of a sign-on.
inline constexpr std::size_t kSignOnVersionOffset = 5;
// Bootloader versions from this number on belong to the new platform.
inline constexpr int kNewPlatformBootloaderVersion = 50;

// Banners, recognised anywhere in a line.
inline constexpr std::string_view kBannerLegacyBootloader = "In bootloader";
inline constexpr std::string_view kBannerNewBootloader = "Vorlix Engineering Bootloader";
inline constexpr std::string_view kBannerLegacyLibrary = "Canon ZR-904 Library";
inline constexpr std::string_view kBannerNewLibrary = "Vorlix Lens";
inline constexpr std::string_view kBannerNoLibrary = "No library found";
inline constexpr std::string_view kBannerTelnetConsole = "Telnet Console";
inline constexpr std::string_view kBannerLoginPrompt = "Login:";
inline constexpr std::string_view kBannerLoggedIn = "Logged in successfully";
inline constexpr std::string_view kBannerAccessDenied = "Access denied";
inline constexpr std::string_view kBannerLensConnected = "Lens Connected";
inline constexpr std::string_view kBannerLensDisconnected = "Lens Disconnected";

// Tags of the unsolicited status lines of the new command language.
inline constexpr std::string_view kTagFocus = "%:";
inline constexpr std::string_view kTagFlags = "#:";
inline constexpr std::string_view kTagLens = "@:";
inline constexpr std::string_view kTagAperture = "&:";
inline constexpr std::string_view kTagDistanceStops = "$:";

// Commands of the newer configuration set begin with this.
inline constexpr char kConfigurationSetPrefix = '*';

// Error numbers the program reacts to.
enum ErrorNumber : int {
    kErrLensGone = 3,            // unsolicited: the lens was removed
    kErrBaudUnsupported = 6,     // speed change refused in the bootloader
    kErrLensCommunication = 21,  // problem talking to the lens; queries are retried
    kErrLensBusy = 22,           // lens queries are retried
    kErrNoFocusScale = 25,       // "$:ERR25"
    kErrSlowLens = 26,           // "$:ERR26"
};

// What a sign-on reply says about the answering program.
enum class SignOnKind {
    None,               // not a sign-on reply
    Bootloader,         // "s:VE..." (version after "s:VEv")
    LegacyLibrary,      // "s:C2v" / "s:CBv"
    NewLibrary,         // "s:V1"
    TovaroApplication,  // "s:TC"
    TovaroBootloader,   // "s:TBv2.0"
    OtherSignOn,        // some other "s:" reply: a current controller program
    LegacyOnly,         // "ZR-904 Lens Adapter": unsupported legacy controller
};

SignOnKind ClassifySignOn(std::string_view line);
// True for every reply that ends a sign-on search ("s:" at the start).
bool IsSignOn(std::string_view line);
// The bootloader version number after "s:VEv" (0 when there is none).
int BootloaderVersionOf(std::string_view signOn);
bool IsNewPlatformBootloader(std::string_view signOn);
// The text after the first five characters of a sign-on (a legacy numeric
// version, or a new-platform dotted version).
std::string SignOnVersionText(std::string_view signOn);

// The banner a line carries, if any (first match in table order).
std::optional<std::string_view> FindBanner(std::string_view line);
// A line that announces a (re)started device program: unit detection again.
bool AnnouncesProgramStart(std::string_view line);

// The lens identifier is read by challenge and response: "gu" gives a
// challenge (hexadecimal after a four-character tag), "x2<n>" is asked with
// the challenge scrambled once (decimal) and answers the identifier combined
// by exclusive-or with the challenge scrambled twice. Both sides scramble
// with the same 16-bit linear congruential steps.
inline constexpr std::uint16_t kLensChallengeMultiplier = 25173;
inline constexpr std::uint16_t kLensChallengeAddend = 13849;
inline constexpr int kLensChallengeRounds = 3;
inline constexpr std::size_t kLensChallengeTagLength = 4;  // "uid:", "lid:"

constexpr std::uint16_t ScrambleLensChallenge(std::uint16_t value) {
    std::uint32_t state = value;
    for (int round = 0; round < kLensChallengeRounds; ++round)
        state = (state * kLensChallengeMultiplier + kLensChallengeAddend) & 0xFFFFu;
    return static_cast<std::uint16_t>(state);
}

}  // namespace vlx::protocol
