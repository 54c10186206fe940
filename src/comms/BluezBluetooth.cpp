// The system's Bluetooth through BlueZ.
#include "comms/Bluetooth.h"

namespace vlx {

namespace {

// Until the BlueZ client is in place: no paired devices.
class NoBluetooth : public BluetoothService {
public:
    std::vector<PairedDevice> PairedDevices() override { return {}; }
    std::optional<std::uint8_t> SerialPortChannel(const PairedDevice&, bool) override { return std::nullopt; }
    std::shared_ptr<RfcommChannel> OpenChannel(const PairedDevice&, std::uint8_t, SerialComms&) override {
        return nullptr;
    }
    int RawSignalStrength(const PairedDevice&) override { return kUnknownSignalStrength; }
};

}  // namespace

std::shared_ptr<BluetoothService> MakeSystemBluetooth() { return std::make_shared<NoBluetooth>(); }

}  // namespace vlx
