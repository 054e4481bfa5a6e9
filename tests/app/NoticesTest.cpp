#include "app/Notices.h"

#include "platform/Defaults.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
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

TEST(Notices, GnomesShortcutIsOfferedOnceAndAddedOnlyWhenTheUserSaysSo) {
    TestEnvironment env;
    struct Case {
        const char* name;
        bool accept;
        bool added; // what GNOME's settings do with it
        int adds;
        QString after; // what is shown next
    };
    const Case cases[] = {
        {"declined", false, true, 0, ""},
        {"accepted and kept", true, true, 1, ""},
        {"accepted and not kept", true, false, 1, "GNOME's keyboard settings did not take the shortcut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Defaults::standard().remove("gnomeShortcutOffered");
        int adds = 0;
        Notices::offerGnomeShortcut("⌃⌥⇧T", [&] {
            ++adds;
            return c.added;
        });
        QMessageBox* question = Notices::shown();
        ASSERT_TRUE(question);
        EXPECT_EQ(question->text(), "Add ⌃⌥⇧T to GNOME's keyboard shortcuts?");
        EXPECT_TRUE(question->informativeText().contains("pegwillow toggle"));
        EXPECT_FALSE(question->isModal());
        EXPECT_EQ(adds, 0) << "never without asking";
        ASSERT_EQ(question->buttons().size(), 2);
        for (QAbstractButton* button : question->buttons())
            if ((question->buttonRole(button) == QMessageBox::AcceptRole) == c.accept)
                button->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(adds, c.adds);
        EXPECT_EQ(Notices::shown() ? Notices::shown()->text() : QString(), c.after);
        delete Notices::shown();

        // Asked once, across restarts, whatever the answer.
        Defaults::setStandard(nullptr);
        Notices::offerGnomeShortcut("⌃⌥⇧T", [&] { return ++adds, true; });
        EXPECT_FALSE(Notices::shown());
        EXPECT_EQ(adds, c.adds);
    }
}

} // namespace
