#include "Velora/Sys/Hostname.h"
#include "Velora/Sys/Hostname/internal.h"

#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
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
#include "support/FifoUnblocker.h"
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

namespace {

namespace F = Velora::Sys::Hostname::Fallback;

// The C library's own answer: the oracle.
std::string resolver_answer(const std::string& name) {
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return "";
    std::string canonical = found->ai_canonname ? found->ai_canonname : "";
    ::freeaddrinfo(found);
    return canonical;
}

// Runs `fn` in a child that sees `switch_file` and `hosts_file` at the
// resolver's paths (a mount namespace of its own); "skip: ..." when this
// system allows no such namespace, or a name-service cache would answer
// from the real files.
std::string with_resolver_files(const std::string& switch_file, const std::string& hosts_file,
                                const std::function<std::string()>& fn) {
    struct stat st;
    if (::stat("/var/run/nscd/socket", &st) == 0) return "skip: a name-service cache runs here";
    return VeloraTest::in_child([&] {
        if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("skip: no mount namespace");
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(switch_file.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(hosts_file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            return std::string("skip: no bind mount over /etc");
        return fn();
    });
}

const char* kind_name(F::detail::TableAnswer::Kind kind) {
    switch (kind) {
        case F::detail::TableAnswer::FOUND: return "found";
        case F::detail::TableAnswer::ASK_RESOLVER: return "resolver";
        case F::detail::TableAnswer::NONE: return "none";
    }
    return "?";
}

}  // namespace

// Every case twice: the literal canonical name (and whether the table read
// here settles it or the resolver is asked), then the C library's answer in a
// namespace where the case's files stand at its paths. No case reaches DNS.
TEST(HostnameFallback, HostTableAsTheResolverReadsIt) {
    const std::string table_one = "127.0.0.1 localhost\n10.1.2.3 Web1.Example.Test web1 www\n";
    const std::string t = "10.0.0.1 t.example.test vm\n";
    const std::string big_line = "10.0.0.1 big.example.test " + [] {
        std::string s;
        for (int i = 0; i < 300000; ++i) s += "x ";
        return s;
    }() + "vm\n10.0.0.2 b vm\n";
    const std::string big_file = [] {
        std::string s;
        while (s.size() <= (1u << 20)) s += "10.9.9.9 filler.example.test filler\n";
        return s + "10.0.0.2 far.example.test vm\n";
    }();
    struct Case {
        std::string switch_conf, hosts, name, want;
        const char* kind;  // found: settled by the table; resolver: left to it
    };
    const Case cases[] = {
        {"hosts: files dns\n", table_one, "web1", "Web1.Example.Test", "found"},
        // Aliases count; case does not; the first name is the canonical one.
        {"hosts: files dns\n", table_one, "WWW", "Web1.Example.Test", "found"},
        {"hosts: files\n", "::1 six.example.test vm\n10.0.0.1 four.example.test vm\n", "vm", "six.example.test", "found"},
        // Comments end a line anywhere; blank and comment lines, leading
        // blanks, every kind of white space, no line end at the end.
        {"hosts: files\n", "10.0.0.1 one.example.test # vm\n10.0.0.2 two vm\n", "vm", "two", "found"},
        {"hosts: files\n", "10.0.0.1 x#vm\n10.0.0.2 two vm\n", "vm", "two", "found"},
        {"hosts: files\n", "\n# 10.0.0.9 c vm\n \t\n  10.0.0.1\tTab.example\vvm\r\n", "vm", "Tab.example", "found"},
        {"hosts: files\n", "10.0.0.1 last.example vm", "vm", "last.example", "found"},
        {"hosts: files\n", "vm\n10.0.0.2 b vm\n", "vm", "b", "found"},
        {"hosts: files\n", "::ffff:10.0.0.1 mapped vm\n", "vm", "mapped", "found"},
        {"hosts: files\n", "1:2:3:4:5:6:7:: e vm\nfe80::1 f vm\n", "vm", "e", "found"},
        {"hosts: files\n", big_line, "vm", "big.example.test", "found"},
        // Addresses the resolver skips: left to it.
        {"hosts: files\n", "127.1 short vm\n10.0.0.2 b vm\n", "vm", "b", "resolver"},
        {"hosts: files\n", "01.2.3.4 lz vm\n10.0.0.2 b vm\n", "vm", "b", "resolver"},
        {"hosts: files\n", "fe80::1%lo scoped vm\n10.0.0.2 b vm\n", "vm", "b", "resolver"},
        {"hosts: files\n", "1:2:3:4:5:6::7:8 nine vm\n10.0.0.2 b vm\n", "vm", "b", "resolver"},
        // A NUL byte, a table too big to read whole, no line for the name.
        {"hosts: files\n", std::string("10.0.0.1 a\0 vm\n10.0.0.2 b vm\n", 29), "vm", "b", "resolver"},
        {"hosts: files\n", big_file, "vm", "far.example.test", "resolver"},
        {"hosts: files\n", "10.0.0.1 other\n", "vm", "", "resolver"},
        {"hosts: files\n", "", "vm", "", "resolver"},
        // Names the resolver reads as addresses.
        {"hosts: files\n", "10.0.0.1 n vm 127 0x7f\n", "127", "127", "resolver"},
        // The switch's forms.
        {"hosts:files\n", t, "vm", "t.example.test", "found"},
        {"# hosts: dns\nhostsx: dns\nhosts: files # dns\n", t, "vm", "t.example.test", "found"},
        {"hosts: files\r\n", t, "vm", "t.example.test", "found"},
        {"hosts: files [NOTFOUND=return] dns\n", t, "vm", "t.example.test", "resolver"},
        {"hosts: files [SUCCESS=continue]\n", t, "vm", "t.example.test", "resolver"},
        {"hosts: nosuchsource files\n", t, "vm", "t.example.test", "resolver"},
        {"hosts: nosuchsource\nhosts: files\n", t, "vm", "t.example.test", "resolver"},
        {"  hosts: files\n", t, "vm", "t.example.test", "resolver"},
        {"hosts: files nosuchsource \\\n", t, "vm", "t.example.test", "resolver"},
        {std::string("hosts: files\0 nosuchsource\n", 27), t, "vm", "t.example.test", "resolver"},
    };
    VeloraTest::ScratchDir dir;
    int compared = 0;
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switch_conf + " | " + c.hosts.substr(0, 80) + " | " + c.name);
        VeloraTest::write_file(dir / "nsswitch.conf", c.switch_conf);
        VeloraTest::write_file(dir / "hosts", c.hosts);
        F::detail::TableAnswer got = F::detail::from_host_table(c.name, dir / "nsswitch.conf", dir / "hosts");
        EXPECT_STREQ(kind_name(got.kind), c.kind);
        if (got.kind == F::detail::TableAnswer::FOUND) {
            EXPECT_EQ(got.name, c.want);
        }
        std::string both = with_resolver_files(dir / "nsswitch.conf", dir / "hosts", [&] {
            return resolver_answer(c.name) + "|" + F::canonical_name_of(c.name);
        });
        if (both.rfind("skip: ", 0) == 0) {
            skipped = both;
            continue;
        }
        ++compared;
        EXPECT_EQ(both, c.want + "|" + c.want);
    }
    if (compared == 0) GTEST_SKIP() << "the resolver's own answers: " << skipped.substr(6);
}

// What stands at the resolver's paths is read without waiting: a FIFO there
// gives no name at once (the resolver itself would wait on it forever); a
// directory, a missing file leave it to the resolver; a link is followed.
TEST(HostnameFallback, HostileFilesAtTheResolverPaths) {
    VeloraTest::ScratchDir dir;
    const std::string sw = dir / "nsswitch.conf", hosts = dir / "hosts", fifo = dir / "fifo";
    VeloraTest::write_file(sw, "hosts: files\n");
    VeloraTest::write_file(hosts, "10.0.0.1 t.example.test vm\n");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((dir / "dir").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(hosts.c_str(), (dir / "link").c_str()), 0);
    struct Case {
        std::string switch_file, hosts_file;
        const char* kind;
    };
    const Case cases[] = {
        {sw, fifo, "none"},
        {fifo, hosts, "none"},
        {sw, dir / "dir", "resolver"},
        {dir / "dir", hosts, "resolver"},
        {sw, dir / "missing", "resolver"},
        {dir / "missing", hosts, "resolver"},
        {sw, dir / "link", "found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switch_file + " " + c.hosts_file);
        VeloraTest::FifoUnblocker unblocker(fifo, 2000);
        EXPECT_STREQ(kind_name(F::detail::from_host_table("vm", c.switch_file, c.hosts_file).kind), c.kind);
        EXPECT_FALSE(unblocker.had_to());
    }
    // The whole fallback, with a FIFO at the resolver's table.
    VeloraTest::FifoUnblocker unblocker(fifo, 2000);
    std::string got = with_resolver_files(sw, fifo, [] { return "[" + F::canonical_name_of("vm") + "]"; });
    EXPECT_FALSE(unblocker.had_to());
    if (got.rfind("skip: ", 0) == 0) GTEST_SKIP() << got.substr(6);
    EXPECT_EQ(got, "[]");
}
