#pragma once

#include <QString>

#include <memory>

namespace pegwillow {

// The program's short sounds ("Tink", "Pop", "drag to trash"), played at a volume from 0 to 1.
class Sounds {
public:
    virtual ~Sounds() = default;
    // False when there is no such sound.
    virtual bool play(const QString& name, double volume) = 0;
    virtual void beep() = 0;

    static inline const QString trash = QStringLiteral("drag to trash");

    static Sounds& shared();
    static void setShared(Sounds* sounds); // nullptr: the real sounds
    // The real sounds as they behave with or without an audio output (shared() looks once).
    static std::unique_ptr<Sounds> system(bool hasOutput);
};

} // namespace pegwillow
