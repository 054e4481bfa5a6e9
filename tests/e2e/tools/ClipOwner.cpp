// Owns the clipboard with a PNG image and chosen extra types, for the end-to-end scenarios: xclip
// can offer only one target, but a password manager's copy carries the image and its hint together.
//
//   pegwillow-clip-owner IMAGE.png [TYPE=VALUE ...]
//
// Output (stdout, flushed): "ready" once the clipboard is taken. Runs until killed.

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMimeData>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fputs("usage: pegwillow-clip-owner IMAGE.png [TYPE=VALUE ...]\n", stderr);
        return 2;
    }
    QFile image(args[1]);
    if (!image.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    auto* data = new QMimeData;
    data->setData("image/png", image.readAll());
    for (qsizetype i = 2; i < args.size(); ++i) {
        const qsizetype equals = args[i].indexOf('=');
        if (equals <= 0) {
            std::fprintf(stderr, "not TYPE=VALUE: %s\n", qPrintable(args[i]));
            return 2;
        }
        data->setData(args[i].left(equals), args[i].mid(equals + 1).toUtf8());
    }
    // Ownership of the data passes to the clipboard.
    QApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return app.exec();
}
