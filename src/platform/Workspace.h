#pragma once

#include <QString>
#include <QUrl>

namespace pegwillow {

// Handing files and addresses to the desktop: the default application, the file manager, the browser.
// Nothing is reported back; main thread only.
class Workspace {
public:
    virtual ~Workspace() = default;
    // Opens the file with its default application.
    virtual void open(const QString& path) = 0;
    // Shows the file selected in the file manager (org.freedesktop.FileManager1 on the session bus), or,
    // when no file manager answers, opens the folder that holds it.
    virtual void reveal(const QString& path) = 0;
    virtual void openURL(const QUrl& url) = 0;

    static Workspace& shared();
    static void setShared(Workspace* workspace); // nullptr: the desktop's own
};

} // namespace pegwillow
