#include "export/SavePanel.h"

#include "platform/ImageCopyOutcome.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>

#include <sys/stat.h>

namespace pegwillow {

namespace {

QString translated(const char* text) {
    return QCoreApplication::translate("SavePanel", text);
}

class QtSavePanel;

// Qt's own dialog, whose accept() is the one moment at which the user has confirmed a name and the panel is
// still open: there the delegate is asked, and a refusal keeps the panel open with the reason shown.
class SaveDialog : public QFileDialog {
public:
    SaveDialog(SavePanel& owner, std::optional<QString> allowedExtension)
        : owner_(owner)
        , allowedExtension_(std::move(allowedExtension)) {}

    std::optional<QString> chosen;

    // The folder of the name being confirmed, else the folder shown.
    QString folder() const { return folder_.isEmpty() ? directory().absolutePath() : folder_; }

    void accept() override {
        if (question_ && question_->isVisible())
            return;
        const QStringList files = selectedFiles();
        if (files.isEmpty())
            return;
        const auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString typed = edit ? edit->text().trimmed() : QString();
        const QFileInfo info(files.first());
        // Going into a folder, or up with "..", is Qt's own business; it never closes the dialog.
        if (typed == QLatin1String("..") || info.isDir())
            return QFileDialog::accept();
        if (typed.isEmpty())
            return;

        folder_ = info.absolutePath();
        // A typed path may name a folder that is not there; the copy would only fail after the dialog closed.
        if (!QFileInfo(folder_).isDir())
            return tell(
                translated(QT_TRANSLATE_NOOP("SavePanel", "The folder \"%1\" does not exist.")).arg(folder_));
        QString name = info.fileName();
        // The one allowed type's extension, as a save panel with allowed types adds it.
        if (allowedExtension_ && QFileInfo(name).suffix().isEmpty())
            name += '.' + *allowedExtension_;

        struct stat st;
        const QString path = folder_ + '/' + name;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISDIR(st.st_mode))
            return confirm(name);
        auto* question = new QMessageBox(
            QMessageBox::Warning, windowTitle(),
            translated(QT_TRANSLATE_NOOP("SavePanel", "\"%1\" already exists. Do you want to replace it?"))
                .arg(name),
            QMessageBox::NoButton, this);
        // Mnemonics, as Qt's own dialogs have them here; Return keeps the file.
        QPushButton* replace = question->addButton(translated(QT_TRANSLATE_NOOP("SavePanel", "&Replace")),
                                                   QMessageBox::AcceptRole);
        question->setDefaultButton(question->addButton(translated(QT_TRANSLATE_NOOP("SavePanel", "&Cancel")),
                                                       QMessageBox::RejectRole));
        question->setAttribute(Qt::WA_DeleteOnClose);
        connect(question, &QMessageBox::buttonClicked, this, [this, name, replace](QAbstractButton* button) {
            if (button == replace)
                confirm(name);
        });
        question_ = question;
        question->open();
    }

private:
    void confirm(const QString& entered) {
        SavePanelDelegate* delegate = owner_.delegate;
        const QString name = delegate ? delegate->userEnteredFilename(owner_, entered, true) : entered;
        const QString url = folder_ + '/' + name;
        if (delegate) {
            try {
                delegate->validate(owner_, url);
            } catch (const ImageCopyFailure& failure) {
                return tell(failure.errorDescription());
            }
        }
        chosen = url;
        QDialog::accept();
    }

    // Shown over the dialog, which stays open.
    void tell(const QString& problem) {
        auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), problem, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }

    SavePanel& owner_;
    std::optional<QString> allowedExtension_;
    QString folder_;
    QPointer<QMessageBox> question_;
};

class QtSavePanel final : public SavePanel {
public:
    ~QtSavePanel() override {
        if (!dialog_)
            return;
        // May be dropped from inside the dialog's own finished signal.
        QObject::disconnect(dialog_, &QDialog::finished, nullptr, nullptr);
        dialog_->hide();
        dialog_->deleteLater();
    }

    void begin(const SavePanelConfiguration& configuration, Completion completion) override {
        auto* dialog = new SaveDialog(*this, configuration.allowedExtension);
        dialog_ = dialog;
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // The replacement question is asked before the delegate, for the name with its extension.
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        dialog->setWindowTitle(configuration.title);
        dialog->setLabelText(QFileDialog::Accept, configuration.prompt);
        if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
            auto* message = new QLabel(configuration.message, dialog);
            message->setObjectName(QStringLiteral("saveMessage"));
            message->setWordWrap(true);
            grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
        }
        if (configuration.directory)
            dialog->setDirectory(*configuration.directory);
        if (configuration.allowedExtension) {
            const QString extension = *configuration.allowedExtension;
            const QMimeType type =
                QMimeDatabase().mimeTypeForFile("file." + extension, QMimeDatabase::MatchExtension);
            dialog->setNameFilter(QStringLiteral("%1 (*.%2)").arg(type.comment(), extension));
            // One type only: nothing to choose.
            for (const char* name : {"fileTypeCombo", "fileTypeLabel"})
                if (auto* w = dialog->findChild<QWidget*>(QLatin1String(name)))
                    w->hide();
        }
        dialog->selectFile(configuration.nameFieldValue);
        dialog->resize(dialog->sizeHint().expandedTo(QSize(720, 460)));
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, completion](int result) {
            const Completion done = completion; // the panel may be dropped while it runs
            const std::optional<QString> url = dialog->chosen;
            done(result == QDialog::Accepted && url.has_value(), url);
        });
        dialog->open();
        bringToFront();
    }

    std::optional<QString> directoryURL() const override {
        if (!dialog_)
            return std::nullopt;
        return dialog_->folder();
    }

    void orderOut() override {
        if (dialog_)
            dialog_->hide();
    }

    void bringToFront() override {
        if (!dialog_)
            return;
        dialog_->show();
        dialog_->raise();
        dialog_->activateWindow();
    }

private:
    QPointer<SaveDialog> dialog_;
};

} // namespace

std::unique_ptr<SavePanel> SavePanel::make() {
    return std::make_unique<QtSavePanel>();
}

void runAlert(const QString& message, const QString& informativeText) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Pegwillow"), message, QMessageBox::Ok);
    box.setInformativeText(informativeText);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
}

} // namespace pegwillow
