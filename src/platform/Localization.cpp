#include "platform/Localization.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace pegwillow::Localization {

namespace {

const QString english = QStringLiteral("en");

struct Installed {
    std::unique_ptr<QTranslator> program;
    std::unique_ptr<QTranslator> qt;
    QString language = english;
};

Installed& installed() {
    static Installed state;
    return state;
}

void remove(std::unique_ptr<QTranslator>& translator) {
    if (translator)
        QCoreApplication::removeTranslator(translator.get());
    translator.reset();
}

} // namespace

QString choose(const QStringList& uiLanguages) {
    for (const QString& name : uiLanguages) {
        const QLocale locale(name);
        if (locale.language() == QLocale::English)
            return english;
        if (locale.language() != QLocale::Chinese)
            continue;
        // Hong Kong and Macao write Traditional characters too, when the name carries no script.
        const bool traditional =
            locale.script() == QLocale::TraditionalHanScript ||
            (locale.script() == QLocale::AnyScript &&
             (locale.territory() == QLocale::Taiwan || locale.territory() == QLocale::HongKong ||
              locale.territory() == QLocale::Macao));
        return traditional ? QStringLiteral("zh_TW") : QStringLiteral("zh_CN");
    }
    return english;
}

bool show(const QString& language) {
    Installed& state = installed();
    remove(state.program);
    remove(state.qt);
    state.language = english;
    if (language == english)
        return true;
    auto program = std::make_unique<QTranslator>();
    if (!program->load(QStringLiteral(":/i18n/pegwillow_%1.qm").arg(language)))
        return false;
    QCoreApplication::installTranslator(program.get());
    state.program = std::move(program);
    state.language = language;
    // Qt's own texts (the file dialog, standard buttons), when its translations are installed.
    auto qt = std::make_unique<QTranslator>();
    if (qt->load(QStringLiteral("qtbase_%1").arg(language),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt.get());
        state.qt = std::move(qt);
    }
    return true;
}

QString shown() {
    return installed().language;
}

} // namespace pegwillow::Localization
