/*
 * Supplies the window's fixed tables and filters what the user types into its text fields. The row
 * tables are rebuilt on each call and cut down for the legacy platform. The two text-field tables
 * are function-local statics built once, and FindSettingsTextField looks a control up in them by
 * name. Each filter rebuilds the kept text from the whole entry rather than from one keystroke.
 */
#include "config/SettingsControls.h"

#include "util/Utf8.h"

#include <cstring>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace vlx {

std::vector<RowTitle> ConsoleRows(bool legacyPlatform) {
    // Order matters: row i edits bit i of a console byte, so the resize to two keeps the rows for
    // bits 0 and 1.
    std::vector<RowTitle> rows = {
        {"Verbose Output", legacyPlatform ? "Set to enable verbose command output, including character echoing"
                                          : "Set to enable verbose command output"},
        {"New Command Language",
         "Set to enable new command language, otherwise clear to enable legacy Canon EF library compatibility "
         "(library < version 15)"},
        {"Character Echo", "Set to echo received characters back"},
        {"Suppress Prompt", "Set to suppress the prompt character"},
        {"Send Line Feeds", "Set to send line-ends (LF) with carriage-returns (CR)"},
        {"VT100 Mode", "Set to enable VT100 mode output"},
        {"Legacy Compatibility",
         "Set to enable legacy platform compatibility (emulates original Canon ZR-904 library)"},
    };
    if (legacyPlatform) rows.resize(2);
    return rows;
}

std::vector<LensRow> LensRows(bool legacyPlatform) {
    std::vector<LensRow> rows = {
        {"Lens Module Compatibility", nvm::module_compatibility,
         "Set to turn on module compatibility, refer to the user manual for more information."},
        {"Full Aperture Stops", nvm::apertureStopsFull,
         "Legacy - does not do anything right now, reserved for future use."},
        {"Report Focal Infinity", nvm::report_focal_infinity,
         "Report 65535 as the distance when a lens is focused to infinity, otherwise report 1000x the focal length "
         "if known."},
        {"Initialize Focus on Lens Re-attach", nvm::lens_reattach_focus_init,
         "When a lens is attached, automatically learn the focus stops. Warning: this can cause a mechanical "
         "extension of the lens mechanism for some lenses, use the autodetect delay to increase the time between "
         "attachment and focus learning if needed."},
        {"Initialize Iris on Lens Re-attach", nvm::lens_reattach_iris_init,
         "When an EF lens is attached, automatically initialize the iris."},
        {"Gather Distance Stops on Lens Re-attach", nvm::lens_reattach_distance_init,
         "When an EF lens is attached, automatically gather distance stop information.  Warning: this can cause a "
         "mechanical extension of the lens mechanism for some lenses, use the autodetect delay to increase the time "
         "between attachment and focus learning if needed."},
        {"'ma' Command uses Servo", nvm::maCommandUsesServo,
         "When set, the 'ma' command will go through the servo aperture routine, instead of moving a discrete "
         "step."},
        {"Master Unit", nvm::master_unit, "Legacy - does not do anything right now, reserved for future use."},
    };
    // The module compatibility row is the first entry, so erasing begin() removes exactly that row
    // on the legacy platform.
    if (legacyPlatform) rows.erase(rows.begin());
    return rows;
}

const std::vector<SettingsTextField>& LensTextFields() {
    // Built on first call and kept for the program's life, so pointers returned by
    // FindSettingsTextField stay valid.
    static const std::vector<SettingsTextField> fields = {
        {"txtAutodetectDelay", nvm::autodetect_delay, true, 3000},
        {"txtPowerUpDelay", nvm::lens_power_up_delay, true, 3000},
        {"txtServoApertureStep", nvm::aperture_step_size, true, 25},
        {"txtFastLensPollRate", nvm::lens_fast_query_time, true, 2000},
        {"txtImageStabilizationRate", nvm::is_string_count, true, 50},
        {"txtDistanceStopStepSize", nvm::distance_stop_step_size, true, 50},
        {"txtServoFocusStep", nvm::focus_motor_step_move, false, 32767},
        {"txtServoFocusCommandInterval", nvm::servo_focus_comand_timing, false, 100},
        {"txtNormalLensPollRate", nvm::lens_poll_time, false, 2000},
        {"txtApertureStepSize", nvm::aperture_step_size_table, false, 256},
    };
    return fields;
}

const std::vector<SettingsTextField>& NetworkTextFields() {
    static const std::vector<SettingsTextField> fields = {
        {"txtTelnetPort", nvm::telnet_port, false, 65535},
        {"txtHTTPPort", nvm::http_port, false, 65535},
        {"txtSSHPort", nvm::ssh_port, false, 65535},
        {"txtLoginAttempts", nvm::login_attempts, false, 255},
        {"txtLoginBlockAttempts", nvm::failed_logins_before_block, false, 255},
    };
    return fields;
}

const SettingsTextField* FindSettingsTextField(std::string_view name) {
    // Lens fields are searched before network ones, and the first exact name match wins. An
    // unknown name returns nullptr.
    for (const auto* table : {&LensTextFields(), &NetworkTextFields()})
        for (const SettingsTextField& field : *table)
            if (name == field.name) return &field;
    return nullptr;
}

// With maximum 255, "2a56" gives "25", because appending 6 would make 256. Likewise "300" gives
// "30". The loop stops at the first digit over the limit, so value never exceeds ten times maximum
// plus 9 and cannot overflow for the maxima these tables use.
std::string FilterIntegerEntry(std::string_view text, long maximum) {
    std::string kept;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') continue;
        value = value * 10 + (c - '0');
        if (value > maximum) break;
        kept += c;
    }
    return kept;
}

namespace {

bool IsLetterOrDigit(char32_t code) {
    // ASCII is decided directly, without any locale. U+FFFD, which stands in for an undecodable
    // sequence, is always rejected.
    if (code < 0x80)
        return (code >= '0' && code <= '9') || (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z');
    if (code == 0xFFFD) return false;
    // Letters and digits of every script, whatever the program's own locale.
    static const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (unicode) return ::iswalnum_l(static_cast<wint_t>(code), unicode) != 0;
    return std::iswalnum(static_cast<wint_t>(code)) != 0;
}

}  // namespace

// maxCharacters counts code points, not bytes: "é" is two bytes but counts as one character.
std::string FilterStandardTextEntry(std::string_view text, std::size_t maxCharacters) {
    static constexpr const char* kPunctuation = "~!@#$%^&*()-_=+[]{}\\|;:'\"<>.?/";
    std::string kept;
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size() && count < maxCharacters;) {
        std::size_t length = 1;
        // A sequence that fails to decode becomes U+FFFD and is dropped. The loop still advances
        // by length, so one bad sequence never stalls it.
        const char32_t code = DecodeUtf8(text, at, length).value_or(0xFFFD);
        const bool allowed =
            IsLetterOrDigit(code) || (code < 0x80 && code != 0 && std::strchr(kPunctuation, static_cast<int>(code)));
        if (allowed) {
            kept.append(text.substr(at, length));
            ++count;
        }
        at += length;
    }
    return kept;
}

// Worked examples with caretAtEnd: "1921" becomes "192.1", and "300" becomes "30.0", since 300
// exceeds 255. With the caret elsewhere the overflowing digit is dropped instead, so "300" becomes
// "30".
std::string FilterAddressEntry(std::string_view text, bool caretAtEnd) {
    std::string kept;
    int dots = 0, digits = 0, value = 0;
    bool previousDot = false;
    for (char c : text) {
        if (c == '.') {
            value = 0;
            // Consecutive dots collapse into one.
            if (previousDot) continue;  // a dot right after a dot
            // A dot with no digits before it is kept but not counted, so a leading "." does not
            // use up one of the three dots.
            if (digits > 0) {
                if (dots > 2) break;  // a fourth dot ends the address
                ++dots;
            }
            digits = 0;
            kept += '.';
            previousDot = true;
            continue;
        }
        if (c < '0' || c > '9') continue;
        const int digit = c - '0';
        // Once an octet has three digits, a further digit adds nothing to the value. The digits >
        // 2 test then catches it, so a fourth digit always opens a new octet or is dropped.
        value = value * 10 + (digits >= 3 ? 0 : digit);
        if (value > 255 || digits > 2) {
            // No room in this octet: start the next one when typing at the end.
            if (!caretAtEnd || dots >= 3) continue;
            kept += '.';
            ++dots;
            kept += c;
            value = digit;
            digits = 1;
            previousDot = false;
            continue;
        }
        kept += c;
        ++digits;
        previousDot = false;
    }
    return kept;
}

}  // namespace vlx
