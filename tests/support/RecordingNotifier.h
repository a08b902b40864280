// A notifier that keeps what it is sent, optionally running a step first
// (one that raises makes a failing notification service).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Velora/Notify.h"

namespace VeloraTest {

class RecordingNotifier : public Velora::Notify::Notifier {
public:
    void send(const Velora::Notify::Notification& n) override {
        if (before) before(n);
        sent.push_back(n);
    }
    std::vector<Velora::Notify::Notification> sent;
    std::function<void(const Velora::Notify::Notification&)> before;
};

// Installs a RecordingNotifier for its lifetime and puts the previous one back.
class NotifierScope {
public:
    NotifierScope() : fake(std::make_shared<RecordingNotifier>()), old_(Velora::Notify::set_notifier(fake)) {}
    ~NotifierScope() { Velora::Notify::set_notifier(old_); }
    NotifierScope(const NotifierScope&) = delete;
    NotifierScope& operator=(const NotifierScope&) = delete;
    std::shared_ptr<RecordingNotifier> fake;

private:
    std::shared_ptr<Velora::Notify::Notifier> old_;
};

}  // namespace VeloraTest
