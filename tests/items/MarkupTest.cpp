#include "items/Markup.h"

#include "platform/Defaults.h"
#include "platform/ExtendedAttributes.h"
#include "platform/MarkupService.h"
#include "platform/SafeFile.h"
#include "support/EventLoop.h"
#include "support/FakeSounds.h"
#include "support/FakeWorkspace.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

using namespace pegwillow;
using namespace pegwillow::testing;

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// An environment variable for the duration of a test: PATH, so that no annotation program of the machine
// is found (the scripts set their own), and TMPDIR, so that the private copies can be seen.
class EnvironmentGuard {
public:
    EnvironmentGuard(const char* name, const QString& value)
        : name_(name)
        , saved_(qgetenv(name)) {
        qputenv(name, value.toLocal8Bit());
    }
    ~EnvironmentGuard() { qputenv(name_, saved_); }

private:
    const char* name_;
    QByteArray saved_;
};

QImage decoded(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).read();
}

class MarkupTest : public ::testing::Test {
protected:
    // The programs and the kernel's file events run in real time; the watch after a program ends, on this.
    ManualClock clock;
    TestEnvironment env;
    FakeSounds sounds;
    FakeWorkspace workspace;
    LogCapture log;
    EnvironmentGuard path{"PATH", env.makeFolder("bin")};
    EnvironmentGuard temporary{"TMPDIR", env.makeFolder("tmp")};
    QString folder = env.makeFolder("my shots");
    QString scripts = env.makeFolder("scripts dir");
    Markup markup;
    QStringList saved;

    void SetUp() override {
        markup.onSaved = [this](const QString& url) { saved << url; };
    }
    void TearDown() override { MarkupService::shared().endSessions(); }
    // Every private folder the service made.
    QStringList privateFolders() const {
        return QDir(QDir::tempPath()).entryList({"pegwillow-markup-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    QString capture(const QString& name, QColor colour) {
        const QString path = folder + "/" + name;
        EXPECT_TRUE(ImageFixtures::write(ImageFixtures::quadrants({40, 30}, colour, colour, colour, colour),
                                         path, "png"));
        return path;
    }

    // A shell script standing in for the annotation program; `$1` is the copy it is given.
    QString script(const QString& name, const QString& body) {
        const QString path = scripts + "/" + name;
        EXPECT_TRUE(
            ImageFixtures::writeBytes(path, ("#!/bin/sh\nPATH=/usr/bin:/bin\n" + body + "\n").toUtf8()));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    void configure(const QString& command) { Defaults::standard().set("markupCommand", command); }

    // Waits for the edit to come to an end of any kind.
    bool finished(int savedBefore = 0) {
        return spinUntil([&] {
            clock.runPending();
            return saved.size() > savedBefore || log.contains("Markup ended without saving") ||
                   log.contains("Could not save markup");
        });
    }
    // Waits for the program to exit, however it went; the copy may then still be watched.
    bool programEnded() {
        return spinUntil([&] {
            clock.runPending();
            return log.contains("Markup keeps") || log.contains("Markup ended without saving");
        });
    }
    // Runs the loop and the main queue until `done` holds.
    template <typename Predicate> bool settled(Predicate done) {
        return spinUntil([&] {
            clock.runPending();
            return done();
        });
    }
    // The time for later saves passes without one.
    void graceEnds() { clock.advance(MarkupService::laterSaveGrace + 1); }
};

struct ProgramCase {
    const char* name;
    const char* body; // EDITED names a decodable PNG different from the capture
    bool written;
    const char* logged;
    int beeps;
};

class MarkupProgramTest : public MarkupTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(MarkupProgramTest, OnlyAChangedDecodableCopyReplacesTheCapture) {
    const ProgramCase& c = GetParam();
    const QString shot = capture("shot one.png", Qt::blue);
    const QString edited = scripts + "/edited.png";
    ASSERT_TRUE(ImageFixtures::write(ImageFixtures::photo({200, 150}), edited, "png"));
    const QByteArray before = ImageFixtures::readBytes(shot);
    const QString body = QString::fromUtf8(c.body).replace("EDITED", "'" + edited + "'");
    configure("\"" + script("annotate.sh", body) + "\" {file}");

    markup.edit(shot);
    EXPECT_EQ(markup.editing, shot);
    ASSERT_TRUE(programEnded()) << log.lines.join("\n").toStdString();
    graceEnds();
    ASSERT_TRUE(finished()) << log.lines.join("\n").toStdString();

    const QByteArray after = ImageFixtures::readBytes(shot);
    if (c.written) {
        EXPECT_EQ(after, ImageFixtures::readBytes(edited));
        EXPECT_EQ(saved, QStringList{shot});
        EXPECT_FALSE(markup.editing);
    } else {
        EXPECT_EQ(after, before);
        EXPECT_TRUE(saved.isEmpty());
    }
    EXPECT_TRUE(log.contains(c.logged)) << log.lines.join("\n").toStdString();
    EXPECT_EQ(sounds.beeps, c.beeps);
    EXPECT_TRUE(workspace.opened.isEmpty());
    // The private copy is gone once the program has been answered and no later save came.
    EXPECT_TRUE(QDir(QDir::tempPath()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Programs, MarkupProgramTest,
    ::testing::Values(ProgramCase{"draws", "cp EDITED \"$1\"", true, "Markup returned URL", 0},
                      ProgramCase{"replacesByRename", "cp EDITED \"$1.new\" && mv \"$1.new\" \"$1\"", true,
                                  "Markup returned URL", 0},
                      ProgramCase{"unchanged", "exit 0", false,
                                  "Markup ended without saving: annotate.sh did not change the picture.", 0},
                      ProgramCase{"corrupts", "printf 'not a picture' > \"$1\"", false,
                                  "Could not save markup: The marked-up result is not a picture.", 1},
                      ProgramCase{"truncates", "head -c 300 EDITED > \"$1\"", false,
                                  "Could not save markup: The marked-up result is not a picture.", 1},
                      ProgramCase{"deletes", "rm -f \"$1\"", false,
                                  "Markup ended without saving: annotate.sh removed the picture.", 0},
                      ProgramCase{"fails", "cp EDITED \"$1\"; exit 3", false,
                                  "Markup ended without saving: annotate.sh ended with status 3.", 1},
                      ProgramCase{"crashes", "cp EDITED \"$1\"; kill -SEGV $$", false,
                                  "Markup ended without saving: annotate.sh quit unexpectedly.", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MarkupTest, TheRewrittenCaptureKeepsItsMarkers) {
    const QString shot = capture("marked.png", Qt::blue);
    const QByteArray name = ExtendedAttributes::linuxName("com.apple.metadata:kMDItemIsScreenCapture");
    ASSERT_EQ(::setxattr(QFile::encodeName(shot).constData(), name.constData(), "1", 1, 0), 0)
        << "the test folder's file system must support user extended attributes";
    const QString edited = scripts + "/edited.png";
    ASSERT_TRUE(ImageFixtures::write(ImageFixtures::photo({200, 150}), edited, "png"));
    configure("\"" + script("annotate.sh", "cp '" + edited + "' \"$1\"") + "\" {file}");

    markup.edit(shot);
    ASSERT_TRUE(finished()) << log.lines.join("\n").toStdString();

    EXPECT_EQ(ImageFixtures::readBytes(shot), ImageFixtures::readBytes(edited));
    EXPECT_EQ(ExtendedAttributes::read(shot, "com.apple.metadata:kMDItemIsScreenCapture"), QByteArray("1"));
}

// GIMP, Krita or kolourpaint with an instance already running: the command hands the file over and exits
// at once, and the user saves into the copy later, maybe more than once.
// The result is exchanged with the capture, never renamed over it: where the file system refuses the
// exchange nothing is replaced, and a capture another program rewrote at that moment goes back.
TEST_F(MarkupTest, TheWriteBackExchangesAndNeverOverwrites) {
    const SafeFile::SystemCalls real = SafeFile::SystemCalls::real();
    const struct {
        const char* what;
        bool refused;
        bool rewritten;
        QString logged; // empty: written
    } cases[] = {
        {"exchanged", false, false, {}},
        {"exchange refused", true, false,
         "Could not save markup: " + QString::fromLocal8Bit(std::strerror(EINVAL))},
        {"rewritten at the exchange", false, true,
         "Could not save markup: The capture changed while it was being marked up."},
    };
    const QByteArray result = Markup::pngData(ImageFixtures::photo({30, 20})).value();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString shot = capture(QString::fromUtf8(c.what) + ".png", Qt::blue);
        ASSERT_EQ(::chmod(QFile::encodeName(shot).constData(), 0604), 0);
        const std::optional<FileSnapshot> unchanged = [&] {
            struct stat st {};
            ::lstat(QFile::encodeName(shot).constData(), &st);
            return std::optional(FileSnapshot::of(st));
        }();
        QByteArray theirs;
        // Drawn here: text drawn on the write's queue would leave that thread's font cache behind.
        const QImage other = ImageFixtures::screenshot({12, 12});
        std::mutex mutex; // the write runs on its own queue
        std::vector<unsigned> flags;
        SafeFile::systemCalls().renameat2 = [&](int a, const char* from, int b, const char* to, unsigned f) {
            std::lock_guard lock(mutex);
            flags.push_back(f);
            if (c.refused) {
                errno = EINVAL;
                return -1;
            }
            if (c.rewritten && flags.size() == 1) {
                ImageFixtures::write(other, shot + ".new", "png");
                theirs = ImageFixtures::readBytes(shot + ".new");
                ::rename(QFile::encodeName(shot + ".new").constData(), QFile::encodeName(shot).constData());
            }
            return real.renameat2(a, from, b, to, f);
        };
        const QByteArray before = ImageFixtures::readBytes(shot);
        saved.clear();
        log.errors.clear();
        markup.write(result, shot, unchanged);
        ASSERT_TRUE(settled([&] { return !saved.isEmpty() || !log.errors.isEmpty(); }));
        SafeFile::systemCalls() = real;
        std::lock_guard lock(mutex);
        for (const unsigned f : flags)
            EXPECT_EQ(f, unsigned(RENAME_EXCHANGE)) << "a rename other than an exchange";
        if (c.logged.isEmpty()) {
            EXPECT_EQ(saved, QStringList{shot});
            EXPECT_EQ(ImageFixtures::readBytes(shot), result);
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(shot).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0604u);
        } else {
            EXPECT_EQ(log.errors, QStringList{c.logged});
            EXPECT_EQ(ImageFixtures::readBytes(shot), c.rewritten ? theirs : before);
        }
        EXPECT_EQ(
            QDir(folder).entryList({"." + QFileInfo(shot).fileName() + "*"}, QDir::Files | QDir::Hidden),
            QStringList());
    }
}

TEST_F(MarkupTest, SavesMadeAfterTheProgramHandedTheFileOnAreWrittenBack) {
    const QString shot = capture("handed on.png", Qt::blue);
    const QString first = scripts + "/first.png", second = scripts + "/second.png";
    ASSERT_TRUE(ImageFixtures::write(ImageFixtures::photo({200, 150}), first, "png"));
    ASSERT_TRUE(ImageFixtures::write(
        ImageFixtures::quadrants({40, 30}, Qt::red, Qt::green, Qt::blue, Qt::black), second, "png"));
    const QString go = scripts + "/go";
    // Each save waits for the test's go file; the first one is written in two steps, as a slow save is.
    configure("\"" +
              script("instance.sh", "( while [ ! -e '" + go +
                                        "1' ]; do sleep 0.02; done\n"
                                        "  head -c 300 '" +
                                        first + "' > \"$1\"; sleep 0.3; cp '" + first +
                                        "' \"$1\"\n"
                                        "  while [ ! -e '" +
                                        go +
                                        "2' ]; do sleep 0.02; done\n"
                                        "  cp '" +
                                        second + "' \"$1\" ) >/dev/null 2>&1 &\nexit 0") +
              "\" {file}");

    markup.edit(shot);
    ASSERT_TRUE(programEnded()) << log.lines.join("\n").toStdString();
    EXPECT_TRUE(saved.isEmpty());
    ASSERT_EQ(privateFolders().size(), 1) << "the copy stays while the user may still save into it";

    ImageFixtures::writeBytes(go + "1", "");
    ASSERT_TRUE(finished()) << log.lines.join("\n").toStdString();
    EXPECT_EQ(saved, QStringList{shot});
    EXPECT_EQ(ImageFixtures::readBytes(shot), ImageFixtures::readBytes(first));

    clock.advance(MarkupService::laterSaveGrace - 1);
    ImageFixtures::writeBytes(go + "2", "");
    ASSERT_TRUE(finished(1)) << log.lines.join("\n").toStdString();
    EXPECT_EQ(saved, (QStringList{shot, shot})) << "a second save replaces the first result";
    EXPECT_EQ(ImageFixtures::readBytes(shot), ImageFixtures::readBytes(second));

    clock.advance(MarkupService::laterSaveGrace - 1);
    EXPECT_EQ(privateFolders().size(), 1) << "the time counts from the last save";
    clock.advance(2);
    EXPECT_TRUE(privateFolders().isEmpty());
    EXPECT_FALSE(log.contains("did not change the picture"));
    EXPECT_FALSE(log.contains("Could not save markup")) << "the half-written save was not taken";
    EXPECT_EQ(sounds.beeps, 0);
}

// At quit a copy is removed when it holds nothing newer than what was written back, and kept otherwise.
TEST_F(MarkupTest, AtQuitOnlyCopiesWithUnwrittenChangesAreKept) {
    const QString shot = capture("quit.png", Qt::blue);
    const QString edited = scripts + "/edited.png";
    ASSERT_TRUE(ImageFixtures::write(ImageFixtures::photo({200, 150}), edited, "png"));
    const struct {
        const char* what;
        QString body;
    } cases[] = {
        {"written back", "cp '" + edited + "' \"$1\""},
        {"nothing saved", "exit 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        configure("\"" + script("quit.sh", c.body) + "\" {file}");
        const int before = int(saved.size());
        markup.edit(shot);
        ASSERT_TRUE(programEnded());
        if (c.body.startsWith("cp")) {
            ASSERT_TRUE(finished(before));
        }
        MarkupService::shared().endSessions();
        EXPECT_TRUE(privateFolders().isEmpty());
        log.lines.clear();
    }

    // A save still being written when the user quits was never handed back: the copy stays, and its path is
    // logged.
    const QString written = scripts + "/written";
    configure("\"" +
              script("quit.sh", "( sleep 0.2; head -c 300 '" + edited + "' > \"$1\"; touch '" + written +
                                    "' ) >/dev/null 2>&1 &") +
              "\" {file}");
    markup.edit(shot);
    ASSERT_TRUE(programEnded());
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(written); }));
    MarkupService::shared().endSessions();
    const QStringList left = privateFolders();
    ASSERT_EQ(left.size(), 1);
    const QString copy = QDir::tempPath() + "/" + left.front() + "/quit.png";
    EXPECT_EQ(ImageFixtures::readBytes(copy).size(), 300);
    EXPECT_TRUE(log.contains("Markup left the edited copy at " + copy)) << log.lines.join("\n").toStdString();
    EXPECT_FALSE(log.contains("did not change the picture"));
}

TEST_F(MarkupTest, AProgramThatCannotStartFailsAudibly) {
    const QString shot = capture("shot.png", Qt::blue);
    configure(env.root() + "/no such program {file}");
    markup.edit(shot);
    ASSERT_TRUE(finished());
    EXPECT_TRUE(log.contains("Markup ended without saving: no could not be started."))
        << log.lines.join("\n").toStdString();
    EXPECT_EQ(sounds.beeps, 1);
    EXPECT_TRUE(workspace.opened.isEmpty());
}

TEST_F(MarkupTest, TheProgramGetsOnePrivateCopyAsOneArgumentWithoutAShell) {
    const QString shot = capture("shot with spaces; $(touch pwned).png", Qt::blue);
    const QString record = scripts + "/record.txt";
    const QString program =
        script("record.sh", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record +
                                "'\nstat -c %a \"$(dirname \"$4\")\" \"$4\" >> '" + record + "'");
    configure("\"" + program + "\" --title \"two words\" --input={file} {file}");

    markup.edit(shot);
    ASSERT_TRUE(programEnded());
    graceEnds();
    const QStringList lines =
        QString::fromUtf8(ImageFixtures::readBytes(record)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 6) << lines.join("|").toStdString();
    EXPECT_EQ(lines[0], "--title");
    EXPECT_EQ(lines[1], "two words");
    const QString copy = lines[3];
    EXPECT_EQ(lines[2], "--input=" + copy);
    EXPECT_EQ(QFileInfo(copy).fileName(), QFileInfo(shot).fileName());
    EXPECT_NE(QFileInfo(copy).absolutePath(), folder);
    EXPECT_EQ(lines[4], "700");
    EXPECT_EQ(lines[5], "600");
    EXPECT_FALSE(QFile::exists(scripts + "/pwned"));
    EXPECT_FALSE(QFile::exists(folder + "/pwned"));
    EXPECT_TRUE(log.contains("did not change the picture"));
}

TEST_F(MarkupTest, WithoutAProgramTheFileOpensAndAKnownProgramIsFoundOnThePathInOrder) {
    const QString shot = capture("shot.png", Qt::blue);
    markup.edit(shot);
    EXPECT_EQ(workspace.opened, QStringList{shot});
    EXPECT_FALSE(markup.editing);

    const QString bin = env.root() + "/bin";
    const QString record = scripts + "/which.txt";
    for (const QString& name :
         {QStringLiteral("krita"), QStringLiteral("gimp"), QStringLiteral("kolourpaint")}) {
        const QString path = bin + "/" + name;
        ASSERT_TRUE(
            ImageFixtures::writeBytes(path, ("#!/bin/sh\necho " + name + " > '" + record + "'\n").toUtf8()));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    }
    EXPECT_EQ(MarkupService::command("/x.png"), (QStringList{bin + "/kolourpaint", "/x.png"}));
    markup.edit(shot);
    EXPECT_EQ(markup.editing, shot);
    ASSERT_TRUE(programEnded());
    EXPECT_EQ(ImageFixtures::readBytes(record), "kolourpaint\n");
    EXPECT_EQ(workspace.opened.size(), 1);

    // A missing capture is not handed to the program.
    markup.edit(folder + "/gone.png");
    EXPECT_EQ(workspace.opened.last(), folder + "/gone.png");
}

// The program waits for a go file named after its copy, then puts edited-<name> in place.
class MarkupWaitingTest : public MarkupTest {
protected:
    void SetUp() override {
        MarkupTest::SetUp();
        configure("\"" +
                  script("wait.sh", "name=$(basename \"$1\")\nwhile [ ! -e '" + scripts +
                                        "'/go-\"$name\" ]; do sleep 0.01; done\ncp '" + scripts +
                                        "'/edited-\"$name\" \"$1\"") +
                  "\" {file}");
    }
    QString edited(const QString& name, QColor colour) {
        const QString path = scripts + "/edited-" + name;
        EXPECT_TRUE(ImageFixtures::write(ImageFixtures::quadrants({40, 30}, colour, colour, colour, colour),
                                         path, "png"));
        return path;
    }
    void go(const QString& name) { ImageFixtures::writeBytes(scripts + "/go-" + name, "go"); }
};

TEST_F(MarkupWaitingTest, ALateResultOfAnEarlierEditGoesToItsOwnFile) {
    const QString a = capture("a.png", Qt::blue), b = capture("b.png", Qt::green);
    const QString editedA = edited("a.png", Qt::red), editedB = edited("b.png", Qt::yellow);
    const QByteArray originalB = ImageFixtures::readBytes(b);

    markup.edit(a);
    markup.edit(b);
    EXPECT_EQ(markup.editing, b);
    go("a.png");
    ASSERT_TRUE(finished());
    EXPECT_EQ(saved, QStringList{a});
    EXPECT_EQ(ImageFixtures::readBytes(a), ImageFixtures::readBytes(editedA));
    EXPECT_EQ(ImageFixtures::readBytes(b), originalB);
    EXPECT_EQ(markup.editing, b); // still waiting for b

    go("b.png");
    ASSERT_TRUE(finished(1));
    EXPECT_EQ(saved, (QStringList{a, b}));
    EXPECT_EQ(ImageFixtures::readBytes(b), ImageFixtures::readBytes(editedB));
    EXPECT_FALSE(markup.editing);
    EXPECT_EQ(sounds.beeps, 0);
}

TEST_F(MarkupWaitingTest, ACaptureChangedMeanwhileIsNotOverwritten) {
    const QString a = capture("a.png", Qt::blue);
    edited("a.png", Qt::red);
    markup.edit(a);
    const QString other = capture("a.png", Qt::magenta); // someone else rewrites the capture
    Q_UNUSED(other);
    const QByteArray theirs = ImageFixtures::readBytes(a);
    go("a.png");
    ASSERT_TRUE(finished());
    EXPECT_EQ(ImageFixtures::readBytes(a), theirs);
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_TRUE(log.contains("Could not save markup: The capture changed while it was being marked up."));
    EXPECT_EQ(sounds.beeps, 1);
}

TEST_F(MarkupWaitingTest, TwoEditsOfOneFileDoNotUndoEachOther) {
    const QString a = capture("a.png", Qt::blue);
    const QString editedA = edited("a.png", Qt::red);
    markup.edit(a);
    markup.edit(a);
    go("a.png");
    // Both programs save; the second one's copy was made before the first result replaced the file.
    ASSERT_TRUE(settled([&] { return log.contains("Could not save markup") && !saved.isEmpty(); }));
    EXPECT_EQ(saved, QStringList{a});
    EXPECT_EQ(ImageFixtures::readBytes(a), ImageFixtures::readBytes(editedA));
}

// What the service may answer, handed to `save` directly.
TEST_F(MarkupTest, ResultsOfEveryKindAreWrittenAsTheyAre) {
    const QString shot = capture("shot.png", Qt::blue);
    const QImage red = ImageFixtures::quadrants({20, 10}, Qt::red, Qt::red, Qt::red, Qt::red);

    // Edited in place: told, nothing written.
    struct stat before {};
    ASSERT_EQ(::lstat(QFile::encodeName(shot).constData(), &before), 0);
    markup.editing = shot;
    markup.save({QUrl::fromLocalFile(folder + "/./shot.png")});
    EXPECT_EQ(saved, QStringList{shot});
    EXPECT_FALSE(markup.editing);
    struct stat after {};
    ASSERT_EQ(::lstat(QFile::encodeName(shot).constData(), &after), 0);
    EXPECT_EQ(FileSnapshot::of(before), FileSnapshot::of(after));

    // Without an edit in progress, or with nothing returned, nothing happens.
    markup.save({QUrl::fromLocalFile(shot)});
    markup.editing = shot;
    markup.save({});
    EXPECT_EQ(saved.size(), 1);
    EXPECT_EQ(markup.editing, shot);

    // An image becomes PNG bytes; the file keeps its permissions.
    ASSERT_EQ(::chmod(QFile::encodeName(shot).constData(), 0640), 0);
    markup.save({red});
    ASSERT_TRUE(settled([&] { return saved.size() == 2; }));
    EXPECT_EQ(decoded(ImageFixtures::readBytes(shot)).pixelColor(5, 5), QColor(Qt::red));
    struct stat written {};
    ASSERT_EQ(::stat(QFile::encodeName(shot).constData(), &written), 0);
    EXPECT_EQ(written.st_mode & 07777, 0640u);

    // A provider offering only JPEG for a PNG capture: the JPEG bytes land in the PNG file.
    const QString jpeg = env.root() + "/result.jpg";
    ASSERT_TRUE(ImageFixtures::write(red, jpeg, "jpeg"));
    QString asked;
    MarkupItemProvider provider{{"text/plain", "image/jpeg"}, {}, [&](const QString& type, auto done) {
                                    asked = type;
                                    done(ImageFixtures::readBytes(jpeg));
                                }};
    markup.editing = shot;
    markup.save({provider});
    ASSERT_TRUE(settled([&] { return saved.size() == 3; }));
    EXPECT_EQ(asked, "image/jpeg");
    EXPECT_EQ(ImageFixtures::readBytes(shot), ImageFixtures::readBytes(jpeg));
    EXPECT_TRUE(log.contains("Markup provider types: text/plain, image/jpeg"));

    // The type of the capture's own extension is preferred when offered.
    const QString png = env.root() + "/result.png";
    ASSERT_TRUE(ImageFixtures::write(red, png, "png"));
    provider = {{"image/jpeg", "image/png"}, {}, [&](const QString& type, auto done) {
                    asked = type;
                    done(ImageFixtures::readBytes(type == "image/png" ? png : jpeg));
                }};
    markup.editing = shot;
    markup.save({provider});
    ASSERT_TRUE(settled([&] { return saved.size() == 4; }));
    EXPECT_EQ(asked, "image/png");

    // A provider's file URL, answered from another thread.
    provider = {
        {MarkupItemProvider::fileURLType},
        [&](auto done) { std::thread([done, url = QUrl::fromLocalFile(jpeg)] { done(url); }).join(); },
        {}};
    markup.editing = shot;
    markup.save({provider});
    ASSERT_TRUE(settled([&] { return saved.size() == 5; }));
    EXPECT_EQ(ImageFixtures::readBytes(shot), ImageFixtures::readBytes(jpeg));
    EXPECT_EQ(sounds.beeps, 0);
}

TEST_F(MarkupTest, ResultsWithNothingUsableLeaveTheCaptureAlone) {
    const QString shot = capture("shot.png", Qt::blue);
    const QByteArray original = ImageFixtures::readBytes(shot);
    bool loaded = false;
    markup.editing = shot;
    markup.save({MarkupItemProvider{
        {"text/plain", "application/pdf"}, {}, [&](const QString&, auto) { loaded = true; }}});
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(log.contains("Markup provider types: text/plain, application/pdf"));

    markup.editing = shot;
    markup.save({QVariant(42)});
    EXPECT_TRUE(log.errors.contains("Markup returned an unexpected item"));

    markup.editing = shot;
    markup.save({QUrl::fromLocalFile(folder + "/missing.png")}); // unreadable: nothing to write
    markup.editing = shot;
    markup.save({QImage()}); // no PNG can be made
    QCoreApplication::processEvents();
    EXPECT_EQ(ImageFixtures::readBytes(shot), original);
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_EQ(sounds.beeps, 0);
}

TEST_F(MarkupTest, AWriteThatFailsIsLoggedAndBeeps) {
    // A folder where the capture was: nothing can replace it (permissions would not stop root).
    const QString shot = env.makeFolder("shots/shot.png");
    markup.write(Markup::pngData(ImageFixtures::screenshot({20, 20})).value(), shot);
    ASSERT_TRUE(settled([&] { return sounds.beeps == 1; }));
    ASSERT_EQ(log.errors.size(), 1);
    EXPECT_TRUE(log.errors[0].startsWith("Could not save markup: ")) << log.errors[0].toStdString();
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_TRUE(QFileInfo(shot).isDir());
}

} // namespace
