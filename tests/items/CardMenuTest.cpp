#include "items/CardMenu.h"

#include "items/ClosureMenuItem.h"
#include "items/GrabArea.h"
#include "line/Line.h"
#include "support/FakeSounds.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>

#include <gtest/gtest.h>

using namespace pegwillow;
using namespace pegwillow::testing;

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

const QStringList imageInInbox = {"Copy",
                                  "Open",
                                  "Quick Look",
                                  "Edit",
                                  "Markup",
                                  "Show in Folder",
                                  "Save to Desktop",
                                  "Save As",
                                  "—",
                                  "Discard",
                                  "Take down everything to the left",
                                  "Take down everything to the right"};
const QStringList recordingInInbox = {"Copy",
                                      "Open",
                                      "Quick Look",
                                      "Show in Folder",
                                      "Save to Desktop",
                                      "—",
                                      "Discard",
                                      "Take down everything to the left",
                                      "Take down everything to the right"};
const QStringList imageElsewhere = {"Copy",
                                    "Open",
                                    "Quick Look",
                                    "Edit",
                                    "Markup",
                                    "Show in Folder",
                                    "Save As",
                                    "—",
                                    "Take down",
                                    "Move to Trash",
                                    "Take down everything to the left",
                                    "Take down everything to the right"};
const QStringList recordingElsewhere = {"Copy",
                                        "Open",
                                        "Quick Look",
                                        "Show in Folder",
                                        "—",
                                        "Take down",
                                        "Move to Trash",
                                        "Take down everything to the left",
                                        "Take down everything to the right"};

class CardMenuTest : public ::testing::Test {
protected:
    TestEnvironment env;
    ManualClock clock;
    FakeSounds sounds;
    QString folder = env.makeFolder("shots");
    Line line;

    void SetUp() override { QDir().mkpath(env.inbox()); }

    // Movies get a ready thumbnail: their content is not what the menu looks at.
    QUuid hang(const QString& in, const QString& name) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        const QString path = in + "/" + name;
        EXPECT_TRUE(image.save(path, "PNG"));
        const std::optional<QUuid> id = line.hang(path, true, false, std::make_shared<const QImage>(image));
        EXPECT_TRUE(id);
        return id.value_or(QUuid());
    }
    std::unique_ptr<QMenu> menuFor(const QUuid& id) {
        for (const Pegged& p : line.items())
            if (p.id == id)
                return CardMenu::build(line, id, GrabArea::isRecording(p.url));
        ADD_FAILURE() << "not on the line";
        return std::make_unique<QMenu>();
    }
    static QStringList titles(const QMenu& menu) {
        QStringList out;
        for (QAction* a : menu.actions())
            out << (a->isSeparator() ? QStringLiteral("—") : a->text());
        return out;
    }
    static QAction* row(const QMenu& menu, const QString& title) {
        for (QAction* a : menu.actions())
            if (a->text() == title)
                return a;
        return nullptr;
    }
    static std::optional<bool> enabled(const QMenu& menu, const QString& title) {
        QAction* a = row(menu, title);
        return a ? std::optional(a->isEnabled()) : std::nullopt;
    }
    static void choose(const QMenu& menu, const QString& title) {
        if (QAction* a = row(menu, title))
            a->trigger();
        else
            ADD_FAILURE() << "no row " << title.toStdString();
    }
    const Pegged* item(const QUuid& id) const {
        for (const Pegged& p : line.items())
            if (p.id == id)
                return &p;
        return nullptr;
    }
    bool falling(const QUuid& id) const { return !item(id) || item(id)->falling; }
};

TEST_F(CardMenuTest, TheRowsFollowWhereTheFileLivesAndWhetherItIsARecording) {
    struct Case {
        bool inInbox;
        const char* name;
        QStringList rows;
    };
    const Case cases[] = {
        {true, "Screenshot.png", imageInInbox},       {true, "Recording.mov", recordingInInbox},
        {true, "clip.MP4", recordingInInbox},         {false, "Photo.jpg", imageElsewhere},
        {false, "Recording.mp4", recordingElsewhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid id = hang(c.inInbox ? env.inbox() : folder, c.name);
        auto menu = menuFor(id);
        EXPECT_EQ(titles(*menu), c.rows);
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator() && !a->text().startsWith("Take down everything")) {
                EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
            }
        }
        line.drop(id, true);
        clock.advance(1);
    }
}

TEST_F(CardMenuTest, TheTakeDownNeighboursRowsAreShownButEnabledOnlyWithNeighbours) {
    const QUuid a = hang(folder, "a.png"), b = hang(folder, "b.png"), c = hang(folder, "c.png");
    struct Case {
        QUuid id;
        bool left, right;
    };
    for (const Case& k : {Case{a, false, true}, Case{b, true, true}, Case{c, true, false}}) {
        auto menu = menuFor(k.id);
        EXPECT_EQ(enabled(*menu, "Take down everything to the left"), k.left);
        EXPECT_EQ(enabled(*menu, "Take down everything to the right"), k.right);
    }
}

TEST_F(CardMenuTest, TakingDownTheLeftAsksForTheNeighboursAgainWhenChosen) {
    const QUuid a = hang(folder, "a.png"), b = hang(folder, "b.png"), c = hang(folder, "c.png");
    auto menu = menuFor(c);
    const QUuid late = hang(folder, "d.png"); // right of c: not affected
    line.drop(a, true);                       // gone meanwhile: not taken down twice
    clock.advance(1);
    choose(*menu, "Take down everything to the left");
    clock.advance(1);
    EXPECT_TRUE(falling(b));
    EXPECT_FALSE(falling(c));
    EXPECT_FALSE(falling(late));
    EXPECT_TRUE(QFile::exists(folder + "/b.png")) << "files outside the inbox stay";
    EXPECT_EQ(
        std::count_if(sounds.played.begin(), sounds.played.end(), [](auto& s) { return s.first == "Pop"; }),
        1);
}

TEST_F(CardMenuTest, DiscardTrashesAnInboxCaptureWhileTakeDownKeepsTheFile) {
    const QUuid inbox = hang(env.inbox(), "Screenshot 1.png");
    const QUuid other = hang(folder, "Screenshot 2.png");

    choose(*menuFor(inbox), "Discard");
    EXPECT_TRUE(falling(inbox));
    EXPECT_FALSE(QFile::exists(env.inbox() + "/Screenshot 1.png"));
    EXPECT_TRUE(QFile::exists(env.root() + "/data/Trash/files/Screenshot 1.png"));

    choose(*menuFor(other), "Take down");
    EXPECT_TRUE(falling(other));
    EXPECT_TRUE(QFile::exists(folder + "/Screenshot 2.png"));
}

TEST_F(CardMenuTest, MoveToTrashTrashesAFileOutsideTheInbox) {
    const QUuid id = hang(folder, "Screenshot 3.png");
    choose(*menuFor(id), "Move to Trash");
    EXPECT_TRUE(falling(id));
    EXPECT_FALSE(QFile::exists(folder + "/Screenshot 3.png"));
    EXPECT_TRUE(QFile::exists(env.root() + "/data/Trash/files/Screenshot 3.png"));
}

TEST_F(CardMenuTest, RowsActOnTheItemAndDoNothingOnceItIsGone) {
    const QUuid id = hang(folder, "a.png");
    auto menu = menuFor(id);
    choose(*menu, "Copy");
    EXPECT_EQ(line.copiedID(), id);

    line.drop(id, true);
    clock.advance(1);
    ASSERT_EQ(item(id), nullptr);
    for (QAction* a : menu->actions())
        a->trigger(); // none may act on another card or fail
    EXPECT_TRUE(line.items().empty());
    EXPECT_TRUE(QFile::exists(folder + "/a.png"));
}

TEST(ClosureMenuItemTest, ChoosingTheItemRunsItsHandlerOnce) {
    int runs = 0;
    QMenu menu;
    auto* item = new ClosureMenuItem(
        "Run", [&] { ++runs; }, &menu);
    EXPECT_EQ(item->text(), "Run");
    EXPECT_EQ(item->parent(), &menu);
    item->trigger();
    EXPECT_EQ(runs, 1);
    item->fire();
    EXPECT_EQ(runs, 2);
}

} // namespace
