// Velora::Notify: notifications to the server's administrators.
//
// The product's notification service (which delivers by mail and other
// channels) is not on this server; a Notifier stands for it. The default one
// writes each notification as one information record of the logger. Tests and
// a delivering service install their own with set_notifier.
//
//   Notify::notification_class({"APITokens::Create", "APITokens::Create", {{"user", "root"}, ...}});
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Velora/Value.h"

namespace Velora::Notify {

// The named arguments of one notification.
struct Notification {
    std::string notification_class;  // "class"
    std::string application;         // "application"
    // "constructor_args": the notification's fields, as ordered pairs.
    std::vector<std::pair<std::string, Value>> constructor_args;
};

class Notifier {
public:
    virtual ~Notifier() = default;
    // Sends one notification; may raise.
    virtual void send(const Notification& notification) = 0;
};

// Writes one information record per notification: its class, application
// and fields, each value as a bounded excerpt (secrets by name masked).
class LogOnlyNotifier : public Notifier {
public:
    void send(const Notification& notification) override;
    // The record's text.
    static std::string text_of(const Notification& notification);
};

// Lead of the record the log-only notifier writes.
inline constexpr std::string_view LOG_LEAD = "Notification ";

// The module name under which the logger finds this facility.
inline constexpr std::string_view MODULE_NAME = "Velora::Notify";

// Registers the module; loading it makes the logger's notices notifications
// of this facility (their fields: origin, call, subject, attachments).
// Called from the services layer's start-up.
void register_module();

// Sends through the installed notifier (the log-only one until another is set).
void notification_class(const Notification& notification);
// Installs a notifier (nullptr: the log-only default again); returns the one it replaces.
std::shared_ptr<Notifier> set_notifier(std::shared_ptr<Notifier> notifier);
std::shared_ptr<Notifier> notifier();

}  // namespace Velora::Notify
