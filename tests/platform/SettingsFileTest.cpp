#include "platform/screenshots/SettingsFile.h"
#include "platform/SafeFile.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pegwillow;
using namespace pegwillow::testing;
using Dialect = SettingsFile::Dialect;
using State = SettingsFile::State;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(path.section('/', 0, -2));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// A literal with NUL bytes in it.
template <std::size_t N> QByteArray bytes(const char (&text)[N]) {
    return QByteArray(text, N - 1);
}

struct stat statOf(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

std::string printable(const std::optional<QString>& value) {
    return value ? '"' + value->toStdString() + '"' : std::string("(absent)");
}

const char* stateName(State state) {
    switch (state) {
    case State::ok:
        return "ok";
    case State::missing:
        return "missing";
    case State::unreadable:
        return "unreadable";
    case State::malformed:
        return "malformed";
    case State::symbolicLink:
        return "symbolicLink";
    case State::notRegular:
        return "notRegular";
    }
    return "?";
}

// The system calls put back whatever a test did to them.
class SettingsFileTest : public ::testing::Test {
protected:
    void TearDown() override { SafeFile::systemCalls() = SafeFile::SystemCalls::real(); }
    TestEnvironment env;
    LogCapture log;
    QString folder = env.makeFolder("config");
};

const QByteArray spectaclerc = "[General]\n"
                               "autoSaveImage=true\n"
                               "\n"
                               "# where shots go\n"
                               "[ImageSave]\n"
                               "imageFilenameTemplate=Screenshot_<yyyy><MM><dd>\n"
                               "imageSaveLocation=file:///home/ada/Pictures/Screenshots/\n"
                               "imageSaveLocation[de]=file:///home/ada/Bilder/\n"
                               "translatedScreenshotsFolder=Screenshots\n"
                               "\n"
                               "[GuiConfig]\n"
                               "imageSaveLocation=file:///elsewhere/\n";

const QByteArray flameshotIni = "[General]\n"
                                "contrastOpacity=188\n"
                                "savePath=/home/ada/Pictures\n"
                                "savePathFixed=true\n"
                                "uiColor=#8c1ac6\n"
                                "\n"
                                "[Shortcuts]\n"
                                "TYPE_COPY=Ctrl+C\n";

const QByteArray screenshooterRc = "app=ristretto\n"
                                   "screenshot_dir=file:///home/ada/Pictures\n"
                                   "delay=0\n"
                                   "\n"
                                   "[Actions]\n"
                                   "screenshot_dir=file:///not/this/one\n";

struct ReadCase {
    const char* name;
    Dialect dialect;
    QByteArray text;
    QString group;
    QString key;
    State state;
    std::optional<QString> value;
    bool writable;
};

} // namespace

TEST_F(SettingsFileTest, ReadsEachKeyTheWayItsOwnToolDoes) {
    const QString kImage = "ImageSave", kKey = "imageSaveLocation";
    const QString general = "General", savePath = "savePath", shotDir = "screenshot_dir";
    const std::vector<ReadCase> cases{
        // KConfig
        {"the key among others", Dialect::kconfig, spectaclerc, kImage, kKey, State::ok,
         "file:///home/ada/Pictures/Screenshots/", true},
        {"the same key in another group", Dialect::kconfig, spectaclerc, "GuiConfig", kKey, State::ok,
         "file:///elsewhere/", true},
        {"a group without the key", Dialect::kconfig, spectaclerc, "General", kKey, State::ok, std::nullopt,
         true},
        {"a missing group", Dialect::kconfig, spectaclerc, "Nowhere", kKey, State::ok, std::nullopt, true},
        {"blanks around '=' and escapes", Dialect::kconfig,
         "[ImageSave]\n  imageSaveLocation =  \\sa\\\\b\\nc\\td\\re\\x41\\x2c\\;f\\s  \n", kImage, kKey,
         State::ok, " a\\b\nc\td\reA,\\;f ", true},
        {"non-ASCII as \\x bytes", Dialect::kconfig,
         "[ImageSave]\nimageSaveLocation=file:///home/ada/\\xe5\\x9b\\xbe\\xe7\\x89\\x87/\n", kImage, kKey,
         State::ok, "file:///home/ada/图片/", true},
        {"raw UTF-8", Dialect::kconfig, "[ImageSave]\nimageSaveLocation=file:///home/ada/图片/\n", kImage,
         kKey, State::ok, "file:///home/ada/图片/", true},
        {"an expanding key is read as written", Dialect::kconfig,
         "[ImageSave]\nimageSaveLocation[$e]=$HOME/Shots\n", kImage, kKey, State::ok, "$HOME/Shots", true},
        {"an immutable key", Dialect::kconfig, "[ImageSave]\nimageSaveLocation[$i]=/locked\n", kImage, kKey,
         State::ok, "/locked", false},
        {"the first immutable line wins", Dialect::kconfig,
         "[ImageSave]\nimageSaveLocation[$i]=/first\nimageSaveLocation=/second\n", kImage, kKey, State::ok,
         "/first", false},
        {"otherwise the last line wins, across repeated groups", Dialect::kconfig,
         "[ImageSave]\nimageSaveLocation=/first\n[Other]\nx=1\n[ImageSave]\nimageSaveLocation=/second\n",
         kImage, kKey, State::ok, "/second", true},
        {"an immutable group", Dialect::kconfig, "[ImageSave][$i]\nimageSaveLocation=/locked\n", kImage, kKey,
         State::ok, "/locked", false},
        {"an immutable file", Dialect::kconfig, "[$i]\n[ImageSave]\nimageSaveLocation=/locked\n", kImage,
         kKey, State::ok, "/locked", false},
        {"a deleted key", Dialect::kconfig, "[ImageSave]\nimageSaveLocation=/old\nimageSaveLocation[$d]\n",
         kImage, kKey, State::ok, std::nullopt, true},
        {"a nested group is another group", Dialect::kconfig, "[ImageSave][Sub]\nimageSaveLocation=/nested\n",
         kImage, kKey, State::ok, std::nullopt, true},
        {"a nested group by its full name", Dialect::kconfig, "[ImageSave][Sub]\nimageSaveLocation=/nested\n",
         "ImageSave\x1dSub", kKey, State::ok, "/nested", true},
        {"keys before any header", Dialect::kconfig, "imageSaveLocation=/top\n[ImageSave]\nx=1\n", "", kKey,
         State::ok, "/top", true},
        {"CRLF without a final line break", Dialect::kconfig, "[ImageSave]\r\nimageSaveLocation=/crlf\r\nx=1",
         kImage, kKey, State::ok, "/crlf", true},
        {"a line that is not key=value", Dialect::kconfig, "[ImageSave]\nimageSaveLocation=/x\njunk\n",
         kImage, kKey, State::malformed, std::nullopt, false},
        {"a header without ']'", Dialect::kconfig, "[ImageSave\nimageSaveLocation=/x\n", kImage, kKey,
         State::malformed, std::nullopt, false},
        {"an unknown escape in the value", Dialect::kconfig, "[ImageSave]\nimageSaveLocation=/a\\qb\n",
         kImage, kKey, State::malformed, std::nullopt, false},
        {"an escaped byte that is not UTF-8", Dialect::kconfig, "[ImageSave]\nimageSaveLocation=/a\\xffb\n",
         kImage, kKey, State::malformed, std::nullopt, false},
        {"a NUL byte", Dialect::kconfig, bytes("[ImageSave]\nimageSaveLocation=/a\0b\n"), kImage, kKey,
         State::malformed, std::nullopt, false},
        {"raw bytes that are not UTF-8", Dialect::kconfig, "[ImageSave]\nimageSaveLocation=/caf\xe9\n",
         kImage, kKey, State::malformed, std::nullopt, false},
        // QSettings
        {"the key among others", Dialect::qsettings, flameshotIni, general, savePath, State::ok,
         "/home/ada/Pictures", true},
        {"\"\" is General", Dialect::qsettings, flameshotIni, "", savePath, State::ok, "/home/ada/Pictures",
         true},
        {"keys before any header are General", Dialect::qsettings,
         "savePath=/top\n[Shortcuts]\nTYPE_COPY=Ctrl+C\n", general, savePath, State::ok, "/top", true},
        {"a lower-case [general]", Dialect::qsettings, "[general]\nsavePath=/lower\n", general, savePath,
         State::ok, "/lower", true},
        {"[%General] is a group named General", Dialect::qsettings, "[%General]\nsavePath=/literal\n",
         general, savePath, State::ok, std::nullopt, true},
        {"keys are case-sensitive", Dialect::qsettings, "[General]\nsavepath=/lower\n", general, savePath,
         State::ok, std::nullopt, true},
        {"the same key in another group", Dialect::qsettings, "[Other]\nsavePath=/other\n", general, savePath,
         State::ok, std::nullopt, true},
        {"a group key spelled as a path", Dialect::qsettings, "Saver\\savePath=/path\n", "Saver", savePath,
         State::ok, "/path", true},
        {"Qt 5's \\x escapes", Dialect::qsettings, "[General]\nsavePath=/root/\\x56fe\\x7247\n", general,
         savePath, State::ok, "/root/图片", true},
        {"raw UTF-8 as Qt 6 writes it", Dialect::qsettings, "[General]\nsavePath=/root/图片\n", general,
         savePath, State::ok, "/root/图片", true},
        {"quoted", Dialect::qsettings, "[General]\nsavePath = \"/home/ada/a,b;c=d \"  \n", general, savePath,
         State::ok, "/home/ada/a,b;c=d ", true},
        {"escapes and octal", Dialect::qsettings, "[General]\nsavePath=C:\\\\shots\\t\\\"x\\\"\\101\\?\n",
         general, savePath, State::ok, "C:\\shots\t\"x\"A?", true},
        {"a trailing ';' comment", Dialect::qsettings, "[General]\nsavePath=/a ;old\n", general, savePath,
         State::ok, "/a", true},
        {"commented out", Dialect::qsettings, "[General]\n; savePath=/semicolon\n# savePath=/hash\n", general,
         savePath, State::ok, std::nullopt, true},
        {"a %-escaped spelling of the key", Dialect::qsettings, "[General]\nsave%50ath=/encoded\n", general,
         savePath, State::ok, "/encoded", true},
        {"a %-escaped key that only looks like it", Dialect::qsettings, "[General]\nsavePath%20=/other\n",
         general, savePath, State::ok, std::nullopt, true},
        {"a line continued inside quotes hides the next one", Dialect::qsettings,
         "[General]\nnote=\"x\nsavePath=/hidden\"\n", general, savePath, State::ok, std::nullopt, true},
        {"a string list", Dialect::qsettings, "[General]\nsavePath=/a, /b\n", general, savePath, State::ok,
         std::nullopt, false},
        {"a byte array", Dialect::qsettings, "[General]\nsavePath=@ByteArray(/a)\n", general, savePath,
         State::ok, std::nullopt, false},
        {"an invalid value", Dialect::qsettings, "[General]\nsavePath=@Invalid()\n", general, savePath,
         State::ok, std::nullopt, false},
        {"a doubled '@'", Dialect::qsettings, "[General]\nsavePath=@@home\n", general, savePath, State::ok,
         "@home", true},
        {"@String()", Dialect::qsettings, "[General]\nsavePath=@String(/a)\n", general, savePath, State::ok,
         "/a", true},
        {"a byte-order mark", Dialect::qsettings, "\xef\xbb\xbf[General]\nsavePath=/bom\n", general, savePath,
         State::ok, "/bom", true},
        {"CRLF without a final line break", Dialect::qsettings, "[General]\r\nsavePath=/crlf", general,
         savePath, State::ok, "/crlf", true},
        {"a line that is not key=value", Dialect::qsettings, "[General]\nsavePath=/x\njunk\n", general,
         savePath, State::malformed, std::nullopt, false},
        {"a header without ']'", Dialect::qsettings, "[General\nsavePath=/x\n", general, savePath,
         State::malformed, std::nullopt, false},
        {"a NUL byte", Dialect::qsettings, bytes("[General]\nsavePath=/\0\n"), general, savePath,
         State::malformed, std::nullopt, false},
        // XfceRc
        {"the key among others", Dialect::xfcerc, screenshooterRc, "", shotDir, State::ok,
         "file:///home/ada/Pictures", true},
        {"the same key in another group", Dialect::xfcerc, screenshooterRc, "Actions", shotDir, State::ok,
         "file:///not/this/one", true},
        {"escapes", Dialect::xfcerc, "screenshot_dir = \\ file:///a\\\\b\\n\\tc\\q\\ \n", "", shotDir,
         State::ok, " file:///a\\b\n\tc\\q ", true},
        {"a localized variant", Dialect::xfcerc, "screenshot_dir[de]=file:///Bilder\n", "", shotDir,
         State::ok, std::nullopt, true},
        {"lines Xfce skips", Dialect::xfcerc, "junk\n[broken\nscreenshot_dir=file:///kept\n", "", shotDir,
         State::ok, "file:///kept", true},
        {"CRLF without a final line break", Dialect::xfcerc, "screenshot_dir=file:///crlf \r\ndelay=0", "",
         shotDir, State::ok, "file:///crlf", true},
        {"a lone backslash at the end", Dialect::xfcerc, "screenshot_dir=file:///a\\", "", shotDir,
         State::malformed, std::nullopt, false},
        {"raw bytes that are not UTF-8", Dialect::xfcerc, "screenshot_dir=file:///caf\xe9\n", "", shotDir,
         State::malformed, std::nullopt, false},
    };
    int n = 0;
    for (const ReadCase& c : cases) {
        const QString path = folder + "/read" + QString::number(n++);
        writeFile(path, c.text);
        const struct stat before = statOf(path);
        const SettingsFile::Entry entry = SettingsFile(path, c.dialect).read(c.group, c.key);
        const std::string what = std::string(c.name) + " (" + std::to_string(int(c.dialect)) + ")";
        EXPECT_EQ(entry.state, c.state) << what << ": " << stateName(entry.state);
        EXPECT_EQ(entry.value, c.value) << what << ": " << printable(entry.value);
        EXPECT_EQ(entry.writable, c.writable) << what;
        // Reading never touches the file.
        EXPECT_EQ(readFile(path), c.text) << what;
        EXPECT_EQ(statOf(path).st_mtim.tv_nsec, before.st_mtim.tv_nsec) << what;
        EXPECT_EQ(statOf(path).st_ctim.tv_nsec, before.st_ctim.tv_nsec) << what;
    }
    EXPECT_TRUE(log.errors.isEmpty()) << log.errors.join('\n').toStdString();
}

namespace {

struct WriteCase {
    const char* name;
    Dialect dialect;
    QByteArray before;
    QString group;
    QString key;
    std::optional<QString> value;
    QByteArray after;
};

} // namespace

TEST_F(SettingsFileTest, WritingChangesOnlyTheOneLine) {
    const QString kImage = "ImageSave", kKey = "imageSaveLocation";
    const QString general = "General", savePath = "savePath", shotDir = "screenshot_dir";
    QByteArray spectacleChanged = spectaclerc;
    spectacleChanged.replace("imageSaveLocation=file:///home/ada/Pictures/Screenshots/\n",
                             "imageSaveLocation=file:///home/ada/Shots/\n");
    QByteArray spectacleRemoved = spectaclerc;
    spectacleRemoved.replace("imageSaveLocation=file:///home/ada/Pictures/Screenshots/\n", "");
    QByteArray flameshotChanged = flameshotIni;
    flameshotChanged.replace("savePath=/home/ada/Pictures\n", "savePath=/root/\\x56fe\\x7247\n");
    QByteArray flameshotRemoved = flameshotIni;
    flameshotRemoved.replace("savePath=/home/ada/Pictures\n", "");
    const std::vector<WriteCase> cases{
        // KConfig
        {"change", Dialect::kconfig, spectaclerc, kImage, kKey, "file:///home/ada/Shots/", spectacleChanged},
        {"remove, keeping the localized variant", Dialect::kconfig, spectaclerc, kImage, kKey, std::nullopt,
         spectacleRemoved},
        {"add at the end of its group", Dialect::kconfig, "[ImageSave]\nx=1\n\n[GuiConfig]\ny=2\n", kImage,
         kKey, "/new", "[ImageSave]\nx=1\nimageSaveLocation=/new\n\n[GuiConfig]\ny=2\n"},
        {"add a group at the end", Dialect::kconfig, "[General]\nx=1\n", kImage, kKey, "/new",
         "[General]\nx=1\n\n[ImageSave]\nimageSaveLocation=/new\n"},
        {"add a group to a file without a final line break", Dialect::kconfig, "[General]\nx=1", kImage, kKey,
         "/new", "[General]\nx=1\n\n[ImageSave]\nimageSaveLocation=/new"},
        {"add before the first header", Dialect::kconfig, "# top\n[General]\nx=1\n", "", kKey, "/top",
         "# top\nimageSaveLocation=/top\n[General]\nx=1\n"},
        {"escapes", Dialect::kconfig, "[ImageSave]\nimageSaveLocation=/old\n", kImage, kKey,
         " a\\b\tc\nd\re\x01 ", "[ImageSave]\nimageSaveLocation=\\sa\\\\b\\tc\\nd\\re\\x01\\s\n"},
        {"raw UTF-8", Dialect::kconfig, "[ImageSave]\nimageSaveLocation=/old\n", kImage, kKey,
         "file:///home/ada/图片/", "[ImageSave]\nimageSaveLocation=file:///home/ada/图片/\n"},
        {"an expanding key loses [$e]", Dialect::kconfig,
         "[ImageSave]\n imageSaveLocation[$e] = $HOME/x \nz=1\n", kImage, kKey, "/tmp/$USER",
         "[ImageSave]\n imageSaveLocation=/tmp/$USER \nz=1\n"},
        {"a deleted key comes back", Dialect::kconfig, "[ImageSave]\nimageSaveLocation[$d]\n", kImage, kKey,
         "/back", "[ImageSave]\nimageSaveLocation=/back\n"},
        {"every line of the key goes", Dialect::kconfig,
         "[ImageSave]\nimageSaveLocation=/a\nx=1\n[ImageSave]\nimageSaveLocation=/b", kImage, kKey,
         std::nullopt, "[ImageSave]\nx=1\n[ImageSave]"},
        {"the line in use changes", Dialect::kconfig,
         "[ImageSave]\nimageSaveLocation=/a\nimageSaveLocation=/b\n", kImage, kKey, "/c",
         "[ImageSave]\nimageSaveLocation=/a\nimageSaveLocation=/c\n"},
        {"CRLF", Dialect::kconfig, "[ImageSave]\r\nx=1\r\n", kImage, kKey, "/crlf",
         "[ImageSave]\r\nx=1\r\nimageSaveLocation=/crlf\r\n"},
        {"removing the last line of a file without a final break", Dialect::kconfig,
         "[ImageSave]\r\nimageSaveLocation=/a", kImage, kKey, std::nullopt, "[ImageSave]"},
        // QSettings
        {"change, as Qt 5 writes non-ASCII", Dialect::qsettings, flameshotIni, general, savePath,
         "/root/图片", flameshotChanged},
        {"remove", Dialect::qsettings, flameshotIni, general, savePath, std::nullopt, flameshotRemoved},
        {"a hex digit after an escape is escaped too", Dialect::qsettings, "[General]\nsavePath=/old\n",
         general, savePath, "/root/图a1/b", "[General]\nsavePath=/root/\\x56fe\\x61\\x31/b\n"},
        {"quotes and escapes", Dialect::qsettings, "[General]\nsavePath=/old\n", general, savePath,
         " a,b \"c\" \\d\t", "[General]\nsavePath=\" a,b \\\"c\\\" \\\\d\\t\"\n"},
        {"a leading '@' is doubled", Dialect::qsettings, "[General]\nsavePath=/old\n", general, savePath,
         "@home", "[General]\nsavePath=@@home\n"},
        {"the key keeps its spelling and the comment stays", Dialect::qsettings,
         "[General]\nsave%50ath = /old ;note\n", general, savePath, "/new",
         "[General]\nsave%50ath = /new;note\n"},
        {"add at the end of General", Dialect::qsettings, "[General]\nx=1\n\n[Shortcuts]\ny=2\n", general,
         savePath, "/new", "[General]\nx=1\nsavePath=/new\n\n[Shortcuts]\ny=2\n"},
        {"add to the keys before any header", Dialect::qsettings, "x=1\n[Shortcuts]\ny=2\n", general,
         savePath, "/new", "x=1\nsavePath=/new\n[Shortcuts]\ny=2\n"},
        {"add [General] at the end", Dialect::qsettings, "[Shortcuts]\ny=2", general, savePath, "/new",
         "[Shortcuts]\ny=2\n\n[General]\nsavePath=/new"},
        {"add another group", Dialect::qsettings, "[General]\r\nx=1\r\n\r\n", "Saver", "saveDir", "/new",
         "[General]\r\nx=1\r\n\r\n[Saver]\r\nsaveDir=/new\r\n"},
        {"change a group key spelled as a path", Dialect::qsettings, "Saver\\saveDir=/old\n", "Saver",
         "saveDir", "/new", "Saver\\saveDir=/new\n"},
        // XfceRc
        {"change", Dialect::xfcerc, screenshooterRc, "", shotDir, "file:///home/ada/Shots",
         QByteArray(screenshooterRc)
             .replace("screenshot_dir=file:///home/ada/Pictures\n",
                      "screenshot_dir=file:///home/ada/Shots\n")},
        {"remove", Dialect::xfcerc, screenshooterRc, "", shotDir, std::nullopt,
         QByteArray(screenshooterRc).replace("screenshot_dir=file:///home/ada/Pictures\n", "")},
        {"escapes", Dialect::xfcerc, "screenshot_dir=x\n", "", shotDir, "  a\\b\nc\t ",
         "screenshot_dir=\\ \\ a\\\\b\\nc\\t\\ \n"},
        {"add before the first header", Dialect::xfcerc, "[Actions]\nx=1\n", "", shotDir, "file:///new",
         "screenshot_dir=file:///new\n[Actions]\nx=1\n"},
        {"add into a group", Dialect::xfcerc, "delay=0\n[Actions]\nshow=1", "Actions", shotDir, "file:///new",
         "delay=0\n[Actions]\nshow=1\nscreenshot_dir=file:///new"},
    };
    int n = 0;
    for (const WriteCase& c : cases) {
        const QString path = folder + "/write" + QString::number(n++);
        writeFile(path, c.before);
        const std::string what = std::string(c.name) + " (" + std::to_string(int(c.dialect)) + ")";
        const SettingsFile file(path, c.dialect);
        EXPECT_TRUE(file.write(c.group, c.key, c.value))
            << what << ": " << log.errors.join('\n').toStdString();
        EXPECT_EQ(readFile(path), c.after) << what;
        const SettingsFile::Entry back = file.read(c.group, c.key);
        EXPECT_EQ(back.state, State::ok) << what;
        EXPECT_EQ(back.value, c.value) << what << ": " << printable(back.value);
    }
    EXPECT_TRUE(log.errors.isEmpty()) << log.errors.join('\n').toStdString();
    // Nothing but the files themselves is left in the folder.
    EXPECT_EQ(entries(folder).size(), qsizetype(cases.size())) << entries(folder).join(' ').toStdString();
}

TEST_F(SettingsFileTest, WritesTheFileCannotTakeAreRefusedAndLogged) {
    struct Case {
        const char* name;
        Dialect dialect;
        QByteArray text;
        QString group;
        QString key;
        std::optional<QString> value;
        const char* why;
    };
    const std::vector<Case> cases{
        {"an immutable key", Dialect::kconfig, "[ImageSave]\nimageSaveLocation[$i]=/locked\n", "ImageSave",
         "imageSaveLocation", "/new", "immutable"},
        {"an immutable group", Dialect::kconfig, "[ImageSave][$i]\nx=1\n", "ImageSave", "imageSaveLocation",
         "/new", "immutable"},
        {"an immutable file", Dialect::kconfig, "[$i]\n[General]\nx=1\n", "ImageSave", "imageSaveLocation",
         std::nullopt, "immutable"},
        {"an undecodable value", Dialect::kconfig, "[ImageSave]\nimageSaveLocation=/a\\qb\n", "ImageSave",
         "imageSaveLocation", "/new", "cannot be decoded"},
        {"a line that is not key=value", Dialect::kconfig, "[ImageSave]\njunk\n", "ImageSave",
         "imageSaveLocation", "/new", "line 2"},
        {"a string list", Dialect::qsettings, "[General]\nsavePath=/a,/b\n", "General", "savePath", "/new",
         "other than a string"},
        {"a byte array", Dialect::qsettings, "[General]\nsavePath=@ByteArray(/a)\n", "General", "savePath",
         std::nullopt, "other than a string"},
        {"a line that is not key=value", Dialect::qsettings, "[General]\nsavePath=/a\njunk\n", "General",
         "savePath", "/new", "line 3"},
        {"a new line would fall inside an open quote", Dialect::qsettings, "[General]\nnote=\"open\n",
         "General", "savePath", "/new", "read back"},
        {"binary", Dialect::qsettings, bytes("[General]\nsavePath=/a\n\0\1\2"), "General", "savePath", "/new",
         "binary"},
        {"not UTF-8", Dialect::xfcerc, "screenshot_dir=/caf\xe9\n", "", "screenshot_dir", "/new", "UTF-8"},
        {"a key name Xfce cannot hold", Dialect::xfcerc, "x=1\n", "", "a=b", "/new", "key named"},
        {"a value Xfce reads back otherwise", Dialect::xfcerc, "screenshot_dir=/a\n", "", "screenshot_dir",
         "/b\\", "backslash"},
        {"a NUL in the value", Dialect::kconfig, "[ImageSave]\n", "ImageSave", "imageSaveLocation",
         QString("/a") + QChar(0), "NUL"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString path = folder + "/refused" + QString::number(n++);
        writeFile(path, c.text);
        log.errors.clear();
        EXPECT_FALSE(SettingsFile(path, c.dialect).write(c.group, c.key, c.value)) << c.name;
        EXPECT_EQ(readFile(path), c.text) << c.name;
        ASSERT_EQ(log.errors.size(), 1) << c.name;
        EXPECT_TRUE(log.errors[0].contains(path)) << log.errors[0].toStdString();
        EXPECT_TRUE(log.errors[0].contains(c.why)) << c.name << ": " << log.errors[0].toStdString();
    }
    EXPECT_EQ(entries(folder).size(), qsizetype(cases.size())) << entries(folder).join(' ').toStdString();
}

TEST_F(SettingsFileTest, FilesThatAreNotPlainSettingsFilesAreReadAsSuchAndNeverWritten) {
    const QString target = folder + "/target";
    writeFile(target, "[General]\nsavePath=/through/link\n");
    ASSERT_EQ(::symlink("target", QFile::encodeName(folder + "/link").constData()), 0);
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(folder + "/dangling").constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/fifo").constData(), 0600), 0);
    QDir().mkpath(folder + "/directory");
    QDir().mkpath(folder + "/loop");
    ASSERT_EQ(::symlink("loop", QFile::encodeName(folder + "/loop/loop").constData()), 0);
    struct Case {
        QString name;
        State state;
        std::optional<QString> value;
    };
    const std::vector<Case> cases{
        {"missing", State::missing, std::nullopt},
        {"target/below", State::missing, std::nullopt},
        // The tool reads through the link, so the value is what it uses; the link itself is never replaced.
        {"link", State::symbolicLink, "/through/link"},
        {"dangling", State::symbolicLink, std::nullopt},
        {"fifo", State::notRegular, std::nullopt},
        {"directory", State::notRegular, std::nullopt},
        // A path that cannot be resolved at all, which stops root as well as anyone.
        {"loop/loop/file", State::unreadable, std::nullopt},
    };
    for (const Case& c : cases) {
        const QString path = folder + "/" + c.name;
        const SettingsFile file(path, Dialect::qsettings);
        const SettingsFile::Entry entry = file.read("General", "savePath");
        EXPECT_EQ(entry.state, c.state) << c.name.toStdString() << ": " << stateName(entry.state);
        EXPECT_EQ(entry.value, c.value) << c.name.toStdString();
        EXPECT_FALSE(entry.writable) << c.name.toStdString();
        log.errors.clear();
        EXPECT_FALSE(file.write("General", "savePath", "/new")) << c.name.toStdString();
        ASSERT_EQ(log.errors.size(), 1) << c.name.toStdString();
        EXPECT_TRUE(log.errors[0].contains(path)) << log.errors[0].toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(folder + "/missing")); // never created
    EXPECT_EQ(QFileInfo(folder + "/link").symLinkTarget(), target);
    EXPECT_EQ(readFile(target), "[General]\nsavePath=/through/link\n");
    EXPECT_EQ(entries(folder), QStringList({"dangling", "directory", "fifo", "link", "loop", "target"}));
}

TEST_F(SettingsFileTest, AFileWeCannotReadIsUnreadable) {
    if (::geteuid() == 0)
        GTEST_SKIP()
            << "root reads a file whatever its permissions; the unresolvable path in "
               "FilesThatAreNotPlainSettingsFilesAreReadAsSuchAndNeverWritten covers unreadable as root";
    const QString path = folder + "/locked.ini";
    writeFile(path, "[General]\nsavePath=/a\n");
    ::chmod(QFile::encodeName(path).constData(), 0);
    const SettingsFile file(path, Dialect::qsettings);
    EXPECT_EQ(file.read("General", "savePath"),
              (SettingsFile::Entry{State::unreadable, std::nullopt, false}));
    EXPECT_FALSE(file.write("General", "savePath", "/b"));
    ::chmod(QFile::encodeName(path).constData(), 0600);
    EXPECT_EQ(readFile(path), "[General]\nsavePath=/a\n");
}

// Whether a file may be replaced is decided from its mode bits and owner, for root too: root could write a
// read-only file, but its owner made it read-only for a reason.
TEST_F(SettingsFileTest, AReadOnlyFileOrFolderIsNotWritable) {
    const QByteArray text = "[ImageSave]\nimageSaveLocation=/a\n";
    const QString file = folder + "/readonly/spectaclerc";
    writeFile(file, text);
    const QString inFolder = folder + "/lockedfolder/spectaclerc";
    writeFile(inFolder, text);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder + "/lockedfolder").constData(), 0555), 0);
    for (const QString& path : {file, inFolder}) {
        const SettingsFile settings(path, Dialect::kconfig);
        EXPECT_EQ(settings.read("ImageSave", "imageSaveLocation"),
                  (SettingsFile::Entry{State::ok, QString("/a"), false}))
            << path.toStdString();
        log.errors.clear();
        EXPECT_FALSE(settings.write("ImageSave", "imageSaveLocation", "/b")) << path.toStdString();
        ASSERT_EQ(log.errors.size(), 1);
        EXPECT_TRUE(log.errors[0].contains("read-only")) << log.errors[0].toStdString();
        EXPECT_EQ(readFile(path), text);
    }
    EXPECT_EQ(entries(folder + "/lockedfolder"), QStringList{"spectaclerc"});
    EXPECT_EQ(entries(folder + "/readonly"), QStringList{"spectaclerc"});
    ::chmod(QFile::encodeName(folder + "/lockedfolder").constData(), 0755);
}

TEST_F(SettingsFileTest, TheReplacementKeepsThePermissionBits) {
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0664), mode_t(0604)}) {
        const QString path = folder + "/mode" + QString::number(mode, 8);
        writeFile(path, "[General]\nsavePath=/a\n");
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        const ino_t inode = statOf(path).st_ino;
        ASSERT_TRUE(SettingsFile(path, Dialect::qsettings).write("General", "savePath", "/b"));
        EXPECT_EQ(readFile(path), "[General]\nsavePath=/b\n");
        EXPECT_NE(statOf(path).st_ino, inode); // replaced, not rewritten in place
        EXPECT_EQ(statOf(path).st_mode & 07777, mode);
    }
}

TEST_F(SettingsFileTest, RootKeepsTheOwnerOfSomeoneElsesFile) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand a file to another user";
    const QString path = folder + "/theirs.ini";
    writeFile(path, "[General]\nsavePath=/a\n");
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 4242, 4343), 0);
    ASSERT_TRUE(SettingsFile(path, Dialect::qsettings).write("General", "savePath", "/b"));
    EXPECT_EQ(statOf(path).st_uid, 4242u);
    EXPECT_EQ(statOf(path).st_gid, 4343u);
}

// Another program changes the file while a write is under way: before the new copy is checked against what
// was read (at the flush), or after that check (at the exchange itself). The write then reads the file again;
// a file that keeps changing is left as the other program wrote it.
TEST_F(SettingsFileTest, AFileChangedOnDiskDuringTheWriteIsNotClobbered) {
    enum class Moment { flush, exchange };
    enum class Change { replaced, inPlaceSameSizeAndTime };
    const QByteArray original = "[General]\nsavePath=/a\nuiColor=#000000\n";
    auto otherProgram = [](const QString& path, Change change, int round) {
        const QByteArray text =
            "[General]\nsavePath=/a\nuiColor=#" + QByteArray::number(round).repeated(6) + "\n";
        const QByteArray name = QFile::encodeName(path);
        if (change == Change::replaced) {
            writeFile(path + ".other", text);
            ::rename(QFile::encodeName(path + ".other").constData(), name.constData());
            return;
        }
        struct stat info {};
        ::stat(name.constData(), &info);
        const int fd = ::open(name.constData(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.constData(), size_t(text.size())), text.size());
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        ::futimens(fd, times);
        ::close(fd);
    };
    for (const Moment moment : {Moment::flush, Moment::exchange}) {
        for (const Change change : {Change::replaced, Change::inPlaceSameSizeAndTime}) {
            for (const bool keepsChanging : {false, true}) {
                const std::string what =
                    std::string(moment == Moment::flush ? "at the flush" : "at the exchange") +
                    (change == Change::replaced ? ", replaced" : ", in place") +
                    (keepsChanging ? ", every time" : ", once");
                const QString sub =
                    env.makeFolder("race" + QString::number(int(moment)) + QString::number(int(change)) +
                                   QString::number(keepsChanging));
                const QString path = sub + "/flameshot.ini";
                writeFile(path, original);
                int rounds = 0;
                auto real = SafeFile::SystemCalls::real();
                auto& calls = SafeFile::systemCalls();
                // Each attempt flushes once and exchanges once (a refused attempt exchanges back a second
                // time).
                auto act = [&] {
                    if (rounds == 0 || keepsChanging)
                        otherProgram(path, change, ++rounds);
                };
                calls.fsync = [&](int fd) {
                    if (moment == Moment::flush)
                        act();
                    return real.fsync(fd);
                };
                int exchanges = 0;
                calls.renameat2 = [&](int fromDir, const char* from, int toDir, const char* to,
                                      unsigned flags) {
                    if (moment == Moment::exchange && exchanges++ % 2 == 0)
                        act();
                    return real.renameat2(fromDir, from, toDir, to, flags);
                };
                log.errors.clear();
                const bool written =
                    SettingsFile(path, Dialect::qsettings).write("General", "savePath", "/mine");
                calls = real;
                const QByteArray others =
                    "[General]\nsavePath=/a\nuiColor=#" + QByteArray::number(rounds).repeated(6) + "\n";
                if (keepsChanging) {
                    EXPECT_FALSE(written) << what;
                    EXPECT_EQ(rounds, 2) << what;
                    EXPECT_EQ(readFile(path), others) << what;
                    ASSERT_EQ(log.errors.size(), 1) << what;
                    EXPECT_TRUE(log.errors[0].contains("changed on disk")) << log.errors[0].toStdString();
                } else {
                    EXPECT_TRUE(written) << what;
                    EXPECT_EQ(readFile(path), QByteArray(others).replace("savePath=/a", "savePath=/mine"))
                        << what;
                    EXPECT_TRUE(log.errors.isEmpty()) << what;
                }
                EXPECT_EQ(entries(sub), QStringList{"flameshot.ini"}) << what;
            }
        }
    }
}

// There only the check just before the rename protects another program's change.
TEST_F(SettingsFileTest, WithoutRenameExchangeAPlainRenameReplacesTheFile) {
    for (const bool changedAtFlush : {false, true}) {
        const QString path = folder + "/flameshot.ini";
        writeFile(path, "[General]\nsavePath=/a\n");
        auto real = SafeFile::SystemCalls::real();
        std::vector<unsigned> flagsSeen;
        auto& calls = SafeFile::systemCalls();
        calls.renameat2 = [&](int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
            flagsSeen.push_back(flags);
            if (flags & RENAME_EXCHANGE) {
                errno = EINVAL;
                return -1;
            }
            return real.renameat2(fromDir, from, toDir, to, flags);
        };
        bool changed = false;
        calls.fsync = [&](int fd) {
            if (changedAtFlush && !changed) {
                changed = true;
                writeFile(path + ".other", "[General]\nsavePath=/a\nuiColor=#8c1ac6\n");
                ::rename(QFile::encodeName(path + ".other").constData(), QFile::encodeName(path).constData());
            }
            return real.fsync(fd);
        };
        EXPECT_TRUE(SettingsFile(path, Dialect::qsettings).write("General", "savePath", "/b"));
        calls = real;
        // A change caught by the check costs no rename: the retry makes the only two calls.
        EXPECT_EQ(flagsSeen, (std::vector<unsigned>{RENAME_EXCHANGE, 0}));
        EXPECT_EQ(readFile(path), changedAtFlush ? QByteArray("[General]\nsavePath=/b\nuiColor=#8c1ac6\n")
                                                 : QByteArray("[General]\nsavePath=/b\n"));
        EXPECT_EQ(entries(folder), QStringList{"flameshot.ini"});
    }
}

namespace {

const std::vector<QString> awkwardStrings{
    "/home/ada/Pictures",
    " leading and trailing ",
    "a,b",
    "semi;colon",
    "x=y",
    "quote\"s",
    "back\\slash",
    "hash#tag",
    "/root/图片",
    "/root/图a1b2",
    "café0/Ä",
    "emoji 😀 f",
    "tab\tnew\nline\rend",
    "@at",
    "@ByteArray(x)",
    "",
};

} // namespace

// The real QSettings (Qt 6) reads what this type writes, and this type reads what QSettings writes.
TEST_F(SettingsFileTest, QSettingsAndThisTypeReadEachOthersStrings) {
    int n = 0;
    for (const QString& value : awkwardStrings) {
        const QString ours = folder + "/ours" + QString::number(n) + ".ini";
        writeFile(ours, "[General]\nother=1\n\n[Saver]\nx=1\n");
        const SettingsFile file(ours, Dialect::qsettings);
        ASSERT_TRUE(file.write("General", "savePath", value)) << value.toStdString();
        ASSERT_TRUE(file.write("Saver", "saveDir", value)) << value.toStdString();
        {
            QSettings qt(ours, QSettings::IniFormat);
            EXPECT_EQ(qt.status(), QSettings::NoError) << value.toStdString();
            EXPECT_EQ(qt.value("savePath"), QVariant(value))
                << value.toStdString() << " in " << readFile(ours).toStdString();
            EXPECT_EQ(qt.value("Saver/saveDir"), QVariant(value)) << value.toStdString();
            EXPECT_EQ(qt.value("other"), QVariant("1"));
        }
        const QString theirs = folder + "/theirs" + QString::number(n++) + ".ini";
        {
            QSettings qt(theirs, QSettings::IniFormat);
            qt.setValue("savePath", value);
            qt.setValue("Saver/saveDir", value);
            qt.sync();
            ASSERT_EQ(qt.status(), QSettings::NoError);
        }
        const SettingsFile written(theirs, Dialect::qsettings);
        EXPECT_EQ(written.read("General", "savePath"), (SettingsFile::Entry{State::ok, value, true}))
            << value.toStdString() << " in " << readFile(theirs).toStdString();
        EXPECT_EQ(written.read("Saver", "saveDir"), (SettingsFile::Entry{State::ok, value, true}))
            << value.toStdString();
    }
}

// Each format reads back every string it writes.
TEST_F(SettingsFileTest, EachFormatReadsBackWhatItWrites) {
    int n = 0;
    for (const Dialect dialect : {Dialect::kconfig, Dialect::qsettings, Dialect::xfcerc}) {
        for (const QString& value : awkwardStrings) {
            const QString path = folder + "/roundtrip" + QString::number(n++);
            writeFile(path, "[Group]\nk1=1\n");
            const SettingsFile file(path, dialect);
            ASSERT_TRUE(file.write("Group", "savePath", value)) << value.toStdString();
            ASSERT_TRUE(file.write("", "savePath", value)) << value.toStdString();
            EXPECT_EQ(file.read("Group", "savePath").value, value)
                << int(dialect) << ": " << value.toStdString() << " in " << readFile(path).toStdString();
            EXPECT_EQ(file.read("", "savePath").value, value) << int(dialect) << ": " << value.toStdString();
        }
    }
}
