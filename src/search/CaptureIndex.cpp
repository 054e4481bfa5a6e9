#include "search/CaptureIndex.h"

#include "platform/Log.h"
#include "platform/Paths.h"
#include "search/SearchTerms.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pegwillow {

namespace {

// A database another process keeps locked longer than this counts as unusable.
constexpr int busyTimeoutMs = 250;
constexpr int schemaVersion = 1;

const char* const schema = R"(
CREATE TABLE IF NOT EXISTS captures(
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL, modified INTEGER NOT NULL,
  captured INTEGER NOT NULL,
  state INTEGER NOT NULL DEFAULT 0,
  gone INTEGER,
  readAt INTEGER,
  textKey INTEGER,
  text TEXT,
  lines TEXT);
CREATE INDEX IF NOT EXISTS capturesByIdentity ON captures(inode, device);
CREATE INDEX IF NOT EXISTS capturesByText ON captures(textKey);
CREATE INDEX IF NOT EXISTS capturesByDate ON captures(state, captured);
CREATE VIRTUAL TABLE IF NOT EXISTS captureText USING fts5(terms, tokenize = 'unicode61 remove_diacritics 2');
)";

QString linesJson(const std::vector<IndexedLine>& lines) {
    QJsonArray array;
    for (const IndexedLine& line : lines)
        array.append(QJsonArray{line.box.x(), line.box.y(), line.box.width(), line.box.height(), line.text});
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

std::vector<IndexedLine> parsedLines(const QByteArray& json) {
    std::vector<IndexedLine> lines;
    for (const QJsonValue& value : QJsonDocument::fromJson(json).array()) {
        const QJsonArray a = value.toArray();
        if (a.size() == 5)
            lines.push_back({QRectF(a[0].toDouble(), a[1].toDouble(), a[2].toDouble(), a[3].toDouble()),
                             a[4].toString()});
    }
    return lines;
}

QString text(sqlite3_stmt* s, int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return bytes ? QString::fromUtf8(bytes, sqlite3_column_bytes(s, column)) : QString();
}

void bind(sqlite3_stmt* s, int index, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    sqlite3_bind_text(s, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void bind(sqlite3_stmt* s, int first, const FileIdentity& identity) {
    sqlite3_bind_int64(s, first, identity.device);
    sqlite3_bind_int64(s, first + 1, identity.inode);
    sqlite3_bind_int64(s, first + 2, identity.size);
    sqlite3_bind_int64(s, first + 3, identity.modifiedNs);
}

FileIdentity identityAt(sqlite3_stmt* s, int first) {
    return {sqlite3_column_int64(s, first), sqlite3_column_int64(s, first + 1),
            sqlite3_column_int64(s, first + 2), sqlite3_column_int64(s, first + 3)};
}

// Resets a statement when it goes out of scope, so that it holds no read lock.
struct Reset {
    sqlite3_stmt* s;
    ~Reset() {
        if (s) {
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
        }
    }
};

bool unusable(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

} // namespace

std::optional<FileIdentity> FileIdentity::of(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileIdentity{std::int64_t(st.st_dev), std::int64_t(st.st_ino), std::int64_t(st.st_size),
                        std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

QString CaptureIndex::standardPath() {
    return Paths::applicationSupport() + QStringLiteral("/Pegwillow/index.sqlite");
}

CaptureIndex::CaptureIndex(QString path)
    : path_(std::move(path)) {}

CaptureIndex::~CaptureIndex() {
    for (auto& [sql, s] : statements_)
        sqlite3_finalize(s);
    if (db_)
        sqlite3_close(db_);
}

std::unique_ptr<CaptureIndex> CaptureIndex::open(const QString& path) {
    std::unique_ptr<CaptureIndex> index(new CaptureIndex(path));
    if (index->openFile())
        return index;
    // A full disk or a folder that cannot be written is no fault of the file: it stays as it is.
    if (!index->movable_)
        return nullptr;
    index->recover();
    return index->db_ ? std::move(index) : nullptr;
}

std::unique_ptr<CaptureIndex> CaptureIndex::openToRead(const QString& path) {
    std::unique_ptr<CaptureIndex> index(new CaptureIndex(path));
    index->owner_ = false;
    const QByteArray name = QFile::encodeName(path);
    if (sqlite3_open_v2(name.constData(), &index->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_busy_timeout(index->db_, busyTimeoutMs);
    sqlite3_extended_result_codes(index->db_, 1);
    return index;
}

bool CaptureIndex::openFile() {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    const QByteArray name = QFile::encodeName(path_);
    // Made private before SQLite writes anything into it; its journal files take the same mode.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    ::close(fd);
    if (sqlite3_open_v2(name.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    sqlite3_busy_timeout(db_, busyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
    if (createSchema())
        return true;
    const int code = sqlite3_extended_errcode(db_) & 0xff;
    movable_ = unusable(code) || code == SQLITE_BUSY || code == SQLITE_LOCKED;
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
}

bool CaptureIndex::createSchema() {
    // The write-ahead log lets searches read while the indexer writes.
    if (sqlite3_exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
        return false;
    sqlite3_stmt* version = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &version, nullptr) != SQLITE_OK)
        return false;
    const int step = sqlite3_step(version);
    const int found = step == SQLITE_ROW ? sqlite3_column_int(version, 0) : -1;
    sqlite3_finalize(version);
    if (found < 0 || found > schemaVersion)
        return false;
    if (found == schemaVersion)
        return true;
    const QByteArray setVersion = QByteArray("PRAGMA user_version = ") + QByteArray::number(schemaVersion);
    return sqlite3_exec(db_, schema, nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_exec(db_, setVersion.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

void CaptureIndex::recover() {
    for (auto& [sql, s] : statements_)
        sqlite3_finalize(s);
    statements_.clear();
    if (db_)
        sqlite3_close(db_);
    db_ = nullptr;
    ++rebuilt_;
    // Kept beside the new one, not deleted: it may still be worth a look.
    const QString aside = path_ + QStringLiteral(".broken-") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));
    Log::error(QStringLiteral("The capture index %1 is unusable; it is moved to %2 and made again")
                   .arg(path_, aside));
    for (const char* suffix : {"", "-wal", "-shm"})
        if (QFileInfo::exists(path_ + suffix) && !QFile::rename(path_ + suffix, aside + suffix))
            QFile::remove(path_ + suffix);
    if (!openFile())
        Log::error(QStringLiteral("The capture index %1 could not be made").arg(path_));
}

sqlite3_stmt* CaptureIndex::statement(const char* sql) {
    if (!db_)
        return nullptr;
    for (auto& [known, s] : statements_)
        if (known == sql)
            return s;
    sqlite3_stmt* s = nullptr;
    if (!check(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr)))
        return nullptr;
    statements_.emplace_back(sql, s);
    return s;
}

bool CaptureIndex::check(int code) {
    if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE)
        return true;
    full_ = (code & 0xff) == SQLITE_FULL;
    Log::error(QStringLiteral("The capture index failed: %1").arg(QString::fromUtf8(sqlite3_errstr(code))));
    if (unusable(code) && owner_)
        recover();
    return false;
}

CaptureIndex::Noted CaptureIndex::note(const QString& path, const FileIdentity& identity,
                                       std::int64_t capturedMs) {
    full_ = false;
    std::optional<std::int64_t> atPath;
    bool same = false;
    bool wasGone = false;
    if (sqlite3_stmt* s =
            statement("SELECT id, device, inode, size, modified, gone FROM captures WHERE path = ?")) {
        Reset reset{s};
        bind(s, 1, path);
        if (sqlite3_step(s) == SQLITE_ROW) {
            atPath = sqlite3_column_int64(s, 0);
            same = identityAt(s, 1) == identity;
            wasGone = sqlite3_column_type(s, 5) != SQLITE_NULL;
        }
    }
    if (same) {
        if (wasGone)
            if (sqlite3_stmt* s = statement("UPDATE captures SET gone = NULL WHERE id = ?")) {
                Reset reset{s};
                sqlite3_bind_int64(s, 1, *atPath);
                check(sqlite3_step(s));
            }
        return Noted::known;
    }

    // The same file under another path that no longer holds it: moved, and its text goes with it.
    std::optional<std::int64_t> moved;
    if (sqlite3_stmt* s =
            statement("SELECT id, path FROM captures WHERE inode = ? AND device = ? AND size = ? "
                      "AND modified = ? AND path <> ?")) {
        Reset reset{s};
        sqlite3_bind_int64(s, 1, identity.inode);
        sqlite3_bind_int64(s, 2, identity.device);
        sqlite3_bind_int64(s, 3, identity.size);
        sqlite3_bind_int64(s, 4, identity.modifiedNs);
        bind(s, 5, path);
        while (!moved && sqlite3_step(s) == SQLITE_ROW)
            if (FileIdentity::of(text(s, 1)) != identity)
                moved = sqlite3_column_int64(s, 0);
    }
    if (atPath && (moved || !same)) {
        if (moved)
            forgetRow(*atPath);
    }
    if (moved) {
        if (sqlite3_stmt* s = statement("UPDATE captures SET path = ?, gone = NULL WHERE id = ?")) {
            Reset reset{s};
            bind(s, 1, path);
            sqlite3_bind_int64(s, 2, *moved);
            check(sqlite3_step(s));
        }
        return Noted::moved;
    }
    if (atPath) {
        dropText(*atPath);
        if (sqlite3_stmt* s = statement("UPDATE captures SET device = ?, inode = ?, size = ?, modified = ?, "
                                        "captured = ?, state = 0, lines = NULL, readAt = NULL, gone = NULL "
                                        "WHERE id = ?")) {
            Reset reset{s};
            bind(s, 1, identity);
            sqlite3_bind_int64(s, 5, capturedMs);
            sqlite3_bind_int64(s, 6, *atPath);
            check(sqlite3_step(s));
        }
        return Noted::replaced;
    }
    if (sqlite3_stmt* s = statement("INSERT INTO captures(path, device, inode, size, modified, captured) "
                                    "VALUES(?, ?, ?, ?, ?, ?)")) {
        Reset reset{s};
        bind(s, 1, path);
        bind(s, 2, identity);
        sqlite3_bind_int64(s, 6, capturedMs);
        check(sqlite3_step(s));
    }
    return Noted::added;
}

void CaptureIndex::run(const char* sql, std::int64_t value) {
    if (sqlite3_stmt* s = statement(sql)) {
        Reset reset{s};
        sqlite3_bind_int64(s, 1, value);
        check(sqlite3_step(s));
    }
}

void CaptureIndex::dropText(std::int64_t id) {
    run("DELETE FROM captureText WHERE rowid = (SELECT textKey FROM captures WHERE id = ?)", id);
    run("UPDATE captures SET textKey = NULL, text = NULL WHERE id = ?", id);
}

void CaptureIndex::forgetRow(std::int64_t id) {
    dropText(id);
    run("DELETE FROM captures WHERE id = ?", id);
}

void CaptureIndex::missingIn(const QString& folder, const QStringList& present, std::int64_t nowMs) {
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    const QSet<QString> here(present.begin(), present.end());
    std::vector<std::int64_t> gone;
    // Paths under the folder sort between "folder/" and "folder0" ('0' follows '/').
    if (sqlite3_stmt* s =
            statement("SELECT id, path FROM captures WHERE gone IS NULL AND path > ? AND path < ?")) {
        Reset reset{s};
        bind(s, 1, prefix);
        bind(s, 2, prefix.chopped(1) + u'0');
        while (sqlite3_step(s) == SQLITE_ROW) {
            const QString path = text(s, 1);
            if (!path.mid(prefix.size()).contains(u'/') && !here.contains(path))
                gone.push_back(sqlite3_column_int64(s, 0));
        }
    }
    for (const std::int64_t id : gone)
        markGone(id, nowMs);
}

void CaptureIndex::missing(const QString& path, std::int64_t nowMs) {
    std::optional<std::int64_t> id;
    if (sqlite3_stmt* s = statement("SELECT id FROM captures WHERE path = ? AND gone IS NULL")) {
        Reset reset{s};
        bind(s, 1, path);
        if (sqlite3_step(s) == SQLITE_ROW)
            id = sqlite3_column_int64(s, 0);
    }
    if (id)
        markGone(*id, nowMs);
}

void CaptureIndex::markGone(std::int64_t id, std::int64_t nowMs) {
    if (sqlite3_stmt* s = statement("UPDATE captures SET gone = ? WHERE id = ?")) {
        Reset reset{s};
        sqlite3_bind_int64(s, 1, nowMs);
        sqlite3_bind_int64(s, 2, id);
        check(sqlite3_step(s));
    }
}

void CaptureIndex::purge(std::int64_t beforeMs, bool checkFiles) {
    if (checkFiles) {
        std::vector<std::int64_t> gone;
        if (sqlite3_stmt* s = statement("SELECT id, path FROM captures WHERE gone IS NULL")) {
            Reset reset{s};
            while (sqlite3_step(s) == SQLITE_ROW)
                if (!FileIdentity::of(text(s, 1)))
                    gone.push_back(sqlite3_column_int64(s, 0));
        }
        for (const std::int64_t id : gone)
            markGone(id, beforeMs - 1);
    }
    run("DELETE FROM captureText WHERE rowid IN (SELECT textKey FROM captures WHERE "
        "gone IS NOT NULL AND gone < ?)",
        beforeMs);
    run("DELETE FROM captures WHERE gone IS NOT NULL AND gone < ?", beforeMs);
}

std::optional<CaptureIndex::Waiting> CaptureIndex::nextWaiting() {
    sqlite3_stmt* s = statement("SELECT id, path, device, inode, size, modified FROM captures "
                                "WHERE state = 0 AND gone IS NULL ORDER BY captured DESC LIMIT 1");
    if (!s)
        return std::nullopt;
    Reset reset{s};
    if (sqlite3_step(s) != SQLITE_ROW)
        return std::nullopt;
    return Waiting{sqlite3_column_int64(s, 0), text(s, 1), identityAt(s, 2)};
}

int CaptureIndex::waitingCount() {
    sqlite3_stmt* s = statement("SELECT count(*) FROM captures WHERE state = 0 AND gone IS NULL");
    if (!s)
        return 0;
    Reset reset{s};
    return sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : 0;
}

int CaptureIndex::count() {
    sqlite3_stmt* s = statement("SELECT count(*) FROM captures WHERE gone IS NULL");
    if (!s)
        return 0;
    Reset reset{s};
    return sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : 0;
}

bool CaptureIndex::finish(const Waiting& capture, int state, const QString& lines, std::int64_t nowMs) {
    full_ = false;
    sqlite3_stmt* s = statement("UPDATE captures SET state = ?, lines = ?, readAt = ? WHERE id = ? AND "
                                "device = ? AND inode = ? AND size = ? AND modified = ?");
    if (!s)
        return false;
    Reset reset{s};
    sqlite3_bind_int(s, 1, state);
    bind(s, 2, lines);
    sqlite3_bind_int64(s, 3, nowMs);
    sqlite3_bind_int64(s, 4, capture.id);
    bind(s, 5, capture.identity);
    return check(sqlite3_step(s)) && sqlite3_changes(db_) == 1;
}

void CaptureIndex::store(const Waiting& capture, const std::vector<IndexedLine>& lines, std::int64_t nowMs) {
    // In one transaction: the text is searchable exactly when the capture counts as read.
    begin();
    if (!finish(capture, 1, linesJson(lines), nowMs)) {
        rollback();
        return;
    }
    dropText(capture.id);
    QStringList all;
    for (const IndexedLine& line : lines)
        all << line.text;
    const QString text = all.join(u'\n');
    // The text's key orders by capture date, so that the newest matches come first out of the full-text
    // index itself and a search stops after as many as it shows; the low bits keep keys apart.
    std::int64_t captured = 0;
    if (sqlite3_stmt* s = statement("SELECT captured FROM captures WHERE id = ?")) {
        Reset reset{s};
        sqlite3_bind_int64(s, 1, capture.id);
        if (sqlite3_step(s) == SQLITE_ROW)
            captured = sqlite3_column_int64(s, 0);
    }
    const std::int64_t key = (std::max<std::int64_t>(captured, 0) << 20) | (capture.id & 0xFFFFF);
    bool stored = false;
    if (sqlite3_stmt* s = statement("INSERT INTO captureText(rowid, terms) VALUES(?, ?)")) {
        Reset reset{s};
        sqlite3_bind_int64(s, 1, key);
        bind(s, 2, SearchTerms::indexed(text));
        stored = check(sqlite3_step(s));
    }
    if (sqlite3_stmt* s = statement("UPDATE captures SET textKey = ?, text = ? WHERE id = ?"); s && stored) {
        Reset reset{s};
        sqlite3_bind_int64(s, 1, key);
        bind(s, 2, text);
        sqlite3_bind_int64(s, 3, capture.id);
        stored = check(sqlite3_step(s));
    }
    if (!stored) {
        rollback();
        return;
    }
    commit();
}

void CaptureIndex::storeUnreadable(const Waiting& capture, std::int64_t nowMs) {
    finish(capture, 2, QString(), nowMs);
}

// Savepoints nest: a store within a scan's transaction is one step of it.
void CaptureIndex::begin() {
    if (db_)
        check(sqlite3_exec(db_, "SAVEPOINT step", nullptr, nullptr, nullptr));
}

void CaptureIndex::commit() {
    if (db_ && !sqlite3_get_autocommit(db_) &&
        !check(sqlite3_exec(db_, "RELEASE step", nullptr, nullptr, nullptr)))
        rollback();
}

void CaptureIndex::rollback() {
    if (db_ && !sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK TO step; RELEASE step", nullptr, nullptr, nullptr);
}

std::vector<CaptureIndex::Match> CaptureIndex::find(const QStringList& words, int limit, bool withLines) {
    const QString query = SearchTerms::match(words);
    if (query.isEmpty() || limit <= 0)
        return {};
    // Newest first straight from the full-text index (its keys follow the dates); stepping stops once enough
    // captures that still exist are found.
    sqlite3_stmt* s =
        statement("SELECT rowid FROM captureText WHERE captureText MATCH ? ORDER BY rowid DESC");
    sqlite3_stmt* capture =
        statement("SELECT path, captured, text FROM captures WHERE textKey = ? AND gone IS NULL");
    if (!s || !capture)
        return {};
    Reset reset{s};
    bind(s, 1, query);
    std::vector<Match> found;
    int code = SQLITE_OK;
    while (int(found.size()) < limit && (code = sqlite3_step(s)) == SQLITE_ROW) {
        Reset resetCapture{capture};
        sqlite3_bind_int64(capture, 1, sqlite3_column_int64(s, 0));
        if (sqlite3_step(capture) != SQLITE_ROW)
            continue;
        Match match{text(capture, 0), sqlite3_column_int64(capture, 1), {}};
        // Deleted since the folder was last looked at.
        if (!QFileInfo::exists(match.path))
            continue;
        if (withLines)
            for (const QString& line : text(capture, 2).split(u'\n', Qt::SkipEmptyParts))
                if (std::any_of(words.begin(), words.end(),
                                [&](const QString& word) { return SearchTerms::lineHolds(line, word); }))
                    match.lines << line;
        found.push_back(std::move(match));
    }
    if (code != SQLITE_ROW)
        check(code);
    return found;
}

std::optional<CaptureIndex::Entry> CaptureIndex::entry(const QString& path) {
    sqlite3_stmt* s = statement("SELECT device, inode, size, modified, captured, state, lines, gone FROM "
                                "captures WHERE path = ?");
    if (!s)
        return std::nullopt;
    Reset reset{s};
    bind(s, 1, path);
    if (sqlite3_step(s) != SQLITE_ROW)
        return std::nullopt;
    Entry e;
    e.path = path;
    e.identity = identityAt(s, 0);
    e.capturedMs = sqlite3_column_int64(s, 4);
    e.state = Entry::State(std::clamp(sqlite3_column_int(s, 5), 0, 2));
    const auto* json = static_cast<const char*>(sqlite3_column_blob(s, 6));
    e.lines = parsedLines(QByteArray(json, sqlite3_column_bytes(s, 6)));
    e.gone = sqlite3_column_type(s, 7) != SQLITE_NULL;
    return e;
}

} // namespace pegwillow
