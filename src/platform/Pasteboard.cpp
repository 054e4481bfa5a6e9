#include "platform/Pasteboard.h"

#include "platform/Log.h"
#include "platform/Time.h"
#include "platform/WorkQueue.h"
#include "platform/Xcb.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace pegwillow {

// ---- items and contents -------------------------------------------------------------------------------

bool PasteboardItem::setData(const QString& type, const QByteArray& data) {
    if (type.isEmpty())
        return false;
    for (auto& [existing, bytes] : entries_) {
        if (existing == type) {
            bytes = data;
            return true;
        }
    }
    entries_.emplace_back(type, data);
    return true;
}

bool PasteboardItem::setString(const QString& type, const QString& string) {
    return setData(type, string.toUtf8());
}

bool PasteboardItem::setFileURL(const QString& path) {
    if (!path.startsWith('/'))
        return false;
    // text/uri-list lines end in CRLF.
    return setData(Pasteboard::fileURL,
                   QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toUtf8() + "\r\n");
}

QStringList PasteboardItem::types() const {
    QStringList out;
    for (const auto& entry : entries_)
        out << entry.first;
    return out;
}

std::optional<QByteArray> PasteboardItem::data(const QString& type) const {
    for (const auto& [existing, bytes] : entries_)
        if (existing == type)
            return bytes;
    return std::nullopt;
}

bool PasteboardContents::hasAnyType(const QStringList& wanted) const {
    return std::any_of(items.begin(), items.end(), [&](const QStringList& types) {
        return std::any_of(wanted.begin(), wanted.end(), [&](const QString& t) { return types.contains(t); });
    });
}

PasteboardContents Pasteboard::contentsOf(const std::vector<PasteboardItem>& items, const QStringList& wanted,
                                          std::int64_t maxBytes, std::int64_t changeCount) {
    PasteboardContents contents;
    contents.changeCount = changeCount;
    for (const PasteboardItem& item : items)
        contents.items.push_back(item.types());
    for (const QString& type : wanted) {
        for (const PasteboardItem& item : items) {
            if (std::optional<QByteArray> data = item.data(type)) {
                contents.type = type;
                if (data->size() <= maxBytes)
                    contents.data = std::move(*data);
                return contents;
            }
        }
    }
    return contents;
}

namespace {

// ---- type names -----------------------------------------------------------------------------------------

bool isTextTarget(const QString& name) {
    return name == u"UTF8_STRING" || name == u"STRING" || name == u"TEXT" || name == u"COMPOUND_TEXT" ||
           name == u"text/plain" || name.startsWith(u"text/plain;");
}

// Selection protocol targets that are no contents.
bool isProtocolTarget(const QString& name) {
    return name == u"TARGETS" || name == u"MULTIPLE" || name == u"TIMESTAMP" || name == u"SAVE_TARGETS" ||
           name == u"DELETE" || name == u"INSERT_SELECTION" || name == u"INSERT_PROPERTY";
}

// The types one item offers, from the names of the targets (X11) or formats (Qt) its owner lists.
QStringList typesFromTargets(const QStringList& targets) {
    QStringList types;
    const auto add = [&](const QString& type) {
        if (!types.contains(type))
            types << type;
    };
    for (const QString& target : targets) {
        if (target.isEmpty() || isProtocolTarget(target))
            continue;
        add(isTextTarget(target) ? Pasteboard::string : target);
        if (target == Pasteboard::passwordManagerHint)
            add(Pasteboard::concealedType);
    }
    return types;
}

// The target whose data stands for `type`, UTF-8 text preferred.
std::optional<QString> targetFor(const QString& type, const QStringList& targets) {
    if (type == Pasteboard::string) {
        for (const char* preferred : {"UTF8_STRING", "text/plain;charset=utf-8"})
            if (targets.contains(QLatin1String(preferred)))
                return QString::fromLatin1(preferred);
        for (const QString& target : targets)
            if (isTextTarget(target))
                return target;
        return std::nullopt;
    }
    if (targets.contains(type))
        return type;
    return std::nullopt;
}

QMimeData* mimeFor(const PasteboardItem& item) {
    auto* mime = new QMimeData;
    for (const QString& type : item.types()) {
        const QByteArray data = item.data(type).value_or(QByteArray());
        if (type == Pasteboard::string)
            mime->setText(QString::fromUtf8(data)); // Qt then also offers UTF8_STRING, STRING …
        else
            mime->setData(type, data);
    }
    return mime;
}

PasteboardItem itemFromMime(const QMimeData& mime) {
    PasteboardItem item;
    for (const QString& type : typesFromTargets(mime.formats()))
        item.setData(type, type == Pasteboard::string ? mime.text().toUtf8() : mime.data(type));
    return item;
}

// ---- X11 ------------------------------------------------------------------------------------------------

using Event = XcbReply<xcb_generic_event_t>;

using SteadyClock = std::chrono::steady_clock;

constexpr uint32_t selectionEvents = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                     XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                     XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;

// Reads the CLIPBOARD selection through an X connection of its own, on one background thread, so that an
// owner that answers late or never holds up nothing but this reader. Each wait for the owner is bounded;
// a transfer that is abandoned drops the connection, so that a late answer lands nowhere.
class SelectionReader {
public:
    SelectionReader(QByteArray display, double answerTimeout, double readTimeout)
        : display_(std::move(display))
        , answerTimeout_(answerTimeout)
        , readTimeout_(readTimeout) {}
    ~SelectionReader() { disconnect(); }

    // `current` is the pasteboard's live change count: once it leaves `count` the read is given up.
    std::optional<PasteboardContents> read(const QStringList& wanted, std::int64_t maxBytes,
                                           std::int64_t count, const std::atomic<std::int64_t>& current) {
        count_ = count;
        current_ = &current;
        if (!connect())
            return std::nullopt;
        changed_ = false;
        while (Event event{xcb_poll_for_event(c_)}) {
            // Notices from before this read belong to changes the main loop sees for itself.
        }
        const auto deadline = SteadyClock::now() + seconds(readTimeout_);

        XcbReply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr));
        if (!owner)
            return fail();
        PasteboardContents contents;
        contents.changeCount = count;
        if (owner->owner == XCB_WINDOW_NONE)
            return contents;

        const std::optional<QByteArray> targetList = transfer(targets_, 1 << 16, deadline);
        if (!targetList || abandoned())
            return fail();
        const std::vector<std::pair<xcb_atom_t, QString>> offered = targetNames(*targetList);
        QStringList targets;
        for (const auto& target : offered)
            targets << target.second;
        contents.items.push_back(typesFromTargets(targets));
        for (const QString& type : wanted) {
            if (const std::optional<QString> target = targetFor(type, targets)) {
                contents.type = type;
                const auto atom = std::find_if(offered.begin(), offered.end(),
                                               [&](const auto& t) { return t.second == *target; });
                contents.data = transfer(atom->first, maxBytes, deadline);
                break;
            }
        }
        if (abandoned())
            return fail();
        return contents;
    }

private:
    static SteadyClock::duration seconds(double s) {
        return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(s));
    }

    bool connect() {
        if (c_ && !xcb_connection_has_error(c_))
            return true;
        disconnect();
        int screenNumber = 0;
        c_ = xcb_connect(display_.isEmpty() ? nullptr : display_.constData(), &screenNumber);
        if (xcb_connection_has_error(c_)) {
            disconnect();
            return false;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c_, &xcb_xfixes_id);
        if (!screens.rem || !xfixes || !xfixes->present) {
            disconnect();
            return false;
        }
        xfixesEvent_ = uint8_t(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
        XcbReply<xcb_xfixes_query_version_reply_t> version(
            xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 5, 0), nullptr));
        clipboard_ = internAtom(c_, "CLIPBOARD");
        targets_ = internAtom(c_, "TARGETS");
        incr_ = internAtom(c_, "INCR");
        property_ = internAtom(c_, "PEGWILLOW_CLIPBOARD");
        window_ = xcb_generate_id(c_);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        XcbReply<xcb_generic_error_t> created(xcb_request_check(
            c_, xcb_create_window_checked(c_, XCB_COPY_FROM_PARENT, window_, screens.data->root, 0, 0, 1, 1,
                                          0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                                          XCB_CW_EVENT_MASK, &mask)));
        XcbReply<xcb_generic_error_t> selected(xcb_request_check(
            c_, xcb_xfixes_select_selection_input_checked(c_, window_, clipboard_, selectionEvents)));
        if (!version || created || selected || !clipboard_ || !targets_ || !incr_ || !property_) {
            disconnect();
            return false;
        }
        return true;
    }

    void disconnect() {
        if (c_)
            xcb_disconnect(c_);
        c_ = nullptr;
        names_.clear();
    }

    std::optional<PasteboardContents> fail() {
        // Whatever the owner still sends is meant for a window that is then gone.
        disconnect();
        return std::nullopt;
    }

    bool checked(xcb_void_cookie_t cookie) {
        return !XcbReply<xcb_generic_error_t>(xcb_request_check(c_, cookie));
    }

    bool abandoned() const { return changed_ || current_->load() != count_; }

    // The next event that `wanted` accepts, or nothing when `until` passed, the clipboard changed or the
    // connection broke.
    template <typename Predicate> Event waitFor(Predicate wanted, SteadyClock::time_point until) {
        xcb_flush(c_);
        while (true) {
            while (Event event{xcb_poll_for_event(c_)}) {
                if ((event->response_type & 0x7f) == xfixesEvent_)
                    changed_ = true;
                else if (wanted(event.get()))
                    return event;
            }
            if (abandoned() || xcb_connection_has_error(c_))
                return nullptr;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
            if (left.count() <= 0)
                return nullptr;
            // Short slices, so that a change seen by the main loop ends the wait soon.
            pollfd socket{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&socket, 1, int(std::min<std::int64_t>(left.count(), 100)));
        }
    }

    // Asks the owner for `target` and collects the answer; nothing when refused, late or over `maxBytes`.
    std::optional<QByteArray> transfer(xcb_atom_t target, std::int64_t maxBytes,
                                       SteadyClock::time_point deadline) {
        if (!c_ || target == XCB_ATOM_NONE)
            return std::nullopt;
        if (!checked(xcb_delete_property_checked(c_, window_, property_)) ||
            !checked(
                xcb_convert_selection_checked(c_, window_, clipboard_, target, property_, XCB_CURRENT_TIME)))
            return std::nullopt;
        Event notify = waitFor(
            [&](xcb_generic_event_t* e) {
                if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                    return false;
                auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
                return n->requestor == window_ && n->selection == clipboard_ && n->target == target;
            },
            answerDeadline(deadline));
        if (!notify) {
            disconnect();
            return std::nullopt;
        }
        if (reinterpret_cast<xcb_selection_notify_event_t*>(notify.get())->property == XCB_ATOM_NONE)
            return std::nullopt; // refused

        XcbReply<xcb_get_property_reply_t> head(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
        if (!head || head->type == XCB_ATOM_NONE)
            return std::nullopt;
        if (head->type == incr_)
            return incremental(maxBytes, deadline);
        if (std::int64_t(head->bytes_after) > maxBytes) {
            checked(xcb_delete_property_checked(c_, window_, property_));
            return std::nullopt;
        }
        XcbReply<xcb_get_property_reply_t> whole(
            xcb_get_property_reply(c_,
                                   xcb_get_property(c_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                                    (head->bytes_after + 3) / 4),
                                   nullptr));
        if (!whole)
            return std::nullopt;
        return QByteArray(static_cast<const char*>(xcb_get_property_value(whole.get())),
                          xcb_get_property_value_length(whole.get()));
    }

    // The INCR protocol: the owner announces a lower bound of the size, then sends parts, each after the
    // previous one was deleted, and ends with an empty part.
    std::optional<QByteArray> incremental(std::int64_t maxBytes, SteadyClock::time_point deadline) {
        XcbReply<xcb_get_property_reply_t> announce(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr));
        if (!announce || xcb_get_property_value_length(announce.get()) < 4 ||
            *static_cast<const uint32_t*>(xcb_get_property_value(announce.get())) > maxBytes) {
            disconnect(); // never started, so nothing is sent
            return std::nullopt;
        }
        QByteArray data;
        if (!checked(xcb_delete_property_checked(c_, window_, property_))) { // asks for the first part
            disconnect();
            return std::nullopt;
        }
        while (true) {
            Event part = waitFor(
                [&](xcb_generic_event_t* e) {
                    if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                        return false;
                    auto* n = reinterpret_cast<xcb_property_notify_event_t*>(e);
                    return n->window == window_ && n->atom == property_ && n->state == XCB_PROPERTY_NEW_VALUE;
                },
                answerDeadline(deadline));
            if (!part)
                break;
            const auto room = uint32_t((maxBytes - data.size()) / 4 + 1);
            XcbReply<xcb_get_property_reply_t> chunk(xcb_get_property_reply(
                c_, xcb_get_property(c_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, room),
                nullptr));
            if (!chunk || chunk->bytes_after > 0)
                break;
            const int length = xcb_get_property_value_length(chunk.get());
            if (length == 0)
                return data;
            if (data.size() + length > maxBytes)
                break;
            data.append(static_cast<const char*>(xcb_get_property_value(chunk.get())), length);
        }
        disconnect();
        return std::nullopt;
    }

    SteadyClock::time_point answerDeadline(SteadyClock::time_point deadline) const {
        return std::min(deadline, SteadyClock::now() + seconds(answerTimeout_));
    }

    std::vector<std::pair<xcb_atom_t, QString>> targetNames(const QByteArray& list) {
        const auto* atoms = reinterpret_cast<const xcb_atom_t*>(list.constData());
        const std::size_t count = std::size_t(list.size()) / sizeof(xcb_atom_t);
        std::vector<std::pair<xcb_atom_t, xcb_get_atom_name_cookie_t>> asked;
        for (std::size_t i = 0; i < count; ++i)
            if (atoms[i] != XCB_ATOM_NONE && !names_.count(atoms[i]))
                asked.emplace_back(atoms[i], xcb_get_atom_name(c_, atoms[i]));
        for (const auto& [atom, cookie] : asked) {
            XcbReply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(c_, cookie, nullptr));
            names_[atom] = name ? QString::fromUtf8(xcb_get_atom_name_name(name.get()),
                                                    xcb_get_atom_name_name_length(name.get()))
                                : QString();
        }
        std::vector<std::pair<xcb_atom_t, QString>> out;
        for (std::size_t i = 0; i < count; ++i)
            if (atoms[i] != XCB_ATOM_NONE && !names_[atoms[i]].isEmpty())
                out.emplace_back(atoms[i], names_[atoms[i]]);
        return out;
    }

    QByteArray display_;
    double answerTimeout_, readTimeout_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE, targets_ = XCB_ATOM_NONE, incr_ = XCB_ATOM_NONE,
               property_ = XCB_ATOM_NONE;
    uint8_t xfixesEvent_ = 0;
    std::unordered_map<xcb_atom_t, QString> names_;
    bool changed_ = false;
    std::int64_t count_ = 0;
    const std::atomic<std::int64_t>* current_ = nullptr;
};

// ---- the system clipboard ------------------------------------------------------------------------------

// Own writes go through QClipboard, which serves them to other clients. The count is kept here rather
// than taken from QClipboard::changed, which also fires for a write of ours that the X server refused.
// On X11 every write anyone makes is noticed through XFixes on the root window; the notice of a write of
// ours, counted when it was made, is recognised by its owner window.
class SystemPasteboard final : public Pasteboard, private QAbstractNativeEventFilter {
public:
    SystemPasteboard(double answerTimeout, double readTimeout)
        : count_(std::make_shared<std::atomic<std::int64_t>>(0))
        , alive_(std::make_shared<bool>(true))
        , queue_("app.pegwillow.clipboard") {
        if (xcb_connection_t* c = Xcb::connection(); c && watchX11(c)) {
            reader_ = std::make_shared<SelectionReader>(qgetenv("DISPLAY"), answerTimeout, readTimeout);
            QCoreApplication::instance()->installNativeEventFilter(this);
        } else if (QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr) {
            // Elsewhere (offscreen, in tests) the clipboard lives in this process and says when it changes.
            QObject::connect(clipboard, &QClipboard::changed, clipboard,
                             [this, alive = alive_](QClipboard::Mode m) {
                                 if (*alive && m == QClipboard::Clipboard && !writing_)
                                     ++*count_;
                             });
        }
    }

    ~SystemPasteboard() override {
        *alive_ = false;
        if (reader_)
            QCoreApplication::instance()->removeNativeEventFilter(this);
        ++*count_; // ends a read in progress
    }

    std::int64_t changeCount() const override { return count_->load(); }

    bool write(const PasteboardItem& item) override {
        QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr;
        if (!clipboard)
            return false;
        QMimeData* mime = mimeFor(item);
        writing_ = true;
        clipboard->setMimeData(mime, QClipboard::Clipboard); // takes `mime`
        writing_ = false;
        xcb_window_t owner = XCB_WINDOW_NONE;
        if (reader_) {
            // Qt does not say whether the server took the new owner: it refuses one whose time is older than
            // the last change, as when another client wrote a moment ago and its notice is still on its way.
            XcbReply<xcb_get_selection_owner_reply_t> reply(
                xcb_get_selection_owner_reply(x11_, xcb_get_selection_owner(x11_, clipboard_), nullptr));
            owner = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
        }
        if (clipboard->mimeData(QClipboard::Clipboard) != mime)
            return false;
        if (reader_) {
            ownWindow_ = owner;
            ++pendingEchoes_;
        }
        ++*count_;
        ownItem_ = item;
        ownCount_ = count_->load();
        return true;
    }

    void read(const QStringList& wanted, std::int64_t maxBytes, ReadDone done) override {
        const std::int64_t count = count_->load();
        if (ownItem_ && ownCount_ == count) {
            deliver(contentsOf({*ownItem_}, wanted, maxBytes, count), std::move(done));
            return;
        }
        if (!reader_) {
            const QMimeData* mime =
                qGuiApp ? QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard) : nullptr;
            std::vector<PasteboardItem> items;
            if (mime && !mime->formats().isEmpty())
                items.push_back(itemFromMime(*mime));
            deliver(contentsOf(items, wanted, maxBytes, count), std::move(done));
            return;
        }
        queue_.async([reader = reader_, current = count_, alive = std::weak_ptr<bool>(alive_), wanted,
                      maxBytes, count, done = std::move(done)]() mutable {
            std::optional<PasteboardContents> contents;
            if (current->load() == count)
                contents = reader->read(wanted, maxBytes, count, *current);
            MainQueue::shared().async(
                [alive, current, count, contents = std::move(contents), done = std::move(done)]() mutable {
                    const auto live = alive.lock();
                    if (!live || !*live)
                        return;
                    done(current->load() == count ? std::move(contents) : std::nullopt);
                });
        });
    }

private:
    bool watchX11(xcb_connection_t* c) {
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
        const xcb_setup_t* setup = xcb_get_setup(c);
        if (!xfixes || !xfixes->present || !setup) {
            Log::error(
                "The X server lacks the XFixes extension: clipboard changes by other programs go unseen");
            return false;
        }
        x11_ = c;
        xfixesEvent_ = uint8_t(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
        // Qt's connection already agreed on an XFixes version; the root window of the first screen is
        // where Qt's own windows live.
        root_ = xcb_setup_roots_iterator(setup).data->root;
        clipboard_ = internAtom(c, "CLIPBOARD");
        XcbReply<xcb_generic_error_t> error(xcb_request_check(
            c, xcb_xfixes_select_selection_input_checked(c, root_, clipboard_, selectionEvents)));
        if (error || !clipboard_) {
            Log::error("Could not watch the clipboard for changes");
            return false;
        }
        return true;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != xfixesEvent_)
            return false;
        auto* notice = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
        // Qt's own notices come for its owner window; ours are those for the root window.
        if (notice->window != root_ || notice->selection != clipboard_)
            return false;
        if (pendingEchoes_ > 0 && notice->owner != XCB_WINDOW_NONE && notice->owner == ownWindow_)
            --pendingEchoes_;
        else
            ++*count_;
        return false; // Qt keeps its selection time from these
    }

    void deliver(PasteboardContents contents, ReadDone done) {
        MainQueue::shared().async([alive = std::weak_ptr<bool>(alive_), contents = std::move(contents),
                                   done = std::move(done)]() mutable {
            const auto live = alive.lock();
            if (live && *live)
                done(std::move(contents));
        });
    }

    std::shared_ptr<std::atomic<std::int64_t>> count_;
    std::shared_ptr<bool> alive_;
    bool writing_ = false;
    std::optional<PasteboardItem> ownItem_;
    std::int64_t ownCount_ = -1;

    xcb_connection_t* x11_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE, ownWindow_ = XCB_WINDOW_NONE;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE;
    uint8_t xfixesEvent_ = 0;
    int pendingEchoes_ = 0;
    std::shared_ptr<SelectionReader> reader_;
    WorkQueue queue_; // last: joined first, while the reader's state still exists
};

Pasteboard* sharedPasteboard = nullptr;

} // namespace

Pasteboard& Pasteboard::shared() {
    if (sharedPasteboard)
        return *sharedPasteboard;
    // Never destroyed: at exit a read may still be waiting for a stopped clipboard owner.
    static Pasteboard* system = makeSystem(5, 30).release();
    return *system;
}

void Pasteboard::setShared(Pasteboard* pasteboard) {
    sharedPasteboard = pasteboard;
}

std::unique_ptr<Pasteboard> Pasteboard::makeSystem(double answerTimeout, double readTimeout) {
    return std::make_unique<SystemPasteboard>(answerTimeout, readTimeout);
}

} // namespace pegwillow
