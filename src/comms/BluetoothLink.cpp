// Bluetooth serial links of the engine: opening the requested channel on the
// low-level reader thread, and the link's signal readings.
#include "comms/SerialComms.h"

namespace vlx {

void SerialComms::SetBluetoothService(std::shared_ptr<BluetoothService> service) {
    m_bluetooth = std::move(service);
}

void SerialComms::SetRFCOMMChannel(std::shared_ptr<RfcommChannel> channel) {
    std::lock_guard<std::mutex> lock(m_channelLock);
    m_RFCOMMChannel = std::move(channel);
}

int SerialComms::OpenRFCOMMChannel() {
    if (!m_bluetooth || !m_connectedBluetoothDevice) return kNoLink;
    std::shared_ptr<RfcommChannel> channel = m_bluetooth->OpenChannel(*m_connectedBluetoothDevice, m_rfcommChannelID, *this);
    if (!channel) return kNoLink;
    channel->SetSerialParameters(115200);
    SetRFCOMMChannel(channel);
    m_serialPort.reset();
    m_serialPort.isOpen = true;
    m_serialPortHasDisappeared = false;
    m_bluetoothHasDisappeared = false;
    return kBluetoothLink;
}

int SerialComms::LinkQualityForSignal(int raw) {
    if (raw == kUnknownSignalStrength) return -99999;
    if (raw > -71) return 100;
    if (raw > -81) return 80;
    if (raw > -91) return 60;
    if (raw > -101) return 40;
    if (raw < -110) return 0;
    return 20;
}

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
