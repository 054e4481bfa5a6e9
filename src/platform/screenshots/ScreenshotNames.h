#pragma once

#include <QString>

namespace pegwillow {

// What the desktop's screenshot tools recognisably leave on the files they make: their default file names
// and the software named in a PNG's text. Outside the tools' own folders this is what tells a screenshot
// from a photo. Any thread.
namespace ScreenshotNames {

// The tool whose default name `fileName` (the last path component) has; empty when none.
QString toolNamed(const QString& fileName);
// The screenshot tool a PNG's "Software" text names; empty when none (or not a PNG). Reads at most the
// chunks before the image data.
QString softwareOf(const QString& path);
// Whether a screenshot tool made the file, as its name, its PNG text or the screen-capture marker
// attribute tell, from the file alone.
bool isRecognised(const QString& path);

} // namespace ScreenshotNames

} // namespace pegwillow
