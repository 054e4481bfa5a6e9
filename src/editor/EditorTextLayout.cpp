#include "editor/EditorTextLayout.h"

#include "platform/Log.h"

#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace pegwillow {

namespace EditorTextLayout {

namespace {

const QString bundledFamily = QStringLiteral("Noto Sans CJK SC");
const QString bundledFile = QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");

// Qt measures in 26.6 fixed point; lengths far beyond any text are clamped so that they cannot overflow.
constexpr double maxLength = 10'000'000;

double sane(double length) {
    return std::isfinite(length) ? std::clamp(length, 0.0, maxLength) : 0.0;
}

QString resolveFamily() {
    // One font on every machine, so that a text wraps the same wherever the image is edited, and CJK
    // text has glyphs.
    if (QFile::exists(bundledFile)) {
        const int id = QFontDatabase::addApplicationFont(bundledFile);
        if (id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(bundledFamily))
            return bundledFamily;
    }
    if (QFontDatabase::families().contains(bundledFamily))
        return bundledFamily;
    Log::error(QStringLiteral("Editor font \"%1\" is missing (install fonts-noto-cjk); text falls back to "
                              "the default sans-serif font and may wrap differently.")
                   .arg(bundledFamily));
    return QStringLiteral("sans-serif");
}

// Lines end at newlines as typed in any convention.
QString prepared(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar& c : text)
        if (c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator)
            c = QChar::LineSeparator;
    return text;
}

QTextOption option() {
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// Lays out the lines that start above `heightLimit`; returns the used size.
QSizeF layOut(QTextLayout& layout, double width, double heightLimit) {
    layout.setTextOption(option());
    layout.setCacheEnabled(true);
    double y = 0;
    double used = 0;
    layout.beginLayout();
    while (y < heightLimit) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        used = std::max(used, line.naturalTextWidth());
    }
    layout.endLayout();
    return {used, std::min(y, heightLimit)};
}

} // namespace

QString family() {
    static const QString resolved = resolveFamily();
    return resolved;
}

QFont font(double pixelSize) {
    QFont font(family());
    font.setStyleStrategy(QFont::PreferAntialias);
    // Hinting would snap glyph widths to whole pixels differently at each size, and the text input
    // shows the text scaled.
    font.setHintingPreference(QFont::PreferNoHinting);
    if (!std::isfinite(pixelSize) || pixelSize < 1)
        pixelSize = 1;
    // A pixel size is the same on every device, whatever its resolution.
    font.setPixelSize(int(std::lround(std::min(pixelSize, 10'000.0))));
    return font;
}

double inputScale(int pixelSize, double viewScale) {
    return pixelSize > 0 ? double(font(pixelSize * viewScale).pixelSize()) / pixelSize : viewScale;
}

QSizeF measure(const QString& text, double pixelSize, double width, double heightLimit) {
    QTextLayout layout(prepared(text), font(pixelSize));
    return layOut(layout, sane(width), sane(heightLimit));
}

void draw(QPainter& painter, const QString& text, double pixelSize, const QRectF& box, const QColor& colour) {
    const QRectF limited(box.x(), box.y(), sane(box.width()), sane(box.height()));
    if (text.isEmpty() || limited.isEmpty() || !std::isfinite(box.x()) || !std::isfinite(box.y()))
        return;
    QTextLayout layout(prepared(text), font(pixelSize));
    layOut(layout, limited.width(), limited.height());
    painter.save();
    painter.setClipRect(limited, Qt::IntersectClip);
    painter.setPen(colour);
    layout.draw(&painter, limited.topLeft());
    painter.restore();
}

void configure(QTextDocument& document, double pixelSize) {
    document.setDefaultFont(font(pixelSize));
    document.setDocumentMargin(0);
    document.setDefaultTextOption(option());
}

} // namespace EditorTextLayout

} // namespace pegwillow
