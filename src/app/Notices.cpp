#include "app/Notices.h"

#include "platform/Defaults.h"
#include "platform/Log.h"

#include <QCoreApplication>

namespace pegwillow::Notices {

namespace {

const QString toldKey = QStringLiteral("shortcutInUseTold");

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

QMessageBox* shown() {
    return box();
}

} // namespace pegwillow::Notices
