// The pieces of the BlueZ service that work on their own: the paired devices
// from BlueZ's object tree on a bus connection, the serial-port channel in an
// SDP search reply, and Bluetooth address text.
#pragma once

#include "comms/Bluetooth.h"

#include <bluetooth/bluetooth.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vlx::bluez {

// Asks BlueZ on `bus` for its managed objects and returns the paired
// devices (org.bluez.Device1 with Paired=true), sorted by address, each
// address once. Waits at most `timeout` in all, connection set-up included;
// empty on any failure.
std::vector<PairedDevice> QueryPairedDevices(sd_bus* bus, std::chrono::milliseconds timeout);

// The paired devices in a GetManagedObjects reply (a{oa{sa{sv}}}), as above.
std::vector<PairedDevice> PairedDevicesFromManagedObjects(sd_bus_message* reply);

// The RFCOMM channel of the first record in an SDP service search attribute
// reply (the AttributeLists data element) that has one in its protocol
// descriptor list.
std::optional<std::uint8_t> RfcommChannelFromAttributeLists(const std::uint8_t* data, std::size_t size);

// "AA:BB:CC:DD:EE:FF" (either case); nullopt for anything else.
std::optional<bdaddr_t> ParseAddress(const std::string& text);

}  // namespace vlx::bluez
