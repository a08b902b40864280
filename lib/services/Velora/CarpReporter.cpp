#include "Velora/CarpReporter.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "Velora/Carp.h"
#include "Velora/Encoder/LogText.h"
#include "Velora/Encoder/Tiny.h"
#include "Velora/Exception.h"
#include "Velora/Parser/Vars.h"
#include "Velora/Time/Local.h"

namespace Velora::Carp {

namespace {

struct Reporter {
    bool enabled = false;
    bool in_step = false;  // page output or a callback running: no re-entry
    int count = 0;
    Callback before_report, before_error, after_error, after_this_error;
    std::terminate_handler previous = nullptr;
    bool hooked = false;
};

Reporter& reporter() {
    // Never destroyed: errors are reported from the exit path too.
    static Reporter* r = new Reporter();
    return *r;
}

// Page output and callbacks run with the warning handler doing nothing and
// the error hook off.
template <class Fn>
void as_step(Fn&& fn) {
    Reporter& r = reporter();
    bool was = r.in_step;
    r.in_step = true;
    std::terminate_handler current = std::get_terminate();
    if (r.hooked) std::set_terminate(r.previous);
    struct Back {
        Reporter& r;
        bool was;
        std::terminate_handler h;
        ~Back() {
            r.in_step = was;
            if (r.hooked) std::set_terminate(h);
        }
    } back{r, was, current};
    fn();
}

void run_callback(const Callback& cb) {
    if (cb) as_step(cb);
}

void write_stderr(std::string_view text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

bool page_suppressed() {
    return OUTPUT_FORMAT == JSON_API_FORMAT || OUTPUT_FORMAT == XML_API_FORMAT ||
           std::getenv(std::string(SUPPRESSING_VARIABLE).c_str()) != nullptr;
}

std::string report_head(std::string_view piece) {
    std::string out(REPORT_LEAD);
    out += report_time_stamp();
    out += piece;
    out += Parser::Vars::file.empty() ? std::string(FILE_PLACEHOLDER) : Encoder::LogText::escaped(Parser::Vars::file);
    out += FILE_PID_SEPARATOR;
    out += std::to_string(::getpid());
    out += PID_END;
    return out;
}

void write_page(bool is_error, std::string_view container, std::string_view trace) {
    std::string page;
    if (OUTPUT_FORMAT == HTML_FORMAT) {
        if (SHOW_TRACE) {
            page = _generate_html_error_message(is_error ? ERROR_KIND : WARNING_KIND, container, trace);
        } else {
            page = std::string(HTML_PLAIN_LEAD) + std::string(container) + std::string(HTML_PLAIN_END);
        }
    } else if (OUTPUT_FORMAT == XML_FORMAT) {
        page = std::string(is_error ? XML_ERROR_LEAD : XML_WARNING_LEAD) + std::string(container) +
               std::string(is_error ? XML_ERROR_END : XML_WARNING_END);
    } else {
        page = std::string(PLAIN_LEAD) + std::string(container) + std::string(PLAIN_END);
    }
    as_step([&] {
        std::fwrite(page.data(), 1, page.size(), stdout);
        std::fflush(stdout);
    });
}

// A report's text by the log's escaping rule: it goes to the server's error
// log, where no line of it may pass for a report or record of its own.
// One trailing line break is the text's end, not a line of its own.
std::string report_text(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return Encoder::LogText::escaped(text);
}

// The masked trace of an error: its own creation trace when it has one.
std::string error_trace(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Exception::Error& e) {
        std::string text = report_text(e.to_locale_string());
        if (e.longmess().empty()) return safe_longmess(text);
        return sanitize_longmess(text + "\n" + e.longmess());
    } catch (const std::exception& e) {
        return safe_longmess(report_text(e.what()));
    } catch (...) {
        return safe_longmess("unknown error");
    }
}

void terminate_hook() {
    Reporter& r = reporter();
    std::terminate_handler next = r.previous;
    // The report runs once.
    r.hooked = false;
    std::set_terminate(next);
    std::exception_ptr e = std::current_exception();
    if (e) {
        try {
            run_callback(r.before_report);
            run_callback(r.before_error);
            r.after_this_error = r.after_error;
            spew_on_die(e);
        } catch (...) {
        }
    }
    // The process ends abnormally next: what the page holds goes out first.
    std::fflush(nullptr);
    // After the masked report, no other handler runs: the runtime's own
    // would print the error's text again, unmasked.
    if (next && !e) next();
    std::abort();
}

}  // namespace

std::string report_time_stamp() { return Time::Local::localtime2timestamp(); }

std::string _generate_html_error_message(std::string_view kind, std::string_view container,
                                         std::string_view message) {
    std::string n = std::to_string(reporter().count);
    std::string trace = Encoder::Tiny::safe_html_encode_str(Value(std::string(message))).as_string();
    const std::string_view values[9] = {n, kind, kind, container, n, n, n, kind, trace};
    std::string out;
    for (int i = 0; i < 9; ++i) {
        out += HTML_BOX[i];
        out += values[i];
    }
    out += HTML_BOX[9];
    return out;
}

bool enable(Callback before_report, Callback before_error, Callback after_error) {
    Reporter& r = reporter();
    r.before_report = std::move(before_report);
    r.before_error = std::move(before_error);
    r.after_error = std::move(after_error);
    r.enabled = true;
    if (!r.hooked) {
        r.previous = std::set_terminate(&terminate_hook);
        r.hooked = true;
    }
    return true;
}

void warn(std::string_view text, std::source_location where) {
    Reporter& r = reporter();
    if (!r.enabled) {
        std::string line(text);
        if (line.empty() || line.back() != '\n') line += '\n';
        write_stderr(line);
        return;
    }
    if (r.in_step) return;
    if (std::string_view(where.function_name()).find(QUIET_MARKER) != std::string_view::npos) return;
    ++r.count;
    std::string trace = safe_longmess(report_text(text));
    write_stderr(report_head(WARNING_PIECE) + trace + std::string(REPORT_END));
    if (page_suppressed()) return;
    if (text.substr(0, IGNORABLE_LEAD.size()) == IGNORABLE_LEAD && !VERBOSE) return;
    run_callback(r.before_report);
    write_page(false, WARNING_CONTAINER, trace);
}

void spew_on_die(const std::exception_ptr& error) {
    Reporter& r = reporter();
    ++r.count;
    std::string trace = error_trace(error);
    write_stderr(report_head(ERROR_PIECE) + trace + std::string(REPORT_END));
    if (page_suppressed()) return;
    write_page(true, ERROR_CONTAINER, trace);
    Callback after = std::move(r.after_this_error);
    r.after_this_error = nullptr;
    run_callback(after);
}

int error_count() noexcept { return reporter().count; }

}  // namespace Velora::Carp
