#include "export/ImageExport.h"
#include "platform/SafeFile.h"
#include "platform/WorkQueue.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

// Asks the delegate what Qt's dialog asks it when the user presses Save; the test decides when it closes.
class FakePanel final : public SavePanel {
public:
    void begin(const SavePanelConfiguration& c, Completion done) override {
        configuration = c;
        completion = std::move(done);
        folder = c.directory.value_or(QString());
    }
    std::optional<QString> directoryURL() const override {
        return folder.isEmpty() ? std::nullopt : std::optional(folder);
    }
    void orderOut() override { orderedOut = true; }
    void bringToFront() override { ++broughtForward; }

    // The error the panel shows (it stays open), or nothing when it may close with the name.
    std::optional<QString> confirm(const QString& typed) {
        const QString name = delegate->userEnteredFilename(*this, typed, true);
        const QString url = folder + '/' + name;
        try {
            delegate->validate(*this, url);
        } catch (const ImageCopyFailure& failure) {
            return failure.errorDescription();
        }
        accepted = url;
        return std::nullopt;
    }
    void close() {
        const Completion done = completion;
        done(accepted.has_value(), accepted);
    }

    SavePanelConfiguration configuration;
    Completion completion;
    QString folder;
    std::optional<QString> accepted;
    bool orderedOut = false;
    int broughtForward = 0;
};

struct Finished {
    std::optional<QString> destination;
    QStringList held;
    bool operator==(const Finished&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Finished& f) {
    return os << "{" << f.destination.value_or("none").toStdString() << ", ["
              << f.held.join(", ").toStdString() << "]}";
}

class ImageExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(env.inbox()));
        ASSERT_TRUE(ImageFixtures::write(ImageFixtures::screenshot({64, 48}), source, "png"));
        original = ImageFixtures::readBytes(source);
        exporter = std::make_unique<ImageExport>(
            filter, SaveDirectoryMemory{&Defaults::standard, {pictures, env.home()}},
            ImageExport::Windows{
                [this] {
                    ++panelsMade;
                    return std::make_unique<FakePanel>();
                },
                [this](const QString& message, const QString& text) { alerts << message + ": " + text; }},
            queue);
        exporter->onFinished = [this](const std::optional<QString>& destination, const QStringList& held) {
            finished.push_back({destination, held});
        };
    }
    void TearDown() override { SafeFile::systemCalls() = SafeFile::SystemCalls::real(); }

    // Background steps and the main-thread steps they post, until nothing is left.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            queue.drain();
            clock.runPending();
        }
    }
    FakePanel* panel() const { return dynamic_cast<FakePanel*>(exporter->panel()); }
    FakePanel& open() {
        exporter->present(source);
        settle();
        EXPECT_NE(panel(), nullptr) << "no panel opened";
        return *panel();
    }

    TestEnvironment env;
    ManualClock clock;
    LogCapture log;
    WorkQueue queue{"test.export"};
    ExportCaptureFilter filter;
    QString pictures = env.makeFolder("home/Pictures");
    QString source = env.inbox() + "/Screenshot 1.png";
    QByteArray original;
    QStringList alerts;
    int panelsMade = 0;
    std::vector<Finished> finished;
    std::unique_ptr<ImageExport> exporter;
};

TEST_F(ImageExportTest, ANameWithoutExtensionSavesAnIdenticalCopyWithTheSourcesExtension) {
    FakePanel& p = open();
    EXPECT_EQ(p.configuration.title, "Save As");
    EXPECT_EQ(p.configuration.message, "Save a copy. The original file and the photo on the line are kept.");
    EXPECT_EQ(p.configuration.prompt, "Save");
    EXPECT_EQ(p.configuration.directory, pictures);
    EXPECT_EQ(p.configuration.nameFieldValue, "Screenshot 1.png");
    EXPECT_EQ(p.configuration.allowedExtension, "png");
    EXPECT_EQ(p.delegate, exporter.get());
    EXPECT_TRUE(Defaults::standard().boolean("NSNavPanelExpandedStateForSaveMode"));
    EXPECT_TRUE(Defaults::standard().boolean("NSNavPanelExpandedStateForSaveMode2"));
    EXPECT_TRUE(exporter->busy());

    p.folder = env.desktop();
    EXPECT_EQ(p.confirm("Copy"), std::nullopt);
    const QString destination = env.desktop() + "/Copy.png";
    EXPECT_EQ(p.accepted, destination);
    p.close();
    settle();

    EXPECT_EQ(ImageFixtures::readBytes(destination), original);
    EXPECT_EQ(ImageFixtures::readBytes(source), original);
    EXPECT_EQ(finished, (std::vector<Finished>{{destination, {}}}));
    EXPECT_EQ(Defaults::standard().string("lastSuccessfulSaveDirectory"), env.desktop());
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join("\n").toStdString();
    EXPECT_FALSE(exporter->busy());
    EXPECT_EQ(exporter->panel(), nullptr);
    // The program's own copy is not a new capture while it stays as written.
    EXPECT_TRUE(filter.shouldIgnore(destination));

    EXPECT_EQ(open().configuration.directory, env.desktop());
}

TEST_F(ImageExportTest, TheConfirmedNameIsRefusedWhileThePanelStaysOpen) {
    ASSERT_TRUE(QDir().mkpath(env.desktop() + "/Folder.png"));
    struct Case {
        QString folder;
        QString typed;
        std::optional<QString> error;
    };
    const std::vector<Case> cases = {
        {env.desktop(), "Copy.jpg", "Keep the original file extension."},
        {env.inbox(), "Screenshot 1.png", "Choose a different name or folder."},
        {env.inbox(), "Screenshot 1", "Choose a different name or folder."},
        {env.desktop(), "Folder.png", "The destination must be a regular file."},
        {env.desktop(), "Copy.PNG", std::nullopt},
    };
    FakePanel& p = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        p.folder = c.folder;
        p.accepted.reset();
        EXPECT_EQ(p.confirm(c.typed), c.error);
        EXPECT_EQ(p.accepted.has_value(), !c.error.has_value());
    }
    // None of the refusals closed the panel or wrote anything.
    EXPECT_EQ(panel(), &p);
    EXPECT_TRUE(exporter->busy());
    EXPECT_TRUE(finished.empty());
    EXPECT_FALSE(QFile::exists(env.desktop() + "/Copy.jpg"));
}

TEST_F(ImageExportTest, OnlyTheFileConfirmedInItsConfirmedStateIsAccepted) {
    FakePanel& p = open();
    p.folder = env.desktop();
    const QString destination = env.desktop() + "/Copy.png";
    auto validation = [&](const QString& url) -> std::optional<QString> {
        try {
            exporter->validate(p, url);
        } catch (const ImageCopyFailure& failure) {
            return failure.errorDescription();
        }
        return std::nullopt;
    };
    const QString changed = "The destination changed. Choose the file again.";

    // Not confirmed: the name comes back as typed and nothing counts as confirmed.
    EXPECT_EQ(exporter->userEnteredFilename(p, "Copy", false), "Copy");
    EXPECT_EQ(validation(destination), changed);

    EXPECT_EQ(exporter->userEnteredFilename(p, "Copy", true), "Copy.png");
    EXPECT_EQ(validation(env.desktop() + "/Other.png"), changed);
    // Another program creates the file after the name was confirmed.
    ASSERT_TRUE(ImageFixtures::writeBytes(destination, "other"));
    EXPECT_EQ(validation(destination), changed);
    // Confirmed as a replacement, then modified.
    EXPECT_EQ(exporter->userEnteredFilename(p, "Copy.png", true), "Copy.png");
    EXPECT_EQ(validation(destination), std::nullopt);
    ASSERT_TRUE(ImageFixtures::writeBytes(destination, "other, rewritten"));
    EXPECT_EQ(validation(destination), changed);
}

TEST_F(ImageExportTest, ConfirmedReplacementOverwritesOnlyThatFile) {
    const QString destination = env.desktop() + "/Copy.png";
    ASSERT_TRUE(ImageFixtures::writeBytes(destination, "the old copy"));
    FakePanel& p = open();
    p.folder = env.desktop();
    ASSERT_EQ(p.confirm("Copy.png"), std::nullopt);
    p.close();
    settle();
    EXPECT_EQ(ImageFixtures::readBytes(destination), original);
    EXPECT_EQ(finished, (std::vector<Finished>{{destination, {}}}));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join("\n").toStdString();
}

TEST_F(ImageExportTest, AChangeAfterTheConfirmationShowsAnErrorAndOpensThePanelAgain) {
    const QString destination = env.desktop() + "/Copy.png";
    struct Case {
        const char* what;
        std::function<void()> change;
        QString error;
        const char* written;
    };
    const std::vector<Case> cases = {
        {"another program took the name", [&] { ImageFixtures::writeBytes(destination, "theirs"); },
         "The destination changed. Choose the file again.", "theirs"},
        {"the capture was deleted", [&] { QFile::remove(source); },
         "The image changed or is no longer available.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(destination);
        ASSERT_TRUE(QFile::exists(source) || ImageFixtures::writeBytes(source, original));
        alerts.clear();
        log.errors.clear();
        const int panelsBefore = panelsMade;
        FakePanel& p = panel() ? *panel() : open();
        p.folder = env.desktop();
        ASSERT_EQ(p.confirm("Copy"), std::nullopt);
        c.change();
        p.close();
        EXPECT_TRUE(p.orderedOut);
        settle();

        EXPECT_EQ(alerts, QStringList{"Save a copy: " + c.error});
        EXPECT_EQ(log.errors, QStringList{"Could not export image: " + c.error});
        EXPECT_EQ(panelsMade, panelsBefore + 1 + (panelsBefore == 0 ? 1 : 0))
            << "a new panel for the same source";
        EXPECT_TRUE(exporter->busy());
        EXPECT_TRUE(finished.empty());
        EXPECT_TRUE(filter.pending.isEmpty());
        // Nothing of ours was written: their file is untouched, or the name is still free.
        EXPECT_EQ(QFile::exists(destination) ? ImageFixtures::readBytes(destination) : QByteArray(),
                  QByteArray(c.written));
    }
}

TEST_F(ImageExportTest, ACopyThatFailsReportsTheHeldBackCaptureAndEndsTheFlow) {
    const QString destination = env.desktop() + "/Copy.png";
    // Another program writes the chosen name while the copy is being staged; the Desktop's watcher reports
    // it.
    SafeFile::systemCalls().mkdirat = [&](int dirFd, const char* name, unsigned mode) {
        ImageFixtures::writeBytes(destination, "theirs");
        return ::mkdirat(dirFd, name, mode);
    };
    FakePanel& p = open();
    p.folder = env.desktop();
    ASSERT_EQ(p.confirm("Copy"), std::nullopt);
    p.close();
    EXPECT_TRUE(filter.shouldIgnore(destination)) << "reports are held back while the copy is written";
    settle();

    EXPECT_EQ(finished, (std::vector<Finished>{{std::nullopt, {destination}}}));
    EXPECT_EQ(alerts, QStringList{"Save a copy: The destination changed. Choose the file again."});
    EXPECT_TRUE(log.contains("Could not export image: The destination changed. Choose the file again."));
    EXPECT_EQ(ImageFixtures::readBytes(destination), "theirs");
    EXPECT_FALSE(exporter->busy());
    EXPECT_EQ(exporter->panel(), nullptr);
    EXPECT_EQ(panelsMade, 1);
    EXPECT_FALSE(Defaults::standard().string("lastSuccessfulSaveDirectory").has_value());
}

TEST_F(ImageExportTest, ASystemErrorDuringTheCopyIsShownWithItsDescription) {
    SafeFile::systemCalls().mkdirat = [](int, const char*, unsigned) {
        errno = ENOSPC;
        return -1;
    };
    FakePanel& p = open();
    p.folder = env.desktop();
    ASSERT_EQ(p.confirm("Copy"), std::nullopt);
    p.close();
    settle();
    EXPECT_EQ(finished, (std::vector<Finished>{{std::nullopt, {}}}));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0], "Save a copy: " + ImageCopyFailure::posix(ENOSPC).errorDescription());
    EXPECT_FALSE(QFile::exists(env.desktop() + "/Copy.png"));
    EXPECT_FALSE(exporter->busy());
}

TEST_F(ImageExportTest, ACopySavedWithAWarningIsReportedInAnAlert) {
    const QString destination = env.desktop() + "/Copy.png";
    ASSERT_TRUE(ImageFixtures::writeBytes(destination, "the old copy"));
    SafeFile::systemCalls().unlinkat = [](int dirFd, const char* name, int flags) {
        if (QString::fromUtf8(name).startsWith(ImageCopy::backupPrefix)) {
            errno = EBUSY;
            return -1;
        }
        return ::unlinkat(dirFd, name, flags);
    };
    FakePanel& p = open();
    p.folder = env.desktop();
    ASSERT_EQ(p.confirm("Copy.png"), std::nullopt);
    p.close();
    settle();
    EXPECT_EQ(ImageFixtures::readBytes(destination), original);
    EXPECT_EQ(finished, (std::vector<Finished>{{destination, {}}}));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(
        alerts[0].startsWith("Save a copy: The copy was saved, but a temporary file could not be removed:\n" +
                             env.desktop() + "/" + ImageCopy::backupPrefix))
        << alerts[0].toStdString();
    EXPECT_FALSE(exporter->busy());
}

TEST_F(ImageExportTest, ReportsWhileWritingStayHeldBackAndTheUnchangedCopyIsNotReturned) {
    const QString destination = env.desktop() + "/Copy.png";
    FakePanel& p = open();
    p.folder = env.desktop();
    ASSERT_EQ(p.confirm("Copy"), std::nullopt);
    p.close();
    EXPECT_TRUE(filter.shouldIgnore(destination));
    settle();
    EXPECT_EQ(finished, (std::vector<Finished>{{destination, {}}}));
    EXPECT_TRUE(filter.shouldIgnore(destination));
    // Edited by the user later: a new capture after all.
    ASSERT_TRUE(ImageFixtures::writeBytes(destination, "edited"));
    EXPECT_FALSE(filter.shouldIgnore(destination));
}

TEST_F(ImageExportTest, OneSaveAtATime) {
    FakePanel& p = open();
    const QString other = env.inbox() + "/Screenshot 2.png";
    ASSERT_TRUE(ImageFixtures::writeBytes(other, original));
    exporter->present(other);
    settle();
    EXPECT_EQ(panelsMade, 1);
    EXPECT_EQ(panel(), &p);
    EXPECT_EQ(p.broughtForward, 1);
    EXPECT_EQ(exporter->source(), source);

    // Cancelled: the next request starts afresh.
    p.close();
    EXPECT_FALSE(exporter->busy());
    EXPECT_TRUE(finished.empty());
    exporter->present(other);
    settle();
    EXPECT_EQ(panelsMade, 2);
    EXPECT_EQ(panel()->configuration.nameFieldValue, "Screenshot 2.png");
}

TEST_F(ImageExportTest, OpensInTheFirstUsableFolder) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::optional<QString> directory;
    };
    const std::vector<Case> cases = {
        {"remembered folder gone",
         [&] { Defaults::standard().set("lastSuccessfulSaveDirectory", env.root() + "/gone"); }, pictures},
        {"Pictures gone too", [&] { QDir(pictures).removeRecursively(); }, env.home()},
        {"nothing usable", [&] { QDir(env.home()).removeRecursively(); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        FakePanel& p = open();
        EXPECT_EQ(p.configuration.directory, c.directory);
        p.close();
    }
}

TEST_F(ImageExportTest, AnUnknownTypeStillGetsTheSourcesExtension) {
    source = env.inbox() + "/capture.pegx";
    ASSERT_TRUE(ImageFixtures::writeBytes(source, original));
    FakePanel& p = open();
    EXPECT_EQ(p.configuration.allowedExtension, std::nullopt);
    p.folder = env.desktop();
    EXPECT_EQ(p.confirm("Copy"), std::nullopt);
    EXPECT_EQ(p.accepted, env.desktop() + "/Copy.pegx");
}

TEST_F(ImageExportTest, ResultsArrivingAfterTheFlowIsGoneAreDropped) {
    FakePanel& p = open();
    p.folder = env.desktop();
    ASSERT_EQ(p.confirm("Copy"), std::nullopt);
    p.close();
    queue.drain();
    exporter.reset();
    clock.runPending();
    EXPECT_TRUE(finished.empty());
    EXPECT_TRUE(alerts.isEmpty());
}

TEST(ImageExportShared, HoldsTheProcesssOneCaptureFilter) {
    EXPECT_EQ(&ImageExport::shared().captures, &ExportCaptureFilter::shared());
    EXPECT_EQ(&ImageExport::shared(), &ImageExport::shared());
}

} // namespace
