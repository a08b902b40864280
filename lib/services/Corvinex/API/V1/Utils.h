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

// Argument readers. `args` maps each parameter name to its one value; a
// repeated parameter is the name and its numbered forms (name-0, name-1 ...
// or name-1, name-2 ...). The list readers return Lists, so a caller that
// wants a single result does not compile.

// [_1] the parameter name (41 bytes each)
inline constexpr std::string_view EMPTY_ARGUMENTS_TEMPLATE = "No value of “[_1]” may be an empty text.";
inline constexpr std::string_view MISSING_ARGUMENTS_TEMPLATE = "Give at least one value for “[_1]”, please.";
// [_1] the key parameter, [_2] the value parameter (63 bytes)
inline constexpr std::string_view KEY_VALUE_COUNT_TEMPLATE =
    "Each “[_1]” must have exactly one “[_2]”, and the counts differ.";

// The value; MissingParameter (named `name`) when it is absent.
Velora::Value get_required_argument(const Velora::Map& args, std::string_view name);
// As get_required_argument; Empty (named `name`) when it is an empty text.
Velora::Value get_length_required_argument(const Velora::Map& args, std::string_view name);
// The value or absent; Empty when it is given as an empty text.
Velora::Value get_length_argument(const Velora::Map& args, std::string_view name);
// Every value of the name and its numbered forms, in the numbers' order.
Velora::List get_arguments(const Velora::Map& args, std::string_view name);
// As get_arguments; Empty when any value is an empty text.
Velora::List get_length_arguments(const Velora::Map& args, std::string_view name);
// As get_length_arguments; MissingParameter when there is none.
Velora::List get_length_required_arguments(const Velora::Map& args, std::string_view name);

// The i-th key mapped to the i-th value (a repeated key: the later value
// wins); InvalidParameter when the two counts differ. Keys and values by
// get_length_required_arguments:
Velora::Map map_length_required_multiple_to_key_values(const Velora::Map& args, std::string_view key_name,
                                                       std::string_view value_name);
// Keys by get_length_arguments, values by get_arguments (empty values allowed):
Velora::Map map_length_multiple_to_key_values(const Velora::Map& args, std::string_view key_name,
                                              std::string_view value_name);

}  // namespace Utils
}  // namespace Corvinex::API::V1
