// Bluetooth intake: a channel hands its received bytes to the engine on the
// Bluetooth service's thread; they go into the receive ring as the low-level
// reader's would, and a closed channel marks the link lost.
#include "comms/SerialComms.h"
#include "util/UIServices.h"

namespace vlx {

void SerialComms::rfcommChannelData(RfcommChannel*, const std::uint8_t* bytes, std::size_t length) {
    StoreBluetoothBytes(bytes, length);
    NotifyReceiver();
}

void SerialComms::StoreBluetoothBytes(const std::uint8_t* bytes, std::size_t length) {
    if (m_serialPort.Store(bytes, length) < length)
        Log("Oh no. Not enough buffer space to receive data from serial connection - need to drop chars");
}

void SerialComms::rfcommChannelClosed(RfcommChannel*) {
    Log("Bluetooth device was disconnected");
    SetBluetoothPortLost();
    std::function<void()> observer = m_portDisconnectedObserver;
    if (observer && HasUIServices()) Services().PostToMain(observer);
}

}  // namespace vlx
