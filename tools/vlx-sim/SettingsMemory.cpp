/*
 * Builds the simulated unit's settings image from little-endian fields written by Put, then
 * derives the live network state from that image once, at construction. Later changes go through
 * SetByte and SetConsole to the working copy; Commit copies it to the stored copy and Restart
 * copies it back, while the live network struct is not read from the image again. Reply strings
 * are formatted from the images, the login slot digits and the certificate sizes.
 */
#include "SettingsMemory.h"

#include <cstdio>

namespace vlxsim {
namespace {

// Packs octets with a in the low byte: Address(192, 168, 1, 20) gives 0x1401A8C0, the same order
// ParseAddress builds and AddressText prints.
std::uint32_t Address(int a, int b, int c, int d) {
    return static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b) << 8 | static_cast<std::uint32_t>(c) << 16 |
           static_cast<std::uint32_t>(d) << 24;
}

// Two uppercase hex digits per byte, high nibble first, so a 256-byte image becomes 512 characters
// and the 32-byte console image 64.
template <std::size_t N>
std::string HexOf(const std::array<std::uint8_t, N>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

}  // namespace

SettingsMemory::SettingsMemory(bool newPlatform, bool blank) : m_newPlatform(newPlatform) {
    // One '0' per login slot, all starting unprogrammed; a legacy unit keeps an empty string.
    if (newPlatform) m_loginSlots = "200";
    // A blank memory keeps all-zero images and returns before the network fields are set, so they
    // stay false and zero.
    if (blank) return;
    // A plausible factory configuration: lens autodetect and re-initialisation
    // on, and on the new platform TCP/IP with Telnet, logins and ICMP.
    std::uint32_t flags = 1u << 1 | 1u << 7 | 1u << 8;
    if (newPlatform) flags |= 1u << 11 | 1u << 13 | 1u << 16 | 1u << 20;
    // Put writes each field little-endian at its byte offset; the fields below are packed without
    // overlap up to byte 55.
    Put(0, 1, 3);           // record version
    Put(1, 4, 0x5A17C0DE);  // checksum
    Put(5, 2, 500);         // autodetect delay
    Put(7, 2, 250);         // lens power-up delay
    Put(9, 1, 4);           // motor step rate
    Put(10, 4, flags);
    Put(14, 1, 2);    // aperture step size
    Put(15, 2, 100);  // fast lens poll
    Put(17, 1, 4);    // image stabilisation rate
    Put(18, 1, 10);   // distance stop step size
    if (newPlatform) {
        Put(19, 1, 3);  // login attempts
        Put(20, 2, 23);
        Put(22, 2, 22);
        Put(24, 2, 80);
        Put(26, 4, Address(192, 168, 1, 20));
        Put(30, 4, Address(192, 168, 1, 1));
        Put(34, 4, Address(255, 255, 255, 0));
        Put(38, 4, Address(192, 168, 1, 1));
        Put(42, 4, Address(8, 8, 8, 8));
        Put(46, 1, 255);  // boot the latest application
        Put(47, 2, 8);    // servo focus step
        Put(49, 1, 20);   // servo focus command interval
        Put(50, 2, 500);  // lens poll
        Put(52, 2, 1);    // aperture step size table
        Put(54, 1, 2);
        Put(55, 1, 5);  // failed logins before block
        // Default template, USB and serial: new language with echo; the other
        // consoles use the built-in defaults.
        m_consoles[0] = 0x06;
        m_consoles[1] = 0x06;
        m_consoles[2] = 0x06;
        // Only indexes 3 to 12 are set; bytes 13 to 31 of the console image stay zero and
        // SetConsole cannot reach them.
        for (std::size_t i = 3; i < 13; ++i) m_consoles[i] = 0x80;
    }
    // Both copies start equal, so a Restart before any Commit brings back this configuration.
    m_stored = m_working;
    const auto word = [this](int offset) {
        return static_cast<std::uint32_t>(m_working[offset]) | static_cast<std::uint32_t>(m_working[offset + 1]) << 8 |
               static_cast<std::uint32_t>(m_working[offset + 2]) << 16 |
               static_cast<std::uint32_t>(m_working[offset + 3]) << 24;
    };
    // Bits 11 and 12 of the flags word at offset 10: the new-platform default sets 11 but not 12,
    // so the stack starts up with static addressing.
    m_network.stackUp = (word(10) >> 11) & 1u;
    m_network.dhcp = (word(10) >> 12) & 1u;
    m_network.address = word(26);
    m_network.gateway = word(30);
    m_network.mask = word(34);
    m_network.dns1 = word(38);
    m_network.dns2 = word(42);
}

std::vector<std::string> SettingsMemory::NetInfo() const {
    // While the stack is down, only this line is returned, whatever the address fields hold.
    if (!m_network.stackUp) return {"Interface is down"};
    std::vector<std::string> lines = {
        "Host Name: vlx-controller",
        "IP Address: " + AddressText(m_network.address),
        "Subnet Mask: " + AddressText(m_network.mask),
        "Gateway: " + AddressText(m_network.gateway),
        "DNS 1: " + AddressText(m_network.dns1),
        "DNS 2: " + AddressText(m_network.dns2),
        "MAC Address: 00:1E:C0:4A:17:22",
    };
    // With DHCP off two lines are added instead of one, so the static listing has one more line.
    if (m_network.dhcp) {
        lines.push_back("DHCP is ON");
    } else {
        lines.push_back("Static IP address is ON");
        lines.push_back("DHCP is OFF");
    }
    lines.push_back("Link is UP");
    lines.push_back("Interface is Ready");
    lines.push_back("Status: OK");
    return lines;
}

void SettingsMemory::StoreCertificate(int kind, std::size_t size) {
    // Kinds outside 1-8 are ignored; storing a kind again replaces its size, and size 0 makes it
    // look erased.
    if (kind >= 1 && kind <= 8) m_certificates[static_cast<std::size_t>(kind - 1)] = size;
}

std::string SettingsMemory::CertificateListing() const {
    // Stored-file codes: 0x10 server certificate DER, 0x14 PEM, 0x18 server
    // key DER, 0x1C PEM, 0x20 client certificate, 0x28 client key.
    static const int kCodes[] = {0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x2C};
    constexpr std::size_t kTotal = 16384;
    std::string codes;
    std::size_t used = 0;
    // Codes follow slot order in lowercase hex without a prefix: kinds 1 and 3 stored with 1000
    // and 500 bytes give "c:10,18 m:14884,16384".
    for (std::size_t i = 0; i < m_certificates.size(); ++i) {
        if (m_certificates[i] == 0) continue;
        char code[8];
        std::snprintf(code, sizeof code, "%x", kCodes[i]);
        codes += (codes.empty() ? "" : ",") + std::string(code);
        used += m_certificates[i];
    }
    // Clamped so sizes over the total report 0 free instead of wrapping around.
    const std::size_t free = used > kTotal ? 0 : kTotal - used;
    return "c:" + codes + " m:" + std::to_string(free) + "," + std::to_string(kTotal);
}

std::optional<std::uint32_t> ParseAddress(const std::string& text) {
    std::uint32_t address = 0;
    int part = 0;
    std::size_t at = 0;
    for (; part < 4; ++part) {
        std::size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end == at || end - at > 3) return std::nullopt;
        // At most three digits reach stoi, so it cannot overflow.
        const int value = std::stoi(text.substr(at, end - at));
        if (value > 255) return std::nullopt;
        address |= static_cast<std::uint32_t>(value) << (8 * part);
        if (part < 3) {
            if (end >= text.size() || text[end] != '.') return std::nullopt;
            at = end + 1;
        } else if (end != text.size()) {
            return std::nullopt;
        }
    }
    return address;
}

// Prints the low byte first, undoing ParseAddress.
std::string AddressText(std::uint32_t address) {
    return std::to_string(address & 0xFF) + "." + std::to_string((address >> 8) & 0xFF) + "." +
           std::to_string((address >> 16) & 0xFF) + "." + std::to_string(address >> 24);
}

// Writes width bytes, low byte first; the caller must keep offset plus width within the 256-byte
// image.
void SettingsMemory::Put(int offset, int width, std::uint32_t value) {
    for (int i = 0; i < width; ++i)
        m_working[static_cast<std::size_t>(offset + i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::string SettingsMemory::CapabilityReply() const {
    // Word 0: one serial console, a USB console, three login slots, a
    // network interface. Word 1: ICMP, DHCP, HTTP, Telnet and SSH.
    const std::uint32_t word0 = m_newPlatform ? 0x20300009u : 0x0000000Cu;
    const std::uint32_t word1 = m_newPlatform ? 0x04E00090u : 0u;
    char text[40];
    // Word 2 (always 0) first, then word 1 and word 0, each as 8 digits: 28 characters with the
    // prefix, within the 40-byte buffer.
    std::snprintf(text, sizeof text, "cap:%08X%08X%08X", 0u, word1, word0);
    return text;
}

std::string SettingsMemory::SettingsHex() const { return HexOf(m_working); }

std::string SettingsMemory::ConsolesHex() const { return HexOf(m_consoles); }

bool SettingsMemory::SetByte(int address, int value) {
    // Only the working copy changes; StoredByte keeps the old value until Commit.
    if (address < 0 || address > 255 || value < 0 || value > 255) return false;
    m_working[static_cast<std::size_t>(address)] = static_cast<std::uint8_t>(value);
    return true;
}

bool SettingsMemory::SetConsole(int value, int console) {
    if (value < 0 || value > 255) return false;
    // Console 254 maps to index 0 and consoles 0 to 11 to indexes 1 to 12; -1 also reaches index
    // 0, and anything else is rejected.
    const int index = console == 254 ? 0 : console + 1;
    if (index < 0 || index >= 13) return false;
    m_consoles[static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(value);
    return true;
}

}  // namespace vlxsim
