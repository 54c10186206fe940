// Bluetooth serial links of the engine: opening the requested channel on the
// low-level reader thread, and the link's signal readings.
#include "comms/RfcommLink.h"
#include "comms/SerialComms.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace vlx {

void SerialComms::SetBluetoothService(std::shared_ptr<BluetoothService> service) { m_bluetooth = std::move(service); }

bool RfcommLink::WaitReadable(int wake, int timeoutMs, bool* hungUp) {
    *hungUp = false;
    pollfd fds{wake, POLLIN, 0};
    if (::poll(&fds, 1, timeoutMs) > 0) {
        std::uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(wake, &count, sizeof count);
    }
    return false;
}

long RfcommLink::Read(std::uint8_t*, std::size_t, int* error) {
    *error = EAGAIN;
    return -1;
}

void SerialComms::SetRFCOMMChannel(std::shared_ptr<RfcommChannel> channel) {
    InstallLink(channel ? std::make_shared<RfcommLink>(std::move(channel), m_serialPort.PortName()) : nullptr);
}

// Returns kNoLink when no service or connected device is set, or when the open fails, and the
// receive state is then left untouched. Only a channel that opened is set to 115200 and installed
// as the link; the receive state is then reset, marked open and both disappeared flags are
// cleared, and kBluetoothLink is returned.
int SerialComms::OpenRFCOMMChannel() {
    if (!m_bluetooth || !m_connectedBluetoothDevice) return kNoLink;
    std::shared_ptr<RfcommChannel> channel =
        m_bluetooth->OpenChannel(*m_connectedBluetoothDevice, m_rfcommChannelID, *this);
    if (!channel) return kNoLink;
    channel->SetSerialParameters(115200);
    SetRFCOMMChannel(channel);
    m_serialPort.reset();
    m_serialPort.isOpen = true;
    m_serialPortHasDisappeared = false;
    m_bluetoothHasDisappeared = false;
    return kBluetoothLink;
}

// Sorts dBm into 100, 80, 60, 40, 20 or 0, with each bound exclusive: -70 gives 100, -75 gives 80,
// -101 through -110 give 20 and -111 gives 0, while the unknown marker gives -99999.
int SerialComms::LinkQualityForSignal(int raw) {
    if (raw == kUnknownSignalStrength) return -99999;
    if (raw > -71) return 100;
    if (raw > -81) return 80;
    if (raw > -91) return 60;
    if (raw > -101) return 40;
    if (raw < -110) return 0;
    return 20;
}

// Reads synchronously and calls deliver before returning, with -99999 in place of the unknown
// marker, which is also what it delivers when no service or device is set.
void SerialComms::StartRSSIRead(const std::function<void(int)>& deliver) {
    int raw = kUnknownSignalStrength;
    if (m_bluetooth && m_connectedBluetoothDevice) raw = m_bluetooth->RawSignalStrength(*m_connectedBluetoothDevice);
    deliver(raw == kUnknownSignalStrength ? -99999 : raw);
}

void SerialComms::StartLinkQualityRead(const std::function<void(int)>& deliver) {
    int raw = kUnknownSignalStrength;
    if (m_bluetooth && m_connectedBluetoothDevice) raw = m_bluetooth->RawSignalStrength(*m_connectedBluetoothDevice);
    deliver(LinkQualityForSignal(raw));
}

}  // namespace vlx
