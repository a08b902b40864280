#include "Velora/Sys/Hostname.h"
#include "Velora/Sys/Hostname/internal.h"

#include <sched.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Velora/Exception.h"
#include "Velora/Hooks.h"
#include "Velora/Sys/Hostname/Fallback.h"
#include "Velora/Sys/Uname.h"
#include "support/Fixtures.h"

namespace H = Velora::Sys::Hostname;
namespace U = Velora::Sys::Uname;

namespace {

// Runs `fn` in a forked child with a host name of its own (a new UTS
// namespace), so no test sees or changes the machine's name.
std::string in_own_uts(const std::function<std::string()>& fn) {
    return VeloraTest::in_child([&] {
        if (::unshare(CLONE_NEWUTS) != 0) return std::string("error: unshare");
        return fn();
    });
}

void set_node(const std::string& name) {
    if (::sethostname(name.data(), name.size()) != 0) throw std::runtime_error("sethostname");
}

std::string canonical_answer;
std::string fake_canonical() {
    if (canonical_answer == "raise") throw Velora::PlainError("resolver broke");
    return canonical_answer;
}

std::vector<std::string> warnings;
void capture(std::string_view level, std::string_view message) {
    if (level == "warn") warnings.emplace_back(message);
}

class HostnameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::mkdir((root / "var").c_str(), 0755);
        ::mkdir((root / "var/velora").c_str(), 0755);
        canonical_answer.clear();
        H::detail::set_canonical_source(fake_canonical);
    }
    void TearDown() override {
        H::detail::set_canonical_source(nullptr);
    }
    std::string saved_file() const { return root.path() + std::string(H::HOSTNAME_FILE); }
    VeloraTest::ScratchRoot root;
};

}  // namespace

TEST_F(HostnameTest, SourcesInOrder) {
    struct Case {
        const char* node;
        const char* canonical;
        const char* saved;  // nullptr: no file
        const char* want;
    };
    const Case cases[] = {
        {"Web1.Example.TEST", "other.example.test", "saved.example.test", "web1.example.test"},
        // A short node name is not used; the canonical name decides.
        {"web1", "Web1.Example.Test", "saved.example.test", "web1.example.test"},
        // A resolver that raises or gives nothing leaves it to the saved file.
        {"web1", "raise", " Saved.Example.Test\r\n", "saved.example.test"},
        {"web1", "", "saved.example.test\n", "saved.example.test"},
        {"web1", "", "0", ""},
        {"web1", "", nullptr, ""},
    };
    for (const auto& c : cases) {
        canonical_answer = c.canonical;
        ::unlink(saved_file().c_str());
        if (c.saved) VeloraTest::write_file(saved_file(), c.saved);
        std::string got = in_own_uts([&] {
            set_node(c.node);
            warnings.clear();
            Velora::Hooks::set_log_sink(capture);
            std::string name = H::gethostname();
            bool warned = !warnings.empty() && warnings[0] == H::NO_HOSTNAME_WARNING;
            return name + (warned ? "|warned" : "");
        });
        EXPECT_EQ(got, std::string(c.want) + (*c.want ? "" : "|warned")) << c.node << " / " << c.canonical;
    }
}

TEST_F(HostnameTest, CacheAndRefresh) {
    std::string got = in_own_uts([] {
        set_node("a.example.test");
        std::string first = H::gethostname();
        set_node("b.example.test");
        std::string cached = H::gethostname();
        std::string fresh = H::gethostname(true);
        std::string after = H::gethostname();
        return first + " " + cached + " " + fresh + " " + after;
    });
    EXPECT_EQ(got, "a.example.test a.example.test b.example.test b.example.test");
}

TEST_F(HostnameTest, NameNotFoundIsNotCached) {
    std::string got = in_own_uts([&] {
        set_node("short");
        std::string none = H::gethostname();
        VeloraTest::write_file(saved_file(), "later.example.test\n");
        return "[" + none + "] " + H::gethostname();
    });
    EXPECT_EQ(got, "[] later.example.test");
}

TEST_F(HostnameTest, ShortHostname) {
    EXPECT_EQ(in_own_uts([] { set_node("web1.example.test"); return H::shorthostname(); }), "web1");
    VeloraTest::write_file(saved_file(), "solo");
    EXPECT_EQ(in_own_uts([] { set_node("solo"); return H::shorthostname(); }), "solo");
}

TEST(Uname, FieldsAndCache) {
    std::string got = in_own_uts([] {
        set_node("first.example.test");
        U::Fields f = U::syscall_uname();
        struct utsname u;
        ::uname(&u);
        if (f[0] != u.sysname || f[1] != u.nodename || f[2] != u.release || f[3] != u.version ||
            f[4] != u.machine || f[5] != u.domainname)
            return std::string("fields differ from uname(2)");
        std::string cached = U::get_uname_cached()[U::NODENAME];
        set_node("second.example.test");
        std::string still = U::get_uname_cached()[U::NODENAME];
        U::clearcache();
        return cached + " " + still + " " + U::get_uname_cached()[U::NODENAME];
    });
    EXPECT_EQ(got, "first.example.test first.example.test second.example.test");
}

TEST(HostnameFallback, CanonicalNameFromTheResolver) {
    // "localhost" is in every host table; no network is asked.
    EXPECT_EQ(H::Fallback::canonical_name_of("localhost"), "localhost");
    EXPECT_EQ(H::Fallback::canonical_name_of(""), "");
}
