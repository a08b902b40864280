/*
 * Passes notifications to one process-wide notifier and turns the logger's notices into that form.
 * Loading the registered module hands the logger a sender; each notice then goes through
 * notification_class to whichever notifier is installed. The log-only one, made on demand,
 * flattens the notification into one line and gives it to Debug::log_info.
 */
#include "Velora/Notify.h"

#include "Velora/Debug.h"
#include "Velora/Encoder/Excerpt.h"
#include "Velora/Exception.h"
#include "Velora/LoadModule.h"
#include "Velora/Logger.h"

namespace Velora::Notify {

namespace {

std::shared_ptr<Notifier>& installed() {
    static std::shared_ptr<Notifier> n;
    return n;
}

std::string shown_value(const std::string& key, const Value& v) {
    // The name is tested before the value, so a secret field shows the mask even when it is null
    // or a list.
    if (Exception::is_secret_param_name(key)) return std::string(Exception::SECRET_MASK);
    if (!v.is_defined()) return "null";
    // A list or map appears by its kind alone, so the contents of a notice's attachments stay out
    // of the log line.
    if (!v.is_scalar()) return v.kind_name();
    return Encoder::Excerpt::shown(v.to_string());
}

// The logger's notice as a notification of this facility.
void send_logger_notice(const Logger::Notification& notice) {
    Notification n;
    n.notification_class = notice.notification_class;
    n.application = notice.application;
    List attachments;
    for (const auto& a : notice.attachments)
        attachments.push_back(Value::map({{"name", Value(a.name)}, {"content", Value(a.content)}}));
    n.constructor_args = {{"origin", Value(notice.origin)},
                          {"call", Value(notice.call)},
                          {"subject", Value(notice.subject)},
                          {"attachments", Value(std::move(attachments))}};
    notification_class(n);
}

}  // namespace

void register_module() {
    LoadModule::register_module(MODULE_NAME, [](const List&) { Logger::set_notification_sender(&send_logger_notice); });
}

std::string LogOnlyNotifier::text_of(const Notification& n) {
    std::string text(LOG_LEAD);
    text += Encoder::Excerpt::shown(n.notification_class);
    text += " (" + Encoder::Excerpt::shown(n.application) + "):";
    for (const auto& [key, value] : n.constructor_args)
        text += " " + Encoder::Excerpt::shown(key) + "=" + shown_value(key, value);
    return text;
}

void LogOnlyNotifier::send(const Notification& n) { Debug::log_info(text_of(n)); }

std::shared_ptr<Notifier> set_notifier(std::shared_ptr<Notifier> n) {
    // Returns null when no notifier was set or used yet; handing that null back later brings the
    // log-only default again, so saving and restoring works in both cases.
    std::shared_ptr<Notifier> old = std::move(installed());
    installed() = std::move(n);
    return old;
}

std::shared_ptr<Notifier> notifier() {
    if (!installed()) installed() = std::make_shared<LogOnlyNotifier>();
    return installed();
}

void notification_class(const Notification& n) { notifier()->send(n); }

}  // namespace Velora::Notify
