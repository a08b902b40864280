/*
 * Builds certificates with OpenSSL and runs two loopback servers, each on a background thread of
 * its own. TlsServer presents a certificate from make_cert, reads one request per connection
 * through TlsConn and passes it to the handler; ConnectProxy reads a CONNECT head and then relays
 * bytes to a local port. Both constructors bind before starting the thread, so port() is valid at
 * once. Both destructors set stop_, join, and only then close the listener. Waiting is done in
 * polls of 50 ms so that stop_ is noticed, and mu_ guards the logs that tests read from another
 * thread.
 */
#include "support/TlsTest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace VeloraTest {

namespace {

// Counts up across the process, so two certificates of one issuer do not share a serial number.
std::atomic<long> serial{1};

int listen_local(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, which lets the kernel pick a free one; getsockname below reads it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0)
        throw std::runtime_error("listen failed");
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Accepts one connection, or -1 when stopping.
int accept_one(int listen_fd, std::atomic<bool>& stop) {
    // A timeout or a failed accept leads back to the stop check, so stopping takes about 50 ms at
    // most here.
    while (!stop.load()) {
        pollfd p{listen_fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) return fd;
        }
    }
    return -1;
}

// Waits for input on fd; false when the server stops first.
bool wait_readable(int fd, std::atomic<bool>& stop) {
    while (!stop.load()) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 50);
        if (r > 0) return true;
        // An interrupted poll is retried; another poll error is reported like a stop.
        if (r < 0 && errno != EINTR) return false;
    }
    return false;
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Some values are computed from these certificates: "hash" for the subject key identifier
    // digests the subject's public key, so the key must be set before.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) throw std::runtime_error("extension failed");
    // X509_add_ext stores a copy, so the extension is still owned and freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

}  // namespace

std::string TestCert::pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert.get());
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO, so it is copied before BIO_free.
    std::string out(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
}

TestCert make_cert(const std::vector<std::string>& names, const TestCert* issuer, bool is_ca, long not_before_days,
                   long not_after_days, unsigned rsa_bits) {
    TestCert out;
    out.key.reset(rsa_bits ? EVP_RSA_gen(rsa_bits) : EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!out.key) throw std::runtime_error("key generation failed");
    out.cert.reset(X509_new(), X509_free);
    X509* c = out.cert.get();
    // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
    // Days become seconds relative to now: -1 gives -86400, a start one day ago. A negative
    // not_after_days makes a certificate that has already expired.
    X509_gmtime_adj(X509_getm_notBefore(c), not_before_days * 86400);
    X509_gmtime_adj(X509_getm_notAfter(c), not_after_days * 86400);
    X509_set_pubkey(c, out.key.get());
    X509_NAME* name = X509_get_subject_name(c);
    const std::string cn = names.empty() ? "Velora Test" : names.front();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // A self-signed certificate is its own issuer. Its subject must be filled in by now, as the
    // next line copies it into the issuer name.
    X509* issuer_cert = issuer ? issuer->cert.get() : c;
    X509_set_issuer_name(c, X509_get_subject_name(issuer_cert));
    if (is_ca) {
        add_ext(c, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(c, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(c, issuer_cert, NID_basic_constraints, "CA:FALSE");
        std::string san;
        // The names a.test and b.test give "DNS:a.test,DNS:b.test".
        for (const auto& n : names) san += (san.empty() ? "DNS:" : ",DNS:") + n;
        if (!san.empty()) add_ext(c, issuer_cert, NID_subject_alt_name, san);
        add_ext(c, issuer_cert, NID_ext_key_usage, "serverAuth");
    }
    add_ext(c, issuer_cert, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers all the fields and extensions set above.
    if (!X509_sign(c, issuer ? issuer->key.get() : out.key.get(), EVP_sha256())) throw std::runtime_error("sign failed");
    return out;
}

std::string TlsConn::read_request() {
    std::string data;
    auto* ssl = static_cast<SSL*>(ssl_);
    char buf[4096];
    std::size_t head_end = std::string::npos;
    std::size_t need = 0;
    while (true) {
        if (head_end == std::string::npos) {
            head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                // From here head_end is the offset of the body, just past the blank line.
                head_end += 4;
                std::string lower = data.substr(0, head_end);
                for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                // Header names ignore case, hence the lowered copy. The leading line break ties
                // the match to the start of a header line, and 17 is the length of the searched
                // text. A head of 60 bytes with "Content-Length: 5" makes the request complete at
                // 65 bytes.
                std::size_t cl = lower.find("\r\ncontent-length:");
                need = cl == std::string::npos ? 0 : std::stoul(lower.substr(cl + 17));
            }
        }
        if (head_end != std::string::npos && data.size() >= head_end + need) return data;
        // OpenSSL may already hold decrypted bytes for which the socket would not poll readable
        // again, so those are asked for first. On a stop or a close the caller gets what has
        // arrived, which may be partial.
        if (SSL_pending(ssl) == 0 && !wait_readable(fd_, stop_)) return data;
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) return data;
        data.append(buf, static_cast<std::size_t>(n));
        bytes_read += static_cast<std::size_t>(n);
    }
}

bool TlsConn::write(const std::string& bytes) {
    auto* ssl = static_cast<SSL*>(ssl_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void TlsConn::hold() {
    char buf[256];
    while (wait_readable(fd_, stop_)) {
        // Peeking detects a close without taking bytes away from SSL_read, which needs whole
        // records.
        if (::recv(fd_, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT) <= 0) return;
        int n = SSL_read(static_cast<SSL*>(ssl_), buf, sizeof buf);
        if (n <= 0) return;
        bytes_read += static_cast<std::size_t>(n);
    }
}

// Ignoring SIGPIPE applies to the whole process and outlasts the server. Writing to a client that
// has left then fails, and TlsConn::write returns false.
TlsServer::TlsServer(const TestCert& leaf, std::vector<TestCert> chain, Handler handler, bool handshake) {
    ::signal(SIGPIPE, SIG_IGN);
    listen_fd_ = listen_local(port_);
    thread_ = std::thread(&TlsServer::run, this, leaf, std::move(chain), std::move(handler), handshake);
}

TlsServer::~TlsServer() {
    // Must precede the join, which would otherwise wait forever. The join also waits for a handler
    // still running, so handlers should block only in TlsConn calls that watch stop_.
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
}

std::vector<std::string> TlsServer::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

TlsServer::Handler TlsServer::reply(const std::string& status_line, const std::string& headers,
                                    const std::string& body) {
    // Captures copies, since the handler outlives the arguments. `headers` must be empty or end in
    // a line break, because Content-Length follows it directly.
    return [=](TlsConn& conn, const std::string&) {
        conn.write("HTTP/1.1 " + status_line + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n\r\n" + body);
    };
}

void TlsServer::run(TestCert leaf, std::vector<TestCert> chain, Handler handler, bool handshake) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_use_certificate(ctx, leaf.cert.get());
    SSL_CTX_use_PrivateKey(ctx, leaf.key.get());
    for (auto& c : chain) {
        // The context takes over one reference per chain certificate, while the shared_ptr still
        // releases its own. Without the extra one it would be freed twice.
        X509_up_ref(c.cert.get());
        SSL_CTX_add_extra_chain_cert(ctx, c.cert.get());
    }
    while (true) {
        int fd = accept_one(listen_fd_, stop_);
        if (fd < 0) break;
        if (!handshake) {
            char buf[512];
            // Reads and drops raw bytes until the client closes; none of them enter bytes_.
            while (wait_readable(fd, stop_))
                if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
            ::close(fd);
            continue;
        }
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            ++handshakes_;
            TlsConn conn(ssl, fd, stop_);
            std::string req = conn.read_request();
            if (!req.empty()) {
                std::lock_guard<std::mutex> lock(mu_);
                // Recorded before the handler runs, so a client that has its answer already finds
                // its request in requests().
                requests_.push_back(req);
            }
            if (!req.empty()) handler(conn, req);
            // Added after the handler so that bytes read in hold() count too. A client may
            // therefore see its answer before bytes_received() grows.
            bytes_ += conn.bytes_read;
            SSL_shutdown(ssl);
        } else {
            // Whatever a refusing client might still send is counted too.
            char buf[512];
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n > 0) bytes_ += static_cast<std::size_t>(n);
        }
        // The error queue belongs to the thread, and leftovers of this connection could distort
        // how errors on the next one are read.
        ERR_clear_error();
        SSL_free(ssl);
        ::close(fd);
    }
    SSL_CTX_free(ctx);
}

ConnectProxy::ConnectProxy() {
    ::signal(SIGPIPE, SIG_IGN);
    listen_fd_ = listen_local(port_);
    thread_ = std::thread(&ConnectProxy::run, this);
}

ConnectProxy::~ConnectProxy() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
}

std::vector<std::string> ConnectProxy::heads() const {
    std::lock_guard<std::mutex> lock(mu_);
    return heads_;
}

void ConnectProxy::run() {
    while (true) {
        int fd = accept_one(listen_fd_, stop_);
        if (fd < 0) break;
        std::string head;
        char buf[16384];
        while (head.find("\r\n\r\n") == std::string::npos && wait_readable(fd, stop_)) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard<std::mutex> lock(mu_);
            // The head is logged even when the client left before finishing it, so an entry may be
            // partial or empty.
            heads_.push_back(head);
        }
        std::size_t colon = head.find(':');
        std::size_t sp = head.find(' ', colon);
        // The host is ignored and only the port is used. In "CONNECT example.test:8443 HTTP/1.1"
        // the colon is at 20 and the space at 25, so four characters from 21 give 8443. Another
        // method or a missing port gives 0 and the 502 answer.
        int target_port = (head.rfind("CONNECT ", 0) == 0 && colon != std::string::npos && sp != std::string::npos)
                              ? std::atoi(head.substr(colon + 1, sp - colon - 1).c_str())
                              : 0;
        int up = -1;
        if (target_port > 0) {
            up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(target_port));
            if (::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(up);
                up = -1;
            }
        }
        if (up < 0) {
            const char* no = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
            (void)::send(fd, no, std::strlen(no), MSG_NOSIGNAL);
            ::close(fd);
            continue;
        }
        const char* yes = "HTTP/1.1 200 Connection established\r\n\r\n";
        (void)::send(fd, yes, std::strlen(yes), MSG_NOSIGNAL);
        bool open = true;
        while (open && !stop_.load()) {
            pollfd p[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            for (int i = 0; i < 2 && open; ++i) {
                // Hang-ups and errors go through recv as well, where a result of 0 or less closes
                // the tunnel.
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                // Index 1 - i is the opposite end. A close or a short send on either side ends
                // both directions.
                if (n <= 0 || ::send(p[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) open = false;
            }
        }
        ::close(up);
        ::close(fd);
    }
}

}  // namespace VeloraTest
