#include "app/HotKey.h"

#include "platform/Defaults.h"
#include "platform/DesktopSession.h"
#include "platform/GnomeCustomShortcut.h"
#include "platform/Sounds.h"
#include "platform/Time.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <limits>

namespace pegwillow {

namespace {

const QString shortcutKey = QStringLiteral("shortcut");

// An integral JSON number within [low, high]; anything else is mistyped.
std::optional<std::int64_t> integral(const QJsonValue& value, double low, double high) {
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::trunc(d) || d < low || d > high)
        return std::nullopt;
    return std::int64_t(d);
}

} // namespace

// ---- Shortcut -----------------------------------------------------------------------------------------

QString Shortcut::display() const {
    QString text;
    if (modifiers & control)
        text += QChar(0x2303); // ⌃
    if (modifiers & option)
        text += QChar(0x2325); // ⌥
    if (modifiers & shift)
        text += QChar(0x21e7); // ⇧
    if (modifiers & command)
        text += QChar(0x2318); // ⌘
    text += key == QLatin1String(" ") ? QCoreApplication::translate("Shortcut", "Space") : key.toUpper();
    return text;
}

std::uint32_t Shortcut::carbonModifiers() const {
    std::uint32_t mask = 0;
    if (modifiers & command)
        mask += HotKeyService::commandMask;
    if (modifiers & shift)
        mask += HotKeyService::shiftMask;
    if (modifiers & option)
        mask += HotKeyService::optionMask;
    if (modifiers & control)
        mask += HotKeyService::controlMask;
    return mask;
}

Shortcut Shortcut::defaultShortcut(DesktopSession::Desktop desktop) {
    // GNOME, KDE, Xfce, Cinnamon and MATE open a terminal on Control-Alt-T. With Shift added the letter stays
    // the one the documentation names, and none of them binds that combination out of the box.
    if (DesktopSession::terminalOwnsControlAltT(desktop))
        return Shortcut{17, control | option | shift, QStringLiteral("t")};
    return Shortcut{17, control | option, QStringLiteral("t")};
}

std::optional<Shortcut> Shortcut::current() {
    // A value that is not a dictionary reads as absent, like every other setting of the wrong type.
    const QJsonValue stored = Defaults::standard().value(shortcutKey);
    if (!stored.isObject())
        return defaultShortcut();
    const QJsonObject entries = stored.toObject();
    const auto keyCode =
        integral(entries.value("keyCode"), std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    // Integers above 2^53 do not survive a JSON number.
    const auto modifiers = integral(entries.value("modifiers"), 0, 9007199254740992.0);
    const QJsonValue key = entries.value("key");
    if (!keyCode || !modifiers || !key.isString())
        return std::nullopt;
    return Shortcut{int(*keyCode), std::uint64_t(*modifiers), key.toString()};
}

void Shortcut::setCurrent(const std::optional<Shortcut>& shortcut) {
    QJsonObject entries;
    if (shortcut) {
        entries.insert("keyCode", shortcut->keyCode);
        entries.insert("modifiers", qint64(shortcut->modifiers));
        entries.insert("key", shortcut->key);
    }
    Defaults::standard().set(shortcutKey, entries);
}

// ---- HotKey -------------------------------------------------------------------------------------------

std::unique_ptr<HotKey> HotKey::create(const Shortcut& shortcut, std::function<void()> newAction) {
    action = std::move(newAction);
    HotKeyService& service = HotKeyService::shared();
    // One handler for every hot key; it runs whatever action is current when the press is handled.
    if (!service.onPressed)
        service.onPressed = [] {
            MainQueue::shared().async([] {
                if (const auto run = HotKey::action)
                    run();
            });
        };
    if (!service.onFailed)
        service.onFailed = [](HotKeyService::Registration registration, HotKeyService::Refusal why) {
            MainQueue::shared().async([registration, why] {
                if (const auto run = HotKey::failed)
                    run(registration, why);
            });
        };
    std::unique_ptr<HotKey> hotKey(new HotKey);
    hotKey->ref = service.registerHotKey(shortcut.keyCode, shortcut.carbonModifiers());
    if (!hotKey->ref)
        return nullptr;
    hotKey->service_ = &service;
    return hotKey;
}

HotKey::~HotKey() {
    if (ref && service_)
        service_->unregisterHotKey(*ref);
}

// ---- ShortcutRecorder ---------------------------------------------------------------------------------

ShortcutRecorder& ShortcutRecorder::shared() {
    // Never destroyed: a window it still holds must not outlive the application object in a destructor.
    static auto* recorder = new ShortcutRecorder;
    return *recorder;
}

void ShortcutRecorder::record(std::function<void(RecordingResult)> done, const QString& note) {
    finish(RecordingResult::cancelled());
    done_ = std::move(done);

    auto* window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                            Qt::WindowCloseButtonHint);
    window->setAttribute(Qt::WA_QuitOnClose, false);
    window->setWindowTitle(tr("Change Shortcut"));
    auto* layout = new QVBoxLayout(window);
    layout->setSpacing(6);
    layout->setContentsMargins(28, 22, 28, 22);
    auto* title = new QLabel(tr("Press the new shortcut"), window);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(15);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    auto* hint = new QLabel(tr("Escape cancels. Delete removes the shortcut."), window);
    QFont hintFont = hint->font();
    hintFont.setPointSizeF(12);
    hint->setFont(hintFont);
    hint->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(title);
    layout->addWidget(hint);
    if (!note.isEmpty()) {
        auto* said = new QLabel(note, window);
        said->setObjectName(QStringLiteral("note"));
        said->setFont(hintFont);
        said->setWordWrap(true);
        layout->addWidget(said);
    }
    window->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    window->installEventFilter(this); // the close button, and the keys once the monitor is on
    window_ = window;

    window->show();
    window->raise();
    window->activateWindow();
    monitor_ = true;
}

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_)
        return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Accepted, so that no shortcut of the program's own (Quit…) takes the combination being recorded.
        if (!monitor_)
            return false;
        event->accept();
        return true;
    case QEvent::KeyPress:
        if (!monitor_)
            return false;
        keyDown(static_cast<const QKeyEvent&>(*event));
        return true;
    case QEvent::KeyRelease:
        return monitor_;
    case QEvent::Close:
        windowWillClose();
        return false;
    default:
        return false;
    }
}

void ShortcutRecorder::keyDown(const QKeyEvent& event) {
    // What the key types without modifiers comes from the keyboard map; events made without a native
    // scan code carry it as their keysym.
    const std::uint32_t keysym =
        HotKeyService::shared().unmodifiedKeysym(event.nativeScanCode()).value_or(event.nativeVirtualKey());
    // Here a modifier pressed on its own is a key press of its own: it waits for the key it comes with.
    switch (event.key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
        return;
    default:
        if (KeyCodes::isModifierKey(keysym))
            return;
    }

    std::uint64_t mods = 0;
    const Qt::KeyboardModifiers held = event.modifiers();
    if (held & Qt::ShiftModifier)
        mods |= Shortcut::shift;
    if (held & Qt::ControlModifier)
        mods |= Shortcut::control;
    if (held & Qt::AltModifier)
        mods |= Shortcut::option;
    if (held & Qt::MetaModifier)
        mods |= Shortcut::command;

    const std::optional<int> keyCode = KeyCodes::keyCodeFor(keysym);
    if (keyCode == KeyCodes::escape && mods == 0) {
        finish(RecordingResult::cancelled());
        return;
    }
    if ((keyCode == KeyCodes::deleteKey || keyCode == KeyCodes::forwardDelete) && mods == 0) {
        finish(RecordingResult::removed());
        return;
    }
    // A key the table does not know could never be registered again from its stored code.
    const QString characters = keyCode ? KeyCodes::charactersFor(*keyCode).toLower() : QString();
    if ((mods & (Shortcut::control | Shortcut::option | Shortcut::command)) && !characters.isEmpty()) {
        finish(RecordingResult::recorded(Shortcut{*keyCode, mods, characters}));
        return;
    }
    Sounds::shared().beep();
}

void ShortcutRecorder::finish(RecordingResult result) {
    monitor_ = false;
    auto done = std::move(done_);
    done_ = nullptr;
    if (QWidget* window = window_) {
        window_ = nullptr;
        window->removeEventFilter(this);
        window->close();
        window->deleteLater();
    }
    if (done)
        done(std::move(result));
}

void ShortcutRecorder::windowWillClose() {
    QWidget* window = window_;
    window_ = nullptr;
    window->removeEventFilter(this);
    window->deleteLater();
    finish(RecordingResult::cancelled());
}

// ---- registering and changing -------------------------------------------------------------------------

std::unique_ptr<HotKey> registerShortcut(std::function<void()> toggle) {
    const std::optional<Shortcut> shortcut = Shortcut::current();
    if (!shortcut)
        return nullptr;
    return HotKey::create(*shortcut, std::move(toggle));
}

ShortcutController::ShortcutController(std::function<void()> toggle, ShortcutRecorder* recorder)
    : toggle_(std::move(toggle))
    , recorder_(recorder ? recorder : &ShortcutRecorder::shared()) {
    std::weak_ptr<bool> alive = alive_;
    HotKey::failed = [this, alive](HotKeyService::Registration registration, HotKeyService::Refusal why) {
        if (alive.lock())
            lost(registration, why);
    };
}

ShortcutController::~ShortcutController() = default;

void ShortcutController::registerShortcut() {
    tryRegister();
    if (refused_ && onRefused)
        onRefused(*Shortcut::current(), refusalText());
}

void ShortcutController::tryRegister() {
    hotKey_.reset(); // before the new one: releasing the same combination later would ungrab it
    hotKey_ = pegwillow::registerShortcut(toggle_);
    refused_ = !hotKey_ && Shortcut::current().has_value();
    refusal_ = HotKeyService::shared().lastRefusal();
}

void ShortcutController::lost(HotKeyService::Registration registration, HotKeyService::Refusal why) {
    // A registration released since then has nothing more to say.
    if (!hotKey_ || hotKey_->registration() != registration)
        return;
    hotKey_.reset();
    const std::optional<Shortcut> shortcut = Shortcut::current();
    refused_ = shortcut.has_value();
    refusal_ = why;
    if (refused_ && onRefused)
        onRefused(*shortcut, refusalText());
}

void ShortcutController::offerDesktopShortcut(
    const std::function<void(const Shortcut&, std::function<bool()> add)>& ask) {
    if (!DesktopSession::isWayland() || DesktopSession::current() != DesktopSession::Desktop::gnome)
        return;
    const std::optional<Shortcut> shortcut = Shortcut::current();
    if (!shortcut)
        return;
    const QString binding = GnomeCustomShortcut::bindingFor(shortcut->keyCode, shortcut->carbonModifiers());
    const QString command = toggleCommand();
    if (binding.isEmpty() || !GnomeCustomShortcut::available() || GnomeCustomShortcut::exists(command))
        return;
    ask(*shortcut, [binding, command] {
        return GnomeCustomShortcut::add(QStringLiteral("Pegwillow"), command, binding);
    });
}

QString ShortcutController::toggleCommand() {
    if (!QStandardPaths::findExecutable(QStringLiteral("pegwillow")).isEmpty())
        return QStringLiteral("pegwillow toggle");
    // GNOME splits the command as a shell would.
    QString path = QCoreApplication::applicationFilePath();
    path.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + path + QStringLiteral("' toggle");
}

QString ShortcutController::inUseText(const Shortcut& shortcut) {
    return refusalText(shortcut, HotKeyService::Refusal::heldElsewhere);
}

QString ShortcutController::refusalText(const Shortcut& shortcut, HotKeyService::Refusal why) {
    const char* text = QT_TRANSLATE_NOOP("Shortcut", "%1 is in use by another program");
    switch (why) {
    case HotKeyService::Refusal::heldElsewhere:
        break;
    case HotKeyService::Refusal::refused:
        text = QT_TRANSLATE_NOOP("Shortcut", "The desktop refused %1");
        break;
    case HotKeyService::Refusal::noAnswer:
        text = QT_TRANSLATE_NOOP("Shortcut", "%1: the desktop's shortcut service did not answer");
        break;
    case HotKeyService::Refusal::gone:
        text = QT_TRANSLATE_NOOP("Shortcut", "%1: the desktop's shortcut service has quit");
        break;
    }
    return QCoreApplication::translate("Shortcut", text).arg(shortcut.display());
}

QString ShortcutController::refusalText() const {
    const std::optional<Shortcut> shortcut = Shortcut::current();
    return refused_ && shortcut ? refusalText(*shortcut, refusal_) : QString();
}

void ShortcutController::changeShortcut(const QString& note) {
    // Released, so that the old combination reaches the recorder instead of toggling the line.
    hotKey_.reset();
    std::weak_ptr<bool> alive = alive_;
    recorder_->record(
        [this, alive](RecordingResult result) {
            if (alive.lock())
                recorded(result);
        },
        note);
    // A recording this one cancelled has registered the hot key again.
    hotKey_.reset();
}

void ShortcutController::recorded(const RecordingResult& result) {
    switch (result.kind) {
    case RecordingResult::Kind::cancelled:
        break;
    case RecordingResult::Kind::removed:
        Shortcut::setCurrent(std::nullopt);
        break;
    case RecordingResult::Kind::recorded: {
        const QJsonValue previous = Defaults::standard().value(shortcutKey);
        Shortcut::setCurrent(result.shortcut);
        tryRegister();
        if (!hotKey_) {
            // Refused, most often because another program owns the combination: keep the old one, and
            // let the user try another at once, told why.
            Sounds::shared().beep();
            if (previous.isUndefined())
                Defaults::standard().remove(shortcutKey);
            else
                Defaults::standard().set(shortcutKey, previous);
            tryRegister();
            changeShortcut(inUseText(result.shortcut) + QLatin1Char('.'));
            return;
        }
        break;
    }
    }
    registerShortcut();
}

} // namespace pegwillow
