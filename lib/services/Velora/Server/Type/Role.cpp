#include "Velora/Server/Type/Role.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "Velora/ConfigFiles.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/LoadModule.h"
#include "Velora/Sys/Io.h"

namespace Velora::Server::Type::Role {

namespace {

std::map<std::string, RoleRecord, std::less<>>& registry() {
    static std::map<std::string, RoleRecord, std::less<>> roles;
    return roles;
}

bool& registered() {
    static bool done = false;
    return done;
}

struct Default {
    std::string_view class_name;
    std::vector<std::string> subdomains;
};

// The system's role classes with the service subdomains each brings.
std::vector<Default> defaults() {
    return {
        {INCOMING_MAIL_MTA, {"mail"}}, {DNS, {}}, {FTP, {"ftp"}}, {SITE_BUILDER, {"builder"}},
        {WEB_SERVER, {}}, {ANALYTICS, {}}, {FILE_SHARE, {"files"}}, {SPAM_FILTERS, {}},
        {MAIL_RELAY, {}}, {APP_STACK, {}}, {SQLDB, {}}, {DOC_STORE, {}},
        {SITE_MIGRATION, {}}, {WEB_PROXY, {}}, {CALDAV_SYNC, {"calendar", "contacts"}}, {CRON_JOB, {}},
        {PHP_ENGINE, {}}, {WEBMAIL, {"webmail"}},
        {RESELLER, {}}, {JET_BACKUP, {}}, {REGULAR_VELORA, {"panel"}}, {MAIL_SEND, {}},
        {MAIL_LOCAL, {}}, {LITE_SPEED, {}},
    };
}

[[noreturn]] void not_a_role(std::string_view class_name) {
    throw PlainError(std::string(NOT_A_ROLE_TEXT) + std::string(class_name) + std::string(NOT_A_ROLE_END));
}

const RoleRecord& loaded(std::string_view class_name) {
    LoadModule::load_zeno_module(class_name);
    auto it = registry().find(class_name);
    if (it == registry().end()) not_a_role(class_name);
    return it->second;
}

}  // namespace

void register_roles() {
    for (auto& role : defaults()) {
        std::string name(role.class_name);
        register_role({name, [name] { return facts_say_enabled(name); }, std::move(role.subdomains)});
    }
    registered() = true;
}

void ensure_registered() {
    if (!registered()) register_roles();
}

void register_role(RoleRecord record) {
    // The fact file's name is checked now, so a bad class name never reaches a path.
    fact_file(record.class_name);
    LoadModule::register_module(record.class_name, [](const List&) {});
    std::string name = record.class_name;
    registry()[name] = std::move(record);
}

std::string fact_file(std::string_view class_name) {
    if (class_name.substr(0, CLASS_PREFIX.size()) != CLASS_PREFIX) not_a_role(class_name);
    std::string_view short_name = class_name.substr(CLASS_PREFIX.size());
    if (short_name.empty()) not_a_role(class_name);
    for (char c : short_name) {
        bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!word) not_a_role(class_name);
    }
    return std::string(ROLE_FACTS_DIR) + "/" + std::string(short_name);
}

bool facts_say_enabled(std::string_view class_name) {
    ErrnoGuard keep;
    std::string path = ConfigFiles::under_root(fact_file(class_name));
    auto fail = [&path](const std::string& why) -> bool {
        throw PlainError(std::string(UNREADABLE_FACTS_TEXT) + path + std::string(UNREADABLE_FACTS_END) + why);
    };
    int fd = Sys::Io::open_regular_for_read(path);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        return fail(errno == Sys::Io::NOT_REGULAR ? std::string(NOT_A_FILE_TEXT) : std::strerror(errno));
    }
    ::close(fd);
    return true;
}

bool is_enabled(std::string_view class_name) {
    ensure_registered();
    // A copy: the predicate may register roles while it runs.
    Predicate ask = loaded(class_name).is_enabled;
    if (!ask) not_a_role(class_name);
    return ask();
}

std::vector<std::string> service_subdomains(std::string_view class_name) {
    ensure_registered();
    return loaded(class_name).service_subdomains;
}

}  // namespace Velora::Server::Type::Role
