// libFuzzer target for the form's multipart walk (run by
// scripts/fuzz-multipart.sh, never by CI).
//
// The first two bytes of an input choose a read size and an offset, the rest is
// the body. Whatever the reads, a body must give the same form, upload bytes,
// raw body and raw copy as when it is read whole; the copies hold every byte,
// and no upload file is left that the form does not report.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Velora/Form/MultiPartReader.h"
#include "Velora/FormReads.h"
#include "Velora/Logger.h"
#include "Velora/Start/Services.h"

namespace {

std::string g_home;

void check(bool ok) {
    if (!ok) std::abort();
}

// The delimiter line as the form finds it: the first line of the body that is
// not empty and ends in CR LF.
std::string first_crlf_line(const std::string& body) {
    for (std::size_t from = 0, nl; (nl = body.find('\n', from)) != std::string::npos; from = nl + 1)
        if (nl - from > 1 && body[nl - 1] == '\r') return body.substr(from, nl - from - 1);
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char root[] = "/tmp/velora-multipart-fuzz.XXXXXX";
    if (!::mkdtemp(root)) std::abort();
    ::setenv("VELORA_ROOT", root, 1);
    // The logs land under the root rather than on standard error.
    std::string logs = std::string(root) + std::string(Velora::Logger::STD_LOG_FILE);
    for (std::size_t at = std::string(root).size() + 1; (at = logs.find('/', at)) != std::string::npos; ++at)
        ::mkdir(logs.substr(0, at).c_str(), 0700);
    g_home = std::string(root) + "/home";
    ::mkdir(g_home.c_str(), 0700);
    Velora::Start::services_layer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::string bound = first_crlf_line(body);
    if (!Velora::Form::MultiPartReader::usable_boundary(bound)) return 0;
    const std::size_t n = body.size();
    const std::size_t read_size = 1 + data[0] % 32;
    const std::size_t first = (static_cast<std::size_t>(data[1]) * (n + 1)) / 256;
    using VeloraTest::walk_in_reads;
    VeloraTest::WalkOutcome whole = walk_in_reads(body, bound, {n, n}, g_home);
    check(whole.failure.empty());
    check(whole.raw == body && whole.copy == body);
    check(whole.stray_files == 0);
    check(walk_in_reads(body, bound, {0, read_size}, g_home) == whole);
    check(walk_in_reads(body, bound, {first, n}, g_home) == whole);
    check(walk_in_reads(body, bound, {first, read_size}, g_home) == whole);
    return 0;
}
