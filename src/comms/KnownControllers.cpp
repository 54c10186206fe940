/*
 * Keeps per-address certificate pins in a small text file and decides whether the program may talk
 * to a controller console reached with or without TLS. ParseKnownControllers and
 * FormatKnownControllers convert between the file's lines and KnownController records.
 * KnownControllersFile loads, remembers and forgets entries under one process-wide mutex; each
 * change rereads the file before writing it back whole with an atomic write. DecideControllerTrust
 * and DecidePlainConsole check the ControllerCAFile setting first, then the pinned entries, and
 * show alerts through the UI services. Without a user interface every question gets the refusing
 * first button.
 */
#include "comms/KnownControllers.h"

#include "comms/TlsClient.h"
#include "util/AtomicFile.h"
#include "util/FileSettingsStore.h"
#include "util/RegularFile.h"
#include "util/SettingsStore.h"
#include "util/UIServices.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vlx {

namespace fs = std::filesystem;

namespace {

// The file's name; DefaultPath puts it in the directory that holds the settings file.
constexpr const char* kFileName = "known-controllers";
// A SHA-256 digest is 32 bytes, so its hex form has 64 digits.
constexpr std::size_t kFingerprintDigits = 64;
// The longest textual DNS name; IsHost refuses any host longer than this.
constexpr std::size_t kMaxHostLength = 253;
// A CA file holds a few certificates; anything larger is not one.
constexpr std::size_t kMaxCAFileSize = 1u << 20;

// One read-modify-write of the file at a time within the process.
std::mutex g_fileLock;

// Only lower-case letters pass, so a host must go through Lower before this check; an upper-case
// host written in the file makes its line damaged.
bool IsHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

// Upper-case digits fail, matching the file's rule that fingerprints are stored in lower case; an
// empty text passes, so callers check the length on their own.
bool IsLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// ASCII-only lowering: bytes outside 'A'..'Z' stay unchanged, so a non-ASCII host still fails
// IsHostCharacter afterwards.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool IsHost(std::string_view host) {
    return !host.empty() && host.size() <= kMaxHostLength && std::all_of(host.begin(), host.end(), IsHostCharacter);
}

// Refuses a leading zero (so "0" and "080" fail), more than five digits and values above 65535.
// With at most five digits the sum stays at or below 99999, so it cannot overflow; "65536" reaches
// 65536 and is refused.
bool IsPort(std::string_view port) {
    if (port.empty() || port.size() > 5 || port[0] == '0') return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

// A small regular file, whole, without ever waiting on it (a pipe or a
// device in its place is refused, not opened for reading).
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit, bool missingIsEmpty,
                                         std::string* error) {
    // A missing file gives an empty text only when missingIsEmpty is set: the known-controllers
    // file uses that, the CA file does not, so a CA file that is gone is an error.
    RegularFileRead read = ReadRegularFile(path, limit);
    if (read.ok) return std::move(read.data);
    if (read.missing && missingIsEmpty) return std::string();
    *error = read.error;
    return std::nullopt;
}

// Needs g_fileLock held. A missing file loads as an empty list; an unreadable or damaged one gives
// nothing, so callers trust nothing and never write over it.
std::optional<std::vector<KnownController>> LoadUnlocked(const fs::path& path, std::string* error) {
    std::string why;
    const std::optional<std::string> text = ReadSmallFile(path.string(), kMaxKnownControllersFileSize, true, &why);
    if (!text) {
        *error = "cannot read the known-controllers file " + why;
        return std::nullopt;
    }
    auto parsed = ParseKnownControllers(*text, &why);
    if (!parsed) *error = "the known-controllers file " + path.string() + " is damaged: " + why;
    return parsed;
}

// The ignored error code from create_directories leaves any failure to be reported by the write
// that follows; the file is written with mode 0600.
bool SaveUnlocked(const fs::path& path, const std::vector<KnownController>& controllers, std::string* error) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    const int result = WriteFileAtomically(path.string(), FormatKnownControllers(controllers), 0600);
    if (result != 0) {
        *error = "cannot write the known-controllers file " + path.string() + ": " + std::strerror(result);
        return false;
    }
    return true;
}

// An alert when the program has a user interface; without one nothing can be
// asked, and the first button (which never trusts) is the answer.
int Alert(const std::string& title, const std::string& text, const std::string& first, const std::string& second = {}) {
    if (!HasUIServices()) return kAlertFirstButton;
    return ShowAlert(title, text, first, second);
}

std::string ForgetHint(const std::string& address, const fs::path& file) {
    return "If the controller's certificate was replaced on purpose, forget the old one with \"vlxctl "
           "known-controllers forget " +
           address + "\" (or delete its line from " + file.string() + ") and connect again.";
}

}  // namespace

// The host is lowered before the check, so "Ctrl.Local" with port 23 gives "ctrl.local:23"; port 0
// or above 65535, an empty host or any other character gives nothing.
std::optional<std::string> KnownControllerAddress(std::string_view host, unsigned port) {
    const std::string lower = Lower(host);
    if (!IsHost(lower) || port < 1 || port > 65535) return std::nullopt;
    return lower + ":" + std::to_string(port);
}

// Splits at the last colon, so an address with two colons leaves one in the host part, which
// IsHost refuses.
bool IsKnownControllerAddress(std::string_view address) {
    const std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return false;
    return IsHost(address.substr(0, colon)) && IsPort(address.substr(colon + 1));
}

std::optional<std::vector<KnownController>> ParseKnownControllers(std::string_view text, std::string* error) {
    std::vector<KnownController> controllers;
    std::size_t lineNumber = 0;
    // lineNumber is captured by reference, so the message names the line being parsed when fail is
    // called.
    auto fail = [&](const std::string& why) {
        if (error) *error = "line " + std::to_string(lineNumber) + ": " + why;
        return std::nullopt;
    };
    // The size limit is checked before any splitting, so an oversized text reports no line number.
    if (text.size() > kMaxKnownControllersFileSize) {
        if (error) *error = "larger than " + std::to_string(kMaxKnownControllersFileSize) + " bytes";
        return std::nullopt;
    }
    while (!text.empty()) {
        ++lineNumber;
        // The last line needs no newline, because npos takes the rest of the text. A trailing
        // newline ends the loop without counting an extra empty line: "a\n" yields the one line
        // "a".
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.size() > kMaxKnownControllerLine)
            return fail("longer than " + std::to_string(kMaxKnownControllerLine));
        // Empty and '#' lines are skipped only after the length check, so an overlong comment line
        // also makes the file damaged.
        if (line.empty() || line[0] == '#') continue;
        // Splits at the first space; a second space stays in the fingerprint, which then fails the
        // 64-digit check.
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) return fail("no space between the address and the fingerprint");
        const std::string_view address = line.substr(0, space);
        const std::string_view fingerprint = line.substr(space + 1);
        if (!IsKnownControllerAddress(address)) return fail("not a host:port address");
        if (fingerprint.size() != kFingerprintDigits || !IsLowerHex(fingerprint))
            return fail("not a SHA-256 fingerprint of 64 lower-case hex digits");
        // Each address is compared with all earlier entries, so a duplicate is reported on its
        // later line.
        for (const KnownController& known : controllers)
            if (known.address == address) return fail(std::string(address) + " is listed twice");
        controllers.push_back({std::string(address), std::string(fingerprint)});
    }
    return controllers;
}

std::string FormatKnownControllers(const std::vector<KnownController>& controllers) {
    std::string text;
    // Entries come out in list order, one newline each. Comments and empty lines of a parsed file
    // are not kept, so any save through Remember or Forget drops them.
    for (const KnownController& known : controllers) text += known.address + " " + known.fingerprint + "\n";
    return text;
}

// A colon goes before every even index but the first: "0a1b" becomes "0A:1B", and 64 digits give
// 32 pairs joined by 31 colons.
std::string FingerprintForDisplay(std::string_view hex) {
    std::string shown;
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (i > 0 && i % 2 == 0) shown.push_back(':');
        const char c = hex[i];
        shown.push_back(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return shown;
}

fs::path KnownControllersFile::DefaultPath() { return FileSettingsStore::DefaultPath().parent_path() / kFileName; }

// Takes the process-wide lock, so a load never sees a Remember or Forget of this process half
// done.
std::optional<std::vector<KnownController>> KnownControllersFile::Load(std::string* error) const {
    std::lock_guard<std::mutex> lock(g_fileLock);
    return LoadUnlocked(m_path, error);
}

bool KnownControllersFile::Remember(const std::string& address, const std::string& fingerprint,
                                    std::string* error) const {
    std::lock_guard<std::mutex> lock(g_fileLock);
    // The file is reread under the lock, so entries saved by other calls since the caller's last
    // load are kept.
    auto controllers = LoadUnlocked(m_path, error);
    if (!controllers) return false;
    const auto same = [&](const KnownController& known) { return known.address == address; };
    // Any entry for the address is dropped and the new one appended, so a replaced pin moves to
    // the end of the file.
    controllers->erase(std::remove_if(controllers->begin(), controllers->end(), same), controllers->end());
    controllers->push_back({address, fingerprint});
    return SaveUnlocked(m_path, *controllers, error);
}

std::optional<std::vector<std::string>> KnownControllersFile::Forget(std::string_view hostOrAddress,
                                                                     std::string* error) const {
    std::lock_guard<std::mutex> lock(g_fileLock);
    auto controllers = LoadUnlocked(m_path, error);
    if (!controllers) return std::nullopt;
    // Matching is done in lower case. A text without a colon is a bare host and matches every
    // port: "ctrl" forgets both "ctrl:23" and "ctrl:2323".
    const std::string wanted = Lower(hostOrAddress);
    const bool bareHost = wanted.find(':') == std::string::npos;
    std::vector<std::string> forgotten;
    std::vector<KnownController> kept;
    for (const KnownController& known : *controllers) {
        const bool match =
            bareHost ? known.address.substr(0, known.address.rfind(':')) == wanted : known.address == wanted;
        if (match)
            forgotten.push_back(known.address);
        else
            kept.push_back(known);
    }
    // The file is rewritten only when something matched, so forgetting an unknown address leaves
    // it untouched and returns an empty list.
    if (!forgotten.empty() && !SaveUnlocked(m_path, kept, error)) return std::nullopt;
    return forgotten;
}

// The CA setting is checked before the pins, so while ControllerCAFile is set every plain console
// is refused, even at an address never seen.
bool DecidePlainConsole(const std::string& host, unsigned port, std::string* refusal) {
    const std::string shownAddress = host + ":" + std::to_string(port);
    std::string caFile;
    try {
        // A failure to read the setting counts as no CA file.
        caFile = Settings().GetString(keys::kControllerCAFile);
    } catch (...) {}
    if (!caFile.empty()) {
        *refusal = "The controller at " + shownAddress +
                   " answered without TLS, and controllers are trusted only through the CA file set in "
                   "ControllerCAFile";
        Alert(kUntrustedControllerTitle, *refusal + "; the connection was refused.", "OK");
        return false;
    }
    const std::optional<std::string> address = KnownControllerAddress(host, port);
    // An address that cannot be stored cannot have a pin, so a plain console there is allowed.
    if (!address) return true;
    const KnownControllersFile file;
    std::string error;
    const auto known = file.Load(&error);
    if (!known) return true;  // nothing is trusted over TLS, so nothing is lost without it
    // Any pin for the address refuses, whatever its fingerprint.
    for (const KnownController& entry : *known) {
        if (entry.address != *address) continue;
        *refusal = "The controller at " + *address + " was trusted over TLS, but now answered without it";
        Alert(kChangedControllerTitle,
              "The controller at " + *address +
                  " was trusted over TLS before, but now answered without TLS, and the connection was refused: "
                  "someone may be answering in its place, and no login was sent.\n\n" +
                  ForgetHint(*address, file.Path()),
              "OK");
        return false;
    }
    return true;
}

bool DecideControllerTrust(const std::string& host, unsigned port, TlsClient& peer, std::string* refusal) {
    const std::string shownAddress = host + ":" + std::to_string(port);
    // An empty fingerprint means no certificate was shown; it is refused before any other check.
    const std::string fingerprint = peer.PeerFingerprint();
    if (fingerprint.empty()) {
        *refusal = "The controller at " + shownAddress + " showed no certificate";
        Alert(kUntrustedControllerTitle, *refusal + "; the connection was refused.", "OK");
        return false;
    }
    const std::string shownFingerprint = "SHA-256 " + FingerprintForDisplay(fingerprint);

    std::string caFile;
    try {
        caFile = Settings().GetString(keys::kControllerCAFile);
    } catch (...) {}
    if (!caFile.empty()) {
        std::string why;
        // The CA file is read whole on each call, up to 1 MiB, and a missing one is an error.
        // While the setting is present, an unusable CA file refuses instead of falling back to
        // pinning.
        const std::optional<std::string> pem = ReadSmallFile(caFile, kMaxCAFileSize, false, &why);
        if (pem && peer.VerifyPeer(*pem, &why)) return true;
        *refusal = pem ? "The certificate of the controller at " + shownAddress +
                             " does not verify against the CA file " + caFile + " (" + why + ")"
                       : "The CA file set in ControllerCAFile cannot be used (" + why + ")";
        Alert(kUntrustedControllerTitle,
              *refusal + "; the connection was refused.\n\nThe controller's certificate: " + shownFingerprint, "OK");
        return false;
    }

    const std::optional<std::string> address = KnownControllerAddress(host, port);
    // Unlike a plain console, a TLS controller whose address cannot be stored is refused, because
    // its certificate could not be pinned.
    if (!address) {
        *refusal = "The address " + shownAddress + " cannot be remembered with its certificate";
        Alert(kUntrustedControllerTitle, *refusal + "; the connection was refused.", "OK");
        return false;
    }
    const KnownControllersFile file;
    std::string error;
    const auto known = file.Load(&error);
    // An unreadable or damaged file refuses every TLS controller, and Remember is never reached,
    // so the file is not written over.
    if (!known) {
        *refusal = "No controller over TLS is trusted: " + error;
        Alert(kUntrustedControllerTitle, *refusal + ". Repair or remove the file and connect again.", "OK");
        return false;
    }
    for (const KnownController& entry : *known) {
        if (entry.address != *address) continue;
        // A matching pin trusts without asking; any other fingerprint for the same address refuses
        // with an alert naming both.
        if (entry.fingerprint == fingerprint) return true;
        *refusal = "The certificate of the controller at " + *address + " has changed";
        Alert(kChangedControllerTitle,
              "The controller at " + *address +
                  " showed a certificate other than the one trusted before, and the connection was refused: "
                  "someone may be answering in its place.\n\nTrusted before: SHA-256 " +
                  FingerprintForDisplay(entry.fingerprint) + "\nShown now: " + shownFingerprint + "\n\n" +
                  ForgetHint(*address, file.Path()),
              "OK");
        return false;
    }

    // Only the second button trusts; any other answer, including the first button returned without
    // a user interface, refuses.
    const int answer =
        Alert(kUnknownControllerTitle,
              "The controller at " + *address + " showed a certificate not seen before.\n\n" + shownFingerprint +
                  "\n\nConnect only if this is the fingerprint of your controller's certificate. "
                  "It will be remembered for this address, and a different one refused.",
              "Cancel", "Trust and Connect");
    if (answer != kAlertSecondButton) {
        *refusal = "The certificate of the controller at " + *address + " was not trusted";
        return false;
    }
    // A failed save still trusts this connection, but the pin is not kept for later ones.
    if (!file.Remember(*address, fingerprint, &error))
        Alert("Controller Certificate Not Remembered",
              "The controller is trusted for this connection only: " + error + ".", "OK");
    return true;
}

}  // namespace vlx
