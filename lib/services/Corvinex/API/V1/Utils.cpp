/*
 * Fills the result and reason of an API call's metadata, and reads arguments out of the call's map
 * under stricter or looser rules. The single-value readers look a name up directly, while the list
 * readers go through the form parameter object and build on one another, each adding one check.
 * The key/value mappers pair two such lists by position. Bad input is thrown as an exception;
 * nothing here turns it into metadata.
 */
#include "Corvinex/API/V1/Utils.h"

#include "Velora/API/Errors.h"
#include "Velora/Errors/Services.h"
#include "Velora/Form/Param.h"

namespace Corvinex::API::V1::Utils {

void set_metadata_ok(ApiCallMetadata& metadata) {
    metadata.result = Velora::Value(METADATA_OK_RESULT);
    metadata.reason = Velora::Value(METADATA_OK_REASON);
}

void set_metadata_not_ok(ApiCallMetadata& metadata, std::string reason) {
    metadata.result = Velora::Value(0);
    metadata.reason = Velora::Value(std::move(reason));
}

}  // namespace Corvinex::API::V1::Utils

namespace Corvinex::API::V1::Utils {

namespace {

using Velora::List;
using Velora::Map;
using Velora::Value;

// An undefined value is not empty text, nor is a list or map, so callers must test for absence
// separately.
bool is_empty_text(const Value& v) { return v.is_defined() && v.is_scalar() && v.to_string().empty(); }

Map key_values(const List& keys, const List& values, std::string_view key_name, std::string_view value_name) {
    // Guards the indexing below: two keys with one value throw here instead of reading values[1].
    if (keys.size() != values.size())
        throw Velora::Exception::create(Velora::Errors::INVALID_PARAMETER, KEY_VALUE_COUNT_TEMPLATE,
                                        {Value(key_name), Value(value_name)});
    Map out;
    for (std::size_t i = 0; i < keys.size(); ++i) out.set(keys[i].to_string(), values[i]);
    return out;
}

}  // namespace

Value get_required_argument(const Map& args, std::string_view name) {
    const Value& v = args.get(name);
    if (!v.is_defined()) throw Velora::API::Errors::missing_parameter(name);
    return v;
}

Value get_length_required_argument(const Map& args, std::string_view name) {
    Value v = get_required_argument(args, name);
    if (is_empty_text(v)) throw Velora::API::Errors::empty_parameter(name);
    return v;
}

// An absent argument passes and comes back undefined; only a present but empty text throws.
Value get_length_argument(const Map& args, std::string_view name) {
    const Value& v = args.get(name);
    if (is_empty_text(v)) throw Velora::API::Errors::empty_parameter(name);
    return v;
}

List get_arguments(const Map& args, std::string_view name) {
    return Velora::Form::Param::from_form(args).param(name).value_or(List{});
}

List get_length_arguments(const Map& args, std::string_view name) {
    List values = get_arguments(args, name);
    // Unlike the single-value form, an undefined element throws too. With no elements the empty
    // list is returned.
    for (const auto& v : values)
        if (!v.is_defined() || is_empty_text(v))
            throw Velora::Exception::create(Velora::Errors::EMPTY_PARAMETER, EMPTY_ARGUMENTS_TEMPLATE, {Value(name)});
    return values;
}

List get_length_required_arguments(const Map& args, std::string_view name) {
    List values = get_length_arguments(args, name);
    if (values.empty())
        throw Velora::Exception::create(Velora::Errors::MISSING_PARAMETER, MISSING_ARGUMENTS_TEMPLATE, {Value(name)});
    return values;
}

Map map_length_required_multiple_to_key_values(const Map& args, std::string_view key_name,
                                               std::string_view value_name) {
    // C++ leaves the evaluation order of these two calls open, so when both lists are bad either
    // name may be reported.
    return key_values(get_length_required_arguments(args, key_name), get_length_required_arguments(args, value_name),
                      key_name, value_name);
}

// Values may be empty texts, keys may not. Both absent gives 0 == 0 and an empty map.
Map map_length_multiple_to_key_values(const Map& args, std::string_view key_name, std::string_view value_name) {
    return key_values(get_length_arguments(args, key_name), get_arguments(args, value_name), key_name, value_name);
}

}  // namespace Corvinex::API::V1::Utils
