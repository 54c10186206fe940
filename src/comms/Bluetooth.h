// Bluetooth serial-port links as the engine needs them: the paired devices,
// the RFCOMM channel of a device's serial-port service, opening that channel
// and the link's raw signal strength. BlueZ provides the real one; tests use
// a fake, since build and test machines have no adapter.
#pragma once

#include "comms/RfcommChannel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vlx {

class SerialComms;

struct PairedDevice {
    std::string address;  // "AA:BB:CC:DD:EE:FF"
    std::string name;     // the name the user sees
};

// The signal strength value that means "not known".
inline constexpr int kUnknownSignalStrength = 127;

class BluetoothService {
public:
    virtual ~BluetoothService() = default;
    virtual std::vector<PairedDevice> PairedDevices() = 0;
    // The RFCOMM channel of the device's serial-port service (UUID 0x1101);
    // fresh asks the device again instead of using what is known.
    virtual std::optional<std::uint8_t> SerialPortChannel(const PairedDevice& device, bool fresh) = 0;
    // Opens the channel synchronously. Incoming bytes and the close go to
    // engine.rfcommChannelData / engine.rfcommChannelClosed.
    virtual std::shared_ptr<RfcommChannel> OpenChannel(const PairedDevice& device, std::uint8_t channel,
                                                       SerialComms& engine) = 0;
    // Raw signal strength of the connection in dBm, or kUnknownSignalStrength.
    virtual int RawSignalStrength(const PairedDevice& device) = 0;
};

// The system's Bluetooth (BlueZ over D-Bus, SDP, RFCOMM sockets).
std::shared_ptr<BluetoothService> MakeSystemBluetooth();

}  // namespace vlx
