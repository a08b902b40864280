// Velora::Form: the CGI request's parameters.
//
// Interim layer: `parseform` reads the query string and a URL-encoded body
// (when CONTENT_LENGTH announces more than one byte) and parses them together
// with the legacy query-string parser. Repeated names come back as name,
// name-0, name-1, ...; names beginning with "file-" are reserved for uploads
// and dropped. A multipart body is not read yet (its fields are ignored); the
// full form module, with streaming uploads, replaces this body.
#pragma once

#include <string_view>

#include "Velora/Value.h"

namespace Velora::Form {

// Seconds allowed for each read of the body.
extern unsigned read_timeout;
// Bytes of the first read.
extern std::size_t read_buffer_size;

// The parsed form (an ordered map; empty when there are no parameters). Never
// raises for a malformed request. The body is read from standard input once
// per process.
Value parseform();

// The last parsed form.
Value& Parsed_Form_hr();

}  // namespace Velora::Form
