// The controllers whose TLS certificates the user has trusted, pinned per
// address as SSH pins host keys, and the decision whether a controller that
// has just finished its TLS handshake may be talked to.
//
// The file is "$XDG_CONFIG_HOME/VLX Device Interface/known-controllers",
// beside settings.json, mode 0600, one controller a line:
//     host:port sha256-hex
// host is a name or IPv4 address (letters, digits, '.', '-', '_'; kept in
// lower case), port a number from 1 to 65535 without leading zeros, and the
// fingerprint the SHA-256 of the certificate's DER bytes as 64 lower-case hex
// digits, one space between. Empty lines and lines starting with '#' are
// allowed; anything else (another separator, a repeated address, a line
// longer than kMaxKnownControllerLine, a file larger than
// kMaxKnownControllersFileSize) makes the file damaged, and a damaged file
// trusts nothing and is never written over.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlx {

class TlsClient;

inline constexpr std::size_t kMaxKnownControllersFileSize = 1u << 20;
inline constexpr std::size_t kMaxKnownControllerLine = 512;

struct KnownController {
    std::string address;      // "host:port"
    std::string fingerprint;  // 64 lower-case hex digits
    bool operator==(const KnownController&) const = default;
};

// "host:port" as the file keeps it (host in lower case); nothing when host or
// port cannot be kept.
std::optional<std::string> KnownControllerAddress(std::string_view host, unsigned port);
// The address part of a line, checked: "host:port" in the file's form.
bool IsKnownControllerAddress(std::string_view address);

// Parses the file's text strictly; nothing, with *error naming the line, when
// it is damaged.
std::optional<std::vector<KnownController>> ParseKnownControllers(std::string_view text, std::string* error);
std::string FormatKnownControllers(const std::vector<KnownController>& controllers);
// A fingerprint as people compare it, as `openssl x509 -fingerprint -sha256`
// prints it: upper-case hex pairs joined by ':'.
std::string FingerprintForDisplay(std::string_view hex);

// The known-controllers file. Reads and writes are serialised within the
// process; a write is atomic (util/AtomicFile.h).
class KnownControllersFile {
public:
    static std::filesystem::path DefaultPath();
    explicit KnownControllersFile(std::filesystem::path path = DefaultPath()) : m_path(std::move(path)) {}
    const std::filesystem::path& Path() const { return m_path; }

    // Every entry; nothing, with *error, when the file cannot be read or is
    // damaged. A missing file is an empty list.
    std::optional<std::vector<KnownController>> Load(std::string* error) const;
    // Adds or replaces the address's entry. False, with *error, when the file
    // could not be read or written (it is then as it was).
    bool Remember(const std::string& address, const std::string& fingerprint, std::string* error) const;
    // Removes the entries for "host:port", or for every port of a bare host.
    // The addresses removed (none when nothing was known); nothing, with
    // *error, when the file could not be read or written.
    std::optional<std::vector<std::string>> Forget(std::string_view hostOrAddress, std::string* error) const;

private:
    std::filesystem::path m_path;
};

// The alert titles of the trust decision (front ends answer the question by
// its title: the first button refuses, the second trusts).
inline constexpr const char* kUnknownControllerTitle = "Unknown Controller Certificate";
inline constexpr const char* kChangedControllerTitle = "Controller Certificate Changed";
inline constexpr const char* kUntrustedControllerTitle = "Controller Certificate Not Trusted";

// Whether the controller at address ("host:port"), which has just finished
// its TLS handshake on peer, may be talked to. With the ControllerCAFile
// setting, only a certificate that verifies against that CA file is
// trusted. Otherwise a certificate pinned for the address is trusted, a
// different one refused with an alert naming both fingerprints, and one not
// seen before is shown and asked about (an alert through the UI services,
// from the calling thread, waited for); when the user trusts it, it is
// remembered. Runs on the search's thread. *refusal says why not.
bool DecideControllerTrust(const std::string& host, unsigned port, TlsClient& peer, std::string* refusal);
// Whether a console without TLS may be used at host:port. Not where TLS trust
// was set up: an address whose certificate is remembered, or any address
// while ControllerCAFile is set. A plain console there may be someone
// answering in the controller's place (or failing the handshake on purpose),
// and no login may go to it; the alert says so and how to forget the address.
bool DecidePlainConsole(const std::string& host, unsigned port, std::string* refusal);

}  // namespace vlx
