#pragma once

#include <QString>
#include <QStringList>

namespace pegwillow {

// The language the interface shows: the first of the user's languages that the program has a translation
// for, English otherwise (the English texts are the keys). Translations are built into the program.
namespace Localization {

// "zh_CN" (Simplified Chinese), "zh_TW" (Traditional Chinese) or "en", for languages in order of preference
// as QLocale::uiLanguages gives them.
QString choose(const QStringList& uiLanguages);

// Shows `language` (one that choose gives) from now on: the program's translation and, where installed,
// Qt's own for its dialogs. Windows built later use it; false when the translation could not be loaded, and
// English is shown.
bool show(const QString& language);

// What is shown now; "en" until show is called.
QString shown();

} // namespace Localization

} // namespace pegwillow
