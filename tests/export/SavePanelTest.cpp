#include "export/SavePanel.h"
#include "export/ImageCopy.h"
#include "support/ImageFixtures.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

// Records the questions and refuses what it is told to refuse.
struct RecordingDelegate : SavePanelDelegate {
    QString userEnteredFilename(SavePanel&, const QString& filename, bool confirmed) override {
        entered << filename;
        EXPECT_TRUE(confirmed);
        return filename;
    }
    void validate(SavePanel& sender, const QString& url) override {
        validated << url;
        folderAsked = sender.directoryURL().value_or(QString());
        if (refusal)
            throw ImageCopyFailure(*refusal);
    }
    QStringList entered, validated;
    QString folderAsked;
    std::optional<ImageCopyError> refusal;
};

// Qt's own dialog, offscreen: what its accept() asks and when it closes.
class SavePanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = env.makeFolder("home/Pictures");
        panel = SavePanel::make();
        panel->delegate = &delegate;
        SavePanelConfiguration c{"Save As", "Save a copy.",     "Save",
                                 folder,    "Screenshot 1.png", QString("png")};
        panel->begin(c, [this](bool accepted, std::optional<QString> url) {
            closed.emplace_back(accepted, url);
            if (dropOnClose)
                panel.reset();
        });
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                dialog = d;
        ASSERT_NE(dialog, nullptr);
    }
    void TearDown() override {
        panel.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void type(const QString& name) {
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setText(name);
        QMetaObject::invokeMethod(dialog, "accept"); // what Save and Return do
    }
    QMessageBox* message() const {
        for (QMessageBox* box : dialog->findChildren<QMessageBox*>())
            if (box->isVisible())
                return box;
        return nullptr;
    }

    TestEnvironment env;
    QString folder;
    RecordingDelegate delegate;
    std::unique_ptr<SavePanel> panel;
    QPointer<QFileDialog> dialog;
    std::vector<std::pair<bool, std::optional<QString>>> closed;
    bool dropOnClose = false;
};

TEST_F(SavePanelTest, IsQtsOwnDialogConfiguredForSaving) {
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->windowTitle(), "Save As");
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Save");
    EXPECT_EQ(dialog->directory().absolutePath(), folder);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal) << "opened, not run modally";
    EXPECT_EQ(panel->directoryURL(), folder);
}

TEST_F(SavePanelTest, ANameWithoutExtensionIsConfirmedWithTheAllowedOne) {
    type("Copy");
    EXPECT_EQ(delegate.entered, QStringList{"Copy.png"});
    EXPECT_EQ(delegate.validated, QStringList{folder + "/Copy.png"});
    EXPECT_EQ(delegate.folderAsked, folder);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0], std::pair(true, std::optional(folder + "/Copy.png")));
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(SavePanelTest, ARefusalIsShownAndTheDialogStaysOpen) {
    delegate.refusal = ImageCopyError::extensionChanged;
    type("Copy.jpg");
    EXPECT_EQ(delegate.entered, QStringList{"Copy.jpg"});
    EXPECT_TRUE(closed.empty());
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_NE(message(), nullptr);
    EXPECT_EQ(message()->text(), "Keep the original file extension.");
}

TEST_F(SavePanelTest, AFolderThatIsNotThereIsRefusedBeforeTheDelegateIsAsked) {
    type(env.root() + "/missing/Copy.png");
    EXPECT_TRUE(delegate.entered.isEmpty());
    EXPECT_TRUE(closed.empty());
    ASSERT_NE(message(), nullptr);
}

TEST_F(SavePanelTest, AnExistingFileIsConfirmedOnlyAfterTheUserChoseToReplaceIt) {
    ASSERT_TRUE(ImageFixtures::writeBytes(folder + "/Old.png", "old"));
    type("Old");
    EXPECT_TRUE(delegate.entered.isEmpty()) << "asked before the replacement was confirmed";
    QMessageBox* question = message();
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->text().contains("Old.png"));
    EXPECT_EQ(question->defaultButton()->text(), "&Cancel");

    question->defaultButton()->click();
    EXPECT_TRUE(delegate.entered.isEmpty());
    EXPECT_TRUE(closed.empty());
    EXPECT_EQ(message(), nullptr);

    dropOnClose = true; // as the flow does when it ends from the completion
    type("Old.png");
    QMessageBox* again = message();
    ASSERT_NE(again, nullptr);
    for (QAbstractButton* b : again->buttons())
        if (b->text() == "&Replace")
            b->click();
    EXPECT_EQ(delegate.entered, QStringList{"Old.png"});
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0], std::pair(true, std::optional(folder + "/Old.png")));
    EXPECT_EQ(panel, nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull()) << "the dropped panel's dialog is deleted";
}

TEST_F(SavePanelTest, ClosingWithoutSavingCompletesWithoutURL) {
    dialog->reject();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0], std::pair(false, std::optional<QString>()));
}

} // namespace
