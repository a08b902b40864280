/*
 * Checks that the log-only notifier's text hides a password value, escapes control characters and
 * writes a null as "null", and that an installed fake receives what is sent until its scope ends.
 */
#include "Velora/Notify.h"

#include <gtest/gtest.h>

#include "support/RecordingNotifier.h"

using Velora::Value;
using namespace Velora::Notify;

TEST(Notify, TheLogOnlyTextMasksSecretsAndEscapesControls) {
    Notification n{"APITokens::Create", "APITokens::Create",
                   {{"user", Value("root")}, {"password", Value("hunter2")}, {"source", Value("a\r\nb")},
                    {"none", Value()}}};
    std::string text = LogOnlyNotifier::text_of(n);
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_NE(text.find("user=root"), std::string::npos) << text;
    EXPECT_NE(text.find("source=a\\x0d\\x0ab"), std::string::npos) << text;
    EXPECT_NE(text.find("none=null"), std::string::npos) << text;
}

TEST(Notify, TheInstalledNotifierReceivesAndTheDefaultComesBack) {
    {
        // The fake is in place until this scope's destructor runs, so the check for the default
        // notifier has to stand after the inner closing brace.
        VeloraTest::NotifierScope scope;
        notification_class(Notification{"c", "a", {}});
        ASSERT_EQ(scope.fake->sent.size(), 1u);
        EXPECT_EQ(scope.fake->sent[0].notification_class, "c");
    }
    EXPECT_NE(dynamic_cast<LogOnlyNotifier*>(notifier().get()), nullptr);
}
