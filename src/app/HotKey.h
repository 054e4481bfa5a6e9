#pragma once

#include "platform/DesktopSession.h"
#include "platform/HotKeyService.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;
class QWidget;

namespace pegwillow {

// The one global shortcut, as stored under "shortcut".
struct Shortcut {
    // Modifier flags, raw values as stored.
    static constexpr std::uint64_t shift = 0x20000;
    static constexpr std::uint64_t control = 0x40000;
    static constexpr std::uint64_t option = 0x80000;
    static constexpr std::uint64_t command = 0x100000;
    static constexpr std::uint64_t allModifiers = shift | control | option | command;

    int keyCode = 0;
    std::uint64_t modifiers = 0;
    QString key; // lower-cased, as typed without modifiers; display only

    // "⌃⌥⇧⌘" as held, then the key: ⌃⌥T, ⇧⌘Space.
    QString display() const;
    // The hot-key service's mask: Command 256, Shift 512, Option 2048, Control 4096.
    std::uint32_t carbonModifiers() const;

    // What an absent setting means: Control-Option-T, or Control-Option-Shift-T on the desktops whose
    // terminal has Control-Alt-T.
    static Shortcut defaultShortcut(DesktopSession::Desktop desktop = DesktopSession::current());
    // Absent setting: the default. A stored dictionary that cannot be read: no shortcut.
    static std::optional<Shortcut> current();
    // No shortcut is stored as an empty dictionary, so that the default does not come back.
    static void setCurrent(const std::optional<Shortcut>& shortcut);

    bool operator==(const Shortcut&) const = default;
};

// One registration with the desktop's hot-key service; releasing it unregisters.
class HotKey {
public:
    // Nothing when the service refuses the combination.
    static std::unique_ptr<HotKey> create(const Shortcut& shortcut, std::function<void()> action);
    ~HotKey();
    HotKey(const HotKey&) = delete;
    HotKey& operator=(const HotKey&) = delete;

    // The action of the most recently created hot key, whether or not its registration succeeded; one for
    // the whole process, run on the main queue at a press of any registered hot key.
    static inline std::function<void()> action;
    // Run on the main queue when a granted registration stops working, with the one it was.
    static inline std::function<void(HotKeyService::Registration, HotKeyService::Refusal)> failed;

    std::optional<HotKeyService::Registration> registration() const { return ref; }

private:
    HotKey() = default;
    HotKeyService* service_ = nullptr;
    std::optional<HotKeyService::Registration> ref;
};

struct RecordingResult {
    enum class Kind { cancelled, removed, recorded };
    Kind kind = Kind::cancelled;
    Shortcut shortcut; // when recorded

    static RecordingResult cancelled() { return {}; }
    static RecordingResult removed() { return {Kind::removed, {}}; }
    static RecordingResult recorded(Shortcut shortcut) { return {Kind::recorded, std::move(shortcut)}; }
};

// The small window that records a new shortcut: the next key press with Control, Option or Command decides;
// Escape cancels; Delete or Forward Delete removes the shortcut.
class ShortcutRecorder : public QObject {
    Q_OBJECT
public:
    static ShortcutRecorder& shared();

    // Cancels a recording in progress first; `done` is called once with the result. A `note` shows under
    // the instructions (why the last combination was not taken).
    void record(std::function<void(RecordingResult)> done, const QString& note = {});

    bool isRecording() const { return bool(done_); }
    QWidget* window() const { return window_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keyDown(const QKeyEvent& event);
    void finish(RecordingResult result);
    void windowWillClose();

    QPointer<QWidget> window_;
    bool monitor_ = false; // the window's key presses come to the recorder
    std::function<void(RecordingResult)> done_;
};

// The hot key for the stored shortcut; nothing when none is stored or it is refused. Release the previous
// hot key first: one registration at a time.
std::unique_ptr<HotKey> registerShortcut(std::function<void()> toggle);

// Owns the program's hot key: registers the stored shortcut and runs "Change Shortcut…".
class ShortcutController {
public:
    // `toggle` shows or hides the line; the recorder is the shared one unless given.
    explicit ShortcutController(std::function<void()> toggle, ShortcutRecorder* recorder = nullptr);
    ~ShortcutController();
    ShortcutController(const ShortcutController&) = delete;
    ShortcutController& operator=(const ShortcutController&) = delete;

    // (Re)registers the stored shortcut; a refusal is told to onRefused.
    void registerShortcut();
    // Opens the recorder with the hot key released; stores and registers what it records. A combination
    // the system refuses beeps, keeps the previous shortcut and opens the recorder again saying why.
    void changeShortcut(const QString& note = {});

    // In a GNOME Wayland session, where an X grab sees the keys only over X windows: hands `ask` the stored
    // shortcut and a way to have GNOME run "pegwillow toggle" on it, unless GNOME has such a shortcut
    // already or cannot keep one.
    void offerDesktopShortcut(const std::function<void(const Shortcut&, std::function<bool()> add)>& ask);
    // The command GNOME runs: "pegwillow toggle" when the program is on PATH, else by its full path.
    static QString toggleCommand();

    HotKey* hotKey() const { return hotKey_.get(); }
    // A shortcut is stored but the desktop refused it at the last registration, or later.
    bool refused() const { return refused_; }
    // The stored shortcut was refused, with what the menu says of it.
    std::function<void(const Shortcut&, const QString& said)> onRefused;

    // What the menu and the recorder say of a refused combination.
    static QString inUseText(const Shortcut& shortcut);
    static QString refusalText(const Shortcut& shortcut, HotKeyService::Refusal why);
    // What the menu says of the stored shortcut while refused().
    QString refusalText() const;

private:
    void recorded(const RecordingResult& result);
    void tryRegister();
    void lost(HotKeyService::Registration registration, HotKeyService::Refusal why);

    std::function<void()> toggle_;
    ShortcutRecorder* recorder_;
    std::unique_ptr<HotKey> hotKey_;
    bool refused_ = false;
    HotKeyService::Refusal refusal_ = HotKeyService::Refusal::heldElsewhere;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pegwillow
