#pragma once

#include "platform/FileSnapshot.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <cstdint>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace pegwillow {

// Data offered under several types, loaded on request; a loader may answer later and on any thread.
struct MarkupItemProvider {
    static inline const QString fileURLType = QStringLiteral("text/uri-list");
    QStringList types; // MIME type names, in the provider's order of preference
    std::function<void(std::function<void(std::optional<QUrl>)>)> loadURL;
    std::function<void(const QString& type, std::function<void(std::optional<QByteArray>)>)> loadData;
};

// One thing the markup service hands back: a file URL, an image, a provider, or anything else.
using MarkupItem = std::variant<QUrl, QImage, MarkupItemProvider, QVariant>;

// Marks a capture up in the desktop's annotation program and writes the result back over the capture's
// file, so that the card shows the annotations. Without such a program the file simply opens.
class Markup {
public:
    Markup();
    ~Markup();
    Markup(const Markup&) = delete;
    Markup& operator=(const Markup&) = delete;

    static Markup& shared();
    static void setShared(Markup* markup); // nullptr: the process's own

    std::function<void(const QString& url)> onSaved = [](const QString&) {};
    std::optional<QString> editing;

    void edit(const QString& url);

    // What the service answered for the capture being edited.
    void save(const std::vector<MarkupItem>& items);
    void failed(const QString& description, bool fault);
    // Writes `data` as it is over `target`, once it decodes as an image and the file is still the one the
    // edit started from (`unchanged`, when known).
    void write(const QByteArray& data, const QString& target,
               std::optional<FileSnapshot> unchanged = std::nullopt);
    void load(const MarkupItemProvider& provider, const QString& target,
              std::optional<FileSnapshot> unchanged = std::nullopt);
    static std::optional<QByteArray> pngData(const QImage& image);

private:
    // The capture as this session expects to find it; after each result written, the file as written, so
    // that a later save of the same session may replace it. Used only on the write queue.
    struct Expected {
        std::optional<FileSnapshot> snapshot;
    };
    struct Target {
        QString url;
        std::shared_ptr<Expected> expected;
    };
    void save(const std::vector<MarkupItem>& items, const Target& target);
    void writeFileContents(const QString& file, const Target& target);
    void write(const QByteArray& data, const Target& target);

    std::optional<FileSnapshot> editingSnapshot_;
    std::uint64_t session_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pegwillow
