#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;
class QTextDocument;

namespace pegwillow {

// The one text layout of the editor: text boxes (geometry), burnt-in text (renderer) and the text input
// all use it, so that wrapping agrees. Lines wrap at the box width (at word boundaries, anywhere inside a
// word that does not fit), each line is ascent + descent + the font's leading high, top-left aligned.
// Newlines break lines. Safe on any thread once a QGuiApplication exists.
namespace EditorTextLayout {

// "Noto Sans CJK SC" from fonts-noto-cjk (loaded once from its file; logged as an error when missing,
// then the default sans-serif is used). Unhinted, so that layouts scale with the size.
QString family();

// The font at `pixelSize` pixels (1 point = 1 image pixel), rounded to whole pixels as QFont requires.
QFont font(double pixelSize);

// The scale at which the text input really shows a text of `pixelSize` for a view scale `viewScale`:
// font(pixelSize × viewScale) has a whole pixel size, so the input's wrap width must be the text's wrap
// width × inputScale (not × viewScale) for its lines to break where the image's do.
double inputScale(int pixelSize, double viewScale);

// The used width and height (not rounded) of `text` at `pixelSize` laid out `width` wide; lines below
// `heightLimit` are not counted.
QSizeF measure(const QString& text, double pixelSize, double width, double heightLimit);

// Draws `text` at `pixelSize` in `colour` into `box`, wrapped at its width; lines running past its bottom
// are cut off at the bottom edge. No background.
void draw(QPainter& painter, const QString& text, double pixelSize, const QRectF& box, const QColor& colour);

// Makes a QTextDocument (e.g. a QTextEdit's) lay out plain text exactly like this layout at `pixelSize`:
// font, no document margin, the same wrap mode and line height. Set the editor's text width to the box
// width (QTextEdit: no frame, viewport margins 0, line wrap at widget width).
void configure(QTextDocument& document, double pixelSize);

} // namespace EditorTextLayout

} // namespace pegwillow
