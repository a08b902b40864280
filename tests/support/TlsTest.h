// A test PKI made per run, a TLS server and a CONNECT proxy on 127.0.0.1.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VeloraTest {

struct TestCert {
    std::shared_ptr<X509> cert;
    std::shared_ptr<EVP_PKEY> key;
    std::string pem() const;
};

// A key and certificate: `names` become DNS subject-alternative names (the
// first also the common name); `issuer` null makes it self-signed. Validity
// runs from `not_before_days` to `not_after_days` relative to now. The key is
// EC P-256, or RSA of `rsa_bits` when that is not 0.
TestCert make_cert(const std::vector<std::string>& names, const TestCert* issuer, bool is_ca,
                   long not_before_days = -1, long not_after_days = 30, unsigned rsa_bits = 0);

// One TLS connection of the server, for handlers.
class TlsConn {
public:
    TlsConn(void* ssl, int fd, std::atomic<bool>& stop) : ssl_(ssl), fd_(fd), stop_(stop) {}
    // The request head and a body of Content-Length bytes; "" when the peer left.
    std::string read_request();
    bool write(const std::string& bytes);
    // Waits until the peer closes or the server stops.
    void hold();
    std::size_t bytes_read = 0;

private:
    void* ssl_;
    int fd_;
    std::atomic<bool>& stop_;
};

class TlsServer {
public:
    using Handler = std::function<void(TlsConn&, const std::string& request)>;
    // Serves connections one at a time. `chain`: further certificates sent.
    // With `handshake` false the server accepts TCP and stays silent. The
    // server takes any key (security level 0): refusing one is the client's part.
    TlsServer(const TestCert& leaf, std::vector<TestCert> chain, Handler handler, bool handshake = true);
    ~TlsServer();
    int port() const { return port_; }
    // Application bytes received over all connections, and the request texts.
    std::size_t bytes_received() const { return bytes_.load(); }
    std::vector<std::string> requests() const;
    int handshakes() const { return handshakes_.load(); }

    // A handler answering every request with this status line, headers and body.
    static Handler reply(const std::string& status_line, const std::string& headers, const std::string& body);

private:
    void run(TestCert leaf, std::vector<TestCert> chain, Handler handler, bool handshake);
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> bytes_{0};
    std::atomic<int> handshakes_{0};
    mutable std::mutex mu_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A plain CONNECT proxy that sends every tunnel to 127.0.0.1 at the asked port.
class ConnectProxy {
public:
    ConnectProxy();
    ~ConnectProxy();
    int port() const { return port_; }
    std::vector<std::string> heads() const;

private:
    void run();
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::vector<std::string> heads_;
    std::thread thread_;
};

}  // namespace VeloraTest
