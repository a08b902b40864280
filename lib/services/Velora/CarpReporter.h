// Velora::CarpReporter: the reporter of warnings and uncaught errors, whose
// functions are Velora::Carp's (enable, warn, spew_on_die, error_count); its
// settings OUTPUT_FORMAT, SHOW_TRACE and VERBOSE are in Velora/Carp.h. A module
// of its own beside the logger: it needs the time stamp and HTML escaping,
// which stand above the trace builder and the exception factory.
//
// Off until `enable`. Then each warning given to `warn`, and an error that
// nothing catches (the terminate handler), is written to standard error as
//   [<stamp>] warning reported by Velora::Carp in [<file>:<pid>]
//   <masked trace>
// (the texts by the log's escaping rule, Velora::Encoder::LogText) and,
// unless the output format suppresses it, shown on standard output in the
// page form of OUTPUT_FORMAT (an HTML box, an XML element or plain text). An
// uncaught error's report is its only one: the process then aborts without
// the runtime's own handler, which would print the error's text unmasked.
// The endpoint does not enable it.
#pragma once

#include <exception>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace Velora::Carp {

using Callback = std::function<void()>;

// Texts of the reports.
inline constexpr std::string_view REPORT_LEAD = "[";
inline constexpr std::string_view WARNING_PIECE = "] warning reported by Velora::Carp in [";
inline constexpr std::string_view ERROR_PIECE = "] error reported by Velora::Carp in [";
inline constexpr std::string_view FILE_PLACEHOLDER = "unknown";
inline constexpr std::string_view FILE_PID_SEPARATOR = ":";
inline constexpr std::string_view PID_END = "]\n";
inline constexpr std::string_view REPORT_END = "\n";
// A warning from a function whose full name holds this is dropped.
inline constexpr std::string_view QUIET_MARKER = "Mute";
// A warning starting with this is shown on the page only when VERBOSE.
inline constexpr std::string_view IGNORABLE_LEAD = "Velora notice (ignorable):";
// Formats whose pages get no report; and the environment variable that
// suppresses them too.
inline constexpr std::string_view JSON_API_FORMAT = "json-api";
inline constexpr std::string_view XML_API_FORMAT = "xml-api";
inline constexpr std::string_view XML_FORMAT = "xml";
inline constexpr std::string_view SUPPRESSING_VARIABLE = "VELORA_PHPENGINE";
inline constexpr std::string_view WARNING_CONTAINER = "A warning was reported; the server's error log has it.";
inline constexpr std::string_view ERROR_CONTAINER =
    "An error stopped this page; the server's error log has the details.";
inline constexpr std::string_view WARNING_KIND = "warn";
inline constexpr std::string_view ERROR_KIND = "error";
// Page forms.
inline constexpr std::string_view HTML_PLAIN_LEAD = R"(<div class="velora-report" style="border:1px solid #c00">)";
inline constexpr std::string_view HTML_PLAIN_END = "</div>\n";
inline constexpr std::string_view XML_WARNING_LEAD = "<warn>\n";
inline constexpr std::string_view XML_WARNING_END = "</warn>\n";
inline constexpr std::string_view XML_ERROR_LEAD = "<error>\n";
inline constexpr std::string_view XML_ERROR_END = "</error>\n";
inline constexpr std::string_view PLAIN_LEAD = "\n";
inline constexpr std::string_view PLAIN_END = "\n\n";
// The HTML box: ten pieces around the counter, the kind twice, the container
// text, the counter three times, the kind and the escaped trace.
inline constexpr std::string_view HTML_BOX[10] = {
    R"(<div class="velora-report" id="velora-report-)",
    R"(" data-kind=")",
    "\">\n<p class=\"velora-report-head\"><strong>",
    "</strong>: ",
    "</p>\n<p><a href=\"#velora-trace-",
    R"(" onclick="document.getElementById('velora-trace-)",
    "').style.display='block';return false;\">Show the trace</a></p>\n<pre id=\"velora-trace-",
    R"(" class="velora-)",
    R"(-trace" style="display:none">)",
    "</pre>\n</div>\n",
};

// Installs the warning handler and the uncaught-error hook for the rest of
// the process; returns true. The callbacks: before any report is shown,
// before an error's, after an error's.
bool enable(Callback before_report = {}, Callback before_error = {}, Callback after_error = {});
// A warning: reported when the reporter is on, else written to standard
// error as it stands (a line end added when it has none).
void warn(std::string_view text, std::source_location where = std::source_location::current());
// Reports one error; returns nothing.
void spew_on_die(const std::exception_ptr& error);
// Warnings and errors reported so far.
int error_count() noexcept;

// The report's time stamp ("2026-12-30 03:42:42 -0045").
std::string report_time_stamp();
std::string _generate_html_error_message(std::string_view kind, std::string_view container,
                                         std::string_view message);

}  // namespace Velora::Carp
