#include "Velora/Errors/Locking.h"

namespace Velora::Errors {

void register_locking_errors() {
    using Exception::register_type;
    register_type(TIMEOUT);
    register_type(IO_ERROR);
    register_type(COLLECTION, "Several errors happened: [_1]", {"exceptions"});
    register_type(IO_FLOCK, "The system failed to lock “[_1]” with the operation “[_2]”: [_3]",
                  {"path", "operation", "error"});
    register_type(IO_LOCK_NOT_OBTAINED, "The system failed to obtain the lock file “[_1]”: [_2]", {"path", "error"});
    register_type(IO_LINK, "The system failed to link “[_1]” to “[_2]”: [_3]", {"oldpath", "newpath", "error"});
    register_type(IO_FILE_WRITE, "The system failed to write to the file “[_1]”: [_2]", {"path", "error"});
    register_type(IO_FILE_CREATE, "The system failed to create the file “[_1]”: [_2]", {"path", "error"});
    register_type(IO_UNLOCK, "The system failed to release the locked file “[_1]”: [_2]", {"path", "error"});
    register_type(IO_FLUSH, "The system failed to write the file “[_1]” to stable storage: [_2]", {"path", "error"});
}

}  // namespace Velora::Errors
