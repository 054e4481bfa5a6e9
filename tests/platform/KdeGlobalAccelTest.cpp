// The global shortcut through KDE's service, against a stand-in of the tests' own that speaks the same
// D-Bus interface, over a peer-to-peer connection (no bus daemon).

#include "platform/KdeGlobalAccel.h"

#include "support/EventLoop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

// What kglobalaccel does with one action: it grants keys nobody else holds.
class FakeGlobalAccel final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.KGlobalAccel")
public:
    QList<int> heldElsewhere;
    QStringList registered;
    QList<int> current;

public slots:
    void doRegister(const QStringList& actionId) { registered = actionId; }
    QList<int> setShortcut(const QStringList&, const QList<int>& keys, uint) {
        QList<int> granted;
        for (int key : keys)
            if (!heldElsewhere.contains(key))
                granted << key;
        current = granted;
        return granted;
    }
    QDBusObjectPath getComponent(const QString& name) { return QDBusObjectPath("/component/" + name); }
};

class Keyboard final : public HotKeyService {
public:
    std::optional<Registration> registerHotKey(int, std::uint32_t) override { return std::nullopt; }
    void unregisterHotKey(Registration) override {}
    std::optional<std::uint32_t> unmodifiedKeysym(std::uint32_t) override { return 0x74; }
};

class KdeGlobalAccelTest : public ::testing::Test {
protected:
    KdeGlobalAccelTest() {
        // The program's calls block the main thread until the answer, as they do against the real service:
        // the stand-in answers from a thread of its own.
        fake.moveToThread(&thread);
        thread.start();
        QObject::connect(&server, &QDBusServer::newConnection, [this](const QDBusConnection& c) {
            peer = std::make_unique<QDBusConnection>(c);
            peer->registerObject("/kglobalaccel", &fake, QDBusConnection::ExportAllSlots);
        });
        client = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToPeer(server.address(), "kglobalaccel"));
        EXPECT_TRUE(spinUntil([this] { return peer && client->isConnected(); }));
        service = std::make_unique<KdeGlobalAccel>(*client, QString(), keyboard);
        service->onPressed = [this] { ++presses; };
    }
    ~KdeGlobalAccelTest() override {
        service.reset();
        QDBusConnection::disconnectFromPeer("kglobalaccel");
        thread.quit();
        thread.wait();
    }
    void press(const QString& action = "toggle-line") {
        QDBusMessage signal = QDBusMessage::createSignal(
            "/component/pegwillow", "org.kde.kglobalaccel.Component", "globalShortcutPressed");
        signal << QString("pegwillow") << action << qlonglong(0);
        peer->send(signal);
    }

    QTemporaryDir dir;
    QDBusServer server{"unix:path=" + dir.path() + "/bus"};
    QThread thread;
    FakeGlobalAccel fake;
    Keyboard keyboard;
    std::unique_ptr<QDBusConnection> peer, client;
    std::unique_ptr<KdeGlobalAccel> service;
    int presses = 0;
};

constexpr std::uint32_t controlOption = HotKeyService::controlMask | HotKeyService::optionMask;
constexpr int keyT = 17;

TEST_F(KdeGlobalAccelTest, AGrantedShortcutFiresOnTheServicesSignalAndIsGivenBack) {
    const auto registration = service->registerHotKey(keyT, controlOption | HotKeyService::shiftMask);
    ASSERT_TRUE(registration);
    EXPECT_EQ(fake.registered.value(0), "pegwillow");
    EXPECT_EQ(fake.registered.value(1), "toggle-line");
    EXPECT_EQ(fake.current, QList<int>{(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_T).toCombined()});

    press();
    press("something-else");
    ASSERT_TRUE(spinUntil([this] { return presses >= 1; }));
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(presses, 1) << "only our action fires";

    service->unregisterHotKey(*registration);
    EXPECT_TRUE(fake.current.isEmpty()) << "the keys are given back";
    press();
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(presses, 1) << "no press once unregistered";
}

TEST_F(KdeGlobalAccelTest, KeysHeldElsewhereOrNotSpeakableAreRefused) {
    fake.heldElsewhere = {(Qt::CTRL | Qt::ALT | Qt::Key_T).toCombined()};
    EXPECT_FALSE(service->registerHotKey(keyT, controlOption));
    EXPECT_EQ(fake.registered.value(1), "toggle-line") << "refused by the service, not for want of an answer";
    // F5 (key code 96) has no name this service is given.
    EXPECT_EQ(KdeGlobalAccel::qtKeyFor(96, controlOption), 0);
    EXPECT_FALSE(service->registerHotKey(96, controlOption));
    EXPECT_EQ(service->unmodifiedKeysym(28), 0x74u) << "the keyboard map still answers";
}

TEST_F(KdeGlobalAccelTest, AServiceThatDoesNotAnswerIsARefusalNotAHang) {
    // The stand-in's thread stops: calls reach it and are never answered.
    thread.quit();
    thread.wait();
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(service->registerHotKey(keyT, controlOption));
    EXPECT_LT(timer.elapsed(), 10'000);
}

} // namespace

#include "KdeGlobalAccelTest.moc"
