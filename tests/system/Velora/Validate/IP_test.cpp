/*
 * Checks which texts pass as an IPv4 or IPv6 address or network.
 */
#include "Velora/Validate/IP.h"

#include <gtest/gtest.h>

#include <string>

using Velora::Validate::IP::is_valid_ip_cidr_or_prefix;

TEST(ValidateIP, AddressesAndNetworks) {
    for (const char* ok : {"10.0.0.1", "10.0.0.0/8", "0.0.0.0/0", "10.0.0.1/32", "::1", "2001:db8::/32",
                           "::ffff:10.0.0.1", "fe80::/10", "::/0"})
        EXPECT_TRUE(is_valid_ip_cidr_or_prefix(ok)) << ok;
    for (const char* bad : {"", "10.0.0.1/33", "1.2.3.4/8", "2001:db8::1/32", "10.0.0.1/", "10.0.0.1/+8",
                            "10.0.0.1/0008", "10.0.0", "10.0.0.1 ", "host", "10.0.0.1/8/8", "fe80::1%eth0",
                            "::/129"})
        EXPECT_FALSE(is_valid_ip_cidr_or_prefix(bad)) << bad;
    // Length 9 keeps the zero byte after the eight characters of the address.
    EXPECT_FALSE(is_valid_ip_cidr_or_prefix(std::string("10.0.0.1\0", 9)));
}
