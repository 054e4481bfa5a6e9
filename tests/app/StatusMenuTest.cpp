#include "app/StatusMenu.h"

#include "app/AppDelegate.h"
#include "platform/Defaults.h"
#include "platform/LoginItem.h"
#include "support/FakeScreens.h"
#include "support/FakeSounds.h"
#include "support/FakeWorkspace.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

using namespace pegwillow;
using namespace pegwillow::testing;

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// One row as a user reads it: "[x] " ticked, "[ ] " unticked but tickable, " >" a submenu,
// " (disabled)", and "—" a separator.
QString describe(const QAction* a) {
    if (a->isSeparator())
        return QStringLiteral("—");
    QString row = a->text();
    if (a->isCheckable())
        row.prepend(a->isChecked() ? "[x] " : "[ ] ");
    if (a->menu())
        row += " >";
    if (!a->isEnabled())
        row += " (disabled)";
    return row;
}

QStringList rows(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions())
        out << describe(a);
    return out;
}

QAction* item(const QMenu* menu, const QString& title) {
    for (QAction* a : menu->actions())
        if (a->text() == title)
            return a;
    ADD_FAILURE() << "no item " << title.toStdString() << " in " << rows(menu).join(" | ").toStdString();
    return nullptr;
}

QMenu* submenu(const QMenu* menu, const QString& title) {
    QAction* a = item(menu, title);
    return a ? a->menu() : nullptr;
}

class StatusMenuTest : public ::testing::Test {
protected:
    TestEnvironment env;
    ManualClock clock;
    FakeWorkspace workspace;
    LogCapture log;
    QStringList calls;
    bool revealed = false;
    int live = 0;
    std::optional<StatusMenu::ShownShortcut> shortcut = StatusMenu::ShownShortcut{"⌃⌥T", "t", 0xC0000, {}};
    QString shots = env.makeFolder("shots");
    std::unique_ptr<StatusMenu> status;

    void SetUp() override {
        StatusMenu::Controller c;
        auto record = [this](const char* name) { return [this, name] { calls << name; }; };
        c.isRevealed = [this] { return revealed; };
        c.toggle = record("toggle");
        c.liveCount = [this] { return live; };
        c.clearLine = record("clearLine");
        c.trimLine = record("trimLine");
        c.reloadThumbnails = record("reloadThumbnails");
        c.placePanel = record("placePanel");
        c.updateCapacity = record("updateCapacity");
        c.refresh = record("refresh");
        c.startWatcher = record("startWatcher");
        c.screenshotsFolder = [this] { return shots; };
        c.applyInbox = record("applyInbox");
        c.restoreInbox = record("restoreInbox");
        c.runClipboardWatcher = [this](bool run) { calls << (run ? "startClipboard" : "stopClipboard"); };
        c.shortcut = [this] { return shortcut; };
        c.changeShortcut = record("changeShortcut");
        c.quit = record("quit");
        c.findCapture = record("findCapture");
        c.searchCaptures = [this](bool on) { calls << (on ? "searchCaptures on" : "searchCaptures off"); };
        c.forgetIndex = record("forgetIndex");
        status = std::make_unique<StatusMenu>(std::move(c));
        status->setUpStatusItem();
    }

    // What the tray does before the menu shows.
    QMenu* open() {
        emit status->menu()->aboutToShow();
        return status->menu();
    }
    void choose(QMenu* menu, const QString& title) {
        if (QAction* a = item(menu, title))
            a->trigger();
    }
    Defaults& defaults() { return Defaults::standard(); }
};

TEST_F(StatusMenuTest, FreshInstallShowsTheDefaults) {
    QMenu* menu = open();
    EXPECT_EQ(rows(menu),
              (QStringList{"Show line", "Find Capture…", "Take everything down (disabled)",
                           "[ ] Handle screenshots", "[ ] Hang copied images", "Bring the line down >",
                           "Also watch folders >", "Search >", "Keep on line >", "Size >", "Shortcut >",
                           "Open screenshots folder", "—", "[x] Sounds", "[ ] Open at login",
                           "Check for Updates…", "—", "Quit Pegwillow"}));
    EXPECT_EQ(rows(submenu(menu, "Bring the line down")),
              (QStringList{"[x] When the pointer rests at the top of the screen",
                           "[x] When something new hangs", "[ ] Over full screen apps"}));
    EXPECT_EQ(rows(submenu(menu, "Also watch folders")), QStringList{"Add Folder…"});
    EXPECT_EQ(rows(submenu(menu, "Search")),
              (QStringList{"[x] Search captures by their text", "Forget the index"}));
    EXPECT_EQ(rows(submenu(menu, "Keep on line")),
              (QStringList{"[x] As many as fit", "[ ] 25 photos", "[ ] 50 photos", "[ ] 100 photos"}));
    EXPECT_EQ(rows(submenu(menu, "Size")), (QStringList{"[ ] Small", "[x] Medium", "[ ] Large"}));
    EXPECT_EQ(rows(submenu(menu, "Shortcut")), (QStringList{"⌃⌥T (disabled)", "Change Shortcut…"}));

    EXPECT_EQ(item(menu, "Show line")->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T));
    EXPECT_EQ(item(menu, "Quit Pegwillow")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(item(menu, "Handle screenshots")->toolTip(),
              "Screenshots hang instantly and do not pile up in your folders");
    EXPECT_EQ(item(menu, "Hang copied images")->toolTip(), "Images you copy hang on the line too");
    EXPECT_TRUE(menu->toolTipsVisible());
    EXPECT_EQ(status->statusItem()->toolTip(), "Pegwillow");
    EXPECT_FALSE(status->statusItem()->icon().isNull());
    EXPECT_EQ(status->statusItem()->contextMenu(), menu);
    EXPECT_TRUE(calls.isEmpty()) << calls.join(",").toStdString();
}

TEST_F(StatusMenuTest, EveryOpeningShowsTheValuesStoredAtThatMoment) {
    QMenu* menu = open();
    revealed = true;
    live = 2;
    for (const char* key : {"inboxEnabled", "clipboardEnabled", "menuBarRevealOff", "quietHang",
                            "showOverFullScreen", "soundOff"})
        defaults().set(key, true);
    defaults().set("keepOnLine", 100);
    defaults().set("lineSize", "small");
    shortcut.reset();

    menu = open();
    defaults().set("searchOff", true);
    menu = open();
    EXPECT_EQ(rows(menu).mid(0, 5),
              (QStringList{"Hide line", "Find Capture… (disabled)", "Take everything down",
                           "[x] Handle screenshots", "[x] Hang copied images"}));
    EXPECT_EQ(describe(submenu(menu, "Search")->actions().first()), "[ ] Search captures by their text");
    EXPECT_TRUE(item(menu, "Hide line")->shortcut().isEmpty());
    EXPECT_EQ(describe(item(menu, "Sounds")), "[ ] Sounds");
    EXPECT_EQ(rows(submenu(menu, "Bring the line down")),
              (QStringList{"[ ] When the pointer rests at the top of the screen",
                           "[ ] When something new hangs", "[x] Over full screen apps"}));
    EXPECT_EQ(rows(submenu(menu, "Keep on line")),
              (QStringList{"[ ] As many as fit", "[ ] 25 photos", "[ ] 50 photos", "[x] 100 photos"}));
    EXPECT_EQ(rows(submenu(menu, "Size")), (QStringList{"[x] Small", "[ ] Medium", "[ ] Large"}));
    EXPECT_EQ(rows(submenu(menu, "Shortcut")), (QStringList{"None (disabled)", "Change Shortcut…"}));
}

TEST_F(StatusMenuTest, RebuildingReleasesThePreviousItems) {
    QPointer<QAction> oldQuit = item(open(), "Quit Pegwillow");
    QPointer<QMenu> oldSize = submenu(status->menu(), "Size");
    open();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(oldQuit.isNull());
    EXPECT_TRUE(oldSize.isNull());
    EXPECT_EQ(status->menu()->actions().size(), 18);
}

TEST_F(StatusMenuTest, SwitchesInvertTheirSetting) {
    struct Row {
        QStringList path; // submenu titles, then the item
        const char* key;
        QStringList calls;
    };
    const Row table[] = {
        {{"Bring the line down", "When the pointer rests at the top of the screen"}, "menuBarRevealOff", {}},
        {{"Bring the line down", "When something new hangs"}, "quietHang", {}},
        {{"Bring the line down", "Over full screen apps"}, "showOverFullScreen", {"refresh"}},
        {{"Sounds"}, "soundOff", {}},
        {{"Search", "Search captures by their text"}, "searchOff", {}},
    };
    for (const Row& r : table) {
        for (const bool expected : {true, false}) {
            calls.clear();
            QMenu* menu = open();
            for (const QString& title : r.path.mid(0, r.path.size() - 1))
                menu = submenu(menu, title);
            choose(menu, r.path.last());
            EXPECT_EQ(defaults().boolean(r.key), expected) << r.key;
            // Searching starts or stops with its switch.
            const QStringList want = QString(r.key) == "searchOff"
                                         ? QStringList{expected ? "searchCaptures off" : "searchCaptures on"}
                                         : r.calls;
            EXPECT_EQ(calls, want) << r.key;
        }
    }
}

TEST_F(StatusMenuTest, CommandsReachTheController) {
    struct Row {
        QString submenu, title;
        QString call;
    };
    const Row table[] = {{"", "Show line", "toggle"},
                         {"", "Quit Pegwillow", "quit"},
                         {"", "Find Capture…", "findCapture"},
                         {"Search", "Forget the index", "forgetIndex"},
                         {"Shortcut", "Change Shortcut…", "changeShortcut"}};
    for (const Row& r : table) {
        calls.clear();
        QMenu* menu = open();
        choose(r.submenu.isEmpty() ? menu : submenu(menu, r.submenu), r.title);
        EXPECT_EQ(calls, QStringList{r.call}) << r.title.toStdString();
    }
    live = 1;
    calls.clear();
    choose(open(), "Take everything down");
    EXPECT_EQ(calls, QStringList{"clearLine"});

    choose(open(), "Open screenshots folder");
    choose(open(), "Check for Updates…");
    ASSERT_EQ(workspace.urls.size(), 2u);
    EXPECT_EQ(workspace.urls[0], QUrl::fromLocalFile(shots));
    EXPECT_EQ(workspace.urls[1], StatusMenu::updatesURL());
}

TEST_F(StatusMenuTest, TheOpenMenuAnswersItsKeyEquivalents) {
    struct Row {
        QKeyCombination keys;
        QStringList calls;
    };
    const Row table[] = {{Qt::CTRL | Qt::Key_Q, {"quit"}},
                         {Qt::CTRL | Qt::ALT | Qt::Key_T, {"toggle"}},
                         {QKeyCombination(Qt::Key_Q), {}},
                         {Qt::CTRL | Qt::Key_W, {}}};
    for (const Row& r : table) {
        calls.clear();
        QMenu* menu = open();
        QKeyEvent press(QEvent::KeyPress, r.keys.key(), r.keys.keyboardModifiers());
        QCoreApplication::sendEvent(menu, &press);
        EXPECT_EQ(calls, r.calls) << QKeySequence(r.keys).toString().toStdString();
    }
}

TEST_F(StatusMenuTest, InboxSwitchAppliesOrRestoresAndRestartsTheWatchers) {
    choose(open(), "Handle screenshots");
    EXPECT_TRUE(defaults().boolean("inboxEnabled"));
    EXPECT_EQ(calls, (QStringList{"applyInbox", "startWatcher"}));
    calls.clear();
    choose(open(), "Handle screenshots");
    EXPECT_FALSE(defaults().boolean("inboxEnabled"));
    EXPECT_EQ(calls, (QStringList{"restoreInbox", "startWatcher"}));
}

TEST_F(StatusMenuTest, ClipboardSwitchRunsTheWatcherAndFillsTheIcon) {
    const QImage outline = status->statusItem()->icon().pixmap(24, 24).toImage();
    choose(open(), "Hang copied images");
    EXPECT_TRUE(defaults().boolean("clipboardEnabled"));
    EXPECT_EQ(calls, QStringList{"startClipboard"});
    EXPECT_EQ(status->statusItem()->toolTip(), "Pegwillow, hanging copied images");
    const QImage filled = status->statusItem()->icon().pixmap(24, 24).toImage();
    auto inked = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += qAlpha(image.pixel(x, y)) > 128;
        return n;
    };
    EXPECT_GT(inked(outline), 20);
    EXPECT_GT(inked(filled), inked(outline) + 40);

    calls.clear();
    choose(open(), "Hang copied images");
    EXPECT_FALSE(defaults().boolean("clipboardEnabled"));
    EXPECT_EQ(calls, QStringList{"stopClipboard"});
    EXPECT_EQ(status->statusItem()->toolTip(), "Pegwillow");
}

TEST_F(StatusMenuTest, KeepOnLineChangesOnlyWhenTheChoiceDiffers) {
    choose(submenu(open(), "Keep on line"), "50 photos");
    EXPECT_EQ(defaults().integer("keepOnLine"), 50);
    EXPECT_EQ(calls, (QStringList{"updateCapacity", "trimLine"}));
    calls.clear();
    choose(submenu(open(), "Keep on line"), "50 photos");
    EXPECT_TRUE(calls.isEmpty());
    choose(submenu(open(), "Keep on line"), "As many as fit");
    EXPECT_EQ(defaults().integer("keepOnLine"), 0);
    EXPECT_EQ(calls, (QStringList{"updateCapacity", "trimLine"}));

    // A number the menu does not offer means as many as fit.
    defaults().set("keepOnLine", 30);
    calls.clear();
    QMenu* keep = submenu(open(), "Keep on line");
    EXPECT_EQ(rows(keep),
              (QStringList{"[x] As many as fit", "[ ] 25 photos", "[ ] 50 photos", "[ ] 100 photos"}));
    choose(keep, "As many as fit");
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(defaults().integer("keepOnLine"), 30);
}

TEST_F(StatusMenuTest, ChoosingTheCurrentSizeRedrawsNothing) {
    choose(submenu(open(), "Size"), "Medium");
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_FALSE(defaults().string("lineSize").has_value());

    choose(submenu(open(), "Size"), "Large");
    EXPECT_EQ(defaults().string("lineSize"), "large");
    EXPECT_EQ(calls, (QStringList{"placePanel", "updateCapacity", "reloadThumbnails"}));
    EXPECT_EQ(rows(submenu(open(), "Size")), (QStringList{"[ ] Small", "[ ] Medium", "[x] Large"}));
}

TEST_F(StatusMenuTest, TheFirstRowShowsAOneCharacterShortcut) {
    struct Row {
        QString key;
        quint64 modifiers;
        QKeySequence shown;
    };
    const Row table[] = {
        {"t", 0xC0000, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T)},
        {"k", 0x120000, QKeySequence(Qt::SHIFT | Qt::META | Qt::Key_K)},
        {" ", 0x40000, QKeySequence(Qt::CTRL | Qt::Key_Space)},
        {"1", 0x100000, QKeySequence(Qt::META | Qt::Key_1)},
        {"", 0xC0000, QKeySequence()},
        {"f5", 0x40000, QKeySequence()},
    };
    for (const Row& r : table) {
        shortcut = StatusMenu::ShownShortcut{"shown", r.key, r.modifiers, {}};
        QMenu* menu = open();
        EXPECT_EQ(item(menu, "Show line")->shortcut(), r.shown) << r.key.toStdString();
        EXPECT_EQ(rows(submenu(menu, "Shortcut")).first(), "shown (disabled)");
    }
}

TEST_F(StatusMenuTest, AShortcutInUseElsewhereIsSaidSoAndNotShownAsTheRowsKey) {
    shortcut = StatusMenu::ShownShortcut{"⌃⌥T", "t", 0xC0000, "⌃⌥T is in use by another program"};
    QMenu* menu = open();
    EXPECT_EQ(item(menu, "Show line")->shortcut(), QKeySequence());
    EXPECT_EQ(rows(submenu(menu, "Shortcut")),
              (QStringList{"⌃⌥T is in use by another program (disabled)", "Change Shortcut…"}));
}

TEST_F(StatusMenuTest, InAWaylandSessionThePointerRowSaysWhereItWorks) {
    const QString row = "When the pointer rests at the top of the screen";
    // A QAction's tool tip is its text unless one is set.
    EXPECT_EQ(item(submenu(open(), "Bring the line down"), row)->toolTip(), row);
    qputenv("XDG_SESSION_TYPE", "wayland"); // the fixture's environment puts it back
    EXPECT_TRUE(item(submenu(open(), "Bring the line down"), row)
                    ->toolTip()
                    .startsWith("In a Wayland session this works only over X11 windows"));
}

class ExtraFoldersTest : public StatusMenuTest {
protected:
    QString a = env.makeFolder("watch/Alpha");
    QString b = env.makeFolder("watch/Beta");
    QString c = env.makeFolder("watch/Gamma");
    void store(const QStringList& folders) {
        defaults().set("extraFolders", QJsonArray::fromStringList(folders));
    }
};

TEST_F(ExtraFoldersTest, ThreeFoldersDisableAddingAndAreListedForStopping) {
    store({a, b, env.root() + "/gone", c});
    QMenu* folders = submenu(open(), "Also watch folders");
    EXPECT_EQ(rows(folders), (QStringList{"[x] Alpha", "[x] Beta", "[x] Gamma", "—", "Add Folder… (disabled)",
                                          "Stop Watching >"}));
    EXPECT_EQ(rows(submenu(folders, "Stop Watching")), (QStringList{"Alpha", "Beta", "Gamma"}));

    choose(folders, "Beta");
    ASSERT_EQ(workspace.urls.size(), 1u);
    EXPECT_EQ(workspace.urls[0], QUrl::fromLocalFile(b));
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(ExtraFoldersTest, StopWatchingRemovesEverySpellingOfTheFolder) {
    store({a, b + "/", env.root() + "/watch/Alpha/../Beta"});
    QMenu* stop = submenu(submenu(open(), "Also watch folders"), "Stop Watching");
    choose(stop, "Beta");
    EXPECT_EQ(defaults().stringArray("extraFolders"), QStringList{a});
    EXPECT_EQ(calls, QStringList{"startWatcher"});
    EXPECT_EQ(rows(submenu(open(), "Also watch folders")),
              (QStringList{"[x] Alpha", "—", "Add Folder…", "Stop Watching >"}));
}

TEST_F(ExtraFoldersTest, AddingIgnoresAFourthFolderAndOneAlreadyListed) {
    struct Row {
        QStringList stored;
        QString chosen;
        QStringList after;
    };
    const Row table[] = {
        {{}, a, {a}},
        {{a}, b, {a, b}},
        {{a}, a + "/", {a}},
        {{a}, env.root() + "/watch/Beta/../Alpha", {a}},
        {{a, b, c}, env.makeFolder("watch/Delta"), {a, b, c}},
    };
    for (const Row& r : table) {
        store(r.stored);
        calls.clear();
        status->addExtraFolder(r.chosen);
        EXPECT_EQ(defaults().stringArray("extraFolders"), r.after) << r.chosen.toStdString();
        EXPECT_EQ(calls, r.stored == r.after ? QStringList() : QStringList{"startWatcher"});
    }
}

TEST_F(ExtraFoldersTest, TheChooserPicksOneFolderToWatch) {
    choose(submenu(open(), "Also watch folders"), "Add Folder…");
    QFileDialog* chooser = status->folderChooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(chooser->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_EQ(chooser->labelText(QFileDialog::Accept), "Watch");
    EXPECT_EQ(chooser->windowTitle(), "New images saved to this folder will hang on the line.");
    EXPECT_EQ(chooser->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(chooser->isVisible());

    chooser->setDirectory(env.root() + "/watch");
    chooser->selectFile(b);
    static_cast<QDialog*>(chooser)->accept(); // as the Watch button does
    EXPECT_EQ(defaults().stringArray("extraFolders"), QStringList{b});
    EXPECT_EQ(calls, QStringList{"startWatcher"});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(status->folderChooser(), nullptr);
}

TEST(DisplayName, IsTheLastPathComponent) {
    EXPECT_EQ(StatusMenu::displayName("/home/me/Pictures/Shots"), "Shots");
    EXPECT_EQ(StatusMenu::displayName("/home/me/Pictures/Shots/"), "Shots");
    EXPECT_EQ(StatusMenu::displayName("/"), "/");
}

TEST_F(StatusMenuTest, TheInboxOfferIsAnsweredOnce) {
    for (const bool turnOn : {true, false}) {
        defaults().remove("inboxOffered");
        defaults().remove("inboxEnabled");
        calls.clear();
        status->offerInbox();
        EXPECT_TRUE(defaults().boolean("inboxOffered"));
        QMessageBox* box = status->inboxOffer();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Let Pegwillow handle your screenshots?");
        EXPECT_EQ(box->informativeText(), StatusMenu::inboxOfferText());
        EXPECT_TRUE(box->informativeText().endsWith("your tools' settings come back when Pegwillow quits."));
        ASSERT_EQ(box->buttons().size(), 2);
        QAbstractButton* on = nullptr;
        QAbstractButton* notNow = nullptr;
        for (QAbstractButton* button : box->buttons())
            (button->text() == "Turn on" ? on : notNow) = button;
        ASSERT_NE(on, nullptr);
        ASSERT_NE(notNow, nullptr);
        EXPECT_EQ(notNow->text(), "Not now");
        EXPECT_EQ(box->defaultButton(), on);
        EXPECT_EQ(box->escapeButton(), notNow);
        EXPECT_TRUE(calls.isEmpty());

        (turnOn ? on : notNow)->click();
        EXPECT_EQ(defaults().boolean("inboxEnabled"), turnOn);
        EXPECT_EQ(calls, turnOn ? (QStringList{"applyInbox", "startWatcher"}) : QStringList());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(status->inboxOffer(), nullptr);
    }
}

TEST_F(StatusMenuTest, WithoutATrayTheLogSaysSoOnce) {
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "a tray host is running";
    open();
    open();
    EXPECT_EQ(log.lines.filter("No system tray is available").size(), 1);
}

TEST(UpdatesURL, CarriesTheVersionAndASupportedLanguage) {
    const QUrl page("https://pegwillow.app/");
    struct Row {
        QString version;
        QStringList languages;
        QString url;
    };
    const Row table[] = {
        {"1.4", {"fr-FR", "en-US"}, "https://pegwillow.app/?update=1.4&lang=fr"},
        {"1.4", {"de-DE", "fr-FR"}, "https://pegwillow.app/?update=1.4"},
        {"2.0", {"en-GB"}, "https://pegwillow.app/?update=2.0&lang=en"},
        {"2.0", {"es-MX"}, "https://pegwillow.app/?update=2.0&lang=es"},
        {"2.0", {"pt-BR"}, "https://pegwillow.app/?update=2.0&lang=pt-BR"},
        {"2.0", {"pt-PT"}, "https://pegwillow.app/?update=2.0"},
        {"2.0", {"zh-CN"}, "https://pegwillow.app/?update=2.0&lang=zh-Hans"},
        {"2.0", {"zh-Hant-TW"}, "https://pegwillow.app/?update=2.0"},
        {"2.0", {"ja-JP"}, "https://pegwillow.app/?update=2.0&lang=ja"},
        {"2.0", {"ko"}, "https://pegwillow.app/?update=2.0&lang=ko"},
        {"2.0", {}, "https://pegwillow.app/?update=2.0"},
        {"", {"en-US"}, "https://pegwillow.app/?update=&lang=en"},
    };
    for (const Row& r : table)
        EXPECT_EQ(StatusMenu::updatesURL(page, r.version, r.languages).toString(), r.url)
            << r.languages.join(",").toStdString();
    // The page's own path and query give way.
    EXPECT_EQ(StatusMenu::updatesURL(QUrl("https://example.org?x=1"), "1.4", {"ko-KR"}).toString(),
              "https://example.org/?update=1.4&lang=ko");
}

TEST(UpdatesURL, UsesTheBuildsPageAndTheProgramsVersion) {
    const QString saved = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion("1.4");
    const QUrl url = StatusMenu::updatesURL();
    QCoreApplication::setApplicationVersion(saved);
    EXPECT_EQ(url.adjusted(QUrl::RemoveQuery), StatusMenu::productPage().adjusted(QUrl::RemoveQuery));
    EXPECT_TRUE(url.query().startsWith("update=1.4")) << url.toString().toStdString();
}

class LoginItemTest : public StatusMenuTest {
protected:
    QString entry() const { return env.root() + "/config/autostart/pegwillow.desktop"; }
    void write(const QByteArray& text) {
        QDir().mkpath(env.root() + "/config/autostart");
        QFile file(entry());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
};

TEST_F(LoginItemTest, TheSwitchWritesAndRemovesTheAutostartEntry) {
    EXPECT_EQ(LoginItem::path(), entry());
    choose(open(), "Open at login");
    QFile file(entry());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_TRUE(
        text.contains("\nExec=" + LoginItem::execValue(QCoreApplication::applicationFilePath()) + "\n"));
    EXPECT_TRUE(QFileInfo(QCoreApplication::applicationFilePath()).isAbsolute());
    EXPECT_EQ(describe(item(open(), "Open at login")), "[x] Open at login");

    choose(open(), "Open at login");
    EXPECT_FALSE(QFile::exists(entry()));
    EXPECT_EQ(describe(item(open(), "Open at login")), "[ ] Open at login");
    EXPECT_EQ(status->loginAlert(), nullptr);
}

TEST_F(LoginItemTest, AnEntryTheDesktopSwitchedOffIsNotEnabled) {
    struct Row {
        QByteArray text;
        bool enabled;
    };
    const Row table[] = {
        {"[Desktop Entry]\nType=Application\nExec=/usr/bin/pegwillow\n", true},
        {"[Desktop Entry]\nExec=/usr/bin/pegwillow\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=/usr/bin/pegwillow\nHidden = true\n", false},
        {"[Desktop Entry]\nExec=/usr/bin/pegwillow\nHidden=false\n", true},
        {"[Desktop Entry]\nExec=/usr/bin/pegwillow\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec=/usr/bin/pegwillow\n[Desktop Action x]\nHidden=true\n", true},
    };
    for (const Row& r : table) {
        write(r.text);
        EXPECT_EQ(LoginItem::isEnabled(), r.enabled) << r.text.toStdString();
    }
    // Switching on again replaces the switched-off entry with one that starts the program.
    write("[Desktop Entry]\nExec=/old/pegwillow\nHidden=true\n");
    choose(open(), "Open at login");
    EXPECT_TRUE(LoginItem::isEnabled());
}

TEST_F(LoginItemTest, AFailedChangeShowsTheAlert) {
    // A file where the autostart folder should be: the entry cannot be written.
    QDir().mkpath(env.root() + "/config");
    QFile blocker(env.root() + "/config/autostart");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    choose(open(), "Open at login");
    QMessageBox* alert = status->loginAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "Could not change the login setting");
    EXPECT_EQ(alert->informativeText(), "Check that your autostart folder can be written to and try again.");
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(log.errors.size(), 1);
    EXPECT_EQ(describe(item(open(), "Open at login")), "[ ] Open at login");
}

TEST_F(LoginItemTest, AnInstalledProgramTakesOverAnEntryThatStartsAnotherOne) {
    const QString installed = "/usr/bin/pegwillow";
    // An entry written by a build folder's run, then the program installed and started.
    ASSERT_TRUE(LoginItem::enable("/home/me/src/pegwillow/build/pegwillow"));
    EXPECT_FALSE(LoginItem::starts(installed));
    LoginItem::follow(installed);
    EXPECT_TRUE(LoginItem::starts(installed));
    EXPECT_TRUE(LoginItem::isEnabled());
    QFile file(entry());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    // A session skips an entry whose program has been removed, instead of failing at every login.
    EXPECT_TRUE(text.contains("\nExec=/usr/bin/pegwillow\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nTryExec=/usr/bin/pegwillow\n")) << text.toStdString();

    // Switched off by the desktop, or never switched on: following changes nothing.
    write("[Desktop Entry]\nExec=/old/pegwillow\nHidden=true\n");
    LoginItem::follow(installed);
    EXPECT_FALSE(LoginItem::isEnabled());
    EXPECT_FALSE(LoginItem::starts(installed));
    ASSERT_TRUE(LoginItem::disable());
    LoginItem::follow(installed);
    EXPECT_FALSE(QFile::exists(entry()));
}

TEST(LoginItemProgram, OnlyAProgramInsideTheBuildFolderIsADevelopersRun) {
    struct Row {
        QString program, buildFolder;
        bool build;
    };
    const Row table[] = {
        {"/work/p/build/pegwillow", "/work/p/build", true},
        {"/work/p/build/pegwillow", "/work/p/build/", true},
        {"/work/p/build-release/pegwillow", "/work/p/build", false},
        {"/usr/bin/pegwillow", "/work/p/build", false},
        {"/usr/bin/pegwillow", "", false},
    };
    for (const Row& r : table)
        EXPECT_EQ(LoginItem::isBuildProgram(r.program, r.buildFolder), r.build)
            << r.program.toStdString() << " in " << r.buildFolder.toStdString();
}

TEST(LoginItemExec, QuotesAndEscapesAsDesktopEntriesRequire) {
    struct Row {
        QString program, exec;
    };
    const Row table[] = {
        {"/usr/bin/pegwillow", "/usr/bin/pegwillow"},
        {"/opt/My Apps/pegwillow", R"("/opt/My Apps/pegwillow")"},
        {"/opt/a$b/pegwillow", R"("/opt/a\\$b/pegwillow")"},
        {R"(/opt/back\slash/pegwillow)", R"("/opt/back\\\\slash/pegwillow")"},
        {R"(/opt/say"hi"/pegwillow)", R"("/opt/say\\"hi\\"/pegwillow")"},
        {"/opt/100%/pegwillow", "/opt/100%%/pegwillow"},
        {"/opt/50% off/pegwillow", R"("/opt/50%% off/pegwillow")"},
    };
    for (const Row& r : table)
        EXPECT_EQ(LoginItem::execValue(r.program), r.exec) << r.program.toStdString();
}

class StatusItemLaunchTest : public ::testing::Test {
protected:
    TestEnvironment env;
    ManualClock clock;
    FakeSounds sounds;
    FakeScreens screens;
    StatusItemLaunchTest() {
        screens.screens = {FakeScreens::make("main", {0, 0, 1440, 900})};
        PreferencesDomain("com.apple.screencapture").set("location", env.makeFolder("shots"));
        Defaults::standard().set("welcomed", true);
    }
};

TEST_F(StatusItemLaunchTest, TheInboxIsOfferedOnceAfterLaunch) {
    {
        AppDelegate app;
        app.applicationDidFinishLaunching();
        ASSERT_NE(app.statusMenu(), nullptr);
        EXPECT_NE(app.statusMenu()->statusItem(), nullptr);
        clock.advance(1.19);
        EXPECT_EQ(app.statusMenu()->inboxOffer(), nullptr);
        clock.advance(0.02);
        EXPECT_NE(app.statusMenu()->inboxOffer(), nullptr);
    }
    AppDelegate second;
    second.applicationDidFinishLaunching();
    clock.advance(5);
    EXPECT_EQ(second.statusMenu()->inboxOffer(), nullptr);
}

} // namespace

TEST_F(StatusMenuTest, TheInboxOfferNamesOnlyToolsThatWillReallySaveThere) {
    // No tool that can be redirected here.
    EXPECT_TRUE(StatusMenu::inboxOfferText().startsWith("Screenshots saved into Pegwillow's folder hang"));
    EXPECT_FALSE(StatusMenu::inboxOfferText().contains("menu bar"));

    // Flameshot has run (its file exists), Spectacle has not: only Flameshot is named.
    const QString ini = env.root() + "/config/flameshot/flameshot.ini";
    QDir().mkpath(QFileInfo(ini).path());
    QFile(ini).open(QIODevice::WriteOnly);
    env.installTools({"flameshot", "spectacle"});
    EXPECT_TRUE(StatusMenu::inboxOfferText().startsWith("Flameshot will save into Pegwillow's own folder"))
        << StatusMenu::inboxOfferText().toStdString();
    EXPECT_FALSE(StatusMenu::inboxOfferText().contains("Spectacle"));
}
