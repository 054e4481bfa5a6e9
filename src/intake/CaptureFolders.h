#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace pegwillow {

// One folder captures appear in, and what counts there.
struct CaptureFolder {
    QString path; // standardized
    // Only screenshot tools write here (a tool's own folder, the inbox): every new image is a capture. In a
    // shared folder (home, Desktop, Pictures …) only files a tool recognisably made count.
    bool anyImage = false;
    bool acceptsRecordings = false;
    QStringList sources; // who saves there, for the log
    bool operator==(const CaptureFolder&) const = default;
};

// Where the system's captures appear: the folders of the desktop's installed screenshot tools, the user's
// own "location", the Desktop, and the inbox when something saves into it. Read afresh at each call.
namespace CaptureFolders {

std::vector<CaptureFolder> current();
// The one folder that stands for all (the menu opens it): the user's "location", else the first tool folder
// that exists, a tool's own folder before a shared one, else the Desktop.
QString primary();

// Whether `path` lies directly in one of the folders where every image counts. Main thread (it may read
// GSettings).
bool isInCaptureOnlyFolder(const QString& path);

} // namespace CaptureFolders

} // namespace pegwillow
