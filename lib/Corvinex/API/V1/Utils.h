// Corvinex::API::V1::Utils: what administration API functions use to read their
// arguments and to fill their call metadata.
#pragma once

#include <string>
#include <string_view>

#include "Velora/Value.h"

namespace Corvinex::API::V1 {

// ApiCallMetadata: created empty by the caller and filled by the API function.
// `result` is the success flag (true) or the number 0; `reason` the success
// text or the failure text. Callers test `result` for truth and show `reason`.
struct ApiCallMetadata {
    Velora::Value result;
    Velora::Value reason;

    bool ok() const noexcept { return result.truthy(); }
    // As the plain map {result, reason} that API replies carry.
    Velora::Map to_map() const { return Velora::Map{{"result", result}, {"reason", reason}}; }
};

namespace Utils {

// The success values of the metadata.
inline constexpr std::string_view METADATA_OK_RESULT = "1";
inline constexpr std::string_view METADATA_OK_REASON = "OK";

void set_metadata_ok(ApiCallMetadata& metadata);
void set_metadata_not_ok(ApiCallMetadata& metadata, std::string reason);

}  // namespace Utils
}  // namespace Corvinex::API::V1
