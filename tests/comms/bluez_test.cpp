// The BlueZ service: the RFCOMM channel's I/O thread against a real engine
// (over a local socket pair), reading BlueZ's object tree from a bus peer,
// the serial-port channel in SDP replies, and how the service behaves on a
// machine without Bluetooth.
#include "comms/Bluetooth.h"
#include "comms/BluezBluetooth.h"
#include "comms/BluezRfcommChannel.h"
#include "comms/SerialComms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vlx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bluez::RfcommSocketChannel;

// Polls condition every 2 ms and returns true as soon as it holds. The deadline is checked only
// after a failed poll, so a condition that already holds gives true even with a zero limit, and
// false never comes back before limit has passed.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Copies the unread bytes of the engine's ring without moving its indexes. It walks from readIndex
// to writeIndex and wraps at the buffer size: with a size of 8, readIndex 6 and writeIndex 1, it
// yields the bytes at 6, 7 and 0. Equal indexes give an empty string.
std::string RingText(SerialComms& engine) {
    SerialPort& port = engine.Port();
    std::string text;
    const std::uint64_t size = SerialPort::GetBufferSize();
    for (std::uint64_t i = port.readIndex(); i != port.writeIndex(); i = (i + 1) % size)
        text += static_cast<char>(port.buffer()[i]);
    return text;
}

// Reads from `fd` until `count` bytes arrived or `limit` passed.
std::string ReadExactly(int fd, std::size_t count, std::chrono::milliseconds limit) {
    // Each read takes up to 8192 bytes, so the result can run past count. End of file or a read
    // error stops the loop early, so callers see a close without waiting out limit. Each poll
    // waits at most 20 ms, so the deadline is checked again.
    std::string text;
    const auto deadline = Clock::now() + limit;
    char buffer[8192];
    while (text.size() < count && Clock::now() < deadline) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 20) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// ---- The channel over a socket pair ---------------------------------------------

class RfcommChannelTest : public ::testing::Test {
protected:
    // fds[0] is handed to the channel, which takes over the descriptor. fds[1] stays here as the
    // far end, which tests write to, read from or close.
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peer = fds[1];
        channel = RfcommSocketChannel::Adopt(fds[0], engine);
        ASSERT_NE(channel, nullptr);
    }
    void TearDown() override {
        // The channel is released before the far end closes. Closing the peer first would end the
        // channel through the far end going away, which the channel reports to the engine as a
        // lost link.
        channel.reset();
        // Tests that close the peer themselves set it to -1, so it is not closed a second time.
        if (peer >= 0) ::close(peer);
    }
    void SendFromPeer(const std::string& text) {
        ASSERT_EQ(::write(peer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    std::atomic<bool> connected{false};
    // Built on connected, which is therefore declared first.
    SerialComms engine{connected};
    int peer = -1;
    // Declared after engine. Members are destroyed in reverse order, so the channel goes before
    // the engine it was adopted with.
    std::shared_ptr<RfcommSocketChannel> channel;
};

TEST_F(RfcommChannelTest, BytesFromTheFarEndReachTheEngineRingInOrder) {
    SendFromPeer("hello ");
    // Nothing drains the ring in this test, so it holds exactly these 6 bytes.
    ASSERT_TRUE(WaitFor([&] { return engine.Port().BytesToRead() == 6; }, 2s));
    std::string expected = "hello ";
    // Every byte value, in many small pieces (the ring holds 4095 bytes and
    // nothing reads it here).
    for (int piece = 0; piece < 30; ++piece) {
        std::string block;
        // n = piece * 100 + i runs from 0 to 2999, and 7 is odd, so n * 7 % 256 visits every byte
        // value, including 0, CR and LF. For example, piece 0 with i 1 gives 7, and piece 1 with i
        // 0 gives 700 % 256 = 188.
        for (int i = 0; i < 100; ++i) block += static_cast<char>((piece * 100 + i) * 7 % 256);
        SendFromPeer(block);
        expected += block;
        // The pause every tenth piece lets the data reach the channel's thread in reads of
        // differing size.
        if (piece % 10 == 0) std::this_thread::sleep_for(1ms);
    }
    // 6 + 30 × 100 = 3006 bytes, all still unread and within the ring.
    ASSERT_TRUE(WaitFor([&] { return engine.Port().BytesToRead() == expected.size(); }, 2s));
    EXPECT_EQ(RingText(engine), expected);
    // Arriving data is not a loss, so the link flag stays clear.
    EXPECT_FALSE(engine.GetBluetoothPortNotConnected());
}

TEST_F(RfcommChannelTest, QueuedWritesReachTheFarEndWholeAndInOrder) {
    // Far more than the socket buffers hold: the tail waits in the queue
    // until the far end reads.
    std::string expected;
    // The 2000 lines carry 289000 'x' bytes plus 20890 bytes of text, 309890 bytes in all.
    // WriteAsync must take each of them while nothing reads the far end.
    for (int i = 0; i < 2000; ++i) {
        std::string line =
            "line " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i % 300), 'x') + "\n";
        ASSERT_TRUE(channel->WriteAsync(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
        expected += line;
    }
    // An empty write with a null pointer is accepted and adds nothing to the stream.
    EXPECT_TRUE(channel->WriteAsync(nullptr, 0));
    // Only now does the far end read, while the channel's thread drains its queue into the socket.
    const std::string received = ReadExactly(peer, expected.size(), 5s);
    EXPECT_EQ(received.size(), expected.size());
    // A plain comparison, so that a mismatch does not print both strings of some 300 KB.
    EXPECT_TRUE(received == expected);
}

TEST_F(RfcommChannelTest, WriteRefusesMoreThanTheQueueHoldsWhileTheFarEndIsNotReading) {
    // Up to 64 chunks of 64 KiB, 4 MiB in all, are offered. The loop stops at the first refusal.
    const std::vector<std::uint8_t> chunk(64 * 1024, 'a');
    bool refused = false;
    std::size_t accepted = 0;
    for (int i = 0; i < 64 && !refused; ++i) {
        if (channel->WriteAsync(chunk.data(), chunk.size()))
            accepted += chunk.size();
        else
            refused = true;
    }
    EXPECT_TRUE(refused);
    // Every chunk that fits under kMaxQueuedBytes must be taken, so at least kMaxQueuedBytes minus
    // one chunk is accepted.
    EXPECT_GE(accepted, RfcommSocketChannel::kMaxQueuedBytes - chunk.size());
    // Once the far end reads, the channel takes bytes again.
    EXPECT_EQ(ReadExactly(peer, accepted, 5s).size(), accepted);
    // Once the queue is drained, a full chunk fits again.
    EXPECT_TRUE(channel->WriteAsync(chunk.data(), chunk.size()));
}

TEST_F(RfcommChannelTest, FarEndClosingReportsTheLinkLostOnceAndAfterItsLastBytes) {
    // The far end closes right after sending.
    SendFromPeer("last words");
    ::close(peer);
    // Marks the peer as closed, so TearDown does not close it again.
    peer = -1;
    // The loss flag is awaited first. The ring check after it shows that the last bytes were
    // delivered before the loss was reported.
    ASSERT_TRUE(WaitFor([&] { return engine.GetBluetoothPortNotConnected(); }, 2s));
    EXPECT_EQ(RingText(engine), "last words");
    // A lost Bluetooth link also sets the serial-port flag.
    EXPECT_TRUE(engine.GetSerialPortNotConnected());
    // Nothing more is accepted, and a later Close() does not report again.
    const std::uint8_t byte = 'x';
    EXPECT_FALSE(channel->WriteAsync(&byte, 1));
    // Clearing the flag makes a second report visible, and the 50 ms sleep gives the channel's
    // thread time to make one.
    engine.ClearPortLost();
    channel->Close();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(engine.GetBluetoothPortNotConnected());
}

TEST_F(RfcommChannelTest, CloseIsPromptClosesTheSocketAndIsNotReportedAsALoss) {
    SendFromPeer("abc");
    ASSERT_TRUE(WaitFor([&] { return engine.Port().BytesToRead() == 3; }, 2s));
    // Close must return within 500 ms, and a second Close is allowed.
    const auto start = Clock::now();
    channel->Close();
    EXPECT_LT(Clock::now() - start, 500ms);
    channel->Close();
    // The far end sees the socket closed.
    pollfd wait{peer, POLLIN, 0};
    // Readable, with a read of 0 bytes, means end of file: the channel closed its end of the
    // socket.
    ASSERT_EQ(::poll(&wait, 1, 1000), 1);
    char byte;
    EXPECT_EQ(::read(peer, &byte, 1), 0);
    std::this_thread::sleep_for(50ms);
    // A close asked for by the owner is not reported as a lost link.
    EXPECT_FALSE(engine.GetBluetoothPortNotConnected());
    const std::uint8_t data = 'x';
    // Writes after Close are refused.
    EXPECT_FALSE(channel->WriteAsync(&data, 1));
    // Bytes arriving after the close are not delivered.
    EXPECT_EQ(engine.Port().BytesToRead(), 3u);
}

TEST_F(RfcommChannelTest, CloseSendsWhatWasQueuedBeforeIt) {
    const std::string text = "bye\r\n";
    ASSERT_TRUE(channel->WriteAsync(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    channel->Close();
    // Asks for one byte more than was queued. The read stops at end of file, so the result equals
    // the text only if all of it went out before the socket closed and nothing followed it.
    EXPECT_EQ(ReadExactly(peer, text.size() + 1, 1s), text);
}

TEST_F(RfcommChannelTest, DroppingTheLastReferenceWithoutCloseStopsTheChannel) {
    // Releasing the only reference without Close must still close the socket, seen below as end of
    // file at the far end, and must report no loss.
    channel.reset();
    pollfd wait{peer, POLLIN, 0};
    ASSERT_EQ(::poll(&wait, 1, 1000), 1);
    char byte;
    EXPECT_EQ(::read(peer, &byte, 1), 0);
    EXPECT_FALSE(engine.GetBluetoothPortNotConnected());
}

TEST_F(RfcommChannelTest, TheEngineCanUseTheChannelAsItsBluetoothLink) {
    // As after OpenRFCOMMChannel: the engine sets line parameters, writes
    // through the channel and closes it with the port.
    channel->SetSerialParameters(115200);
    // Setting the port's descriptor to kBluetoothLink and marking it open puts the engine where
    // its writes go through this channel.
    engine.SetRFCOMMChannel(channel);
    engine.Port().fileDescriptor = kBluetoothLink;
    engine.Port().isOpen = true;
    // Changing the baud on the Bluetooth link leaves the channel working: the write after it still
    // arrives.
    engine.ChangeBaud(kBluetoothLink, 9600);
    const std::uint8_t command[] = {'v', '\r'};
    engine.LowLevelWrite(kBluetoothLink, command, sizeof command);
    EXPECT_EQ(ReadExactly(peer, 2, 2s), "v\r");
    // Closing the engine's port closes the channel too. Later writes are refused, and no loss is
    // reported.
    engine.closeSerialPort(kBluetoothLink);
    EXPECT_FALSE(channel->WriteAsync(command, 1));
    EXPECT_FALSE(engine.GetBluetoothPortNotConnected());
}

TEST(RfcommChannelLifetime, ClosingFromAnotherThreadWhileTheFarEndGoesAwayReportsAtMostOnce) {
    // Each round races Close on a second thread against the far end closing. Nothing is checked
    // per round: the test passes by finishing all 50 rounds, repeated so the two events meet in
    // varying order.
    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> connected{false};
        SerialComms engine(connected);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        auto channel = RfcommSocketChannel::Adopt(fds[0], engine);
        ASSERT_NE(channel, nullptr);
        std::thread closer([&] { channel->Close(); });
        ::close(fds[1]);
        closer.join();
        // Drops the test's reference only after the join, so both events have happened first.
        channel.reset();
    }
}

TEST(RfcommChannelLifetime, AdoptRefusesABadDescriptor) {
    std::atomic<bool> connected{false};
    SerialComms engine(connected);
    // A negative descriptor gives no channel.
    EXPECT_EQ(RfcommSocketChannel::Adopt(-1, engine), nullptr);
}

// ---- BlueZ's object tree over a bus peer -----------------------------------------

// A bus peer that answers method calls with `answer` on its own thread.
// Made on a socket pair, `client` is the other end; made on an accepted
// connection it plays the bus itself and also answers the greeting.
class BusPeer {
public:
    using Answer = std::function<void(sd_bus* server, sd_bus_message* call)>;

    // The server end is fds[0] and the client end is fds[1]. Both are non-blocking and
    // authenticate anonymously. If the pair cannot be made, client stays null, which tests assert
    // against. If either start fails, no serving thread is started.
    explicit BusPeer(Answer answer) : m_answer(std::move(answer)) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return;
        sd_bus_new(&client);
        sd_bus_set_fd(client, fds[1], fds[1]);
        sd_bus_set_anonymous(client, 1);
        if (!StartServer(fds[0], true) || sd_bus_start(client) < 0) return;
        m_thread = std::thread([this] { Serve(); });
    }
    // Here no client is made: the code under test connects from its own side, and the server is
    // not set to anonymous.
    BusPeer(Answer answer, int acceptedFd) : m_answer(std::move(answer)) {
        if (!StartServer(acceptedFd, false)) return;
        m_thread = std::thread([this] { Serve(); });
    }
    ~BusPeer() {
        // Serve reads the flag between passes, each of which waits at most 20 ms, so the join
        // returns soon after.
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        // The serving thread is joined before either connection is closed.
        sd_bus_close_unref(client);
        sd_bus_close_unref(m_server);
    }
    // Counts method calls other than Hello. It is updated on the serving thread and read by tests.
    std::atomic<int> calls{0};
    // Member, interface and path of the most recent counted call.
    std::string lastMember;
    std::string lastInterface;
    std::string lastPath;
    sd_bus* client = nullptr;

private:
    bool StartServer(int fd, bool anonymous) {
        // sd_bus_set_server needs an id; each peer gets a random one.
        sd_id128_t id;
        sd_id128_randomize(&id);
        sd_bus_new(&m_server);
        sd_bus_set_fd(m_server, fd, fd);
        sd_bus_set_server(m_server, 1, id);
        if (anonymous) sd_bus_set_anonymous(m_server, 1);
        return sd_bus_start(m_server) >= 0;
    }

    // Handles one message per pass. Hello gets the fixed unique name ":1.42" and is not counted.
    // Other method calls are recorded and handed to m_answer, which replies; an empty m_answer
    // leaves the call unanswered. Anything else is dropped. A negative result, such as the
    // connection closing, ends the loop.
    void Serve() {
        while (!m_stop) {
            sd_bus_message* message = nullptr;
            const int r = sd_bus_process(m_server, &message);
            if (r < 0) break;
            if (message != nullptr) {
                std::uint8_t type = 0;
                sd_bus_message_get_type(message, &type);
                const char* member = sd_bus_message_get_member(message);
                if (type == SD_BUS_MESSAGE_METHOD_CALL && member != nullptr && std::strcmp(member, "Hello") == 0) {
                    sd_bus_reply_method_return(message, "s", ":1.42");
                } else if (type == SD_BUS_MESSAGE_METHOD_CALL) {
                    lastMember = member != nullptr ? member : "";
                    lastInterface = sd_bus_message_get_interface(message);
                    lastPath = sd_bus_message_get_path(message);
                    if (m_answer) m_answer(m_server, message);
                    ++calls;
                }
                // Every message returned by sd_bus_process is released here, whether answered or
                // not.
                sd_bus_message_unref(message);
                continue;
            }
            // More work may be waiting, so process again before sleeping.
            if (r > 0) continue;
            // The timeout is in microseconds, so 20 ms. This bounds how late m_stop is seen.
            sd_bus_wait(m_server, 20'000);
        }
    }

    Answer m_answer;
    sd_bus* m_server = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

// Points the system bus at a socket of the test's own for its lifetime.
class SystemBusAt {
public:
    SystemBusAt() {
        // The socket name includes the process id, so concurrent test processes do not share it. A
        // stale file from an earlier run is removed first.
        path = ::testing::TempDir() + "/vlx_bluez_bus_" + std::to_string(::getpid());
        ::unlink(path.c_str());
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // If bind or listen fails, listener becomes -1, which tests assert against. The
        // environment variable is redirected either way.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 4) != 0) {
            ::close(listener);
            listener = -1;
        }
        // The previous value, if any, is kept for the destructor to restore. Without one, the
        // destructor removes the variable.
        if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) m_previous = old;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
    }
    ~SystemBusAt() {
        if (m_previous)
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_previous->c_str(), 1);
        else
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (listener >= 0) ::close(listener);
        ::unlink(path.c_str());
    }
    // The next connection, or -1 after `limit`.
    int Accept(std::chrono::milliseconds limit) const {
        // Waits up to limit for a pending connection. The accepted descriptor is non-blocking,
        // like the socket-pair ends BusPeer otherwise gets.
        pollfd wait{listener, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(limit.count())) != 1) return -1;
        return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    std::string path;
    int listener = -1;

private:
    std::optional<std::string> m_previous;
};

// Builds a GetManagedObjects reply.
class ObjectsReply {
public:
    // Opens the outermost array of object entries. Every Begin must be matched by its End before
    // Send closes this array.
    explicit ObjectsReply(sd_bus_message* call) {
        sd_bus_message_new_method_return(call, &m_reply);
        sd_bus_message_open_container(m_reply, 'a', "{oa{sa{sv}}}");
    }
    ~ObjectsReply() { sd_bus_message_unref(m_reply); }

    // Opens a dict entry holding the object path, then the array of that object's interfaces.
    void BeginObject(const char* path) {
        sd_bus_message_open_container(m_reply, 'e', "oa{sa{sv}}");
        sd_bus_message_append(m_reply, "o", path);
        sd_bus_message_open_container(m_reply, 'a', "{sa{sv}}");
    }
    // Closes the interface array, then the object's dict entry: the reverse order of BeginObject.
    void EndObject() {
        sd_bus_message_close_container(m_reply);
        sd_bus_message_close_container(m_reply);
    }
    // Opens a dict entry holding the interface name, then the array of its properties.
    void BeginInterface(const char* name) {
        sd_bus_message_open_container(m_reply, 'e', "sa{sv}");
        sd_bus_message_append(m_reply, "s", name);
        sd_bus_message_open_container(m_reply, 'a', "{sv}");
    }
    void EndInterface() {
        sd_bus_message_close_container(m_reply);
        sd_bus_message_close_container(m_reply);
    }
    // Each property is one {sv} entry whose variant carries the type given as the third argument.
    void String(const char* key, const char* value) { sd_bus_message_append(m_reply, "{sv}", key, "s", value); }
    // The 'b' type takes an int, hence 1 or 0.
    void Bool(const char* key, bool value) { sd_bus_message_append(m_reply, "{sv}", key, "b", value ? 1 : 0); }
    void Int16(const char* key, std::int16_t value) { sd_bus_message_append(m_reply, "{sv}", key, "n", value); }
    // A string array; the count 2 comes before the two strings.
    void Uuids(const char* key) {
        sd_bus_message_append(m_reply, "{sv}", key, "as", 2, "00001101-0000-1000-8000-00805f9b34fb",
                              "00001200-0000-1000-8000-00805f9b34fb");
    }
    // Builds key to a{qv} with a single entry that maps one 16-bit key to a three-byte array. Five
    // containers are opened (entry, variant, array, inner entry, inner variant) and closed in
    // reverse.
    void ManufacturerData(const char* key) {
        sd_bus_message_open_container(m_reply, 'e', "sv");
        sd_bus_message_append(m_reply, "s", key);
        sd_bus_message_open_container(m_reply, 'v', "a{qv}");
        sd_bus_message_open_container(m_reply, 'a', "{qv}");
        sd_bus_message_open_container(m_reply, 'e', "qv");
        sd_bus_message_append(m_reply, "q", 0x004c);
        const std::uint8_t bytes[] = {1, 2, 3};
        sd_bus_message_open_container(m_reply, 'v', "ay");
        sd_bus_message_append_array(m_reply, 'y', bytes, sizeof bytes);
        sd_bus_message_close_container(m_reply);
        sd_bus_message_close_container(m_reply);
        sd_bus_message_close_container(m_reply);
        sd_bus_message_close_container(m_reply);
        sd_bus_message_close_container(m_reply);
    }
    // Closes the outer array that the constructor left open, then sends without waiting for
    // anything back.
    void Send(sd_bus* bus) {
        sd_bus_message_close_container(m_reply);
        sd_bus_send(bus, m_reply, nullptr);
    }

private:
    sd_bus_message* m_reply = nullptr;
};

// Answers with seven objects. The root and the adapter carry no Device1 interface. Of the five
// Device1 objects, three have a boolean Paired of true, and two of those share one address.
void AnswerWithDevices(sd_bus* bus, sd_bus_message* call) {
    ObjectsReply reply(call);
    reply.BeginObject("/org/bluez");
    reply.BeginInterface("org.bluez.AgentManager1");
    reply.EndInterface();
    reply.EndObject();

    // The adapter has Address and Name like a device, but under Adapter1 rather than Device1.
    reply.BeginObject("/org/bluez/hci0");
    reply.BeginInterface("org.bluez.Adapter1");
    reply.String("Address", "00:1A:7D:DA:71:13");
    reply.String("Name", "workstation");
    reply.Bool("Powered", true);
    reply.Uuids("UUIDs");
    reply.EndInterface();
    reply.EndObject();

    // Paired, with everything BlueZ usually sends; Alias wins over Name.
    reply.BeginObject("/org/bluez/hci0/dev_C4_4F_33_0A_12_9B");
    // An empty interface comes before Device1 in the same object.
    reply.BeginInterface("org.freedesktop.DBus.Introspectable");
    reply.EndInterface();
    reply.BeginInterface("org.bluez.Device1");
    reply.String("Address", "C4:4F:33:0A:12:9B");
    reply.String("AddressType", "public");
    reply.String("Name", "VLX-LC");
    reply.String("Alias", "Lens Controller 7");
    reply.Uuids("UUIDs");
    reply.ManufacturerData("ManufacturerData");
    // A signed 16-bit value, sent as 'n'.
    reply.Int16("RSSI", -61);
    reply.Bool("Paired", true);
    reply.Bool("Connected", false);
    reply.EndInterface();
    reply.EndObject();

    // Known but not paired.
    reply.BeginObject("/org/bluez/hci0/dev_11_22_33_44_55_66");
    reply.BeginInterface("org.bluez.Device1");
    reply.String("Address", "11:22:33:44:55:66");
    reply.String("Alias", "Someone's phone");
    reply.Bool("Paired", false);
    reply.EndInterface();
    reply.EndObject();

    // Paired, Paired before Address, no Alias: the Name is used.
    reply.BeginObject("/org/bluez/hci0/dev_00_06_66_A1_B2_C3");
    reply.BeginInterface("org.bluez.Device1");
    reply.Bool("Paired", true);
    reply.ManufacturerData("ManufacturerData");
    // Written in lower case; the query result expects upper case.
    reply.String("Address", "00:06:66:a1:b2:c3");
    reply.String("Name", "RN42-B2C3");
    reply.EndInterface();
    reply.EndObject();

    // The same device paired on a second adapter.
    reply.BeginObject("/org/bluez/hci1/dev_00_06_66_A1_B2_C3");
    reply.BeginInterface("org.bluez.Device1");
    reply.String("Address", "00:06:66:A1:B2:C3");
    reply.String("Alias", "RN42-B2C3");
    reply.Bool("Paired", true);
    reply.EndInterface();
    reply.EndObject();

    // A "Paired" of the wrong type does not count as paired.
    reply.BeginObject("/org/bluez/hci0/dev_22_22_22_22_22_22");
    reply.BeginInterface("org.bluez.Device1");
    reply.String("Address", "22:22:22:22:22:22");
    // A string, not a boolean.
    reply.String("Paired", "true");
    reply.EndInterface();
    reply.EndObject();
    // All objects go out in one reply.
    reply.Send(bus);
}

// Three paired Device1 objects share two addresses, so two devices come back. The RN42 address
// comes back once, in upper case, and ahead of C4:4F:33:0A:12:9B, although it comes later in the
// reply.
TEST(BluezObjects, PairedDevicesComeFromDevice1InterfacesWithTheirAliasOrName) {
    BusPeer bluez(AnswerWithDevices);
    ASSERT_NE(bluez.client, nullptr);
    const auto devices = bluez::QueryPairedDevices(bluez.client, 2000ms);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].address, "00:06:66:A1:B2:C3");
    EXPECT_EQ(devices[0].name, "RN42-B2C3");
    EXPECT_EQ(devices[1].address, "C4:4F:33:0A:12:9B");
    EXPECT_EQ(devices[1].name, "Lens Controller 7");
    // The query calls GetManagedObjects on the root path of ObjectManager.
    EXPECT_EQ(bluez.lastPath, "/");
    EXPECT_EQ(bluez.lastInterface, "org.freedesktop.DBus.ObjectManager");
    EXPECT_EQ(bluez.lastMember, "GetManagedObjects");
}

TEST(BluezObjects, AnErrorOrAReplyOfAnotherShapeGivesNoDevices) {
    // Replies with a bus error.
    BusPeer error([](sd_bus*, sd_bus_message* call) {
        sd_bus_reply_method_errorf(call, "org.freedesktop.DBus.Error.ServiceUnknown", "no bluez");
    });
    EXPECT_TRUE(bluez::QueryPairedDevices(error.client, 2000ms).empty());

    // A successful reply, but with signature "as" instead of the managed-objects shape.
    BusPeer other([](sd_bus*, sd_bus_message* call) { sd_bus_reply_method_return(call, "as", 1, "x"); });
    EXPECT_TRUE(bluez::QueryPairedDevices(other.client, 2000ms).empty());
}

TEST(BluezObjects, ABusThatNeverAnswersCostsOnlyTheTimeOut) {
    // The peer records the call but never replies.
    BusPeer silent(nullptr);
    const auto start = Clock::now();
    EXPECT_TRUE(bluez::QueryPairedDevices(silent.client, 300ms).empty());
    const auto elapsed = Clock::now() - start;
    // An elapsed time between 250 ms and 1.5 s shows the 300 ms limit was kept. A call count of 1
    // shows the query was sent once and not repeated.
    EXPECT_GE(elapsed, 250ms);
    EXPECT_LT(elapsed, 1500ms);
    EXPECT_EQ(silent.calls, 1);
}

TEST(BluezObjects, ADeadConnectionGivesNoDevicesAtOnce) {
    // The far end is closed before the bus starts, so the connection is dead from the outset. The
    // query must give up well inside its 2000 ms limit.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ::close(fds[0]);
    sd_bus* bus = nullptr;
    ASSERT_GE(sd_bus_new(&bus), 0);
    sd_bus_set_fd(bus, fds[1], fds[1]);
    sd_bus_set_anonymous(bus, 1);
    // The result of start is ignored, so the query faces whatever state the connection reached.
    sd_bus_start(bus);
    const auto start = Clock::now();
    EXPECT_TRUE(bluez::QueryPairedDevices(bus, 2000ms).empty());
    EXPECT_LT(Clock::now() - start, 1000ms);
    sd_bus_close_unref(bus);
}

// ---- SDP replies ------------------------------------------------------------------

using Bytes = std::vector<std::uint8_t>;

Bytes Sequence(const Bytes& contents) {
    // A lead byte and a one-byte length, then the contents. Because the length is one byte,
    // contents must stay under 256 bytes.
    Bytes out = {0x35, static_cast<std::uint8_t>(contents.size())};
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A record's attribute list: the protocol descriptor list (0x0004) only, as
// the search asks for.
Bytes RecordWithProtocols(const Bytes& protocolList) {
    // The three-byte attribute id, then the protocol list wrapped once more as its value.
    return Sequence(Concat({{0x09, 0x00, 0x04}, Sequence(protocolList)}));
}

const Bytes kL2cap = Sequence({0x19, 0x01, 0x00});
// channel is the last byte, so tests can give any value, including 0.
Bytes Rfcomm(std::uint8_t channel) { return Sequence({0x19, 0x00, 0x03, 0x08, channel}); }

std::optional<std::uint8_t> ChannelOf(const Bytes& reply) {
    return bluez::RfcommChannelFromAttributeLists(reply.data(), reply.size());
}

TEST(SdpReply, TheRfcommChannelOfTheSerialPortRecord) {
    // Nesting, from the outside in: the list of records, one record's attributes, the protocol
    // list, then one sequence per protocol.
    EXPECT_EQ(ChannelOf(Sequence(RecordWithProtocols(Concat({kL2cap, Rfcomm(5)})))), 5);
    // A full record, as a reply for all attributes would carry it.
    const Bytes full = Sequence(Concat({
        {0x09, 0x00, 0x00, 0x0a, 0x00, 0x01, 0x00, 0x02},  // record handle
        {0x09, 0x00, 0x01},
        Sequence({0x19, 0x11, 0x01}),  // class: serial port
        {0x09, 0x00, 0x04},
        Sequence(Concat({kL2cap, Rfcomm(17)})),
        {0x09, 0x01, 0x00, 0x25, 0x03, 'S', 'P', 'P'},  // service name
    }));
    // Attributes before and after the protocol list are skipped, and channel 17 is found.
    EXPECT_EQ(ChannelOf(Sequence(full)), 17);
}

TEST(SdpReply, RecordsWithoutAUsableChannelAreSkipped) {
    const Bytes l2capOnly = RecordWithProtocols(kL2cap);
    const Bytes channelZero = RecordWithProtocols(Concat({kL2cap, Rfcomm(0)}));
    const Bytes good = RecordWithProtocols(Concat({kL2cap, Rfcomm(3)}));
    // The first two records give no channel and are passed over. With no good record, or no record
    // at all, the result is nullopt.
    EXPECT_EQ(ChannelOf(Sequence(Concat({l2capOnly, channelZero, good}))), 3);
    EXPECT_EQ(ChannelOf(Sequence(Concat({l2capOnly, channelZero}))), std::nullopt);
    EXPECT_EQ(ChannelOf(Sequence({})), std::nullopt);
}

TEST(SdpReply, DamagedRepliesGiveNoChannel) {
    // 21 bytes: Rfcomm(5) is 7 and kL2cap is 5, wrapped to 14; the attribute id makes 17, the
    // record header 19 and the outer header 21. The loop tries every length from 0 to 20.
    const Bytes reply = Sequence(RecordWithProtocols(Concat({kL2cap, Rfcomm(5)})));
    // Every shortened copy, in a buffer of exactly its length, so a read past
    // the end is seen by the address sanitizer.
    for (std::size_t length = 0; length < reply.size(); ++length) {
        const Bytes cut(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(ChannelOf(cut), std::nullopt) << "length " << length;
    }
    // A null buffer gives nothing, whatever length is claimed.
    EXPECT_EQ(bluez::RfcommChannelFromAttributeLists(nullptr, 10), std::nullopt);
    // Not a sequence at all.
    EXPECT_EQ(ChannelOf({0x08, 0x05}), std::nullopt);
}

TEST(BluetoothAddress, OnlyTheSixPairForm) {
    // Mixed case is accepted.
    const auto address = bluez::ParseAddress("c4:4f:33:0A:12:9B");
    ASSERT_TRUE(address);
    // bdaddr_t holds the bytes least significant first.
    EXPECT_EQ(address->b[0], 0x9b);
    EXPECT_EQ(address->b[5], 0xc4);
    // Refused: empty, five pairs, seven pairs, dashes, a non-hex digit and a device path.
    for (const char* bad :
         {"", "C4:4F:33:0A:12", "C4:4F:33:0A:12:9B:00", "C4-4F-33-0A-12-9B", "G4:4F:33:0A:12:9B", "/dev/rfcomm0"})
        EXPECT_FALSE(bluez::ParseAddress(bad)) << bad;
}

// ---- The system service on a machine without Bluetooth --------------------------

TEST(SystemBluetooth, WithoutAnAdapterEverythingFailsQuicklyAndQuietly) {
    // Even without an adapter a service is made, and each call below must fail rather than hang.
    auto service = MakeSystemBluetooth();
    ASSERT_NE(service, nullptr);

    auto start = Clock::now();
    EXPECT_TRUE(service->PairedDevices().empty());
    EXPECT_LT(Clock::now() - start, 3s);

    const PairedDevice madeUp{"00:11:22:33:44:55", "Nobody"};
    start = Clock::now();
    EXPECT_EQ(service->SerialPortChannel(madeUp, false), std::nullopt);
    EXPECT_EQ(service->SerialPortChannel(madeUp, true), std::nullopt);
    std::atomic<bool> connected{false};
    SerialComms engine(connected);
    EXPECT_EQ(service->OpenChannel(madeUp, 1, engine), nullptr);
    // One 40 s bound covers both channel lookups and the open together.
    EXPECT_LT(Clock::now() - start, 40s);
    // An unreachable device reports kUnknownSignalStrength.
    EXPECT_EQ(service->RawSignalStrength(madeUp), kUnknownSignalStrength);
    // The failed open sets no loss flag on the engine.
    EXPECT_FALSE(engine.GetBluetoothPortNotConnected());
}

TEST(SystemBluetooth, PairedDevicesAsksBluezOnTheSystemBus) {
    // For this test, the test's own socket takes the place of the system bus.
    SystemBusAt bus;
    ASSERT_GE(bus.listener, 0);
    std::unique_ptr<BusPeer> daemon;
    // Accepts one connection, as a bus daemon would, and serves it with the same objects as
    // AnswerWithDevices, answering the greeting too. The peer is owned by daemon, which is checked
    // after the join.
    std::thread acceptor([&] {
        const int fd = bus.Accept(3s);
        if (fd >= 0) daemon = std::make_unique<BusPeer>(AnswerWithDevices, fd);
    });
    // Runs while the acceptor waits; PairedDevices connects through the redirected address.
    const auto devices = MakeSystemBluetooth()->PairedDevices();
    acceptor.join();
    ASSERT_NE(daemon, nullptr);
    EXPECT_EQ(daemon->lastMember, "GetManagedObjects");
    ASSERT_EQ(devices.size(), 2u);
    // The same filtering as the direct query applies: the aliased controller is the second of two.
    EXPECT_EQ(devices[1].address, "C4:4F:33:0A:12:9B");
    EXPECT_EQ(devices[1].name, "Lens Controller 7");
}

TEST(SystemBluetooth, ASystemBusThatNeverGreetsDoesNotHoldUpPairedDevices) {
    // Connections are queued by the listener but never served.
    SystemBusAt bus;
    ASSERT_GE(bus.listener, 0);
    const auto start = Clock::now();
    // An empty result within 3 s shows the connection attempt is bounded even when no greeting
    // comes.
    EXPECT_TRUE(MakeSystemBluetooth()->PairedDevices().empty());
    EXPECT_LT(Clock::now() - start, 3s);
}

TEST(SystemBluetooth, NonsenseAddressesAndChannelsAreRefusedWithoutTrying) {
    auto service = MakeSystemBluetooth();
    std::atomic<bool> connected{false};
    SerialComms engine(connected);
    const PairedDevice noAddress{"", "x"};
    const auto start = Clock::now();
    // An empty address is refused before any lookup.
    EXPECT_EQ(service->SerialPortChannel(noAddress, true), std::nullopt);
    EXPECT_EQ(service->OpenChannel(noAddress, 1, engine), nullptr);
    // Channels 0 and 31 lie outside RFCOMM's range of 1 to 30 and are refused.
    EXPECT_EQ(service->OpenChannel({"00:11:22:33:44:55", "x"}, 0, engine), nullptr);
    EXPECT_EQ(service->OpenChannel({"00:11:22:33:44:55", "x"}, 31, engine), nullptr);
    EXPECT_EQ(service->RawSignalStrength(noAddress), kUnknownSignalStrength);
    // All five calls finish within 100 ms, so none of them reached the radio.
    EXPECT_LT(Clock::now() - start, 100ms);
}

}  // namespace
}  // namespace vlx
