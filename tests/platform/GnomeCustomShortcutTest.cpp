// GNOME's custom keyboard shortcuts in the real GSettings schemas, kept by GLib's keyfile backend in the
// test's own configuration folder, and read back by GNOME's own command-line tool.

#include "platform/GnomeCustomShortcut.h"
#include "platform/HotKeyService.h"

#include "support/TestEnvironment.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

const QString list = "org.gnome.settings-daemon.plugins.media-keys";
const QString entry = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
const QString ours = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/pegwillow/";
const QString theirs = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";

QString gsettings(const QStringList& arguments) {
    QProcess tool;
    tool.start("gsettings", arguments);
    EXPECT_TRUE(tool.waitForFinished()) << "needs gsettings: install the Debian package libglib2.0-bin";
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// GSettings reads its backend once per process: this is the only test of this file, and ctest runs each
// test in a process of its own.
TEST(GnomeCustomShortcutTest, OursIsAddedBesideTheUsersOwnOnceAndFoundAgain) {
    TestEnvironment env;
    qputenv("GSETTINGS_BACKEND", "keyfile"); // a real store, in XDG_CONFIG_HOME
    // The user's own shortcut, as GNOME's settings write it.
    gsettings({"set", list, "custom-keybindings", "['" + theirs + "']"});
    gsettings({"set", entry + ":" + theirs, "command", "gnome-terminal"});
    ASSERT_TRUE(GnomeCustomShortcut::available())
        << "needs GNOME's keyboard settings schema: install the Debian package gnome-settings-daemon-common";

    EXPECT_FALSE(GnomeCustomShortcut::exists("pegwillow toggle"));
    EXPECT_TRUE(GnomeCustomShortcut::exists("gnome-terminal")) << "any shortcut that runs the command counts";
    ASSERT_TRUE(GnomeCustomShortcut::add("Pegwillow", "pegwillow toggle", "<Primary><Alt><Shift>t"));
    ASSERT_TRUE(GnomeCustomShortcut::add("Pegwillow", "pegwillow toggle", "<Primary><Alt><Shift>y"));
    EXPECT_TRUE(GnomeCustomShortcut::exists("pegwillow toggle"));

    EXPECT_EQ(gsettings({"get", list, "custom-keybindings"}), "['" + theirs + "', '" + ours + "']")
        << "the user's kept, ours once";
    EXPECT_EQ(gsettings({"get", entry + ":" + ours, "name"}), "'Pegwillow'");
    EXPECT_EQ(gsettings({"get", entry + ":" + ours, "command"}), "'pegwillow toggle'");
    EXPECT_EQ(gsettings({"get", entry + ":" + ours, "binding"}), "'<Primary><Alt><Shift>y'") << "updated";
    EXPECT_EQ(gsettings({"get", entry + ":" + theirs, "command"}), "'gnome-terminal'");

    const std::tuple<int, std::uint32_t, QString> bindings[] = {
        {17, HotKeyService::controlMask | HotKeyService::optionMask | HotKeyService::shiftMask,
         "<Primary><Alt><Shift>t"},
        {49, HotKeyService::commandMask, "<Super>space"},
        {29, HotKeyService::controlMask, "<Primary>0"},
        {96, HotKeyService::controlMask, ""}, // F5: not a key the offer names
    };
    for (const auto& [keyCode, modifiers, binding] : bindings)
        EXPECT_EQ(GnomeCustomShortcut::bindingFor(keyCode, modifiers), binding) << keyCode;
}

} // namespace
