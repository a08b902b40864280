// Error types of the locks-and-transactions layer.
#pragma once

#include "Velora/Errors/System.h"

namespace Velora::Errors {

inline constexpr Exception::Type TIMEOUT{"Timeout", BASE_TYPE};
inline constexpr Exception::Type IO_ERROR{"IOError", BASE_TYPE};  // an unusable handle or contention
inline constexpr Exception::Type COLLECTION{"Collection", BASE_TYPE};
inline constexpr Exception::Type IO_FLOCK{"IO::FlockError", IO.name};
inline constexpr Exception::Type IO_LOCK_NOT_OBTAINED{"IO::LockNotObtained", IO.name};
inline constexpr Exception::Type IO_LINK{"IO::LinkError", IO.name};
inline constexpr Exception::Type IO_FILE_WRITE{"IO::FileWriteError", IO.name};
inline constexpr Exception::Type IO_FILE_CREATE{"IO::FileCreateError", IO.name};
inline constexpr Exception::Type IO_UNLOCK{"IO::UnlockError", IO.name};
inline constexpr Exception::Type IO_FLUSH{"IO::FlushError", IO.name};  // a durable save's flush

// Registers the types above; called by Velora::Start::locking_layer.
void register_locking_errors();

}  // namespace Velora::Errors
