#pragma once

#include <QString>
#include <QStringList>

namespace pegwillow {

// How recognised text and typed words meet in the full-text index. Chinese and Japanese are written without
// spaces, so each run of their characters is indexed as its overlapping pairs: any two or more consecutive
// characters are then a phrase of pairs. Everything else is left to the index's word tokenizer.
namespace SearchTerms {

// The text as the index stores it.
QString indexed(const QString& text);

// The words of a query as typed: separated by white space; words without a letter or digit are dropped.
QStringList words(const QString& query);

// A full-text query matching every word, each a quoted phrase whose last token may be a prefix, so that no
// character typed is ever read as query syntax. Empty when no word remains.
QString match(const QStringList& words);

// Whether the line holds the word, ignoring case (as the index does).
bool lineHolds(const QString& line, const QString& word);

} // namespace SearchTerms

} // namespace pegwillow
