// A local OrbitDeck dashboard over TLS, for the tests of the accepting half:
// a certificate for `localhost` from a test root that the scratch
// installation trusts as its CA bundle.
#pragma once

#include <string>

#include "support/Fixtures.h"
#include "support/TlsTest.h"

namespace VeloraTest {

struct DashboardPki {
    TestCert root;
    TestCert localhost;
    TestCert untrusted;  // a `localhost` certificate of no trusted root
    static const DashboardPki& get();
};

// Makes `root` trust the test root (its CA bundle) and gives it the public-suffix list.
void trust_dashboard_pki(const ScratchRoot& root);

// https://localhost:<port><path>
std::string dashboard_url(const TlsServer& server, const std::string& path = "/callback");

// The body of a recorded request (after its header block).
std::string request_body(const std::string& request);

}  // namespace VeloraTest
