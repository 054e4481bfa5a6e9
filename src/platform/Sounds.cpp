#include "platform/Sounds.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QSoundEffect>
#include <QUrl>

#include <memory>
#include <vector>

namespace pegwillow {

namespace {

// Sounds ship as resources; each play uses a fresh effect so that overlapping plays do not cut each other.
class QtSounds final : public Sounds {
public:
    bool play(const QString& name, double volume) override {
        const QString file = resourceFor(name);
        if (file.isEmpty() || !QFile::exists(file))
            return false;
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
    std::vector<std::unique_ptr<QSoundEffect>> playing_;
};

Sounds* sharedSounds = nullptr;

} // namespace

Sounds& Sounds::shared() {
    // Never destroyed: QSoundEffect's destructor posts to the application, which static destructors outlive
    // after a normal quit (it aborted the process in malloc).
    static QtSounds* real = new QtSounds;
    return sharedSounds ? *sharedSounds : *real;
}
void Sounds::setShared(Sounds* s) {
    sharedSounds = s;
}

} // namespace pegwillow
