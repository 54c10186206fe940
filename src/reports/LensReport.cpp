/*
 * Builds the lens report that goes with a user report. LensReportContextOf copies what the session
 * knows on the calling thread, and LensReportKeyFromSettings reads the cipher's fixed parts.
 * GatherLensInfoForSubmission then uses both while it holds the device dialogue. On a current unit
 * it downloads the unit's own "report" text. On a legacy unit it asks the zoom, aperture,
 * identifier and focus range, lays them out with LegacyLensReportText and enciphers the result,
 * with ReadLensIdentifier as the challenge-and-response step inside that dialogue.
 */
#include "reports/LensReport.h"

#include "comms/DeviceProtocol.h"
#include "comms/SerialComms.h"
#include "device/VLXInterface.h"
#include "util/SettingsStore.h"
#include "util/TextHelpers.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace vlx {

namespace {

// The value after a reply's four-character tag, when it is hexadecimal.
std::optional<std::uint32_t> TaggedHexValue(const std::string& reply) {
    // A reply no longer than the tag leaves an empty value, which the next check turns into
    // nothing.
    const std::string value = TrimWhitespace(reply.size() > protocol::kLensChallengeTagLength
                                                 ? reply.substr(protocol::kLensChallengeTagLength)
                                                 : std::string());
    // At most eight hex digits are allowed, so the parsed value always fits 32 bits; a sign, a
    // blank or a ninth digit gives nothing rather than a partial number.
    if (value.empty() || value.size() > 8 || value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    return ParseHexValue(value);
}

// Pads a label to 20 columns before ": " so the values line up, e.g. "Lens ID" (7 characters) gets
// 13 blanks; longer labels are kept whole.
std::string Padded(const char* label) {
    std::string text = label;
    if (text.size() < 20) text.resize(20, ' ');
    return text + ": ";
}

}  // namespace

LensReportContext LensReportContextOf(const VLXInterface& session) {
    LensReportContext context;
    context.deviceConnected = session.deviceConnected();
    context.lensConnected = session.lensConnected();
    context.newPlatform = session.isNewPlatform();
    context.selectedLensName = session.GetSelectedLensName();
    context.serialNumber = session.GetDeviceSerialNumber();
    context.metric = session.metricUnits();
    // Only stops the scale shows go into the report, as label text and focus position.
    for (const VLXDistanceLabel& stop : session.focusScale().Stops())
        if (stop.shown()) context.stops.emplace_back(stop.labelString()->text, stop.focusPosition());
    return context;
}

LensReportKey LensReportKeyFromSettings() {
    LensReportKey key;
    const std::vector<std::string> words = Settings().GetStringList(keys::kLensReportKeyWords);
    // Reads at most as many words as the key holds; a missing entry, or one that is empty, longer
    // than eight characters or not hexadecimal, leaves that word at its default.
    for (std::size_t i = 0; i < key.words.size() && i < words.size(); ++i) {
        const std::string word = TrimWhitespace(words[i]);
        if (!word.empty() && word.size() <= 8 && word.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
            key.words[i] = ParseHexValue(word);
    }
    // The key's current value is the default, so a missing setting changes nothing; 0 and values
    // beyond 32 bits are ignored.
    const long long multiplier = Settings().GetInteger(keys::kLensReportSeedMultiplier, key.seedMultiplier);
    if (multiplier > 0 && multiplier <= 0xFFFFFFFFLL) key.seedMultiplier = static_cast<std::uint32_t>(multiplier);
    const long long fallback = Settings().GetInteger(keys::kLensReportFallbackSerial, key.fallbackSerial);
    // Unlike the multiplier, 0 is accepted here.
    if (fallback >= 0 && fallback <= 0xFFFFFFFFLL) key.fallbackSerial = static_cast<std::uint32_t>(fallback);
    return key;
}

std::string LegacyLensReportText(const LensReportContext& context, const LegacyLensFacts& facts) {
    // A key missing from the focus range text counts as 0.
    const auto number = [&](const char* name) -> long long {
        const std::string text = ValueAfterKey(name, facts.focusRange);
        return text.empty() ? 0 : IntegerValueOf(text);
    };
    // Focus counts are the span fmax minus fmin, e.g. fmin 200 and fmax 3800 give 3600.
    const auto counts = static_cast<std::uint32_t>(number("fmax:") - number("fmin:"));
    std::string text;
    text += Padded("User Selected Lens") + context.selectedLensName + "\n";
    text += Padded("Focus Counts") + std::to_string(counts) + "\n";
    text += Padded("Raw Focus Range") + facts.focusRange + "\n";
    text += Padded("Zoom Range") + facts.zoomRange + "\n";
    text += Padded("Zoom/Aperture") + facts.zoomAperture + "\n";
    if (facts.lensId) {
        char id[16];
        // %4X pads with blanks to four places, so an identifier 0xAB prints as "  AB".
        std::snprintf(id, sizeof id, "%4X", static_cast<unsigned>(*facts.lensId));
        text += Padded("Lens ID") + id + "\n";
    } else {
        text += Padded("Lens ID") + "There was an error while gathering the lens id\n";
    }
    if (context.stops.empty()) {
        text += "No Distance Stops Were Collected\n";
    } else {
        text += Padded("Distance Stop Units") + (context.metric ? "m" : "ft") + "\n";
        text += "Distance Stops:\n";
        for (const auto& [label, position] : context.stops) {
            char encoder[16];
            // Positions are zero-padded to four upper-case hex digits, e.g. 255 becomes 00FF.
            std::snprintf(encoder, sizeof encoder, "%04X", static_cast<unsigned>(position));
            text += "Label:" + label + "   Normalized Encoder:" + encoder + "\n";
        }
    }
    return text;
}

std::optional<std::uint16_t> ReadLensIdentifier(SerialComms& engine) {
    // The challenge comes first; an unreadable reply counts as challenge 0, and only the low 16
    // bits of the value are used.
    const std::string challengeReply = engine.newSendCommandWithSingleLineResponse("gu");
    const auto challenge = static_cast<std::uint16_t>(TaggedHexValue(challengeReply).value_or(0));
    const std::uint16_t once = protocol::ScrambleLensChallenge(challenge);
    // The scrambled challenge goes back in decimal after "x2".
    const std::string reply = engine.newSendCommandWithSingleLineResponse("x2" + std::to_string(once));
    if (reply.starts_with("ERR")) return std::nullopt;
    const auto answer = TaggedHexValue(reply);
    if (!answer) return std::nullopt;
    // The reply's value is unmasked with the challenge scrambled a second time, and the result is
    // cut to 16 bits.
    return static_cast<std::uint16_t>(*answer ^ protocol::ScrambleLensChallenge(once));
}

std::string GatherLensInfoForSubmission(VLXInterface& session, const LensReportContext& context,
                                        const LensReportKey& key, std::uint64_t inactivityMs) {
    // These two answers are plain text, not enciphered, and need no device exchange.
    if (!context.deviceConnected) return "No device was connected at the time.\n";
    if (!context.lensConnected) return "No lens was connected at the time.\n";
    if (context.newPlatform) {
        std::optional<std::vector<std::uint8_t>> report;
        // The whole download runs inside one held dialogue; the handler keeps the latest data it
        // is given and ignores calls without data.
        session.RunHeldDialogue([&](SerialComms& engine) {
            engine.GatherReportWithCommand(
                "report", 0,
                [&](const std::optional<std::vector<std::uint8_t>>& data, int, double) {
                    if (data) report = data;
                },
                inactivityMs);
        });
        // No data at all and empty data are both reported as a timeout.
        if (!report || report->empty()) return "There was a timeout error; lens report not collected.";
        // Read as a C string: the text ends at the first NUL.
        std::string text(report->begin(), report->end());
        if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
        return text;
    }
    LegacyLensFacts facts;
    // The order matters: the learning, its completion line and the unsolicited flags line must all
    // be past before the queries, or their replies would be read as the answers.
    session.RunHeldDialogue([&](SerialComms& engine) {
        // The lens learns its focus stops again first.
        engine.newSendCommandWithSingleLineResponse("\rla");
        // Waits up to eight seconds for the learning to finish.
        engine.WaitForResponse(std::string(protocol::kDone), 8000);
        // The unit reports its flags on its own after learning: that line
        // comes in now, not as the reply to the next query.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        facts.zoomRange = engine.newSendCommandWithSingleLineResponse("dz");
        facts.zoomAperture = engine.newSendCommandWithSingleLineResponse("ls");
        facts.lensId = ReadLensIdentifier(engine);
        facts.focusRange = session.ReadFocusRange();
    });
    // The infinity sign is written out before enciphering, and the key takes its serial from the
    // context's serial text.
    const std::string text = ExpandInfinitySign(LegacyLensReportText(context, facts));
    return EncipherLensReport(text, LensReportSerial(context.serialNumber, key), key);
}

}  // namespace vlx
