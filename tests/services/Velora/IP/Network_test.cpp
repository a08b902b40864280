#include "Velora/IP/Network.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

using Velora::IP::Network;

namespace {

// contains() of `entry` for `client`: "yes", "no" or "n/a" (families differ).
std::string answer(const char* entry, const char* client) {
    auto e = Network::parse(entry);
    auto c = Network::parse(client);
    if (!e || !c) return "unparsed";
    auto r = e->contains(*c);
    if (!r) return "n/a";
    return *r ? "yes" : "no";
}

}  // namespace

TEST(IPNetwork, ParsesAddressesAndNetworksAndRefusesTheRest) {
    for (const char* ok : {"10.1.2.3", "10.0.0.0/8", "0.0.0.0/0", "255.255.255.255/32", "::1", "2001:db8::/32",
                           "::/0", "fe80::1/128", "::ffff:10.1.2.3", "2001:db8:0:0:0:0:0:1"}) {
        EXPECT_TRUE(Network::parse(ok)) << ok;
    }
    for (const char* bad : {"", "10.1.2", "10.1.2.3.4", "256.1.1.1", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/-1",
                            "10.0.0.0/+8", "10.0.0.0/8/8", "2001:db8::/129", " 10.1.2.3", "10.1.2.3 ",
                            "fe80::1%eth0", "10.0.0.1-10.0.0.9", "example.com", "2001:db8:::1", "/8"}) {
        EXPECT_FALSE(Network::parse(bad)) << bad;
    }
    EXPECT_FALSE(Network::parse(std::string("10.1.2.3\0junk", 13)));
}

TEST(IPNetwork, KeepsTheCallersErrno) {
    errno = 1234;
    (void)Network::parse("not an address");
    (void)Network::parse("10.0.0.1");
    EXPECT_EQ(errno, 1234);
}

TEST(IPNetwork, ClearsHostBitsBelowThePrefix) {
    auto n = Network::parse("10.1.2.3/12");
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, *Network::parse("10.0.0.0/12"));
    EXPECT_EQ(n->prefix_length(), 12u);
    auto v6 = Network::parse("2001:db8:abcd::1/33");
    ASSERT_TRUE(v6);
    EXPECT_EQ(*v6, *Network::parse("2001:db8:8000::/33"));
}

TEST(IPNetwork, Containment) {
    struct Case {
        const char* entry;
        const char* client;
        const char* want;
    };
    const Case cases[] = {
        {"10.0.0.0/8", "10.1.2.3", "yes"},
        {"10.0.0.0/8", "11.0.0.1", "no"},
        {"10.0.0.0/8", "9.255.255.255", "no"},
        {"10.1.2.3", "10.1.2.3", "yes"},
        {"10.1.2.3", "10.1.2.4", "no"},
        {"10.1.2.3/32", "10.1.2.3", "yes"},
        {"0.0.0.0/0", "203.0.113.9", "yes"},
        {"192.168.1.128/25", "192.168.1.200", "yes"},
        {"192.168.1.128/25", "192.168.1.127", "no"},
        {"10.0.0.0/8", "10.0.0.0/16", "yes"},   // a smaller network lies inside
        {"10.0.0.0/16", "10.0.0.0/8", "no"},    // a larger one does not
        {"10.0.0.0/8", "2001:db8::1", "n/a"},   // no answer across families
        {"2001:db8::/32", "10.1.2.3", "n/a"},
        {"2001:db8::/32", "2001:db8:ffff::1", "yes"},
        {"2001:db8::/32", "2001:db9::1", "no"},
        {"::/0", "::1", "yes"},
        {"2001:db8::1", "2001:db8:0:0:0:0:0:1", "yes"},
        // An IPv4-mapped IPv6 client is its IPv4 address, also as an entry.
        {"10.0.0.0/8", "::ffff:10.9.8.7", "yes"},
        {"::ffff:10.0.0.0/104", "10.200.0.1", "yes"},
        {"::ffff:10.0.0.0/104", "11.0.0.1", "no"},
        // A network wider than the mapped block stays IPv6.
        {"::/64", "::ffff:10.0.0.1", "n/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(c.entry, c.client), c.want) << c.entry << " vs " << c.client;
}
