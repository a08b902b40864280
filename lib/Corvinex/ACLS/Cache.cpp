/*
 * Keeps a pair of ACL lists in a JSON file together with a stamp of the plugin and component
 * directories. A reader gets the lists back only while a freshly taken stamp equals the stored
 * one; otherwise it gets an absent value. Writers replace the file by rename, so a reader sees the
 * old file or the new one, not a part.
 */
#include "Corvinex/ACLS/Cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Velora/Component.h"
#include "Velora/Config/ConfigObj.h"
#include "Velora/Config/RootOwned.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Errno.h"
#include "Velora/JSON.h"
#include "Velora/Rand.h"

namespace Corvinex::ACLS::Cache {

namespace {
using Velora::Value;

Value current_stamp() {
    return Value::list({Velora::Config::RootOwned::dir_stamp(Velora::Config::ConfigObj::plugins_dir()),
                        Velora::Config::RootOwned::dir_stamp(Velora::Component::components_dir())});
}

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A short write moves `done` on: of 10 bytes with 6 taken, the next call offers 4. A zero
        // return counts as failure, so the loop cannot spin.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}
}  // namespace

std::string cache_file() { return Velora::ConfigFiles::under_root(CACHE_FILE); }

Value load_dynamic_acl_cache_if_current() {
    auto file = Velora::Config::RootOwned::read_json(cache_file());
    if (file.status != Velora::Config::RootOwned::Status::Ok) return {};
    const Value& lists = file.value.get("lists");
    // The shape is checked first, so callers may index both maps without testing.
    if (!lists.is_list() || lists.size() != 2 || !lists.at(0).is_map() || !lists.at(1).is_map()) return {};
    if (!(file.value.get("stamp") == current_stamp())) return {};
    return lists;
}

bool write_dynamic_acl_cache(const Value& lists) {
    Velora::ErrnoGuard keep;
    std::string text;
    try {
        text = Velora::JSON::Dump(Value::map({{"stamp", current_stamp()}, {"lists", lists}}));
    } catch (...) {
        return false;
    }
    std::string path = cache_file();
    std::string dir = path.substr(0, path.rfind('/'));
    ::mkdir(dir.c_str(), 0755);
    std::string temp = path + ".new-" + std::to_string(::getpid()) + "-" +
                       Velora::Rand::getranddata(Value(12));
    // O_EXCL with the random name means no existing file is reused; the temporary sits in the
    // target's directory because rename cannot cross file systems.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, text);
    // Closes even after a failed write; a close error also prevents the rename.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace Corvinex::ACLS::Cache
