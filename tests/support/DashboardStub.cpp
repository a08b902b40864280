/*
 * Supplies certificates, trust files and small HTTP helpers for tests that talk to a local TLS
 * server.
 */
#include "support/DashboardStub.h"

#include <filesystem>

namespace VeloraTest {

const DashboardPki& DashboardPki::get() {
    // Built on first use and shared afterwards; never deleted, so references stay valid until the
    // process ends.
    static const DashboardPki* pki = [] {
        auto* p = new DashboardPki();
        // Comes first because the next certificate is issued from it.
        p->root = make_cert({"Velora Dashboard Test Root"}, nullptr, true, -1, 365);
        p->localhost = make_cert({"localhost"}, &p->root, false);
        p->untrusted = make_cert({"localhost"}, nullptr, false);
        return p;
    }();
    return *pki;
}

void trust_dashboard_pki(const ScratchRoot& root) {
    std::filesystem::create_directories(root.under("/etc/ssl/certs"));
    std::filesystem::create_directories(root.under("/usr/share/publicsuffix"));
    write_file(root.under("/etc/ssl/certs/ca-certificates.crt"), DashboardPki::get().root.pem());
    write_file(root.under("/usr/share/publicsuffix/public_suffix_list.dat"),
               read_file("/usr/share/publicsuffix/public_suffix_list.dat"));
}

std::string dashboard_url(const TlsServer& server, const std::string& path) {
    return "https://localhost:" + std::to_string(server.port()) + path;
}

std::string request_body(const std::string& request) {
    // For "POST / HTTP/1.1\r\n\r\na=1" the blank line is found at 15, and the body starts at 19.
    // Without one the result is empty.
    auto at = request.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : request.substr(at + 4);
}

}  // namespace VeloraTest
