// A window that takes drops, for the end-to-end scenarios: it prints what it receives, one line per
// event, and answers with the action it was told to, optionally doing what a file manager would do.
//
//   pegwillow-drop-target [--accept copy|move|link|refuse] [--move-to DIR] [--geometry WxH+X+Y]
//
// Output (stdout, flushed per line):
//   ready <window id>
//   enter <proposed action> <offered actions> <mime types, comma-separated>
//   drop <action> <uri>          one line per URI; the action is the one accepted
//   moved <path>                 with --move-to, after the file was moved there

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

void say(const QString& line) {
    std::fputs(qPrintable(line + '\n'), stdout);
    std::fflush(stdout);
}

QString name(Qt::DropAction action) {
    switch (action) {
    case Qt::CopyAction:
        return "copy";
    case Qt::MoveAction:
        return "move";
    case Qt::LinkAction:
        return "link";
    default:
        return "none";
    }
}

QString names(Qt::DropActions actions) {
    QStringList out;
    for (Qt::DropAction a : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction})
        if (actions & a)
            out << name(a);
    return out.isEmpty() ? QStringLiteral("none") : out.join('|');
}

class Target : public QWidget {
public:
    Target(Qt::DropAction accept, QString moveTo)
        : accept_(accept)
        , moveTo_(std::move(moveTo)) {
        setAcceptDrops(true);
        setWindowTitle(QStringLiteral("pegwillow-drop-target"));
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(40, 120, 200)); }
    void dragEnterEvent(QDragEnterEvent* event) override {
        say(QStringLiteral("enter %1 %2 %3")
                .arg(name(event->proposedAction()), names(event->possibleActions()),
                     event->mimeData()->formats().join(',')));
        answer(event);
    }
    void dragMoveEvent(QDragMoveEvent* event) override { answer(event); }
    void dropEvent(QDropEvent* event) override {
        if (!answer(event))
            return;
        for (const QUrl& url : event->mimeData()->urls())
            say(QStringLiteral("drop %1 %2").arg(name(accept_), QString::fromUtf8(url.toEncoded())));
        if (moveTo_.isEmpty())
            return;
        for (const QUrl& url : event->mimeData()->urls()) {
            if (!url.isLocalFile())
                continue;
            const QString to = QDir(moveTo_).filePath(QFileInfo(url.toLocalFile()).fileName());
            if (QFile::rename(url.toLocalFile(), to))
                say(QStringLiteral("moved %1").arg(to));
        }
    }

private:
    bool answer(QDropEvent* event) {
        if (accept_ == Qt::IgnoreAction || !(event->possibleActions() & accept_)) {
            event->ignore();
            return false;
        }
        event->setDropAction(accept_);
        event->accept();
        return true;
    }

    Qt::DropAction accept_;
    QString moveTo_;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    Qt::DropAction accept = Qt::CopyAction;
    QString moveTo;
    QString geometry = QStringLiteral("300x200+600+500");
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& key = args[i];
        const QString& value = args[i + 1];
        if (key == "--accept")
            accept = value == "move"     ? Qt::MoveAction
                     : value == "link"   ? Qt::LinkAction
                     : value == "refuse" ? Qt::IgnoreAction
                                         : Qt::CopyAction;
        else if (key == "--move-to")
            moveTo = value;
        else if (key == "--geometry")
            geometry = value;
    }
    Target target(accept, moveTo);
    // WxH+X+Y
    const QStringList size = geometry.section('+', 0, 0).split('x');
    const int x = geometry.section('+', 1, 1).toInt(), y = geometry.section('+', 2, 2).toInt();
    if (size.size() == 2)
        target.setGeometry(x, y, size[0].toInt(), size[1].toInt());
    target.show();
    say(QStringLiteral("ready %1").arg(target.winId()));
    return app.exec();
}
