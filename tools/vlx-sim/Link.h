// One open link to the host: the pseudo-terminal, a TCP connection or a TLS
// session over one. All links are non-blocking; the event loop polls Fd().
#pragma once

#include <cstddef>
#include <string>

namespace vlxsim {

class Link {
public:
    virtual ~Link() = default;

    virtual int Fd() const = 0;
    // Bytes read (> 0), 0 when nothing is there now, -1 when the link is gone.
    virtual long Read(char* buffer, size_t size) = 0;
    // Bytes written (> 0), 0 when the link cannot take more now, -1 when gone.
    virtual long Write(const char* data, size_t size) = 0;
    // Input already received but held by the link layer (TLS records).
    virtual bool HasPendingInput() const { return false; }
    // A serial line answers only at the speed it was set to; others always.
    virtual bool SpeedMatches() const { return true; }
    virtual void SetSpeed(int /*baud*/) {}
    virtual bool Secure() const { return false; }
    virtual bool IsNetwork() const { return true; }
    virtual std::string Description() const = 0;
};

}  // namespace vlxsim
