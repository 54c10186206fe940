// The system's Bluetooth through BlueZ: paired devices from bluetoothd over
// the system D-Bus, the serial-port channel by SDP, RFCOMM stream sockets and
// the link's RSSI from the HCI device. Every step is bounded in time and ends
// in "nothing" rather than an exception on machines without Bluetooth.
#include "comms/Bluetooth.h"

#include "comms/BluezBluetooth.h"
#include "comms/BluezRfcommChannel.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vlx {

namespace bluez {

namespace {

using Clock = std::chrono::steady_clock;

// Upper bound for each D-Bus method call, the bus greeting included, and for the whole
// paired-device query.
constexpr auto kBusTimeout = std::chrono::seconds(2);
constexpr auto kSdpConnectTimeout = std::chrono::seconds(10);
constexpr auto kSdpReplyTimeout = std::chrono::seconds(5);
constexpr auto kRfcommConnectTimeout = std::chrono::seconds(10);
// Passed to hci_read_rssi as the time to wait for the adapter's reply to the RSSI command.
constexpr int kRssiReadTimeoutMs = 1000;
// Used only when DBUS_SYSTEM_BUS_ADDRESS is unset or empty.
constexpr const char* kDefaultSystemBus = "unix:path=/run/dbus/system_bus_socket";

// Turns the time left before deadline into a poll timeout. It gives 0 once the deadline has
// passed, so poll only checks, and is capped at 60 s to fit an int, well above the 10 s deadlines
// used here.
int MillisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits for a non-blocking connect on `fd` to finish; true when it did and
// succeeded.
bool FinishConnect(int fd, Clock::time_point deadline) {
    // Loops only on EINTR, recomputing the remaining time each round. A timeout or a poll error
    // gives false; otherwise SO_ERROR holds the result of the connect attempt.
    for (;;) {
        pollfd wait{fd, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, MillisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return false;
        return error == 0;
    }
}

// ---- D-Bus --------------------------------------------------------------------

struct BusDeleter {
    // sd_bus_close_unref closes the connection as well as dropping the reference.
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;

struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageDeleter>;

struct SlotDeleter {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotDeleter>;

// Starts a connection to the system bus; its set-up completes during the
// first call. The method-call time-out also bounds the greeting of the bus.
BusPtr OpenSystemBus() {
    // Every failure drops the half-built bus through BusPtr and returns null. The time-out is set
    // in microseconds, so 2 s becomes 2000000.
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) return nullptr;
    BusPtr bus(raw);
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') address = kDefaultSystemBus;
    if (sd_bus_set_address(raw, address) < 0) return nullptr;
    // A bus client sends the bus Hello after connecting, and that is the greeting the time-out
    // bounds.
    if (sd_bus_set_bus_client(raw, 1) < 0) return nullptr;
    const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(kBusTimeout).count();
    if (sd_bus_set_method_call_timeout(raw, static_cast<std::uint64_t>(timeout)) < 0) return nullptr;
    if (sd_bus_start(raw) < 0) return nullptr;
    return bus;
}

// Reads a string variant (the reader is at the variant); other types are
// skipped and leave `into` as it was.
int ReadStringVariant(sd_bus_message* reply, std::string& into) {
    // When the variant is not a string it is skipped whole, so the reader moves past the value
    // either way. A negative result is the errno that sd-bus returned.
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(reply, &type, &contents);
    if (r < 0) return r;
    if (type != SD_BUS_TYPE_VARIANT || contents == nullptr || std::strcmp(contents, "s") != 0)
        return sd_bus_message_skip(reply, "v");
    const char* text = nullptr;
    r = sd_bus_message_read(reply, "v", "s", &text);
    if (r >= 0 && text != nullptr) into = text;
    return r;
}

int ReadBoolVariant(sd_bus_message* reply, bool& into) {
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(reply, &type, &contents);
    if (r < 0) return r;
    if (type != SD_BUS_TYPE_VARIANT || contents == nullptr || std::strcmp(contents, "b") != 0)
        return sd_bus_message_skip(reply, "v");
    // sd-bus reads a D-Bus boolean into an int, not a bool.
    int value = 0;
    r = sd_bus_message_read(reply, "v", "b", &value);
    if (r >= 0) into = value != 0;
    return r;
}

// Fields missing from the reply keep their defaults. A device without Paired therefore counts as
// unpaired, and one without Address fails the later address check.
struct DeviceProperties {
    std::string address;
    std::string alias;
    std::string name;
    bool paired = false;
};

// The reader is at the a{sv} of an org.bluez.Device1 interface.
int ReadDeviceProperties(sd_bus_message* reply, DeviceProperties& device) {
    int r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{sv}");
    if (r < 0) return r;
    // The loop ends on 0 at the end of the array or on a negative error, which the check after it
    // returns.
    while ((r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* key = nullptr;
        r = sd_bus_message_read_basic(reply, SD_BUS_TYPE_STRING, &key);
        if (r < 0) return r;
        // A null key becomes empty and is skipped like any unknown property.
        const std::string property = key != nullptr ? key : "";
        if (property == "Address")
            r = ReadStringVariant(reply, device.address);
        else if (property == "Alias")
            r = ReadStringVariant(reply, device.alias);
        else if (property == "Name")
            r = ReadStringVariant(reply, device.name);
        else if (property == "Paired")
            r = ReadBoolVariant(reply, device.paired);
        else
            r = sd_bus_message_skip(reply, "v");
        if (r < 0) return r;
        // Leaves the dict entry so that the next one can be entered.
        r = sd_bus_message_exit_container(reply);
        if (r < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(reply);
}

// Collects the Device1 interfaces of the reply into `devices`; stops at the
// first thing it cannot read.
int ReadManagedObjects(sd_bus_message* reply, std::vector<DeviceProperties>& devices) {
    // Walks path, then interface, then properties. Each enter is matched by an exit at the same
    // level, and an error at any depth returns at once while keeping what was already collected.
    int r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}")) > 0) {
        const char* path = nullptr;
        r = sd_bus_message_read_basic(reply, SD_BUS_TYPE_OBJECT_PATH, &path);
        if (r < 0) return r;
        r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{sa{sv}}");
        if (r < 0) return r;
        while ((r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}")) > 0) {
            const char* interface = nullptr;
            r = sd_bus_message_read_basic(reply, SD_BUS_TYPE_STRING, &interface);
            if (r < 0) return r;
            // Only Device1 is parsed; every other interface is skipped whole.
            if (interface != nullptr && std::strcmp(interface, "org.bluez.Device1") == 0) {
                DeviceProperties device;
                r = ReadDeviceProperties(reply, device);
                if (r < 0) return r;
                devices.push_back(std::move(device));
            } else {
                r = sd_bus_message_skip(reply, "a{sv}");
                if (r < 0) return r;
            }
            r = sd_bus_message_exit_container(reply);
            if (r < 0) return r;
        }
        if (r < 0) return r;
        r = sd_bus_message_exit_container(reply);  // a{sa{sv}}
        if (r < 0) return r;
        r = sd_bus_message_exit_container(reply);  // {oa{sa{sv}}}
        if (r < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(reply);
}

// Filled in by OnManagedObjects. done is set on any reply, but reply is kept only when it is not
// an error, so an error reply ends the wait with nothing to parse.
struct PendingCall {
    MessagePtr reply;
    bool done = false;
};

int OnManagedObjects(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* pending = static_cast<PendingCall*>(userdata);
    pending->done = true;
    // The message is referenced so that it outlives the callback.
    if (!sd_bus_message_is_method_error(reply, nullptr)) pending->reply.reset(sd_bus_message_ref(reply));
    return 0;
}

// ---- SDP ----------------------------------------------------------------------

struct SdpListDeleter {
    // Frees only the list nodes. In QuerySerialPortChannel the data are the stack variables
    // serialPort and protocolList, which must not be freed.
    void operator()(sdp_list_t* list) const { sdp_list_free(list, nullptr); }
};
using SdpListPtr = std::unique_ptr<sdp_list_t, SdpListDeleter>;

struct SdpSessionDeleter {
    void operator()(sdp_session_t* session) const { sdp_close(session); }
};
using SdpSessionPtr = std::unique_ptr<sdp_session_t, SdpSessionDeleter>;

// sdp_get_access_protos gives a list of protocol lists. After the port is taken, each inner list
// and then the outer one are freed, on every path.
std::optional<std::uint8_t> RfcommChannelOfRecord(const sdp_record_t* record) {
    sdp_list_t* protocols = nullptr;
    if (sdp_get_access_protos(record, &protocols) < 0 || protocols == nullptr) return std::nullopt;
    const int channel = sdp_get_proto_port(protocols, RFCOMM_UUID);
    for (sdp_list_t* entry = protocols; entry != nullptr; entry = entry->next)
        sdp_list_free(static_cast<sdp_list_t*>(entry->data), nullptr);
    sdp_list_free(protocols, nullptr);
    // RFCOMM server channels are 1 to 30.
    if (channel < 1 || channel > 30) return std::nullopt;
    return static_cast<std::uint8_t>(channel);
}

// Written by OnSdpResponse from inside sdp_process. done ends the wait, and succeeded says that
// attributeLists holds the reply.
struct SdpSearch {
    std::vector<std::uint8_t> attributeLists;
    bool done = false;
    bool succeeded = false;
};

// Any other response type, a non-zero status or missing data leaves succeeded false, which
// QuerySerialPortChannel treats as no channel.
void OnSdpResponse(std::uint8_t type, std::uint16_t status, std::uint8_t* response, std::size_t size, void* userdata) {
    auto* search = static_cast<SdpSearch*>(userdata);
    search->done = true;
    if (type != SDP_SVC_SEARCH_ATTR_RSP || status != 0 || response == nullptr) return;
    search->attributeLists.assign(response, response + size);
    search->succeeded = true;
}

// Asks the device's SDP server for its serial-port records' protocol
// descriptor lists; connect and reply are bounded separately.
std::optional<std::uint8_t> QuerySerialPortChannel(const bdaddr_t& device) {
    bdaddr_t any{};
    bdaddr_t target = device;
    // The session is non-blocking, so sdp_connect returns at once and FinishConnect bounds the
    // connect to kSdpConnectTimeout. SdpSessionPtr closes the session on every return.
    SdpSessionPtr session(sdp_connect(&any, &target, SDP_NON_BLOCKING));
    if (!session) return std::nullopt;
    const int fd = sdp_get_socket(session.get());
    if (!FinishConnect(fd, Clock::now() + kSdpConnectTimeout)) return std::nullopt;

    SdpSearch search;
    if (sdp_set_notify(session.get(), OnSdpResponse, &search) < 0) return std::nullopt;
    uuid_t serialPort;
    sdp_uuid16_create(&serialPort, SERIAL_PORT_SVCLASS_ID);
    // Asks for the protocol descriptor list attribute of each record whose class list holds the
    // serial-port UUID. SDP_ATTR_REQ_INDIVIDUAL means the list names single attribute IDs rather
    // than ranges.
    std::uint16_t protocolList = SDP_ATTR_PROTO_DESC_LIST;
    SdpListPtr searchList(sdp_list_append(nullptr, &serialPort));
    SdpListPtr attributes(sdp_list_append(nullptr, &protocolList));
    if (!searchList || !attributes) return std::nullopt;
    if (sdp_service_search_attr_async(session.get(), searchList.get(), SDP_ATTR_REQ_INDIVIDUAL, attributes.get()) < 0)
        return std::nullopt;

    // One deadline covers the whole reply, however many continuation rounds it needs.
    const auto deadline = Clock::now() + kSdpReplyTimeout;
    while (!search.done) {
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, MillisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        // 0: a continuation was requested; -1: finished or failed, and the
        // callback has been told which.
        if (sdp_process(session.get()) < 0 && !search.done) return std::nullopt;
    }
    if (!search.succeeded) return std::nullopt;
    return RfcommChannelFromAttributeLists(search.attributeLists.data(), search.attributeLists.size());
}

// ---- RFCOMM -------------------------------------------------------------------

// A connected RFCOMM stream socket, or -1.
int ConnectRfcomm(const bdaddr_t& device, std::uint8_t channel) {
    // Created non-blocking so that connect returns at once with EINPROGRESS and the wait can be
    // bounded.
    const int fd = ::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, BTPROTO_RFCOMM);
    if (fd < 0) return -1;
    sockaddr_rc address{};
    address.rc_family = AF_BLUETOOTH;
    address.rc_bdaddr = device;
    address.rc_channel = channel;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    // On a timeout or a failed connect the socket is closed here, and callers get only -1.
    if ((errno == EINPROGRESS || errno == EAGAIN) && FinishConnect(fd, Clock::now() + kRfcommConnectTimeout)) return fd;
    ::close(fd);
    return -1;
}

// ---- HCI ----------------------------------------------------------------------

// The ACL connection handle to `device` on the adapter `dd` is bound to.
std::optional<std::uint16_t> AclHandle(int dd, const bdaddr_t& device) {
    // hci_conn_info_req ends in a flexible conn_info array. The buffer therefore holds the request
    // plus room for one entry, aligned for the request, and the ioctl fills that entry.
    alignas(hci_conn_info_req) std::uint8_t storage[sizeof(hci_conn_info_req) + sizeof(hci_conn_info)] = {};
    auto* request = reinterpret_cast<hci_conn_info_req*>(storage);
    request->bdaddr = device;
    request->type = ACL_LINK;
    if (::ioctl(dd, HCIGETCONNINFO, request) < 0) return std::nullopt;
    return request->conn_info->handle;
}

// hci_for_each_dev visitor: is `device` (passed as arg) connected to adapter devId?
int HasAclConnection(int, int devId, long arg) {
    const auto* device = reinterpret_cast<const bdaddr_t*>(arg);
    const int dd = hci_open_dev(devId);
    if (dd < 0) return 0;
    const bool connected = AclHandle(dd, *device).has_value();
    hci_close_dev(dd);
    return connected ? 1 : 0;
}

int ReadRssi(const bdaddr_t& device) {
    bdaddr_t target = device;
    // The adapter holding the connection; with several adapters that need
    // not be the first one. None: not connected (or no adapter at all).
    const int devId = hci_for_each_dev(HCI_UP, HasAclConnection, reinterpret_cast<long>(&target));
    if (devId < 0) return kUnknownSignalStrength;
    const int dd = hci_open_dev(devId);
    if (dd < 0) return kUnknownSignalStrength;
    int result = kUnknownSignalStrength;
    // The handle is looked up again on the newly opened descriptor, since the visitor closed its
    // own. htobs puts the handle in the little-endian order that HCI commands use, and the RSSI
    // comes back as a signed dBm byte.
    if (const auto handle = AclHandle(dd, target)) {
        std::int8_t rssi = 0;
        if (hci_read_rssi(dd, htobs(*handle), &rssi, kRssiReadTimeoutMs) == 0) result = rssi;
    }
    hci_close_dev(dd);
    return result;
}

// ---- The service ----------------------------------------------------------------

std::string Upper(std::string text) {
    // Changes ASCII letters only, which is all an address holds, so the cache keys and the
    // duplicate check ignore case.
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

class BluezService final : public BluetoothService {
public:
    // Opens a new bus connection on each call and closes it on return. Exceptions such as
    // bad_alloc give an empty list, like any other failure.
    std::vector<PairedDevice> PairedDevices() override {
        try {
            BusPtr bus = OpenSystemBus();
            if (!bus) return {};
            return QueryPairedDevices(bus.get(), kBusTimeout);
        } catch (const std::exception&) {
            return {};
        }
    }

    // The lock is held only for the cache lookup and the update, not during the SDP query. Two
    // queries for one device can therefore run at once, and the result of the later one is kept.
    std::optional<std::uint8_t> SerialPortChannel(const PairedDevice& device, bool fresh) override {
        try {
            const auto address = ParseAddress(device.address);
            if (!address) return std::nullopt;
            const std::string key = Upper(device.address);
            if (!fresh) {
                std::lock_guard<std::mutex> lock(m_lock);
                if (const auto known = m_channels.find(key); known != m_channels.end()) return known->second;
            }
            const auto channel = QuerySerialPortChannel(*address);
            std::lock_guard<std::mutex> lock(m_lock);
            // A failed query erases the entry, so the next non-fresh call asks the device again
            // instead of returning the old channel.
            if (channel)
                m_channels[key] = *channel;
            else
                m_channels.erase(key);
            return channel;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    std::shared_ptr<RfcommChannel> OpenChannel(const PairedDevice& device, std::uint8_t channel,
                                               SerialComms& engine) override {
        try {
            const auto address = ParseAddress(device.address);
            // The same 1 to 30 range that SDP results are held to.
            if (!address || channel < 1 || channel > 30) return nullptr;
            const int fd = ConnectRfcomm(*address, channel);
            if (fd < 0) return nullptr;
            // From here the descriptor belongs to Adopt, whose Link closes it even when Adopt
            // returns null.
            return RfcommSocketChannel::Adopt(fd, engine);
        } catch (const std::exception&) {
            return nullptr;
        }
    }

    int RawSignalStrength(const PairedDevice& device) override {
        const auto address = ParseAddress(device.address);
        if (!address) return kUnknownSignalStrength;
        return ReadRssi(*address);
    }

private:
    std::mutex m_lock;
    std::map<std::string, std::uint8_t> m_channels;  // by upper-case address
};

}  // namespace

// timeout bounds everything from sending the call to receiving the reply. On a timeout, an error
// or an error reply the result is empty.
std::vector<PairedDevice> QueryPairedDevices(sd_bus* bus, std::chrono::milliseconds timeout) {
    if (bus == nullptr) return {};
    const auto deadline = Clock::now() + timeout;
    sd_bus_message* rawCall = nullptr;
    if (sd_bus_message_new_method_call(bus, &rawCall, "org.bluez", "/", "org.freedesktop.DBus.ObjectManager",
                                       "GetManagedObjects") < 0)
        return {};
    MessagePtr call(rawCall);
    PendingCall pending;
    sd_bus_slot* rawSlot = nullptr;
    const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    // At least 1 µs, since 0 would select the bus's default method-call time-out instead.
    if (sd_bus_call_async(bus, &rawSlot, call.get(), OnManagedObjects, &pending,
                          static_cast<std::uint64_t>(std::max<long long>(usec, 1))) < 0)
        return {};
    // Dropping the slot before the reply came cancels the call, so `pending`
    // is never touched after this function.
    SlotPtr slot(rawSlot);
    // A positive sd_bus_process result means more work may be queued, so it runs again without
    // waiting. At 0 it waits for the bus for at most the time left, and EINTR only repeats the
    // loop.
    while (!pending.done && Clock::now() < deadline) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) break;
        if (r > 0) continue;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        const int w = sd_bus_wait(bus, static_cast<std::uint64_t>(left));
        if (w < 0 && w != -EINTR) break;
    }
    // Released before pending goes out of scope, also after every early break.
    slot.reset();
    if (!pending.reply) return {};
    return PairedDevicesFromManagedObjects(pending.reply.get());
}

std::vector<PairedDevice> PairedDevicesFromManagedObjects(sd_bus_message* reply) {
    // The signature check rejects any other kind of reply before parsing starts.
    if (reply == nullptr || sd_bus_message_has_signature(reply, "a{oa{sa{sv}}}") <= 0) return {};
    std::vector<DeviceProperties> devices;
    // What was read before a failure is still good.
    ReadManagedObjects(reply, devices);
    std::vector<PairedDevice> paired;
    for (const DeviceProperties& device : devices) {
        // Duplicates are found after upper-casing, so aa:... and AA:... count once, and the first
        // one's name is kept. The alias wins over the name, and the name may be empty too.
        if (!device.paired || !ParseAddress(device.address)) continue;
        const std::string address = Upper(device.address);
        const bool known =
            std::any_of(paired.begin(), paired.end(), [&](const PairedDevice& p) { return p.address == address; });
        if (known) continue;
        paired.push_back({address, device.alias.empty() ? device.name : device.alias});
    }
    // Plain string order of the upper-case addresses, so 00:11:... comes before AA:....
    std::sort(paired.begin(), paired.end(),
              [](const PairedDevice& a, const PairedDevice& b) { return a.address < b.address; });
    return paired;
}

std::optional<std::uint8_t> RfcommChannelFromAttributeLists(const std::uint8_t* data, std::size_t size) {
    // Sizes above INT_MAX are refused because the libbluetooth parsers count in int.
    if (data == nullptr || size == 0 || size > 0x7fffffff) return std::nullopt;
    int remaining = static_cast<int>(size);
    std::uint8_t type = 0;
    int length = 0;
    // Reads the outer sequence header, where header is its size in bytes and length the size of
    // its content. With size 52 and header 2, a length of 50 fits, but 51 would run past the data
    // and is refused.
    const int header = sdp_extract_seqtype(data, remaining, &type, &length);
    if (header <= 0 || length <= 0 || length > remaining - header) return std::nullopt;
    const std::uint8_t* next = data + header;
    remaining = length;
    while (remaining > 0) {
        int scanned = 0;
        // Parses one record at a time, with scanned giving each record's size, and the first
        // record that names an RFCOMM channel wins. A record that cannot be parsed ends the search
        // with nothing instead of being skipped.
        sdp_record_t* record = sdp_extract_pdu(next, remaining, &scanned);
        if (record == nullptr) return std::nullopt;
        const auto channel = RfcommChannelOfRecord(record);
        sdp_record_free(record);
        if (channel) return channel;
        if (scanned <= 0 || scanned > remaining) return std::nullopt;
        next += scanned;
        remaining -= scanned;
    }
    return std::nullopt;
}

std::optional<bdaddr_t> ParseAddress(const std::string& text) {
    // The text must be exactly 17 characters in the six hex-pair form that bachk checks before
    // str2ba converts it.
    if (text.size() != 17 || bachk(text.c_str()) < 0) return std::nullopt;
    bdaddr_t address{};
    if (str2ba(text.c_str(), &address) < 0) return std::nullopt;
    return address;
}

}  // namespace bluez

// Each call makes a new service with its own empty channel cache.
std::shared_ptr<BluetoothService> MakeSystemBluetooth() { return std::make_shared<bluez::BluezService>(); }

}  // namespace vlx
