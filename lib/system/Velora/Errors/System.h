// Error types of the system layer (system facts, encoding, file primitives),
// and the one helper that raises a failed system call.
#pragma once

#include <string_view>

#include "Velora/Exception.h"

namespace Velora::Errors {

using Exception::BASE_TYPE;

inline constexpr Exception::Type SYSTEM_CALL{"SystemCall", BASE_TYPE};
inline constexpr Exception::Type INVALID_PARAMETER{"InvalidParameter", BASE_TYPE};
inline constexpr Exception::Type ENTROPY{"Entropy", BASE_TYPE};
inline constexpr Exception::Type MODULE_LOAD{"ModuleLoadError", BASE_TYPE};
inline constexpr Exception::Type JSON_PARSE{"JSONParseError", BASE_TYPE};

inline constexpr Exception::Type IO{"IO", BASE_TYPE};
inline constexpr Exception::Type IO_CLOSE{"IO::CloseError", IO.name};
inline constexpr Exception::Type IO_STAT{"IO::StatError", IO.name};
inline constexpr Exception::Type IO_FCNTL{"IO::FcntlError", IO.name};
inline constexpr Exception::Type IO_FILE_OPEN{"IO::FileOpenError", IO.name};
inline constexpr Exception::Type IO_CHMOD{"IO::ChmodError", IO.name};
inline constexpr Exception::Type IO_WRITE{"IO::WriteError", IO.name};
inline constexpr Exception::Type IO_SEEK{"IO::SeekError", IO.name};
inline constexpr Exception::Type IO_TRUNCATE{"IO::TruncateError", IO.name};
inline constexpr Exception::Type IO_RENAME{"IO::RenameError", IO.name};
inline constexpr Exception::Type IO_UNLINK{"IO::UnlinkError", IO.name};
inline constexpr Exception::Type IO_DIRECTORY_CREATE{"IO::DirectoryCreateError", IO.name};
inline constexpr Exception::Type IO_TEMP_CREATE{"IO::TempCreateError", IO.name};

// Registers the types above; called by Velora::Start::system_layer.
void register_system_errors();

// The SystemCall error of a failed call: its name, the errno saved right after
// it (as "error" text and "errno" number) and further named parameters.
Exception::Error system_call_error(std::string_view name, int saved_errno, Exception::Params params = {});
[[noreturn]] void raise_system_call(std::string_view name, int saved_errno, Exception::Params params = {});

}  // namespace Velora::Errors
