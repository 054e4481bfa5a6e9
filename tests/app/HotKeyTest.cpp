#include "app/HotKey.h"

#include "platform/Defaults.h"
#include "support/FakeSounds.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

constexpr std::uint64_t ctrl = Shortcut::control, opt = Shortcut::option, shift = Shortcut::shift,
                        cmd = Shortcut::command;

// A hot-key service that grants every combination except those the test refuses.
class FakeHotKeyService final : public HotKeyService {
public:
    using Combination = std::pair<int, std::uint32_t>;
    FakeHotKeyService() { HotKeyService::setShared(this); }
    ~FakeHotKeyService() override { HotKeyService::setShared(nullptr); }

    std::optional<Registration> registerHotKey(int keyCode, std::uint32_t carbonModifiers) override {
        if (refused.count({keyCode, carbonModifiers}))
            return std::nullopt;
        live[next] = {keyCode, carbonModifiers};
        return next++;
    }
    void unregisterHotKey(Registration registration) override { live.erase(registration); }
    std::optional<std::uint32_t> unmodifiedKeysym(std::uint32_t nativeScanCode) override {
        const auto it = keyboard.find(nativeScanCode);
        return it == keyboard.end() ? std::nullopt : std::optional(it->second);
    }

    void press() {
        if (onPressed)
            onPressed();
    }
    std::vector<Combination> registered() const {
        std::vector<Combination> out;
        for (const auto& [registration, combination] : live)
            out.push_back(combination);
        return out;
    }

    std::set<Combination> refused;
    std::map<std::uint32_t, std::uint32_t> keyboard; // scan code → keysym without modifiers
    std::map<Registration, Combination> live;

private:
    Registration next = 1;
};

const FakeHotKeyService::Combination controlOptionT{17,
                                                    HotKeyService::controlMask | HotKeyService::optionMask};

struct Key {
    int qtKey;
    Qt::KeyboardModifiers modifiers;
    std::uint32_t keysym;       // as the event reports it (shifted, when Shift is held)
    std::uint32_t scanCode = 0; // 0: none, as in events made by other programs
};

constexpr Key escape{Qt::Key_Escape, Qt::NoModifier, 0xff1b};
constexpr Key backspace{Qt::Key_Backspace, Qt::NoModifier, 0xff08};
constexpr Key forwardDelete{Qt::Key_Delete, Qt::NoModifier, 0xffff};
constexpr Key shiftK{Qt::Key_K, Qt::ShiftModifier, 'K'};
constexpr Key shiftCommandK{Qt::Key_K, Qt::ShiftModifier | Qt::MetaModifier, 'K'};
constexpr Key controlOptionJ{Qt::Key_J, Qt::ControlModifier | Qt::AltModifier, 'j'};

// Sends a key press to the recorder window; true when the window itself would not see it.
bool press(ShortcutRecorder& recorder, const Key& key) {
    if (!recorder.window()) {
        ADD_FAILURE() << "the recorder has no window";
        return false;
    }
    QKeyEvent event(QEvent::KeyPress, key.qtKey, key.modifiers, key.scanCode, key.keysym, 0);
    return QCoreApplication::sendEvent(recorder.window(), &event);
}

QJsonValue parse(const char* json) {
    return QJsonDocument::fromJson(QByteArray("{\"v\":") + json + "}").object().value("v");
}

// ---- Shortcut -----------------------------------------------------------------------------------------

TEST(Shortcut, ReadsTheStoredDictionary) {
    const Shortcut defaultShortcut{17, 0xC0000, "t"};
    struct Case {
        const char* stored; // nullptr: the key is absent
        std::optional<Shortcut> expected;
    } cases[] = {
        {nullptr, defaultShortcut},
        {R"({})", std::nullopt},
        {R"({"keyCode": 40, "modifiers": 1179648, "key": "k"})", Shortcut{40, shift | cmd, "k"}},
        {R"({"keyCode": 49, "modifiers": 262144.0, "key": " "})", Shortcut{49, ctrl, " "}},
        {R"({"modifiers": 786432, "key": "t"})", std::nullopt},
        {R"({"keyCode": 17, "key": "t"})", std::nullopt},
        {R"({"keyCode": 17, "modifiers": 786432})", std::nullopt},
        {R"({"keyCode": "17", "modifiers": 786432, "key": "t"})", std::nullopt},
        {R"({"keyCode": 17.5, "modifiers": 786432, "key": "t"})", std::nullopt},
        {R"({"keyCode": true, "modifiers": 786432, "key": "t"})", std::nullopt},
        {R"({"keyCode": 17, "modifiers": -786432, "key": "t"})", std::nullopt},
        {R"({"keyCode": 17, "modifiers": 786432, "key": 7})", std::nullopt},
        {R"({"keyCode": 1e12, "modifiers": 786432, "key": "t"})", std::nullopt},
        // Not a dictionary at all reads as absent, like any setting of the wrong type.
        {R"("ctrl+t")", defaultShortcut},
    };
    for (const Case& c : cases) {
        TestEnvironment env;
        if (c.stored)
            Defaults::standard().set("shortcut", parse(c.stored));
        EXPECT_EQ(Shortcut::current(), c.expected) << (c.stored ? c.stored : "absent");
    }
}

TEST(Shortcut, TheDefaultLeavesControlAltTToTheTerminalOfTheDesktopsThatGiveItOne) {
    const Shortcut plain{17, ctrl | opt, "t"}, shifted{17, ctrl | opt | shift, "t"};
    const std::pair<const char*, Shortcut> cases[] = {
        {"", plain},
        {"i3", plain},
        {"GNOME", shifted},
        {"ubuntu:GNOME", shifted},
        {"KDE", shifted},
        {"XFCE", shifted},
        {"X-Cinnamon", shifted},
        {"MATE", shifted},
        {"Unity:Unity7", shifted},
        {"openbox", plain},
    };
    for (const auto& [desktop, expected] : cases) {
        TestEnvironment env; // puts the desktop back afterwards
        qputenv("XDG_CURRENT_DESKTOP", desktop);
        EXPECT_EQ(Shortcut::current(), expected) << desktop;
    }
    EXPECT_EQ(shifted.display(), "⌃⌥⇧T");
}

TEST(Shortcut, WritingRoundTripsAndNoneStaysNoneAfterARestart) {
    TestEnvironment env;
    for (const Shortcut& shortcut : {Shortcut{40, shift | cmd, "k"}, Shortcut{49, ctrl, " "},
                                     Shortcut{122, ctrl | opt | shift | cmd, QString(QChar(0xf704))}}) {
        Shortcut::setCurrent(shortcut);
        EXPECT_EQ(Shortcut::current(), shortcut) << shortcut.display().toStdString();
    }
    Shortcut::setCurrent(std::nullopt);
    // A new store reads the file as a restarted program would.
    Defaults restarted(Defaults::standardPath());
    EXPECT_EQ(restarted.value("shortcut"), QJsonValue(QJsonObject{}));
    EXPECT_EQ(Shortcut::current(), std::nullopt);
}

TEST(Shortcut, DisplayAndHotKeyModifiers) {
    struct Case {
        Shortcut shortcut;
        const char* display;
        std::uint32_t carbon;
    } cases[] = {
        {{17, ctrl | opt, "t"}, "⌃⌥T", 4096 + 2048},
        {{49, shift | cmd, " "}, "⇧⌘Space", 512 + 256},
        {{49, ctrl, " "}, "⌃Space", 4096},
        {{40, cmd | shift | opt | ctrl, "k"}, "⌃⌥⇧⌘K", 4096 + 2048 + 512 + 256},
        {{18, cmd, "1"}, "⌘1", 256},
        {{40, shift | 0x1, "k"}, "⇧K", 512}, // bits other than the four are not modifiers
        {{40, 0, "k"}, "K", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.shortcut.display(), QString::fromUtf8(c.display));
        EXPECT_EQ(c.shortcut.carbonModifiers(), c.carbon) << c.display;
    }
}

// ---- the key-code table -------------------------------------------------------------------------------

TEST(KeyCodes, MapStoredCodesToKeysymsAndBack) {
    int known = 0;
    for (int code = 0; code < 128; ++code) {
        const auto keysym = KeyCodes::keysymFor(code);
        if (!keysym)
            continue;
        ++known;
        EXPECT_EQ(KeyCodes::keyCodeFor(*keysym), code) << "key code " << code;
        EXPECT_FALSE(KeyCodes::charactersFor(code).isEmpty()) << "key code " << code;
    }
    EXPECT_GE(known, 90);

    const std::pair<int, std::uint32_t> fixed[] = {{17, 't'},     {53, 0xff1b},  {51, 0xff08}, {117, 0xffff},
                                                   {123, 0xff51}, {124, 0xff53}, {49, ' '},    {0, 'a'}};
    for (const auto& [code, keysym] : fixed)
        EXPECT_EQ(KeyCodes::keysymFor(code), keysym) << "key code " << code;

    // What keys report besides the table's keysym.
    EXPECT_EQ(KeyCodes::keyCodeFor('T'), 17);
    EXPECT_EQ(KeyCodes::keyCodeFor(0xff95), 89);         // keypad 7 with NumLock off
    EXPECT_EQ(KeyCodes::keyCodeFor(0xffb7), 89);         // keypad 7
    EXPECT_EQ(KeyCodes::keyCodeFor(0xe9), std::nullopt); // é: no key of the table types it
    EXPECT_EQ(KeyCodes::keyCodeFor(0), std::nullopt);
    EXPECT_EQ(KeyCodes::keysymFor(52), std::nullopt);
    EXPECT_EQ(KeyCodes::charactersFor(52), QString());

    EXPECT_EQ(KeyCodes::charactersFor(17), "t");
    EXPECT_EQ(KeyCodes::charactersFor(49), " ");
    EXPECT_EQ(KeyCodes::charactersFor(36), "\r");
    EXPECT_EQ(KeyCodes::charactersFor(122), QString(QChar(0xf704))); // F1
    EXPECT_EQ(KeyCodes::charactersFor(89), "7");

    for (const std::uint32_t modifier : {0xffe1u, 0xffe4u, 0xffe9u, 0xffebu, 0xfe03u, 0xff7fu})
        EXPECT_TRUE(KeyCodes::isModifierKey(modifier)) << std::hex << modifier;
    for (const std::uint32_t key : {std::uint32_t('t'), 0xff1bu, 0xffbeu, 0xffffu})
        EXPECT_FALSE(KeyCodes::isModifierKey(key)) << std::hex << key;
}

// ---- HotKey -------------------------------------------------------------------------------------------

class HotKeyTest : public ::testing::Test {
protected:
    ~HotKeyTest() override { HotKey::action = nullptr; }
    ManualClock clock;
    FakeHotKeyService service;
};

TEST_F(HotKeyTest, RegistersRunsItsActionOnTheMainQueueAndUnregistersWhenReleased) {
    int toggles = 0;
    auto hotKey = HotKey::create({17, ctrl | opt, "t"}, [&] { ++toggles; });
    ASSERT_TRUE(hotKey);
    EXPECT_EQ(service.registered(), std::vector{controlOptionT});

    service.press();
    EXPECT_EQ(toggles, 0) << "the press only queues the action";
    clock.runPending();
    EXPECT_EQ(toggles, 1);

    hotKey.reset();
    EXPECT_TRUE(service.registered().empty());
}

TEST_F(HotKeyTest, ARefusedCombinationYieldsNothingYetItsActionBecomesTheOneThatRuns) {
    std::vector<std::string> ran;
    auto first = HotKey::create({17, ctrl | opt, "t"}, [&] { ran.push_back("first"); });
    ASSERT_TRUE(first);
    service.refused.insert({40, HotKeyService::commandMask});
    EXPECT_FALSE(HotKey::create({40, cmd, "k"}, [&] { ran.push_back("second"); }));
    EXPECT_EQ(service.registered(), std::vector{controlOptionT});

    service.press();
    clock.runPending();
    EXPECT_EQ(ran, std::vector<std::string>{"second"});
}

// ---- ShortcutRecorder ---------------------------------------------------------------------------------

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.record([this](RecordingResult result) { results.push_back(result); });
    }
    FakeSounds sounds;
    FakeHotKeyService service;
    ShortcutRecorder recorder;
    std::vector<RecordingResult> results;
};

TEST_F(RecorderTest, OpensAWindowThatNamesWhatToDo) {
    ASSERT_TRUE(recorder.window());
    EXPECT_EQ(recorder.window()->windowTitle(), "Change Shortcut");
    EXPECT_TRUE(recorder.window()->isVisible());
    EXPECT_TRUE(recorder.isRecording());
}

TEST(ShortcutRecorder, DecidesOnTheKeyPressed) {
    FakeHotKeyService service;
    using Kind = RecordingResult::Kind;
    struct Case {
        const char* name;
        Key key;
        std::optional<Kind> kind; // nothing: still recording
        Shortcut shortcut;
        int beeps;
    } cases[] = {
        {"Escape", escape, Kind::cancelled, {}, 0},
        {"Delete", backspace, Kind::removed, {}, 0},
        {"Forward Delete", forwardDelete, Kind::removed, {}, 0},
        {"Control-Option-T",
         {Qt::Key_T, Qt::ControlModifier | Qt::AltModifier, 't'},
         Kind::recorded,
         {17, ctrl | opt, "t"},
         0},
        {"Shift-Command-K", shiftCommandK, Kind::recorded, {40, shift | cmd, "k"}, 0},
        {"Control-Space", {Qt::Key_Space, Qt::ControlModifier, ' '}, Kind::recorded, {49, ctrl, " "}, 0},
        {"Control-F1",
         {Qt::Key_F1, Qt::ControlModifier, 0xffbe},
         Kind::recorded,
         {122, ctrl, QString(QChar(0xf704))},
         0},
        {"Control-Escape",
         {Qt::Key_Escape, Qt::ControlModifier, 0xff1b},
         Kind::recorded,
         {53, ctrl, "\x1b"},
         0},
        {"K", {Qt::Key_K, Qt::NoModifier, 'k'}, std::nullopt, {}, 1},
        {"Shift-K", shiftK, std::nullopt, {}, 1},
        {"Shift-Escape", {Qt::Key_Escape, Qt::ShiftModifier, 0xff1b}, std::nullopt, {}, 1},
        {"Control-é, a key no stored code names",
         {Qt::Key_Eacute, Qt::ControlModifier, 0xe9},
         std::nullopt,
         {},
         1},
        {"Control alone", {Qt::Key_Control, Qt::ControlModifier, 0xffe3}, std::nullopt, {}, 0},
        {"Super alone", {Qt::Key_Super_L, Qt::MetaModifier, 0xffeb}, std::nullopt, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSounds caseSounds;
        ShortcutRecorder caseRecorder;
        std::vector<RecordingResult> caseResults;
        caseRecorder.record([&](RecordingResult result) { caseResults.push_back(result); });
        EXPECT_TRUE(press(caseRecorder, c.key)) << "the press is consumed";
        EXPECT_EQ(caseSounds.beeps, c.beeps);
        if (!c.kind) {
            EXPECT_TRUE(caseResults.empty());
            EXPECT_TRUE(caseRecorder.isRecording());
            EXPECT_TRUE(caseRecorder.window());
            continue;
        }
        ASSERT_EQ(caseResults.size(), 1u);
        EXPECT_EQ(caseResults[0].kind, *c.kind);
        if (c.kind == Kind::recorded) {
            EXPECT_EQ(caseResults[0].shortcut, c.shortcut) << caseResults[0].shortcut.display().toStdString();
        }
        EXPECT_FALSE(caseRecorder.isRecording());
        EXPECT_FALSE(caseRecorder.window());
    }
}

TEST_F(RecorderTest, TheKeyIsWhatItTypesWithoutModifiers) {
    // Shift-Command-1 reports "!"; the keyboard map says the key types "1".
    service.keyboard[10] = '1';
    EXPECT_TRUE(press(recorder, {Qt::Key_Exclam, Qt::ShiftModifier | Qt::MetaModifier, '!', 10}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].shortcut, (Shortcut{18, shift | cmd, "1"}));
    EXPECT_EQ(results[0].shortcut.display(), QString::fromUtf8("⇧⌘1"));
}

TEST_F(RecorderTest, KeepsRecordingAfterABeepUntilAKeyDecides) {
    press(recorder, shiftK);
    press(recorder, {Qt::Key_Shift, Qt::ShiftModifier, 0xffe1});
    press(recorder, shiftCommandK);
    EXPECT_EQ(sounds.beeps, 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].shortcut, (Shortcut{40, shift | cmd, "k"}));
}

TEST_F(RecorderTest, ClosingTheWindowCancelsOnce) {
    ASSERT_TRUE(recorder.window());
    recorder.window()->close();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, RecordingResult::Kind::cancelled);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(recorder.window());
}

TEST_F(RecorderTest, RecordingAgainCancelsTheFirstRecordingBeforeTheSecondStarts) {
    bool secondStartedWhenFirstFinished = true;
    std::vector<RecordingResult> second;
    results.clear();
    // The first done sees the recorder idle: the second recording has not begun yet.
    ShortcutRecorder again;
    again.record([&](RecordingResult result) {
        results.push_back(result);
        secondStartedWhenFirstFinished = again.isRecording();
    });
    again.record([&](RecordingResult result) { second.push_back(result); });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, RecordingResult::Kind::cancelled);
    EXPECT_FALSE(secondStartedWhenFirstFinished);
    EXPECT_TRUE(again.isRecording());
    press(again, escape);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(RecorderTest, ProgramShortcutsDoNotTakeTheKeysBeingRecorded) {
    QKeyEvent overrideEvent(QEvent::ShortcutOverride, Qt::Key_Q, Qt::ControlModifier, 0, 'q', 0);
    overrideEvent.ignore();
    QCoreApplication::sendEvent(recorder.window(), &overrideEvent);
    EXPECT_TRUE(overrideEvent.isAccepted());
}

// ---- registering and changing -------------------------------------------------------------------------

class ShortcutControllerTest : public ::testing::Test {
protected:
    ~ShortcutControllerTest() override { HotKey::action = nullptr; }
    TestEnvironment env;
    ManualClock clock;
    FakeSounds sounds;
    FakeHotKeyService service;
    ShortcutRecorder recorder;
    int toggles = 0;
    ShortcutController controller{[this] { ++toggles; }, &recorder};
};

TEST_F(ShortcutControllerTest, RegistersTheStoredShortcutWhoseActionToggles) {
    controller.registerShortcut();
    EXPECT_TRUE(controller.hotKey());
    EXPECT_EQ(service.registered(), std::vector{controlOptionT});
    service.press();
    clock.runPending();
    EXPECT_EQ(toggles, 1);

    Shortcut::setCurrent(std::nullopt);
    controller.registerShortcut();
    EXPECT_FALSE(controller.hotKey());
    EXPECT_TRUE(service.registered().empty());
}

TEST(ShortcutController, ChangingStoresAndRegistersWhatTheRecorderDecides) {
    const QJsonValue absent = QJsonValue(QJsonValue::Undefined);
    const QJsonValue controlOptionJStored =
        QJsonObject{{"keyCode", 38}, {"modifiers", qint64(ctrl | opt)}, {"key", "j"}};
    const QJsonValue optionK = QJsonObject{{"keyCode", 40}, {"modifiers", qint64(opt)}, {"key", "k"}};
    const FakeHotKeyService::Combination shiftCommandKCombination{40, 512 + 256};
    const FakeHotKeyService::Combination optionKCombination{40, 2048};
    struct Case {
        const char* name;
        QJsonValue before;
        Key key;
        bool refuse;
        QJsonValue after;
        std::vector<FakeHotKeyService::Combination> registered;
        int beeps;
    } cases[] = {
        {"Escape keeps the default", absent, escape, false, absent, {controlOptionT}, 0},
        {"Escape keeps a stored one", optionK, escape, false, optionK, {optionKCombination}, 0},
        {"Delete removes", absent, backspace, false, QJsonObject{}, {}, 0},
        {"A new one", absent, controlOptionJ, false, controlOptionJStored, {{38, 4096 + 2048}}, 0},
        {"A new one after none",
         QJsonObject{},
         shiftCommandK,
         false,
         QJsonObject{{"keyCode", 40}, {"modifiers", qint64(shift | cmd)}, {"key", "k"}},
         {shiftCommandKCombination},
         0},
        {"A refused one keeps the default", absent, controlOptionJ, true, absent, {controlOptionT}, 1},
        {"A refused one keeps a stored one", optionK, controlOptionJ, true, optionK, {optionKCombination}, 1},
        {"A refused one keeps none", QJsonObject{}, controlOptionJ, true, QJsonObject{}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment caseEnv;
        FakeSounds caseSounds;
        FakeHotKeyService caseService;
        if (c.refuse)
            caseService.refused.insert({38, 4096 + 2048});
        if (!c.before.isUndefined())
            Defaults::standard().set("shortcut", c.before);
        ShortcutRecorder caseRecorder;
        ShortcutController caseController([] {}, &caseRecorder);
        caseController.registerShortcut();

        caseController.changeShortcut();
        EXPECT_TRUE(caseService.registered().empty()) << "no hot key while recording";
        press(caseRecorder, c.key);
        if (c.refuse) {
            // The recorder opens again saying why; the old shortcut comes back when it is cancelled.
            ASSERT_TRUE(caseRecorder.isRecording());
            const auto* note = caseRecorder.window()->findChild<QLabel*>("note");
            ASSERT_TRUE(note);
            EXPECT_EQ(note->text(), "⌃⌥J is in use by another program.");
            EXPECT_TRUE(caseService.registered().empty()) << "no hot key while recording again";
            press(caseRecorder, escape);
        }

        EXPECT_FALSE(caseRecorder.isRecording());
        EXPECT_EQ(Defaults::standard().value("shortcut"), c.after);
        EXPECT_EQ(caseService.registered(), c.registered);
        EXPECT_EQ(bool(caseController.hotKey()), !c.registered.empty());
        EXPECT_EQ(caseSounds.beeps, c.beeps);
    }
    HotKey::action = nullptr;
}

TEST_F(ShortcutControllerTest, ARefusedShortcutIsToldAndKnownUntilItIsGranted) {
    std::vector<QString> told;
    controller.onRefused = [&](const Shortcut& shortcut, const QString&) {
        told.push_back(shortcut.display());
    };
    service.refused.insert(controlOptionT);
    controller.registerShortcut();
    EXPECT_FALSE(controller.hotKey());
    EXPECT_TRUE(controller.refused());
    EXPECT_EQ(told, std::vector<QString>{"⌃⌥T"});
    EXPECT_EQ(ShortcutController::inUseText(*Shortcut::current()), "⌃⌥T is in use by another program");

    // The other program let go.
    service.refused.clear();
    controller.registerShortcut();
    EXPECT_FALSE(controller.refused());
    // No shortcut at all is nothing refused.
    Shortcut::setCurrent(std::nullopt);
    controller.registerShortcut();
    EXPECT_FALSE(controller.refused());
    EXPECT_EQ(told.size(), 1u);
}

TEST_F(ShortcutControllerTest, AShortcutThatStopsWorkingLaterSaysWhyAndIsToldOnce) {
    std::vector<QString> told;
    controller.onRefused = [&](const Shortcut&, const QString& said) { told.push_back(said); };
    controller.registerShortcut();
    ASSERT_TRUE(controller.hotKey());
    const HotKeyService::Registration granted = *controller.hotKey()->registration();
    EXPECT_EQ(controller.refusalText(), "");

    // A registration released before the news arrives is no news.
    service.onFailed(granted + 100, HotKeyService::Refusal::gone);
    clock.runPending();
    EXPECT_FALSE(controller.refused());

    service.onFailed(granted, HotKeyService::Refusal::gone);
    EXPECT_FALSE(controller.refused()) << "told on the main queue";
    clock.runPending();
    EXPECT_TRUE(controller.refused());
    EXPECT_FALSE(controller.hotKey());
    EXPECT_EQ(controller.refusalText(), "⌃⌥T: the desktop's shortcut service has quit");
    EXPECT_EQ(told, std::vector<QString>{"⌃⌥T: the desktop's shortcut service has quit"});
    EXPECT_TRUE(service.registered().empty()) << "what is left of it is released";

    // Each reason as the menu says it.
    const Shortcut shortcut = *Shortcut::current();
    EXPECT_EQ(ShortcutController::refusalText(shortcut, HotKeyService::Refusal::refused),
              "The desktop refused ⌃⌥T");
    EXPECT_EQ(ShortcutController::refusalText(shortcut, HotKeyService::Refusal::noAnswer),
              "⌃⌥T: the desktop's shortcut service did not answer");
    // Registering again (a new shortcut, a restart) starts afresh.
    controller.registerShortcut();
    EXPECT_FALSE(controller.refused());
    EXPECT_EQ(told.size(), 1u);
}

TEST_F(ShortcutControllerTest, ChangingTwiceKeepsTheHotKeyReleasedWhileTheSecondRecorderIsOpen) {
    controller.registerShortcut();
    controller.changeShortcut();
    controller.changeShortcut();
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_TRUE(service.registered().empty());
    press(recorder, escape);
    EXPECT_EQ(service.registered(), std::vector{controlOptionT});
}

TEST_F(ShortcutControllerTest, ARecordingThatOutlivesItsControllerChangesNothing) {
    {
        ShortcutController shortLived([] {}, &recorder);
        shortLived.changeShortcut();
    }
    press(recorder, controlOptionJ);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(Defaults::standard().value("shortcut"), QJsonValue(QJsonValue::Undefined));
    EXPECT_TRUE(service.registered().empty());
}

} // namespace
