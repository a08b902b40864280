#include "Velora/Notify.h"

#include "Velora/Debug.h"
#include "Velora/Encoder/Excerpt.h"
#include "Velora/Exception.h"

namespace Velora::Notify {

namespace {

std::shared_ptr<Notifier>& installed() {
    static std::shared_ptr<Notifier> n;
    return n;
}

std::string shown_value(const std::string& key, const Value& v) {
    if (Exception::is_secret_param_name(key)) return std::string(Exception::SECRET_MASK);
    if (!v.is_defined()) return "null";
    if (!v.is_scalar()) return v.kind_name();
    return Encoder::Excerpt::shown(v.to_string());
}

}  // namespace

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
