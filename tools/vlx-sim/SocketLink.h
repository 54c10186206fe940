// TCP links: the loopback listener, a plain connection and a TLS session.
#pragma once

#include "Link.h"

#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace vlxsim {

class TcpListener {
public:
    // Listens on 127.0.0.1:port (0: any free port). Null and an error text on failure.
    static std::unique_ptr<TcpListener> Create(int port, std::string& error);
    ~TcpListener();

    int Fd() const { return m_fd; }
    int Port() const { return m_port; }
    // A connected, non-blocking socket, or -1 when none is waiting.
    int Accept(std::string& peer);

private:
    TcpListener() = default;
    int m_fd = -1;
    int m_port = 0;
};

class TcpLink : public Link {
public:
    TcpLink(int fd, std::string peer) : m_fd(fd), m_peer(std::move(peer)) {}
    ~TcpLink() override;

    int Fd() const override { return m_fd; }
    long Read(char* buffer, size_t size) override;
    long Write(const char* data, size_t size) override;
    std::string Description() const override { return m_peer; }

private:
    int m_fd;
    std::string m_peer;
};

// The server side of TLS: one context with the certificate and key, either
// loaded from PEM files or a self-signed one made in memory.
class TlsServer {
public:
    static std::unique_ptr<TlsServer> Create(const std::string& certFile, const std::string& keyFile,
                                             std::string& error);
    ~TlsServer();
    SSL_CTX* Context() const { return m_context; }

private:
    TlsServer() = default;
    SSL_CTX* m_context = nullptr;
};

class TlsLink : public Link {
public:
    // Runs the handshake on a connected socket (blocking, 5 s limit). Null
    // and an error text when it fails; the socket is closed then.
    static std::unique_ptr<TlsLink> Accept(TlsServer& server, int fd, std::string peer, std::string& error);
    ~TlsLink() override;

    int Fd() const override { return m_fd; }
    long Read(char* buffer, size_t size) override;
    long Write(const char* data, size_t size) override;
    bool HasPendingInput() const override;
    bool Secure() const override { return true; }
    std::string Description() const override { return m_peer + " (TLS)"; }

private:
    TlsLink() = default;
    int m_fd = -1;
    SSL* m_ssl = nullptr;
    std::string m_peer;
};

}  // namespace vlxsim
