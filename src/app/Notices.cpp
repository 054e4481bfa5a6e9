#include "app/Notices.h"

#include "platform/Defaults.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QPushButton>

namespace pegwillow::Notices {

namespace {

const QString toldKey = QStringLiteral("shortcutInUseTold");
const QString offeredKey = QStringLiteral("gnomeShortcutOffered");

QPointer<QMessageBox>& box() {
    static QPointer<QMessageBox> open;
    return open;
}

void show(const QString& text, const QString& informative) {
    delete box().data();
    auto* message =
        new QMessageBox(QMessageBox::Information, QStringLiteral("Pegwillow"), text, QMessageBox::Ok);
    message->setAttribute(Qt::WA_DeleteOnClose);
    message->setInformativeText(informative);
    message->setWindowModality(Qt::NonModal);
    box() = message;
    message->show();
    message->raise();
}

QString tr(const char* text) {
    return QCoreApplication::translate("Notices", text);
}

} // namespace

void shortcutInUse(const QString& display, const QString& inUseText) {
    Log::notice(QStringLiteral("The shortcut %1 is in use by another program").arg(display));
    Defaults& defaults = Defaults::standard();
    if (defaults.value(toldKey).toString() == display)
        return;
    defaults.set(toldKey, display);
    show(inUseText,
         tr("Choose another with Change Shortcut… in Pegwillow's menu. The line can still be shown "
            "from that menu and by running \"pegwillow toggle\"."));
}

void noTray(const QString& shortcutDisplay) {
    const QString how =
        shortcutDisplay.isEmpty()
            ? tr("Show it by running \"pegwillow toggle\", for example from a keyboard shortcut "
                 "of your desktop's settings.")
            : tr("Show it with %1, or by running \"pegwillow toggle\", for example from a keyboard "
                 "shortcut of your desktop's settings.")
                  .arg(shortcutDisplay);
    show(tr("This desktop has no tray for Pegwillow's icon"), how);
}

void offerGnomeShortcut(const QString& display, std::function<bool()> add) {
    Defaults& defaults = Defaults::standard();
    if (defaults.boolean(offeredKey))
        return;
    defaults.set(offeredKey, true);
    Log::notice(QStringLiteral("Offering to add a GNOME keyboard shortcut for %1").arg(display));
    delete box().data();
    auto* question =
        new QMessageBox(QMessageBox::Question, QStringLiteral("Pegwillow"),
                        tr("Add %1 to GNOME's keyboard shortcuts?").arg(display), QMessageBox::NoButton);
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setInformativeText(
        tr("In a Wayland session Pegwillow sees %1 only while one of its own windows is in front. GNOME "
           "can run \"pegwillow toggle\" on it from anywhere. You can change or remove it later in GNOME's "
           "keyboard settings.")
            .arg(display));
    QPushButton* yes = question->addButton(tr("Add Shortcut"), QMessageBox::AcceptRole);
    question->addButton(tr("No, Thanks"), QMessageBox::RejectRole);
    question->setDefaultButton(yes);
    question->setWindowModality(Qt::NonModal);
    QObject::connect(
        question, &QMessageBox::buttonClicked, question, [yes, add = std::move(add)](QAbstractButton* b) {
            if (b != yes)
                return;
            // Queued: the question closes first, and the answer's own window is not deleted with it.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [add] {
                    if (add())
                        return;
                    show(tr("GNOME's keyboard settings did not take the shortcut"),
                         tr("Add one yourself in GNOME's keyboard settings, with the command \"pegwillow "
                            "toggle\"."));
                },
                Qt::QueuedConnection);
        });
    box() = question;
    question->show();
    question->raise();
}

QMessageBox* shown() {
    return box();
}

} // namespace pegwillow::Notices
