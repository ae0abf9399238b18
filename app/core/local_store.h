#pragma once
// The installation's durable key-value store: the last user name, each user's encrypted local
// copy and the key cache. The map lives in memory (reads see writes at once) and is rewritten
// behind, as one compact JSON object, into brindlekeep.json with a copy in brindlekeep.bak.
//
// Rewrites run one at a time on a private I/O thread from a snapshot taken on the owning thread;
// writes made in one turn of the event loop share one rewrite. Every file is replaced atomically
// (written beside, flushed, renamed over) and kept readable by the owner only, because the key
// cache inside is protected by nothing more than the cheap first key stage.
#include "core/model/json_ref.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <memory>
#include <optional>

class LocalStore : public QObject {
    Q_OBJECT

public:
    static constexpr const char* FILE_NAME = "brindlekeep.json";
    static constexpr const char* BACKUP_NAME = "brindlekeep.bak";

    explicit LocalStore(QString directory, QObject* parent = nullptr);
    // Waits for the rewrite in flight and writes whatever is still pending, so a store that goes
    // away never takes changes with it.
    ~LocalStore() override;

    // The user's Documents folder. Throws Exception when the platform cannot name one.
    static QString defaultDirectory();

    // Creates missing directories and loads the store file, recovering from the backup when the
    // file cannot be used. Returns false (with the cause on the console) when the store cannot be
    // opened for reading and writing. A second call after success does nothing and returns true.
    bool start();
    bool isStarted() const { return m_started; }

    std::optional<QString> read(const QString& key) const;
    bool hasData(const QString& key) const;
    // Changes the map at once and schedules a rewrite. Throws Exception before a successful start,
    // since a rewrite then would replace the file with a map that was never loaded.
    void write(const QString& key, const QString& value);
    void erase();
    // In the order the keys were first written since the last erase.
    QStringList keys() const;

    // Both return once the latest change is on disk or the attempt to write it failed. After a
    // failed rewrite with nothing new to write, they try once more.
    QCoro::Task<void> waitForPendingWrites();
    void flushPendingWrites();

    bool lastRewriteFailed() const { return m_lastRewriteFailed; }
    quint64 completedRewrites() const { return m_completedRewrites; }

    QString directory() const { return m_directory; }
    QString filePath() const;
    QString backupPath() const;

signals:
    // After each rewrite attempt, successful or not.
    void rewriteFinished();

private:
    struct Rewrite;

    void requireStarted() const;
    void changed();
    void startScheduledRewrite();
    void startRewrite();
    void finishRewrite(const std::shared_ptr<Rewrite>& rewrite);
    quint64 attemptCoveringLatestChange();
    bool keepUnreadableCopy(const QString& path, const QByteArray& content);

    QString m_directory;
    JsonRef m_map;
    bool m_started = false;

    bool m_dirty = false;     // changes not yet in any rewrite's snapshot
    bool m_scheduled = false; // a zero-delay call to start a rewrite is queued
    bool m_lastRewriteFailed = false;
    quint64 m_startedAttempts = 0;
    quint64 m_finishedAttempts = 0;
    quint64 m_completedRewrites = 0;
    qsizetype m_lastTextSize = 0;
    std::shared_ptr<Rewrite> m_inFlight;

    // One thread: rewrites never overlap, and a 5 MB write with fsync never blocks the window.
    QThreadPool m_io;
};
