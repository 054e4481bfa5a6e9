#include "platform/Sounds.h"

#include "platform/Log.h"

#include <QApplication>
#include <QAudioDevice>
#include <QFile>
#include <QHash>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

#include <memory>
#include <vector>

namespace pegwillow {

namespace {

// Sounds ship as resources; each play uses a fresh effect so that overlapping plays do not cut each other.
// Without an audio output nothing is played: each effect would only complain of the missing device.
class QtSounds final : public Sounds {
public:
    explicit QtSounds(bool hasOutput)
        : hasOutput_(hasOutput) {}

    bool play(const QString& name, double volume) override {
        const QString file = resourceFor(name);
        if (file.isEmpty() || !QFile::exists(file))
            return false;
        if (!hasOutput_)
            return true;
        prune();
        auto effect = std::make_unique<QSoundEffect>();
        effect->setSource(QUrl("qrc" + file));
        effect->setVolume(float(std::clamp(volume, 0.0, 1.0)));
        effect->play();
        playing_.push_back(std::move(effect));
        return true;
    }
    void beep() override { QApplication::beep(); }

private:
    static QString resourceFor(const QString& name) {
        static const QHash<QString, QString> files{{"Tink", ":/sounds/tink.wav"},
                                                   {"Pop", ":/sounds/pop.wav"},
                                                   {Sounds::trash, ":/sounds/drag-to-trash.wav"}};
        return files.value(name);
    }
    void prune() {
        std::erase_if(playing_,
                      [](const auto& e) { return !e->isPlaying() && e->status() != QSoundEffect::Loading; });
    }
    bool hasOutput_;
    std::vector<std::unique_ptr<QSoundEffect>> playing_;
};

Sounds* sharedSounds = nullptr;

} // namespace

Sounds& Sounds::shared() {
    // Never destroyed: QSoundEffect's destructor posts to the application, which static destructors outlive
    // after a normal quit (it aborted the process in malloc).
    if (sharedSounds)
        return *sharedSounds;
    static QtSounds* real = [] {
        const bool hasOutput = !QMediaDevices::audioOutputs().isEmpty();
        if (!hasOutput)
            Log::notice(QStringLiteral("No audio output: the program plays no sounds"));
        return new QtSounds(hasOutput);
    }();
    return *real;
}
std::unique_ptr<Sounds> Sounds::system(bool hasOutput) {
    return std::make_unique<QtSounds>(hasOutput);
}
void Sounds::setShared(Sounds* s) {
    sharedSounds = s;
}

} // namespace pegwillow
