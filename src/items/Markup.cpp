#include "items/Markup.h"

#include "media/ImageData.h"
#include "media/ImageLimits.h"
#include "media/Thumbnail.h"
#include "platform/ExtendedAttributes.h"
#include "platform/Log.h"
#include "platform/MarkupService.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "platform/Sounds.h"
#include "platform/Time.h"
#include "platform/WorkQueue.h"
#include "platform/Workspace.h"

#include <QCoreApplication>

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace pegwillow {

namespace {

struct Texts {
    Q_DECLARE_TR_FUNCTIONS(Markup)
};

std::optional<FileSnapshot> snapshotOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileSnapshot::of(st);
}

// Writes are serial, so that two results for one file are checked and replaced one after the other.
WorkQueue& writeQueue() {
    static WorkQueue queue("app.pegwillow.markup");
    return queue;
}

// The same test a card's thumbnail passes (formats, limits, complete data), so that nothing replaces a
// capture that the line could no longer show.
bool isDecodableFile(const QString& path) {
    return makeThumbnail(path, 1).has_value();
}

// Puts `data` in place of the capture: staged beside it with its permissions and markers, flushed, then
// exchanged with it, so that no moment exists without the capture and no plain rename overwrites a file
// written after the check. A capture that changed meanwhile is put back. What went wrong, or nothing.
QString writeBack(const QByteArray& data, const QString& target,
                  const std::optional<FileSnapshot>& unchanged) {
    const QFileInfo info(target);
    const QByteArray name = QFile::encodeName(info.fileName());
    const QString changed = Texts::tr("The capture changed while it was being marked up.");
    try {
        SafeFile::StagedFile staged(info.absolutePath(), '.' + name + ".markup-XXXXXX");
        struct stat current {};
        const bool exists = ::lstat(QFile::encodeName(target).constData(), &current) == 0;
        if (exists && !S_ISREG(current.st_mode))
            return Texts::tr("The capture is not a regular file.");
        if (exists)
            staged.setMode(current.st_mode & 07777);
        // The new file replaces the old one, so it takes over the capture's markers first; losing one is
        // not worth losing the user's markup over.
        if (exists && !ExtendedAttributes::copyUserAttributes(target, staged.fd()))
            Log::notice(QStringLiteral("Markup could not keep the attributes of %1").arg(target));
        staged.write(data);
        staged.finish();
        if (!exists) {
            staged.moveTo(name);
            return {};
        }
        const auto isConfirmed = [&](int dirFd, const QByteArray& aside) {
            return !unchanged || SafeFile::isVersion(dirFd, aside, *unchanged);
        };
        switch (staged.replace(name, isConfirmed)) {
        case SafeFile::Replacement::replaced:
            return {};
        case SafeFile::Replacement::changed:
            return changed;
        case SafeFile::Replacement::changedAndKept:
            return changed + " " +
                   Texts::tr("The other version was kept as %1.").arg(QFile::decodeName(staged.name()));
        }
    } catch (const SafeFileFailure& failure) {
        return failure.description();
    }
    return {};
}

bool isDecodableImage(const QByteArray& data) {
    QTemporaryFile probe(QDir::tempPath() + "/pegwillow-markup-check-XXXXXX");
    if (!probe.open() || probe.write(data) != data.size() || !probe.flush())
        return false;
    return isDecodableFile(probe.fileName());
}

QString typeName(const MarkupItem& item) {
    return std::visit(
        [](const auto& value) -> QString {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, QUrl>)
                return QStringLiteral("URL");
            else if constexpr (std::is_same_v<T, QImage>)
                return QStringLiteral("Image");
            else if constexpr (std::is_same_v<T, MarkupItemProvider>)
                return QStringLiteral("ItemProvider");
            else
                return value.isValid() ? QString::fromLatin1(value.typeName()) : QStringLiteral("nothing");
        },
        item);
}

bool isImageType(const QString& type) {
    const QMimeType mime = QMimeDatabase().mimeTypeForName(type);
    return type.startsWith(u"image/") || (mime.isValid() && mime.name().startsWith(u"image/"));
}

} // namespace

Markup::Markup() = default;

Markup::~Markup() {
    *alive_ = false;
}

namespace {
Markup* installedMarkup = nullptr;
} // namespace

Markup& Markup::shared() {
    static Markup markup;
    return installedMarkup ? *installedMarkup : markup;
}
void Markup::setShared(Markup* markup) {
    installedMarkup = markup;
}

void Markup::edit(const QString& url) {
    MarkupService& service = MarkupService::shared();
    if (!service.canPerform(url)) {
        Workspace::shared().open(url);
        return;
    }
    editing = url;
    editingSnapshot_ = snapshotOf(url);
    const std::uint64_t session = ++session_;
    const Target target{url, std::make_shared<Expected>(Expected{editingSnapshot_})};
    const std::weak_ptr<bool> alive = alive_;
    service.perform(
        url,
        [this, alive, session, target](const QString& copy) {
            if (alive.expired())
                return;
            // Every save of this session, also one made long after the program handed the file on, belongs
            // to the file the edit was made from.
            if (session == session_ && editing) {
                editing.reset();
                editingSnapshot_.reset();
            }
            save({QUrl::fromLocalFile(copy)}, target);
        },
        [this, alive](const MarkupService::Failure& failure) {
            if (!alive.expired())
                failed(failure.description, failure.fault);
        },
        isDecodableFile);
}

void Markup::save(const std::vector<MarkupItem>& items) {
    if (!editing || items.empty())
        return;
    const Target target{*editing, std::make_shared<Expected>(Expected{editingSnapshot_})};
    editing.reset();
    editingSnapshot_.reset();
    save(items, target);
}

void Markup::save(const std::vector<MarkupItem>& items, const Target& target) {
    if (items.empty())
        return;
    const MarkupItem& item = items.front();
    Log::notice(QStringLiteral("Markup returned %1").arg(typeName(item)));
    if (const QUrl* url = std::get_if<QUrl>(&item); url && url->isLocalFile()) {
        if (Paths::standardized(url->toLocalFile()) == Paths::standardized(target.url))
            onSaved(target.url);
        else
            writeFileContents(url->toLocalFile(), target);
    } else if (const QImage* image = std::get_if<QImage>(&item)) {
        write(pngData(*image).value_or(QByteArray()), target);
    } else if (const MarkupItemProvider* provider = std::get_if<MarkupItemProvider>(&item)) {
        load(*provider, target.url, target.expected->snapshot);
    } else {
        Log::error(QStringLiteral("Markup returned an unexpected item"));
    }
}

void Markup::failed(const QString& description, bool fault) {
    Log::notice(QStringLiteral("Markup ended without saving: %1").arg(description));
    if (fault)
        Sounds::shared().beep();
}

void Markup::writeFileContents(const QString& file, const Target& target) {
    QByteArray data;
    // Not blocking: a FIFO in the copy's place must not hang the main thread.
    const FileDescriptor source(
        ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    try {
        if (source.get() >= 0)
            data = SafeFile::readAll(source.get(), ImageLimits::maxBytes);
    } catch (const SafeFileFailure&) {
        data.clear(); // unreadable or larger than any capture: nothing to write
    }
    write(data, target);
}

void Markup::write(const QByteArray& data, const QString& target, std::optional<FileSnapshot> unchanged) {
    write(data, Target{target, std::make_shared<Expected>(Expected{unchanged})});
}

void Markup::write(const QByteArray& data, const Target& to) {
    if (data.isEmpty())
        return;
    const std::weak_ptr<bool> alive = alive_;
    writeQueue().async([this, alive, data, target = to.url, expected = to.expected] {
        const std::optional<FileSnapshot>& unchanged = expected->snapshot;
        QString problem;
        if (!isDecodableImage(data)) {
            problem = Texts::tr("The marked-up result is not a picture.");
        } else if (unchanged && snapshotOf(target) != unchanged) {
            // Someone else rewrote the capture meanwhile; their version is not ours to replace.
            problem = Texts::tr("The capture changed while it was being marked up.");
        } else {
            problem = writeBack(data, target, unchanged);
            if (problem.isEmpty() && unchanged)
                expected->snapshot = snapshotOf(target);
        }
        MainQueue::shared().async([this, alive, target, problem] {
            if (alive.expired())
                return;
            if (!problem.isEmpty()) {
                Log::error(QStringLiteral("Could not save markup: %1").arg(problem));
                Sounds::shared().beep();
                return;
            }
            onSaved(target);
        });
    });
}

void Markup::load(const MarkupItemProvider& provider, const QString& target,
                  std::optional<FileSnapshot> unchanged) {
    Log::notice(QStringLiteral("Markup provider types: %1").arg(provider.types.join(QStringLiteral(", "))));
    const std::weak_ptr<bool> alive = alive_;
    if (provider.types.contains(MarkupItemProvider::fileURLType)) {
        if (!provider.loadURL)
            return;
        provider.loadURL([this, alive, target, unchanged](std::optional<QUrl> url) {
            MainQueue::shared().async([this, alive, target, unchanged, url] {
                if (alive.expired() || !url)
                    return;
                const QString path = url->toLocalFile();
                if (Paths::standardized(path) == Paths::standardized(target))
                    onSaved(target);
                else
                    writeFileContents(path, {target, std::make_shared<Expected>(Expected{unchanged})});
            });
        });
        return;
    }
    QMimeDatabase mimes;
    const QMimeType forTarget = mimes.mimeTypeForFile(target, QMimeDatabase::MatchExtension);
    QString chosen;
    for (const QString& type : provider.types)
        if (forTarget.isValid() && !forTarget.isDefault() && mimes.mimeTypeForName(type) == forTarget)
            chosen = type;
    if (chosen.isEmpty()) {
        const auto image = std::find_if(provider.types.begin(), provider.types.end(), isImageType);
        if (image == provider.types.end())
            return;
        chosen = *image;
    }
    if (!provider.loadData)
        return;
    provider.loadData(chosen, [this, alive, target, unchanged](std::optional<QByteArray> data) {
        MainQueue::shared().async([this, alive, target, unchanged, data] {
            if (!alive.expired())
                write(data.value_or(QByteArray()), target, unchanged);
        });
    });
}

std::optional<QByteArray> Markup::pngData(const QImage& image) {
    return encodedPNG(image);
}

} // namespace pegwillow
