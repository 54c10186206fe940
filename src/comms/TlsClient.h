// The TLS client of a network link: one session over a connected socket.
// The handshake itself checks no certificate (controllers make their own);
// whether the peer is trusted is decided after it, from the certificate's
// fingerprint or a CA file (comms/KnownControllers.h), before anything is
// sent. Calls into the session are serialised (reader and writer threads).
#pragma once

#include "comms/DescriptorLink.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace vlx {

class TlsClient {
public:
    TlsClient();
    ~TlsClient();  // frees the session
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    enum class Handshake { Done, Cancelled, TimedOut, Failed };
    // The client handshake on fd, in short slices so that cancelled() ends it
    // promptly, for at most limit. Failed: *systemError is the errno of a
    // failed system call, or 0.
    Handshake Connect(int fd, const std::function<bool()>& cancelled, std::chrono::seconds limit, int* systemError);

    // After the handshake: the SHA-256 of the peer's certificate (DER) as 64
    // lower-case hex digits; empty when it showed none.
    std::string PeerFingerprint();
    // After the handshake: whether the peer's certificate chain verifies
    // against the CA certificates in caPem (PEM text) for a TLS server;
    // *error says why not.
    bool VerifyPeer(const std::string& caPem, std::string* error);

    // Decrypted input already held by the session.
    bool Pending();
    // As Link::Read.
    long Read(std::uint8_t* into, std::size_t maximum, int* error);
    // Writes whole; WANT_READ or WANT_WRITE is waited out on fd up to
    // stallMs each time. False when the session failed.
    bool Write(int fd, const std::uint8_t* bytes, std::size_t length, int stallMs);

private:
    std::mutex m_lock;
    SSL_CTX* m_context = nullptr;
    SSL* m_session = nullptr;
};

// A TCP connection carrying a TLS session.
class TlsLink : public SocketLink {
public:
    TlsLink(int fd, std::string name, std::unique_ptr<TlsClient> client)
        : SocketLink(fd, std::move(name)), m_client(std::move(client)) {}
    bool WaitReadable(int wake, int timeoutMs, bool* hungUp) override;
    long Read(std::uint8_t* into, std::size_t maximum, int* error) override;
    void Write(const std::uint8_t* bytes, std::size_t length) override;
    // The socket closes first, then the session goes.
    void Close(bool orderly) override;

private:
    std::unique_ptr<TlsClient> m_client;
};

}  // namespace vlx
