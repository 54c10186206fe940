// A running record of the traffic, for tests and for debugging a host.
//
// One record per line, flushed at once:
//   "<seconds> << <escaped bytes>"   bytes received from the host
//   "<seconds> >> <escaped bytes>"   bytes sent to the host
//   "<seconds> -- <note>"            link and device events
// <seconds> is the time since the simulator started, with three decimals.
// Bytes are escaped with EscapeBytes ("\r", "\n", "\xHH", ...).
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace vlxsim {

class Transcript {
public:
    Transcript() = default;
    ~Transcript();
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    // Appends to path (created when missing). False when it cannot be opened.
    bool Open(const std::string& path);

    void Received(std::string_view bytes);
    void Sent(std::string_view bytes);
    void Note(std::string_view text);

private:
    void Write(const char* direction, std::string_view text);

    std::FILE* m_file = nullptr;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

}  // namespace vlxsim
