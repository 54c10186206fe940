// Device information and the bootloader: the identity of a found
// controller, entering its bootloader, the console settings of a legacy
// unit (written through its bootloader), and the Tovaro behind one of its
// ports. Every step is a command through the engine's channel.
#pragma once

#include "comms/CommandChannel.h"
#include "comms/DeviceInfo.h"

#include <functional>
#include <string>

namespace vlx {

class DeviceInformation {
public:
    // What writing console settings needs of the serial line besides commands.
    class Line {
    public:
        virtual ~Line() = default;
        virtual int Speed() const = 0;
        // Closes the line and opens the same port again at baud.
        virtual void ReopenAt(int baud) = 0;
    };

    DeviceInformation(CommandChannel& channel, Line& line) : m_channel(channel), m_line(line) {}

    // Told true before steps that restart the device into its bootloader and
    // false after, so the session ignores the banners this produces.
    void SetOwnerCallback(std::function<void(bool)> callback) { m_ownerCallback = std::move(callback); }

    DeviceBasicInfo ReadBasicInfo();
    void ReadLibraryVersion(DeviceBasicInfo& info);
    std::string LibraryName();
    bool EnterBootloader();
    // A kConfig... result code.
    int WriteConfigurations(const LegacyConfiguration& configuration, bool force);
    // The alert for a result of WriteConfigurations (nothing for success).
    static int ShowConfigurationsError(int code);
    void DetectTovaro(TovaroInfo& tovaro);
    bool DetectTovaroOnPort(TovaroInfo& tovaro, int port);

private:
    std::string SingleLine(const std::string& command, std::uint64_t timeoutMs) {
        return m_channel.SendForLine(command, timeoutMs);
    }

    CommandChannel& m_channel;
    Line& m_line;
    std::function<void(bool)> m_ownerCallback;
};

}  // namespace vlx
