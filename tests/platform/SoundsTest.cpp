#include "platform/Sounds.h"

#include "support/EventLoop.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

QStringList qtMessages;

void collect(QtMsgType, const QMessageLogContext&, const QString& message) {
    qtMessages << message;
}

// The sounds of a machine without an audio output: every play would otherwise make Qt complain that
// there is no audio device, once per sound.
TEST(SoundsTest, WithoutAnAudioOutputNothingIsPlayedAndNothingComplains) {
    std::unique_ptr<Sounds> sounds = Sounds::system(false);
    qtMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    for (const QString& name : {QStringLiteral("Tink"), QStringLiteral("Pop"), Sounds::trash})
        EXPECT_TRUE(sounds->play(name, 0.35)) << name.toStdString() << " is one of the program's sounds";
    EXPECT_FALSE(sounds->play(QStringLiteral("Purr"), 0.35));
    // A sound effect complains once it has loaded, a few hundredths of a second later; nothing may come in
    // a whole second.
    EXPECT_FALSE(spinUntil([] { return !qtMessages.isEmpty(); }, 1000));
    qInstallMessageHandler(previous);
    EXPECT_TRUE(qtMessages.isEmpty()) << qtMessages.join('\n').toStdString();
}

} // namespace
