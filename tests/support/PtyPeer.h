// A device stand-in on the far side of a real pseudo-terminal. The engine
// gets the terminal side (raw mode, like a serial port); the peer holds the
// master side, records every byte the engine writes and answers each
// CR-ended command line through a responder.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vlx::test {

class PtyPeer {
public:
    // Gets each command line (without its CR; empty lines from leading CRs
    // are skipped) and returns the bytes to send back (may be empty).
    using Responder = std::function<std::string(const std::string& line)>;

    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    // The terminal side, for the engine. The caller owns it after this call.
    int TakeHostDescriptor();
    const std::string& TerminalPath() const { return m_path; }

    void SetResponder(Responder responder);
    // Raw mode: every chunk of bytes goes to the handler instead of being cut
    // into command lines; what it returns is sent back.
    using RawHandler = std::function<std::string(std::string_view bytes)>;
    void SetRawHandler(RawHandler handler);
    // Stops the peer and gives the master side away (the caller closes it).
    int ReleaseMaster();
    // Bytes to the engine.
    void Send(std::string_view bytes);
    // Bytes to the engine after a delay, from a thread the peer joins.
    void SendAfter(std::chrono::milliseconds delay, std::string bytes);
    // Everything the engine has written so far.
    std::string Received();
    std::vector<std::string> ReceivedLines();
    bool WaitForReceived(std::string_view text, std::chrono::milliseconds timeout);
    void ClearReceived();
    // Closes the master side: the engine's reads start failing.
    void Hangup();
    // Stops reading and answering (the responder is not called again), and
    // waits for delayed sends.
    void StopResponding();

private:
    void ReadLoop();
    void StopReader();

    int m_master = -1;
    int m_stopPipe[2] = {-1, -1};  // wakes the read loop for a stop
    int m_host = -1;
    std::string m_path;
    std::thread m_reader;
    std::vector<std::thread> m_delayed;
    std::atomic<bool> m_running{true};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_received;
    std::string m_partial;
    std::vector<std::string> m_lines;
    Responder m_responder;
    RawHandler m_rawHandler;
    std::mutex m_writeLock;
};

// The ordinary "device": answers "vs" with a sign-on, anything else with OK.
std::string EchoOKResponder(const std::string& line);

}  // namespace vlx::test
