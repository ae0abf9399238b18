#include "app/core/local_store.h"

#include <cstring>

#include "core/error.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <unistd.h>

#include <new>

namespace {

constexpr QFileDevice::Permissions OWNER_ONLY = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

void warn(const QString& text) {
    qWarning().noquote() << QStringLiteral("Local store: ") + text;
}

JsonRef newObject() {
    JsonRef object = JsonRef::adopt(json_object());
    if (!object)
        throw std::bad_alloc();
    return object;
}

// The map held by a store file, or nothing when the text is not an object of text values.
// jansson refuses invalid UTF-8, a truncated text and anything after the closing brace.
JsonRef parseStore(const QByteArray& content) {
    json_error_t error;
    JsonRef root =
        JsonRef::adopt(json_loadb(content.constData(), static_cast<size_t>(content.size()), JSON_ALLOW_NUL, &error));
    if (!root || !json_is_object(root.get()))
        return {};
    const char* key;
    size_t keyLength;
    json_t* value;
    json_object_keylen_foreach(root.get(), key, keyLength, value) {
        if (!json_is_string(value))
            return {};
    }
    return root;
}

int appendToByteArray(const char* buffer, size_t size, void* data) {
    try {
        static_cast<QByteArray*>(data)->append(buffer, static_cast<qsizetype>(size));
        return 0;
    } catch (...) {
        return -1; // never let an exception unwind through jansson's C frames
    }
}

// Replaces the file at `path` with `content` so that any crash leaves the old or the new text.
bool writeAtomically(const QString& path, const QByteArray& content, QString* error) {
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
        return false;
    }
    // A new file would get the umask's mode (often world-readable); the key cache must not.
    if (!out.setPermissions(OWNER_ONLY) || out.write(content) != content.size() || !out.flush()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
        return false;
    }
    return true;
}

// Makes the renames themselves durable; without it a power cut could bring back the old name.
void syncDirectory(const QString& directory) {
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

struct LocalStore::Rewrite {
    quint64 id = 0;
    JsonRef snapshot; // a shallow copy: its strings are shared with the live map and never changed
    qsizetype sizeHint = 0;
    QString directory;
    QString file;
    QString backup;
    QFuture<void> done;
    // Set on the I/O thread; read on the owning thread only after the job has finished.
    bool ok = false;
    qsizetype textSize = 0;
    QString error;

    void run() {
        QByteArray text;
        text.reserve(sizeHint + sizeHint / 16 + 64);
        const bool dumped = snapshot && json_dump_callback(snapshot.get(), appendToByteArray, &text, JSON_COMPACT) == 0;
        snapshot = JsonRef();
        if (!dumped) {
            error = QStringLiteral("out of memory while writing the store");
            return;
        }
        if (!QDir().mkpath(directory)) {
            error = QStringLiteral("cannot create %1").arg(directory);
            return;
        }
        // The backup follows the store file, so it is never newer than the file it backs up.
        if (!writeAtomically(file, text, &error) || !writeAtomically(backup, text, &error))
            return;
        syncDirectory(directory);
        textSize = text.size();
        ok = true;
    }
};

LocalStore::LocalStore(QString directory, QObject* parent)
    : QObject(parent)
    , m_directory(std::move(directory)) {
    m_io.setMaxThreadCount(1);
}

LocalStore::~LocalStore() {
    flushPendingWrites();
    m_io.waitForDone();
}

QString LocalStore::defaultDirectory() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        throw Exception(QStringLiteral("Cannot determine the Documents folder"));
    return documents;
}

QString LocalStore::filePath() const {
    return QDir(m_directory).filePath(QString::fromLatin1(FILE_NAME));
}

QString LocalStore::backupPath() const {
    return QDir(m_directory).filePath(QString::fromLatin1(BACKUP_NAME));
}

bool LocalStore::start() {
    if (m_started)
        return true;
    if (!QDir().mkpath(m_directory)) {
        warn(QStringLiteral("cannot create the directory %1").arg(m_directory));
        return false;
    }
    QFile file(filePath());
    // Opening for writing as well finds a store that could never be saved before anything is shown.
    if (!file.open(QIODevice::ReadWrite, OWNER_ONLY)) {
        warn(QStringLiteral("cannot open %1: %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        warn(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    if (file.permissions() != OWNER_ONLY)
        file.setPermissions(OWNER_ONLY);
    file.close();

    if (!content.isEmpty()) {
        if (JsonRef map = parseStore(content)) {
            m_map = std::move(map);
            m_started = true;
            return true;
        }
        // The rewrite below replaces the file: keep what could not be read for a rescue by hand.
        if (!keepUnreadableCopy(filePath(), content))
            return false;
    }

    // An empty store file is a new installation, unless the backup still holds entries: then the
    // file was cut off (a crash between truncating and writing) and the backup is all that is left.
    QFile backup(backupPath());
    QByteArray backupContent;
    if (backup.exists()) {
        if (!backup.open(QIODevice::ReadOnly)) {
            warn(QStringLiteral("cannot open %1: %2").arg(backup.fileName(), backup.errorString()));
            return false;
        }
        backupContent = backup.readAll();
        if (backup.error() != QFileDevice::NoError) {
            warn(QStringLiteral("cannot read %1: %2").arg(backup.fileName(), backup.errorString()));
            return false;
        }
        backup.close();
    }
    JsonRef map = backupContent.isEmpty() ? JsonRef() : parseStore(backupContent);
    if (!map) {
        if (!backupContent.isEmpty() && !keepUnreadableCopy(backupPath(), backupContent))
            return false;
        map = newObject();
    }
    m_map = std::move(map);
    m_started = true;
    changed();
    return true;
}

bool LocalStore::keepUnreadableCopy(const QString& path, const QByteArray& content) {
    const QString stem =
        path + QStringLiteral(".unreadable-") + QDateTime::currentDateTime().toString(u"yyyyMMdd'T'HHmmsszzz");
    QString target = stem;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = stem + QLatin1Char('-') + QString::number(n);
    QString error;
    if (!writeAtomically(target, content, &error)) {
        warn(error);
        return false;
    }
    syncDirectory(m_directory);
    warn(QStringLiteral("%1 could not be read; its content is kept in %2").arg(path, target));
    return true;
}

void LocalStore::requireStarted() const {
    if (!m_started)
        throw Exception(QStringLiteral("The local store is not started"));
}

std::optional<QString> LocalStore::read(const QString& key) const {
    if (!m_map)
        return std::nullopt;
    const QByteArray name = key.toUtf8();
    const json_t* value = json_object_getn(m_map.get(), name.constData(), static_cast<size_t>(name.size()));
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(json_string_value(value), static_cast<qsizetype>(json_string_length(value)));
}

bool LocalStore::hasData(const QString& key) const {
    if (!m_map)
        return false;
    const QByteArray name = key.toUtf8();
    return json_object_getn(m_map.get(), name.constData(), static_cast<size_t>(name.size())) != nullptr;
}

void LocalStore::write(const QString& key, const QString& value) {
    requireStarted();
    const QByteArray name = key.toUtf8();
    const QByteArray text = value.toUtf8();
    // Writing the value a key already holds changes nothing, so it costs no rewrite: every open
    // from the server stores the default user and the local copy again, mostly unchanged.
    if (json_t* current = json_object_getn(m_map.get(), name.constData(), static_cast<size_t>(name.size()))) {
        if (json_is_string(current) && json_string_length(current) == static_cast<size_t>(text.size()) &&
            std::memcmp(json_string_value(current), text.constData(), static_cast<size_t>(text.size())) == 0)
            return;
    }
    // jansson keeps an existing member in its place when its value is replaced.
    json_t* string = json_stringn(text.constData(), static_cast<size_t>(text.size()));
    if (!string || json_object_setn_new(m_map.get(), name.constData(), static_cast<size_t>(name.size()), string) != 0)
        throw std::bad_alloc();
    changed();
}

void LocalStore::erase() {
    requireStarted();
    json_object_clear(m_map.get());
    changed();
}

QStringList LocalStore::keys() const {
    QStringList result;
    if (!m_map)
        return result;
    const char* key;
    size_t keyLength;
    json_t* value;
    json_object_keylen_foreach(m_map.get(), key, keyLength, value) {
        result.append(QString::fromUtf8(key, static_cast<qsizetype>(keyLength)));
    }
    return result;
}

void LocalStore::changed() {
    m_dirty = true;
    if (m_scheduled)
        return;
    // Queued, so every change made in this turn of the event loop lands in one rewrite.
    m_scheduled = true;
    QMetaObject::invokeMethod(this, &LocalStore::startScheduledRewrite, Qt::QueuedConnection);
}

void LocalStore::startScheduledRewrite() {
    m_scheduled = false;
    // With a rewrite in flight, finishRewrite starts the next one from the latest map.
    if (m_dirty && !m_inFlight)
        startRewrite();
}

void LocalStore::startRewrite() {
    auto rewrite = std::make_shared<Rewrite>();
    rewrite->id = ++m_startedAttempts;
    rewrite->snapshot = JsonRef::adopt(json_copy(m_map.get())); // null on exhaustion: the job fails
    rewrite->sizeHint = m_lastTextSize;
    rewrite->directory = m_directory;
    rewrite->file = filePath();
    rewrite->backup = backupPath();
    m_dirty = false;
    m_inFlight = rewrite;
    rewrite->done = QtConcurrent::run(&m_io, [this, rewrite] {
        rewrite->run();
        QMetaObject::invokeMethod(
            this, [this, rewrite] { finishRewrite(rewrite); }, Qt::QueuedConnection);
    });
}

void LocalStore::finishRewrite(const std::shared_ptr<Rewrite>& rewrite) {
    if (rewrite != m_inFlight)
        return; // already taken in by a blocking flush
    m_inFlight.reset();
    ++m_finishedAttempts;
    m_lastRewriteFailed = !rewrite->ok;
    if (rewrite->ok) {
        ++m_completedRewrites;
        m_lastTextSize = rewrite->textSize;
    } else {
        warn(rewrite->error);
    }
    if (m_dirty)
        startRewrite();
    emit rewriteFinished();
}

quint64 LocalStore::attemptCoveringLatestChange() {
    if (m_inFlight)
        return m_dirty ? m_startedAttempts + 1 : m_inFlight->id;
    if (!m_dirty && !m_lastRewriteFailed)
        return 0;
    startRewrite();
    return m_startedAttempts;
}

QCoro::Task<void> LocalStore::waitForPendingWrites() {
    const quint64 needed = attemptCoveringLatestChange();
    while (m_finishedAttempts < needed)
        co_await qCoro(this, &LocalStore::rewriteFinished);
}

void LocalStore::flushPendingWrites() {
    const quint64 needed = attemptCoveringLatestChange();
    while (m_finishedAttempts < needed) {
        const std::shared_ptr<Rewrite> rewrite = m_inFlight;
        rewrite->done.waitForFinished();
        finishRewrite(rewrite);
    }
}
