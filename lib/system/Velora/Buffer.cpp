/*
 * Moves bytes off the front of one string over a stretch of another and returns what was
 * overwritten; the offset is checked before either string changes.
 */
#include "Velora/Buffer.h"

#include "Velora/Errors/System.h"
#include "Velora/Exception.h"

namespace Velora::Buffer {

std::string move_bytes_from_buffer_ref_to_buffer_ref(std::string& source, std::string& target,
                                                     std::size_t count, std::size_t offset) {
    if (offset > target.size())
        throw Exception::create(Errors::INVALID_PARAMETER,
                                "The offset [_1] lies beyond the end of the target buffer of [_2] bytes.",
                                {Value(offset), Value(target.size())});
    std::string moved = source.substr(0, count);
    source.erase(0, moved.size());
    // Sized by count, not by the bytes moved: with count 4, "ab" over "wxyz" leaves "ab" and
    // returns "wxyz".
    std::string replaced = target.substr(offset, count);
    target.replace(offset, replaced.size(), moved);
    return replaced;
}

}  // namespace Velora::Buffer
