#include "platform/Localization.h"
#include "app/StatusMenu.h"
#include "editor/ImageEditorFixture.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

TEST(Localization, ShowsTheFirstOfTheUsersLanguagesItHas) {
    struct Row {
        QStringList languages;
        QString shown;
    };
    const Row table[] = {
        {{"zh-CN"}, "zh_CN"},
        {{"zh-Hans-CN", "en-US"}, "zh_CN"},
        {{"zh"}, "zh_CN"},
        {{"zh-SG"}, "zh_CN"},
        {{"zh-TW"}, "zh_TW"},
        {{"zh-Hant-TW"}, "zh_TW"},
        {{"zh-HK"}, "zh_TW"},
        {{"zh-Hant"}, "zh_TW"},
        {{"zh-Hans-HK"}, "zh_CN"},
        // A language it has no translation for gives way to the next one the user reads.
        {{"de-DE", "zh-TW"}, "zh_TW"},
        {{"fr-FR", "en-US", "zh-CN"}, "en"},
        {{"de-DE"}, "en"},
        {{}, "en"},
    };
    for (const Row& r : table)
        EXPECT_EQ(Localization::choose(r.languages), r.shown) << r.languages.join(",").toStdString();
}

QStringList titles(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions())
        if (!a->isSeparator())
            out << a->text();
    return out;
}

QMenu* submenu(const QMenu* menu, int index) {
    const QList<QAction*> actions = menu->actions();
    return index < actions.size() ? actions[index]->menu() : nullptr;
}

QStringList buttonTexts(const QWidget* window) {
    QStringList out;
    for (const QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (!b->text().isEmpty())
            out << b->text();
    return out;
}

// The menu, the editor and an alert, built after the language is switched.
class LanguageTest : public ImageEditorFixture {
protected:
    void TearDown() override {
        status.reset();
        Localization::show("en");
        ImageEditorFixture::TearDown();
    }

    struct Seen {
        QStringList menu, bringDown, editorButtons;
        QString editorTitle, alertText, alertDetail, updatesLanguage;
    };

    Seen look(const QString& language) {
        EXPECT_TRUE(Localization::show(language)) << language.toStdString();
        EXPECT_EQ(Localization::shown(), language);
        Seen seen;
        status = std::make_unique<StatusMenu>(StatusMenu::Controller{});
        status->setUpStatusItem();
        emit status->menu()->aboutToShow();
        seen.menu = titles(status->menu());
        if (QMenu* bringDown = submenu(status->menu(), 5))
            seen.bringDown = titles(bringDown);

        openEditor(writeImage(language + ".png"));
        if (editor->current().window) {
            seen.editorTitle = editor->current().window->windowTitle();
            seen.editorButtons = buttonTexts(editor->current().window);
        }
        editor->cancel();
        settle();

        // The login entry cannot be written where a file stands in for the autostart folder.
        QDir().mkpath(world.root() + "/config");
        QFile blocker(world.root() + "/config/autostart");
        EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        status->toggleLaunchAtLogin();
        if (QMessageBox* alert = status->loginAlert()) {
            seen.alertText = alert->text();
            seen.alertDetail = alert->informativeText();
        }
        seen.updatesLanguage = QUrlQuery(StatusMenu::updatesURL()).queryItemValue("lang");
        status.reset();
        return seen;
    }

    std::unique_ptr<StatusMenu> status;
};

TEST_F(LanguageTest, TheMenuTheEditorAndAnAlertSpeakTheChosenLanguage) {
    const Seen simplified = look("zh_CN");
    EXPECT_EQ(simplified.menu,
              (QStringList{"显示晾衣绳", "查找截图…", "全部取下", "接管截图", "挂上复制的图片", "放下晾衣绳",
                           "同时监视文件夹", "搜索", "晾衣绳上保留", "大小", "快捷键", "打开截图文件夹",
                           "声音", "登录时打开", "检查更新…", "退出 Pegwillow"}));
    EXPECT_EQ(simplified.bringDown, (QStringList{"指针停在屏幕顶部时", "有新内容挂上时", "在全屏应用上方"}));
    EXPECT_EQ(simplified.editorTitle, "编辑图片");
    for (const char* button : {"矩形", "箭头", "马赛克", "提取文字", "撤销", "取消", "完成"})
        EXPECT_TRUE(simplified.editorButtons.contains(button))
            << button << " in " << simplified.editorButtons.join(" | ").toStdString();
    EXPECT_EQ(simplified.alertText, "无法更改登录设置");
    EXPECT_EQ(simplified.alertDetail, "请确认自动启动文件夹可以写入，然后重试。");
    // The page offers Simplified Chinese, not Traditional.
    EXPECT_EQ(simplified.updatesLanguage, "zh-Hans");

    const Seen traditional = look("zh_TW");
    EXPECT_EQ(traditional.menu.first(), "顯示晾衣繩");
    EXPECT_EQ(traditional.menu.last(), "結束 Pegwillow");
    EXPECT_EQ(traditional.bringDown.first(), "指標停在螢幕頂端時");
    EXPECT_EQ(traditional.editorTitle, "編輯圖片");
    EXPECT_TRUE(traditional.editorButtons.contains("擷取文字"))
        << traditional.editorButtons.join(" | ").toStdString();
    EXPECT_EQ(traditional.alertText, "無法變更登入設定");
    EXPECT_EQ(traditional.updatesLanguage, "");

    const Seen english = look("en");
    EXPECT_EQ(english.menu.first(), "Show line");
    EXPECT_EQ(english.bringDown.first(), "When the pointer rests at the top of the screen");
    EXPECT_EQ(english.editorTitle, "Edit Image");
    EXPECT_TRUE(english.editorButtons.contains("Extract Text"))
        << english.editorButtons.join(" | ").toStdString();
    EXPECT_EQ(english.alertText, "Could not change the login setting");
    EXPECT_EQ(english.updatesLanguage, "en");
}

} // namespace
