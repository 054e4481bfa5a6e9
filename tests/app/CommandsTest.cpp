#include "app/Commands.h"

#include "support/TestEnvironment.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

using Kind = Command::Kind;

TEST(CommandsTest, EachCommandAndItsArguments) {
    struct Row {
        QStringList args;
        Kind kind;
        QStringList files;
        bool json;
        int index;
    };
    const Row rows[] = {
        {{}, Kind::launch, {}, false, 0},
        {{"--help"}, Kind::help, {}, false, 0},
        {{"-h", "whatever"}, Kind::help, {}, false, 0},
        {{"--version"}, Kind::version, {}, false, 0},
        {{"-v"}, Kind::version, {}, false, 0},
        {{"toggle"}, Kind::toggle, {}, false, 0},
        {{"show"}, Kind::show, {}, false, 0},
        {{"hide"}, Kind::hide, {}, false, 0},
        {{"clear"}, Kind::clear, {}, false, 0},
        {{"quit"}, Kind::quit, {}, false, 0},
        {{"list"}, Kind::list, {}, false, 0},
        {{"list", "--json"}, Kind::list, {}, true, 0},
        {{"copy", "3"}, Kind::copy, {}, false, 3},
        // Relative to the caller's folder, cleaned; absolute paths kept.
        {{"hang", "a.png", "../b/c.png", "/abs/d.png"},
         Kind::hang,
         {"/work/here/a.png", "/work/b/c.png", "/abs/d.png"},
         false,
         0},
        // After "--" a name with a leading dash is a file, "--" itself too, and "-" a file named "-".
        {{"hang", "--", "-x.png", "--", "-"},
         Kind::hang,
         {"/work/here/-x.png", "/work/here/--", "/work/here/-"},
         false,
         0},
        {{"hang", "with space.png"}, Kind::hang, {"/work/here/with space.png"}, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.args.join(' ').toStdString());
        const Commands::Parsed p = Commands::parse(r.args, "/work/here");
        ASSERT_TRUE(p.command) << p.error.toStdString();
        EXPECT_TRUE(p.error.isEmpty());
        EXPECT_EQ(p.command->kind, r.kind);
        EXPECT_EQ(p.command->files, r.files);
        EXPECT_EQ(p.command->json, r.json);
        EXPECT_EQ(p.command->index, r.index);
    }
}

TEST(CommandsTest, BadUseIsOneSentenceNamingWhatIsWrong) {
    struct Row {
        QStringList args;
        const char* mentions;
    };
    const Row rows[] = {
        {{"frobnicate"}, "frobnicate"},
        {{"--frobnicate"}, "--frobnicate"},
        {{"toggle", "extra"}, "extra"},
        {{"quit", "now"}, "now"},
        {{"list", "--xml"}, "--xml"},
        {{"copy"}, "copy"},
        {{"copy", "1", "2"}, "copy"},
        {{"copy", "0"}, "\"0\""},
        {{"copy", "-1"}, "\"-1\""},
        {{"copy", "two"}, "two"},
        {{"copy", "2x"}, "2x"},
        {{"hang"}, "hang"},
        {{"hang", "--"}, "hang"},
        {{"hang", "-x.png"}, "-x.png"},
        {{"hang", "a.png", "--json"}, "--json"},
        // Standard input carries one image, never alongside files.
        {{"hang", "-", "a.png"}, "\"-\""},
        {{"hang", "a.png", "-"}, "\"-\""},
        {{"hang", "-", "-"}, "\"-\""},
        {{"search"}, "search"},
        {{"search", "--json"}, "search"},
        {{"search", " ", ""}, "search"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.args.join(' ').toStdString());
        const Commands::Parsed p = Commands::parse(r.args, "/work/here");
        EXPECT_FALSE(p.command);
        EXPECT_TRUE(p.error.contains(QString::fromUtf8(r.mentions))) << p.error.toStdString();
        EXPECT_TRUE(p.error.endsWith('.')) << p.error.toStdString();
    }
}

TEST(CommandsTest, SearchTakesWordsAsTyped) {
    const struct {
        QStringList args;
        QStringList words;
        bool json;
    } rows[] = {
        {{"search", "order", "4711"}, {"order", "4711"}, false},
        {{"search", "--json", "订单"}, {"订单"}, true},
        // Query syntax and option-like words after "--" are words like any other.
        {{"search", "--", "--json", "NEAR", "\"x\"*"}, {"--json", "NEAR", "\"x\"*"}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args.join(' ').toStdString());
        const Commands::Parsed p = Commands::parse(r.args, "/work/here");
        ASSERT_TRUE(p.command) << p.error.toStdString();
        EXPECT_EQ(p.command->kind, Kind::search);
        EXPECT_EQ(p.command->words, r.words);
        EXPECT_EQ(p.command->json, r.json);
    }
}

TEST(CommandsTest, HangDashReadsStandardInput) {
    struct Row {
        QStringList args;
        bool standardInput;
        QStringList files;
    };
    const Row rows[] = {
        {{"hang", "-"}, true, {}},
        // After "--" a lone dash is a file of that name again.
        {{"hang", "--", "-"}, false, {"/work/here/-"}},
        {{"hang", "a.png"}, false, {"/work/here/a.png"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.args.join(' ').toStdString());
        const Commands::Parsed p = Commands::parse(r.args, "/work/here");
        ASSERT_TRUE(p.command) << p.error.toStdString();
        EXPECT_EQ(p.command->kind, Kind::hang);
        EXPECT_EQ(p.command->standardInput, r.standardInput);
        EXPECT_EQ(p.command->files, r.files);
    }
}

TEST(CommandsTest, HelpListsEveryCommand) {
    const QString help = QString::fromUtf8(Commands::helpText);
    for (const char* name : {"toggle", "show", "hide", "hang FILE", "hang -", "list [--json]", "copy N",
                             "clear", "quit", "search [--json] WORD", "--help", "--version"})
        EXPECT_TRUE(help.contains(QString::fromUtf8(name))) << name;
}

TEST(CommandsTest, OnlyReadableImagesAndMoviesCanBeHung) {
    TestEnvironment env;
    const QString folder = env.makeFolder("files");
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(folder + "/shot.png", "PNG"));
    // Told by content, not by the name.
    ASSERT_TRUE(image.save(folder + "/shot.txt", "JPEG"));
    QFile text(folder + "/notes.png");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture\n");
    text.close();
    QFile movie(folder + "/clip.mov");
    ASSERT_TRUE(movie.open(QIODevice::WriteOnly));
    movie.write("moov");
    movie.close();

    struct Row {
        QString path;
        std::optional<QString> error;
    };
    const Row rows[] = {
        {folder + "/shot.png", std::nullopt},
        {folder + "/shot.txt", std::nullopt},
        {folder + "/clip.mov", std::nullopt}, // the line decodes movies itself
        {folder + "/missing.png", "No such file: " + folder + "/missing.png"},
        {folder, folder + " is a folder, not an image."},
        {folder + "/notes.png", folder + "/notes.png is not an image."},
        {"/dev/null", "/dev/null is not a regular file."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path.toStdString());
        EXPECT_EQ(Commands::checkHangFile(r.path), r.error);
    }
}

} // namespace
