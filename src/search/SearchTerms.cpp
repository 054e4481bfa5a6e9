#include "search/SearchTerms.h"

#include <QChar>
#include <QRegularExpression>
#include <QSet>

namespace pegwillow::SearchTerms {

namespace {

// Scripts written without spaces between words.
bool unspaced(char32_t c) {
    switch (QChar::script(c)) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
        return QChar::isLetterOrNumber(c);
    default:
        return false;
    }
}

void appendPairs(QString& out, const std::u32string& run) {
    out += u' ';
    if (run.size() == 1) {
        out += QString::fromUcs4(run.data(), 1);
    } else {
        for (size_t i = 0; i + 1 < run.size(); ++i) {
            out += QString::fromUcs4(run.data() + i, 2);
            out += u' ';
        }
    }
    out += u' ';
}

} // namespace

QString indexed(const QString& text) {
    QString out;
    out.reserve(text.size() * 2);
    std::u32string run;
    const QList<uint> points = text.toUcs4();
    for (const uint point : points) {
        const auto c = char32_t(point);
        if (unspaced(c)) {
            run += c;
            continue;
        }
        if (!run.empty()) {
            appendPairs(out, run);
            run.clear();
        }
        out += QString::fromUcs4(&c, 1);
    }
    if (!run.empty())
        appendPairs(out, run);
    return out;
}

QStringList words(const QString& query) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QStringList result;
    QSet<QString> seen;
    for (const QString& word : query.split(space, Qt::SkipEmptyParts)) {
        const bool hasToken =
            std::any_of(word.begin(), word.end(), [](QChar c) { return c.isLetterOrNumber(); });
        const QString folded = word.toCaseFolded();
        if (hasToken && !seen.contains(folded)) {
            seen.insert(folded);
            result << word;
        }
    }
    return result;
}

QString match(const QStringList& words) {
    QStringList phrases;
    for (const QString& word : words) {
        QString terms = indexed(word).simplified();
        terms.replace(u'"', QStringLiteral("\"\""));
        phrases << u'"' + terms + QStringLiteral("\" *");
    }
    return phrases.join(QStringLiteral(" AND "));
}

bool lineHolds(const QString& line, const QString& word) {
    return line.contains(word, Qt::CaseInsensitive);
}

} // namespace pegwillow::SearchTerms
