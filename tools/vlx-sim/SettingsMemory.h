// The unit's configuration memory: the 256-byte settings image (working copy
// and non-volatile copy), the 32-byte console settings image, the capability
// words it reports and the status of its login slots. Written for the
// simulator on its own: it shares no code with the host's image handling.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vlxsim {

class SettingsMemory {
public:
    // A new-platform unit has a network interface, three login slots and a
    // USB and a serial console; a legacy unit only the settings image.
    // blank: a memory that was never written, all zeros.
    SettingsMemory(bool newPlatform, bool blank);

    // "*capb": "cap:" and 24 hexadecimal digits, word 2 first.
    std::string CapabilityReply() const;
    // "de" / "*de1": the working image as 512 hexadecimal digits.
    std::string SettingsHex() const;
    // "*sdr x,254": the console image as 64 hexadecimal digits.
    std::string ConsolesHex() const;
    // "*cuser -1": one digit per login slot.
    std::string LoginSlots() const { return m_loginSlots; }
    void ProgramLoginSlot(int slot) {
        if (slot >= 0 && slot < static_cast<int>(m_loginSlots.size()))
            m_loginSlots[static_cast<std::size_t>(slot)] = '1';
    }

    // "se<address>,<hex value>": false when the address or value is out of range.
    bool SetByte(int address, int value);
    // "*sdr <hex value>,<console>": console 254 is the default template.
    bool SetConsole(int value, int console);
    // "we<serial>": the working image becomes the stored one.
    void Commit() { m_stored = m_working; }
    // A restart loads the working image from the stored one.
    void Restart() { m_working = m_stored; }

    // The network interface as it runs now: changed at once by the network
    // commands, started from the settings image.
    struct Network {
        bool stackUp = false;
        bool dhcp = false;
        std::uint32_t address = 0, mask = 0, gateway = 0, dns1 = 0, dns2 = 0;
    };
    Network& LiveNetwork() { return m_network; }
    // "netinfo": the interface status lines, ending with "Status: OK"; a
    // single "Interface is down" while the stack is down.
    std::vector<std::string> NetInfo() const;

    // The write-only memory of certificates and keys: kinds 1-8 of "fupdate"
    // (server certificate DER/PEM, server key DER/PEM, client certificate,
    // client key). "dcert" lists the stored ones and the free memory.
    void StoreCertificate(int kind, std::size_t size);
    void EraseCertificates() { m_certificates.fill(0); }
    std::string CertificateListing() const;

    std::uint8_t Byte(int address) const { return m_working[static_cast<std::size_t>(address)]; }
    std::uint8_t StoredByte(int address) const { return m_stored[static_cast<std::size_t>(address)]; }
    std::uint8_t Console(int index) const { return m_consoles[static_cast<std::size_t>(index)]; }

private:
    void Put(int offset, int width, std::uint32_t value);

    bool m_newPlatform;
    std::array<std::uint8_t, 256> m_working{};
    std::array<std::uint8_t, 256> m_stored{};
    std::array<std::uint8_t, 32> m_consoles{};
    std::string m_loginSlots;
    Network m_network;
    std::array<std::size_t, 8> m_certificates{};
};

// "a.b.c.d" with each part 0-255, first octet in the low byte; nothing for
// anything else.
std::optional<std::uint32_t> ParseAddress(const std::string& text);
std::string AddressText(std::uint32_t address);

}  // namespace vlxsim
