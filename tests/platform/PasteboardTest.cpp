// The clipboard against a real X server. This program starts an Xvfb of its own before the application
// object, so it needs no display from outside; other X clients are played by raw xcb connections here
// (owners that answer, answer late or never) and by the xclip command.

#include "platform/Pasteboard.h"
#include "platform/Xcb.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimer>

#include "support/EventLoop.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

// Why no X server could be started, for every test to report.
QString missingServer;

// ---- waiting for other clients ------------------------------------------------------------------------

xcb_connection_t* qtConnection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Another X client that owns a selection and answers requests the way a test asks.
class Owner {
public:
    enum class Answer { everything, typesOnly, nothing };

    Owner() {
        c_ = xcb_connect(nullptr, nullptr);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window = xcb_generate_id(c_);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen_->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        clipboard_ = internAtom(c_, "CLIPBOARD");
        targets_ = internAtom(c_, "TARGETS");
        incr_ = internAtom(c_, "INCR");
    }
    ~Owner() { quit(); }

    // Takes the selection (the clipboard unless named) offering `offers`.
    void take(std::map<QByteArray, QByteArray> offers, const char* selection = "CLIPBOARD") {
        offers_ = std::move(offers);
        xcb_set_selection_owner(c_, window, internAtom(c_, selection), XCB_CURRENT_TIME);
        XcbReply<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    void quit() {
        if (c_)
            xcb_disconnect(c_);
        c_ = nullptr;
    }

    // Answers what has been asked so far, without waiting.
    void serve() {
        if (!c_)
            return;
        while (XcbReply<xcb_generic_event_t> e{xcb_poll_for_event(c_)}) {
            const int type = e->response_type & 0x7f;
            if (type == XCB_SELECTION_REQUEST)
                request(*reinterpret_cast<xcb_selection_request_event_t*>(e.get()));
            else if (type == XCB_PROPERTY_NOTIFY)
                nextPart(*reinterpret_cast<xcb_property_notify_event_t*>(e.get()));
        }
        xcb_flush(c_);
    }

    xcb_window_t window = XCB_WINDOW_NONE;
    Answer answer = Answer::everything;
    int partSize = 0;                 // > 0: data goes INCR in parts of this size
    std::optional<uint32_t> announce; // the INCR size announced, when not the real one
    std::function<void()> beforeData; // runs when data is asked for, before the answer
    int dataRequests = 0;
    int partsSent = 0;

private:
    void notify(const xcb_selection_request_event_t& r, xcb_atom_t property) {
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = r.time;
        n.requestor = r.requestor;
        n.selection = r.selection;
        n.target = r.target;
        n.property = property;
        char event[32] = {};
        std::memcpy(event, &n, sizeof n);
        xcb_send_event(c_, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, event);
    }

    void request(const xcb_selection_request_event_t& r) {
        if (answer == Answer::nothing)
            return;
        if (r.target == targets_) {
            std::vector<xcb_atom_t> atoms{targets_};
            for (const auto& offer : offers_)
                atoms.push_back(internAtom(c_, offer.first.constData()));
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, XCB_ATOM_ATOM, 32,
                                uint32_t(atoms.size()), atoms.data());
            notify(r, r.property);
            return;
        }
        XcbReply<xcb_get_atom_name_reply_t> name(
            xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, r.target), nullptr));
        const QByteArray target(xcb_get_atom_name_name(name.get()),
                                xcb_get_atom_name_name_length(name.get()));
        const auto offer = offers_.find(target);
        if (offer == offers_.end()) {
            notify(r, XCB_ATOM_NONE);
            return;
        }
        ++dataRequests;
        if (answer == Answer::typesOnly)
            return;
        if (beforeData)
            beforeData();
        if (partSize > 0) {
            const uint32_t size = announce.value_or(uint32_t(offer->second.size()));
            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(c_, r.requestor, XCB_CW_EVENT_MASK, &mask);
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, incr_, 32, 1, &size);
            transfer_ = {r.requestor, r.property, r.target, offer->second, 0, true};
        } else {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, r.target, 8,
                                uint32_t(offer->second.size()), offer->second.constData());
        }
        notify(r, r.property);
    }

    void nextPart(const xcb_property_notify_event_t& e) {
        if (!transfer_.active || e.window != transfer_.requestor || e.atom != transfer_.property ||
            e.state != XCB_PROPERTY_DELETE)
            return;
        const qsizetype size = std::min<qsizetype>(partSize, transfer_.data.size() - transfer_.offset);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, transfer_.requestor, transfer_.property,
                            transfer_.target, 8, uint32_t(size),
                            transfer_.data.constData() + transfer_.offset);
        ++partsSent;
        transfer_.offset += size;
        if (size == 0)
            transfer_.active = false;
    }

    struct Transfer {
        xcb_window_t requestor = 0;
        xcb_atom_t property = 0, target = 0;
        QByteArray data;
        qsizetype offset = 0;
        bool active = false;
    };
    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_atom_t clipboard_ = 0, targets_ = 0, incr_ = 0;
    std::map<QByteArray, QByteArray> offers_;
    Transfer transfer_;
};

// Sees, on the program's own X connection, when a marker selection changes hands: every notice the
// server sent before it has then been handled too.
class Settler final : public QAbstractNativeEventFilter {
public:
    Settler() {
        xcb_connection_t* c = qtConnection();
        mark_ = internAtom(c, "PEGWILLOW_TEST_MARK");
        xfixesEvent_ =
            uint8_t(xcb_get_extension_data(c, &xcb_xfixes_id)->first_event + XCB_XFIXES_SELECTION_NOTIFY);
        xcb_xfixes_select_selection_input(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, mark_,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
        xcb_flush(c);
        qApp->installNativeEventFilter(this);
    }
    ~Settler() override { qApp->removeNativeEventFilter(this); }

    // Returns once the main loop has handled everything the X server sent it until now.
    bool settle(const std::function<void()>& serve = [] {}) {
        const int before = marks_;
        marker_.take({}, "PEGWILLOW_TEST_MARK");
        return spinUntil([&] {
            serve();
            return marks_ > before;
        });
    }

    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
        auto* e = static_cast<xcb_generic_event_t*>(message);
        if ((e->response_type & 0x7f) == xfixesEvent_ &&
            reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(e)->selection == mark_)
            ++marks_;
        return false;
    }

private:
    Owner marker_;
    xcb_atom_t mark_ = 0;
    uint8_t xfixesEvent_ = 0;
    int marks_ = 0;
};

QByteArray randomBytes(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char& c : data)
        c = char(generator.bounded(256));
    return data;
}

class PasteboardX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!missingServer.isEmpty())
            GTEST_FAIL() << missingServer.toStdString();
        ASSERT_TRUE(qtConnection()) << "the tests run on the xcb platform";
        pasteboard = Pasteboard::makeSystem(0.3, 5);
        settler = std::make_unique<Settler>();
    }
    void TearDown() override {
        settler.reset();
        pasteboard.reset();
    }

    // xclip's output for `arguments`; the main loop runs meanwhile, to answer xclip's requests.
    QByteArray xclip(
        const QStringList& arguments, const QByteArray& input = {},
        const std::function<void()>& serve = [] {}) {
        const QString program = QStandardPaths::findExecutable("xclip");
        if (program.isEmpty()) {
            ADD_FAILURE() << "xclip is missing: install the Debian package xclip";
            return {};
        }
        QProcess process;
        process.start(program, QStringList{"-selection", "clipboard"} + arguments);
        if (!input.isNull()) {
            process.write(input);
            process.closeWriteChannel();
        }
        const bool finished = spinUntil([&] {
            serve();
            return process.state() == QProcess::NotRunning;
        });
        EXPECT_TRUE(finished) << "xclip " << arguments.join(' ').toStdString() << " did not finish";
        if (!finished)
            process.kill(), process.waitForFinished();
        return process.readAllStandardOutput();
    }

    std::optional<PasteboardContents> read(
        const QStringList& wanted, std::int64_t maxBytes, const std::function<void()>& serve = [] {}) {
        bool done = false;
        std::optional<PasteboardContents> result;
        pasteboard->read(wanted, maxBytes, [&](std::optional<PasteboardContents> contents) {
            result = std::move(contents);
            done = true;
        });
        EXPECT_TRUE(spinUntil([&] {
            serve();
            return done;
        })) << "the read never finished";
        return result;
    }

    std::unique_ptr<Pasteboard> pasteboard;
    std::unique_ptr<Settler> settler;
};

TEST_F(PasteboardX11, OtherProgramsReceiveTheExactBytesOfTheOneItem) {
    const QByteArray png = randomBytes(300'000);
    PasteboardItem item;
    item.setData(Pasteboard::png, png);
    ASSERT_TRUE(item.setFileURL("/tmp/Shot #1 100% été.png"));
    ASSERT_TRUE(pasteboard->write(item));

    const QList<QByteArray> targets = xclip({"-o", "-t", "TARGETS"}).split('\n');
    EXPECT_TRUE(targets.contains("image/png"));
    EXPECT_TRUE(targets.contains("text/uri-list"));
    EXPECT_EQ(xclip({"-o", "-t", "image/png"}), png);
    EXPECT_EQ(xclip({"-o", "-t", "text/uri-list"}),
              "file:///tmp/Shot%20%231%20100%25%20%C3%A9t%C3%A9.png\r\n");

    PasteboardItem text;
    text.setString(Pasteboard::string, "héllo wörld");
    ASSERT_TRUE(pasteboard->write(text));
    EXPECT_EQ(QString::fromUtf8(xclip({"-o"})), "héllo wörld");
    EXPECT_TRUE(xclip({"-o", "-t", "image/png"}).isEmpty()); // the earlier item is gone
}

TEST_F(PasteboardX11, EveryWriteByAnyoneAdvancesTheCountExactlyOnce) {
    Owner other;
    std::int64_t expected = pasteboard->changeCount();
    const auto own = [&] {
        PasteboardItem item;
        item.setString(Pasteboard::editorResult, "1");
        ASSERT_TRUE(pasteboard->write(item));
        EXPECT_EQ(pasteboard->changeCount(), ++expected) << "an own write counts at once";
    };
    const auto settled = [&](const char* step) {
        ASSERT_TRUE(settler->settle([&] { other.serve(); }));
        EXPECT_EQ(pasteboard->changeCount(), expected) << step;
    };

    own();
    settled("own write: its notice from the server is not counted again");
    own();
    own();
    settled("two own writes in a row");
    other.take({{"text/plain", "x"}});
    ++expected;
    settled("another client's write");
    own();
    other.take({{"text/plain", "y"}});
    ++expected;
    settled("an own and another client's notice waiting together");

    own();
    QProcess writer; // owns the clipboard until its text has been read once, then quits
    writer.start(QStandardPaths::findExecutable("xclip"),
                 {"-selection", "clipboard", "-i", "-quiet", "-loops", "1"});
    writer.write("from xclip");
    writer.closeWriteChannel();
    ++expected;
    ASSERT_TRUE(spinUntil([&] { return pasteboard->changeCount() >= expected; })) << "xclip never wrote";
    settled("xclip's write");
    EXPECT_EQ(xclip({"-o"}), "from xclip");
    ASSERT_TRUE(spinUntil([&] { return writer.state() == QProcess::NotRunning; }));
    ++expected;
    settled("xclip quitting after its one read");

    other.take({{"image/png", "z"}});
    other.quit();
    expected += 2;
    settled("an owner that quits takes its contents with it");
}

TEST_F(PasteboardX11, AWriteTheServerRefusedReportsFailureAndIsNotCounted) {
    PasteboardItem item;
    item.setString(Pasteboard::editorResult, "1");
    ASSERT_TRUE(pasteboard->write(item));
    ASSERT_TRUE(settler->settle());
    QElapsedTimer tick; // lets the server's clock move past the time Qt last heard of
    tick.start();
    while (tick.elapsed() < 20)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    const std::int64_t before = pasteboard->changeCount();
    Owner other;
    other.take({{"text/plain", "theirs"}});
    // The notice of that write has not reached the main loop yet.
    const bool ours = pasteboard->write(item);
    ASSERT_TRUE(settler->settle([&] { other.serve(); }));
    EXPECT_EQ(pasteboard->changeCount(), before + 1 + (ours ? 1 : 0));
    const QList<QByteArray> targets = xclip({"-o", "-t", "TARGETS"}, {}, [&] { other.serve(); }).split('\n');
    EXPECT_EQ(targets.contains("app.pegwillow.editor-result"), ours)
        << "success reported exactly when it is ours";
    EXPECT_FALSE(ours) << "the server refuses an owner older than the last change";
}

TEST_F(PasteboardX11, ReadsAnotherProgramsTypesAndData) {
    const QByteArray png = randomBytes(1'000'000);
    Owner other;
    other.take({{"image/png", png},
                {"UTF8_STRING", "text"},
                {"x-kde-passwordManagerHint", "secret"},
                {"org.nspasteboard.TransientType", ""}});
    ASSERT_TRUE(settler->settle());
    const std::optional<PasteboardContents> contents =
        read({Pasteboard::png, Pasteboard::tiff}, 64 << 20, [&] { other.serve(); });
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->changeCount, pasteboard->changeCount());
    ASSERT_EQ(contents->items.size(), 1u);
    EXPECT_EQ(contents->items[0],
              (QStringList{"text/plain", "image/png", "org.nspasteboard.TransientType",
                           "x-kde-passwordManagerHint", "org.nspasteboard.ConcealedType"}));
    EXPECT_EQ(contents->type, Pasteboard::png);
    EXPECT_EQ(contents->data, png);
    EXPECT_TRUE(contents->hasAnyType({Pasteboard::concealedType}));
}

TEST_F(PasteboardX11, ReadsAnEmptyClipboardAndTheProgramsOwnWrite) {
    Owner other;
    other.take({{"image/png", "x"}});
    other.quit();
    ASSERT_TRUE(settler->settle());
    std::optional<PasteboardContents> contents = read({Pasteboard::png}, 100);
    ASSERT_TRUE(contents);
    EXPECT_TRUE(contents->items.empty());
    EXPECT_TRUE(contents->type.isEmpty());

    PasteboardItem item;
    item.setData(Pasteboard::tiff, "TIFF");
    item.setFileURL("/a.tiff");
    ASSERT_TRUE(pasteboard->write(item));
    contents = read({Pasteboard::png, Pasteboard::tiff}, 100);
    ASSERT_TRUE(contents);
    ASSERT_EQ(contents->items.size(), 1u);
    EXPECT_EQ(contents->items[0], (QStringList{"image/tiff", "text/uri-list"}));
    EXPECT_EQ(contents->type, Pasteboard::tiff);
    EXPECT_EQ(contents->data, "TIFF");
}

TEST_F(PasteboardX11, LargeDataArrivesInPartsWithinTheLimitAndNotBeyondIt) {
    const QByteArray png = randomBytes(3 * 65536 + 123);
    struct Case {
        const char* name;
        std::int64_t maxBytes;
        std::optional<uint32_t> announce;
        bool arrives;
        bool partsAsked;
    };
    const Case cases[] = {
        {"within the limit", png.size(), std::nullopt, true, true},
        {"one byte over, found while the parts arrive", png.size() - 1, uint32_t(1000), false, true},
        {"announced over the limit: no part is asked for", 64 << 20, uint32_t((64 << 20) + 1), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner other;
        other.partSize = 65536;
        other.announce = c.announce;
        other.take({{"image/png", png}});
        ASSERT_TRUE(settler->settle());
        const std::optional<PasteboardContents> contents =
            read({Pasteboard::png}, c.maxBytes, [&] { other.serve(); });
        ASSERT_TRUE(contents);
        EXPECT_EQ(contents->type, Pasteboard::png);
        EXPECT_EQ(contents->data.has_value(), c.arrives);
        if (c.arrives) {
            EXPECT_EQ(*contents->data, png);
        }
        EXPECT_EQ(other.partsSent > 0, c.partsAsked);
    }

    Owner other; // all at once, one byte over
    other.take({{"image/png", "12345"}});
    ASSERT_TRUE(settler->settle());
    const std::optional<PasteboardContents> contents = read({Pasteboard::png}, 4, [&] { other.serve(); });
    ASSERT_TRUE(contents);
    EXPECT_FALSE(contents->data);
}

TEST_F(PasteboardX11, AnOwnerThatNeverAnswersDoesNotHoldUpTheMainLoop) {
    Owner dead;
    dead.answer = Owner::Answer::nothing;
    dead.take({{"image/png", "x"}});
    ASSERT_TRUE(settler->settle());

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    const std::optional<PasteboardContents> contents = read({Pasteboard::png}, 100);
    EXPECT_FALSE(contents) << "no answer: nothing was read";
    EXPECT_GE(ticks, 5) << "the main loop ran while the owner was waited for";

    Owner silentAboutData;
    silentAboutData.answer = Owner::Answer::typesOnly;
    silentAboutData.take({{"image/png", "x"}});
    ASSERT_TRUE(settler->settle());
    const std::optional<PasteboardContents> typesOnly =
        read({Pasteboard::png}, 100, [&] { silentAboutData.serve(); });
    ASSERT_TRUE(typesOnly) << "the types were read";
    EXPECT_EQ(typesOnly->items, (std::vector<QStringList>{{"image/png"}}));
    EXPECT_FALSE(typesOnly->data);
    EXPECT_EQ(silentAboutData.dataRequests, 1);

    Owner alive; // the reader recovers
    alive.take({{"image/png", "fresh"}});
    ASSERT_TRUE(settler->settle());
    const std::optional<PasteboardContents> fresh = read({Pasteboard::png}, 100, [&] { alive.serve(); });
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->data, "fresh");
}

TEST_F(PasteboardX11, ContentsThatChangeWhileTheyAreReadAreNotReported) {
    Owner first, second;
    first.take({{"image/png", "old"}});
    ASSERT_TRUE(settler->settle());
    first.beforeData = [&] { second.take({{"image/png", "new"}}); };
    const std::optional<PasteboardContents> contents = read({Pasteboard::png}, 100, [&] {
        first.serve();
        second.serve();
    });
    EXPECT_EQ(first.dataRequests, 1);
    EXPECT_FALSE(contents);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    XServer server;
#ifdef GTEST_FLAG_GET
    const bool listing = GTEST_FLAG_GET(list_tests);
#else
    const bool listing = ::testing::GTEST_FLAG(list_tests);
#endif
    if (!listing) {
        if (server.start(&missingServer)) {
            qputenv("DISPLAY", server.display());
            qputenv("QT_QPA_PLATFORM", "xcb");
        } else {
            qputenv("QT_QPA_PLATFORM", "offscreen"); // every test then fails with the reason
        }
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
