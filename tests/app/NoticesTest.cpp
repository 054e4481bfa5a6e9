#include "app/Notices.h"

#include "platform/Defaults.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

TEST(Notices, AShortcutInUseIsToldOncePerCombinationAcrossRestarts) {
    TestEnvironment env;
    Notices::shortcutInUse("⌃⌥T", "⌃⌥T is in use by another program");
    QMessageBox* first = Notices::shown();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text(), "⌃⌥T is in use by another program");
    EXPECT_TRUE(first->informativeText().contains("pegwillow toggle"));
    EXPECT_FALSE(first->isModal()) << "the program keeps running while the notice is open";
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(Notices::shown());

    // The next start with the same refusal: nothing more.
    Defaults::setStandard(nullptr);
    Notices::shortcutInUse("⌃⌥T", "⌃⌥T is in use by another program");
    EXPECT_FALSE(Notices::shown());

    // Another combination taken is news.
    Notices::shortcutInUse("⌃⌥⇧T", "⌃⌥⇧T is in use by another program");
    ASSERT_TRUE(Notices::shown());
    EXPECT_EQ(Notices::shown()->text(), "⌃⌥⇧T is in use by another program");
    EXPECT_EQ(Defaults::standard().value("shortcutInUseTold").toString(), "⌃⌥⇧T");
    delete Notices::shown();
}

TEST(Notices, WithoutATrayTheWelcomeSaysHowToReachTheLine) {
    TestEnvironment env;
    const std::pair<QString, QString> cases[] = {
        {"⌃⌥⇧T", "Show it with ⌃⌥⇧T, or by running \"pegwillow toggle\""},
        {"", "Show it by running \"pegwillow toggle\""},
    };
    for (const auto& [shortcut, said] : cases) {
        Notices::noTray(shortcut);
        ASSERT_TRUE(Notices::shown());
        EXPECT_EQ(Notices::shown()->text(), "This desktop has no tray for Pegwillow's icon");
        EXPECT_TRUE(Notices::shown()->informativeText().startsWith(said))
            << Notices::shown()->informativeText().toStdString();
    }
    delete Notices::shown();
}

} // namespace
