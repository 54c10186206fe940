// The lens report attached to a user report. A current controller writes its
// own (the "report" download); for a legacy controller the program asks the
// lens's facts, reads the lens identifier by challenge and response, and
// sends the text enciphered. The facts the main window holds are taken on
// the main thread; the dialogue then runs on a worker.
#pragma once

#include "reports/LensReportCipher.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vlx {

class SerialComms;
class VLXInterface;

struct LensReportContext {
    bool deviceConnected = false;
    bool lensConnected = false;
    bool newPlatform = false;
    std::string selectedLensName;
    std::string serialNumber;
    bool metric = true;
    // The shown stops of the focus scale: label text, normalised position.
    std::vector<std::pair<std::string, int>> stops;
};

// Main thread.
LensReportContext LensReportContextOf(const VLXInterface& session);
// The cipher's fixed parts from the settings (their defaults are the
// built-in values; an unreadable word keeps its default).
LensReportKey LensReportKeyFromSettings();

// What a legacy unit said, for the report's text.
struct LegacyLensFacts {
    std::string zoomRange;                // "dz"
    std::string zoomAperture;             // "ls"
    std::optional<std::uint16_t> lensId;  // none when the exchange failed
    std::string focusRange;               // "\rfp"
};

// The plain text of a legacy report (before "∞" is written out and the text
// enciphered).
std::string LegacyLensReportText(const LensReportContext& context, const LegacyLensFacts& facts);

// The lens identifier's exchange on a legacy unit: "gu", then "x2<n>".
std::optional<std::uint16_t> ReadLensIdentifier(SerialComms& engine);

// The whole report as it goes into the mail. Blocks for the dialogue (up
// to about ten seconds while the lens learns its stops): never on the main
// thread. inactivityMs bounds a current unit's silent download.
std::string GatherLensInfoForSubmission(VLXInterface& session, const LensReportContext& context,
                                        const LensReportKey& key, std::uint64_t inactivityMs = 10000);

}  // namespace vlx
