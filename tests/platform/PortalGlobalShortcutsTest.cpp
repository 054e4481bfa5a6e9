// The global shortcut through the desktop portal, against a stand-in of the tests' own that speaks the
// portal's GlobalShortcuts interface on a private bus daemon, so that the portal can also leave the bus.

#include "platform/PortalGlobalShortcuts.h"
#include "platform/HotKeyChain.h"

#include "support/EventLoop.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <set>

using namespace pegwillow;
using namespace pegwillow::testing;

// One entry of the portal's a(sa{sv}); outside any namespace, so that the stand-in's slots name it as
// its meta-type does.
struct Entry {
    QString id;
    QVariantMap properties;
};

Q_DECLARE_METATYPE(Entry)

QDBusArgument& operator<<(QDBusArgument& argument, const Entry& entry) {
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Entry& entry) {
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

namespace {

const QString portalName = "org.freedesktop.portal.Desktop";

class FakePortal;

// A session object's Close.
class PortalSession final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")
public:
    std::set<QString>* closed = nullptr;
public slots:
    void Close() { closed->insert(message().path()); }
};

// What the portal does with one application's sessions, and the ways it can say no.
class FakePortal final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
public:
    enum class Answer { grant, cancel, noTrigger, silent };
    Answer atCreate = Answer::grant;
    Answer atBind = Answer::grant;
    QList<Entry> asked; // what BindShortcuts was given
    QString session;    // the last session made
    bool bound = false;
    std::set<QString> closed;
    QDBusConnection* connection = nullptr;

public slots:
    QDBusObjectPath CreateSession(const QVariantMap& options) {
        const QString sender = message().service().remove(':').replace('.', '_');
        session = "/org/freedesktop/portal/desktop/session/" + sender + "/" +
                  options.value("session_handle_token").toString();
        connection->registerObject(session, &sessionObject, QDBusConnection::ExportAllSlots);
        return answer(sender, options, atCreate, {{"session_handle", session}});
    }
    QDBusObjectPath BindShortcuts(const QDBusObjectPath& handle, const QList<Entry>& shortcuts,
                                  const QString&, const QVariantMap& options) {
        EXPECT_EQ(handle.path(), session);
        asked = shortcuts;
        QList<Entry> result;
        for (const Entry& entry : shortcuts)
            result << Entry{
                entry.id,
                {{"description", entry.properties.value("description")},
                 {"trigger_description", atBind == Answer::noTrigger ? QString() : "Ctrl+Alt+Shift+T"}}};
        bound = atBind != Answer::cancel && atBind != Answer::silent;
        return answer(message().service().remove(':').replace('.', '_'), options, atBind,
                      {{"shortcuts", QVariant::fromValue(result)}});
    }

public:
    void activate(const QString& inSession, const QString& id) {
        QDBusMessage signal = QDBusMessage::createSignal(
            "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts", "Activated");
        signal << QVariant::fromValue(QDBusObjectPath(inSession)) << id << qulonglong(0) << QVariantMap();
        connection->send(signal);
    }
    void closeSession() {
        connection->send(QDBusMessage::createSignal(session, "org.freedesktop.portal.Session", "Closed"));
    }

    PortalSession sessionObject;

private:
    QDBusObjectPath answer(const QString& sender, const QVariantMap& options, Answer how,
                           QVariantMap results) {
        const QString request = "/org/freedesktop/portal/desktop/request/" + sender + "/" +
                                options.value("handle_token").toString();
        if (how != Answer::silent)
            // The answer follows the reply, as the portal's does.
            QTimer::singleShot(0, this, [this, request, how, results] {
                QDBusMessage signal =
                    QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
                signal << uint(how == Answer::cancel ? 1 : 0) << results;
                connection->send(signal);
            });
        return QDBusObjectPath(request);
    }
};

class Keyboard final : public HotKeyService {
public:
    std::optional<Registration> registerHotKey(int, std::uint32_t) override { return std::nullopt; }
    void unregisterHotKey(Registration) override {}
    std::optional<std::uint32_t> unmodifiedKeysym(std::uint32_t) override { return 0x74; }
};

constexpr std::uint32_t controlOptionShift =
    HotKeyService::controlMask | HotKeyService::optionMask | HotKeyService::shiftMask;
constexpr int keyT = 17;

class PortalGlobalShortcutsTest : public ::testing::Test {
protected:
    PortalGlobalShortcutsTest() {
        qDBusRegisterMetaType<Entry>();
        qDBusRegisterMetaType<QList<Entry>>();
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        EXPECT_TRUE(daemon.waitForStarted()) << "needs dbus-daemon: install the Debian package dbus";
        EXPECT_TRUE(spinUntil([this] { return daemon.canReadLine(); }));
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        portalBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "portal"));
        clientBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "client"));
        EXPECT_TRUE(portalBus->isConnected() && clientBus->isConnected());
        fake.connection = portalBus.get();
        fake.sessionObject.closed = &fake.closed;
        portalBus->registerObject("/org/freedesktop/portal/desktop", &fake, QDBusConnection::ExportAllSlots);
        EXPECT_TRUE(portalBus->registerService(portalName));
        service = std::make_unique<PortalGlobalShortcuts>(*clientBus, portalName, keyboard);
        service->setPatience(500, 500);
        service->onPressed = [this] { ++presses; };
        service->onFailed = [this](HotKeyService::Registration r, HotKeyService::Refusal why) {
            failures.push_back({r, why});
        };
    }
    ~PortalGlobalShortcutsTest() override {
        service.reset();
        portalBus.reset();
        clientBus.reset();
        QDBusConnection::disconnectFromBus("portal");
        QDBusConnection::disconnectFromBus("client");
        daemon.kill();
        daemon.waitForFinished();
    }
    void settle() {
        spinUntil([] { return false; }, 150);
    }

    QProcess daemon;
    FakePortal fake;
    Keyboard keyboard;
    std::unique_ptr<QDBusConnection> portalBus, clientBus;
    std::unique_ptr<PortalGlobalShortcuts> service;
    int presses = 0;
    std::vector<std::pair<HotKeyService::Registration, HotKeyService::Refusal>> failures;
};

TEST_F(PortalGlobalShortcutsTest, ABoundShortcutFiresOnItsOwnActivationAndItsSessionIsClosedAtTheEnd) {
    const auto registration = service->registerHotKey(keyT, controlOptionShift);
    ASSERT_TRUE(registration);
    ASSERT_TRUE(spinUntil([this] { return fake.bound; }));
    ASSERT_EQ(fake.asked.size(), 1);
    EXPECT_EQ(fake.asked.first().id, "toggle-line");
    EXPECT_EQ(fake.asked.first().properties.value("preferred_trigger").toString(), "CTRL+ALT+SHIFT+t");
    EXPECT_FALSE(fake.asked.first().properties.value("description").toString().isEmpty());
    settle(); // the bind's answer reaches the program

    fake.activate(fake.session, "toggle-line");
    fake.activate(fake.session, "something-else");
    fake.activate("/org/freedesktop/portal/desktop/session/other/x", "toggle-line");
    ASSERT_TRUE(spinUntil([this] { return presses >= 1; }));
    settle();
    EXPECT_EQ(presses, 1) << "only our shortcut in our session fires";
    EXPECT_TRUE(failures.empty());

    service->unregisterHotKey(*registration);
    EXPECT_TRUE(spinUntil([this] { return fake.closed.count(fake.session) == 1; }))
        << "the session is closed";
    fake.activate(fake.session, "toggle-line");
    settle();
    EXPECT_EQ(presses, 1) << "no press once unregistered";
}

TEST_F(PortalGlobalShortcutsTest, EveryWayThePortalSaysNoIsToldWithItsReasonAndNothingFiresAfter) {
    using Answer = FakePortal::Answer;
    using Refusal = HotKeyService::Refusal;
    struct Case {
        const char* name;
        Answer atCreate, atBind;
        int after; // 0: nothing after the bind; 1: the session is closed; 2: the portal leaves the bus
        Refusal why;
    };
    const Case cases[] = {
        {"the user cancels", Answer::cancel, Answer::grant, 0, Refusal::refused},
        {"no session answer", Answer::silent, Answer::grant, 0, Refusal::noAnswer},
        {"bound without a trigger", Answer::grant, Answer::noTrigger, 0, Refusal::heldElsewhere},
        {"no bind answer", Answer::grant, Answer::silent, 0, Refusal::noAnswer},
        {"the session is closed", Answer::grant, Answer::grant, 1, Refusal::gone},
        {"the portal leaves the bus", Answer::grant, Answer::grant, 2, Refusal::gone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        presses = 0;
        fake.atCreate = c.atCreate;
        fake.atBind = c.atBind;
        fake.bound = false;
        const auto registration = service->registerHotKey(keyT, controlOptionShift);
        ASSERT_TRUE(registration) << "granted until the portal answers";
        if (c.after) {
            ASSERT_TRUE(spinUntil([this] { return fake.bound; }));
            settle();
            ASSERT_TRUE(failures.empty());
            if (c.after == 1)
                fake.closeSession();
            else
                portalBus->unregisterService(portalName);
        }
        ASSERT_TRUE(spinUntil([this] { return !failures.empty(); }, 5000));
        EXPECT_EQ(failures.front().first, *registration);
        EXPECT_EQ(int(failures.front().second), int(c.why));
        fake.activate(fake.session, "toggle-line");
        settle();
        EXPECT_EQ(presses, 0);
        EXPECT_EQ(failures.size(), 1u) << "told once";
        service->unregisterHotKey(*registration); // harmless once failed
    }
    // Keys the portal's notation has no name for here are refused at once.
    EXPECT_EQ(PortalGlobalShortcuts::triggerFor(96, controlOptionShift), "");
    EXPECT_FALSE(service->registerHotKey(96, controlOptionShift));
    EXPECT_EQ(int(service->lastRefusal()), int(Refusal::refused));
    EXPECT_EQ(PortalGlobalShortcuts::triggerFor(49, HotKeyService::commandMask), "LOGO+space");
}

// Services of the tests' own that refuse at once or later, as told.
class Scripted final : public HotKeyService {
public:
    bool grant = true;
    Refusal why = Refusal::heldElsewhere;
    std::set<Registration> held;
    std::optional<Registration> registerHotKey(int, std::uint32_t) override {
        refusal_ = why;
        if (!grant)
            return std::nullopt;
        held.insert(next);
        return next++;
    }
    void unregisterHotKey(Registration r) override { held.erase(r); }
    std::optional<std::uint32_t> unmodifiedKeysym(std::uint32_t) override { return 0x61; }
    void failLater(Refusal reason) {
        const Registration r = *held.begin();
        held.erase(r);
        onFailed(r, reason);
    }
    Registration next = 1;
};

TEST(HotKeyChainTest, ACombinationGoesToTheFirstServiceThatTakesItAndMovesOnWhenThatOneFails) {
    Scripted portal, kde, x;
    HotKeyChain chain({&portal, &kde, &x});
    int presses = 0;
    std::vector<HotKeyService::Refusal> failed;
    chain.onPressed = [&] { ++presses; };
    chain.onFailed = [&](HotKeyService::Registration, HotKeyService::Refusal why) { failed.push_back(why); };

    portal.grant = false;
    const auto first = chain.registerHotKey(17, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(kde.held.size(), 1u) << "refused at once: the next one";
    kde.onPressed();
    EXPECT_EQ(presses, 1);

    kde.failLater(HotKeyService::Refusal::gone);
    EXPECT_EQ(x.held.size(), 1u) << "failed later: the next one takes over";
    EXPECT_TRUE(failed.empty());
    x.onPressed();
    EXPECT_EQ(presses, 2);
    chain.unregisterHotKey(*first);
    EXPECT_TRUE(x.held.empty()) << "released where it is held";

    // Nobody takes it: the last refusal is the answer, at once or later.
    portal.grant = true;
    x.grant = false;
    x.why = HotKeyService::Refusal::refused;
    kde.grant = false;
    ASSERT_TRUE(chain.registerHotKey(17, 0));
    portal.failLater(HotKeyService::Refusal::noAnswer);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(int(failed.front()), int(HotKeyService::Refusal::refused));
    portal.grant = false;
    EXPECT_FALSE(chain.registerHotKey(17, 0));
    EXPECT_EQ(int(chain.lastRefusal()), int(HotKeyService::Refusal::refused));
    EXPECT_EQ(chain.unmodifiedKeysym(38), 0x61u);
}

} // namespace

#include "PortalGlobalShortcutsTest.moc"
