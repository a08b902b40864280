#include "Velora/Errors/System.h"

#include <string>

#include "Velora/Errno.h"
#include "Velora/JSON.h"

namespace Velora::Errors {

void register_system_errors() {
    using Exception::register_type;
    register_type(SYSTEM_CALL, "The system call \"[_1]\" failed: [_2]", {"name", "error"});
    register_type(INVALID_PARAMETER);
    register_type(ENTROPY);
    register_type(MODULE_LOAD, "Cannot load the module \xE2\x80\x9C[_1]\xE2\x80\x9D: [_2]", {"module", "error"});
    register_type(JSON_PARSE, JSON::PARSE_ERROR_TEMPLATE,
                  {std::string(JSON::PARSE_ERROR_MESSAGE), std::string(JSON::PARSE_ERROR_PATH),
                   std::string(JSON::PARSE_ERROR_POSITION)});

    register_type(IO);
    register_type(IO_CLOSE, "The system failed to close \"[_1]\": [_2]", {"path", "error"});
    register_type(IO_STAT, "The system failed to read the status of \"[_1]\": [_2]", {"path", "error"});
    register_type(IO_FCNTL, "The system failed to control the descriptor of \"[_1]\": [_2]", {"path", "error"});
    register_type(IO_FILE_OPEN, "The system failed to open \"[_1]\" in mode \"[_2]\": [_3]", {"path", "mode", "error"});
    register_type(IO_CHMOD, "The system failed to set the permissions of \"[_1]\" to [_2]: [_3]",
                  {"path", "permissions", "error"});
    register_type(IO_WRITE, "The system failed to write to \"[_1]\": [_2]", {"path", "error"});
    register_type(IO_SEEK, "The system failed to move the position in \"[_1]\" to [_2]: [_3]",
                  {"path", "offset", "error"});
    register_type(IO_TRUNCATE, "The system failed to cut \"[_1]\" to [_2] bytes: [_3]", {"path", "length", "error"});
    register_type(IO_RENAME, "The system failed to rename \"[_1]\" to \"[_2]\": [_3]", {"path", "destination", "error"});
    register_type(IO_UNLINK, "The system failed to remove \"[_1]\": [_2]", {"path", "error"});
    register_type(IO_DIRECTORY_CREATE, "The system failed to create the directory \"[_1]\" with mode [_2]: [_3]",
                  {"path", "mode", "error"});
    register_type(IO_TEMP_CREATE, "No free temporary name was found; the last attempt, \"[_1]\", failed: [_2]",
                  {"path", "error"});
}

Exception::Error system_call_error(std::string_view name, int saved_errno, Exception::Params params) {
    Map m;
    m.set("name", Value(name));
    for (const auto& [k, v] : params) m.set(k, v);
    m.set("error", Value(errno_text(saved_errno)));
    m.set("errno", Value(saved_errno));
    return Exception::create(SYSTEM_CALL, m);
}

void raise_system_call(std::string_view name, int saved_errno, Exception::Params params) {
    throw system_call_error(name, saved_errno, params);
}

}  // namespace Velora::Errors
