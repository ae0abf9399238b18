/*
 * Runs one parsed command against the vault and returns the bytes meant for standard output.
 * Generate is answered without starting anything. A changing command with --local is refused
 * before init. Erase-local runs right after init, with one worker. Every other command reads all
 * passphrases and any content, opens the vault from the server or the local copy, and then works
 * on the BrindlekeepDatabase taken from the app. Add and edit undo their new version when the save
 * fails. Secret texts are held in WipedText and the output in Result; both wipe on destruction.
 */
#include "cli/vault_commands.h"

#include "app/core/brindlekeep_app.h"
#include "app/core/local_store.h"
#include "cli/secret_input.h"
#include "core/model/brindlekeep_database.h"
#include "core/model/entry.h"
#include "core/model/time_text.h"
#include "core/secure_bytes.h"

#include <array>
#include <optional>
#include <utility>

namespace cli {

namespace {

// Wipes a text that held a secret when the scope ends, however it ends.
class WipedText {
public:
    WipedText() = default;
    explicit WipedText(QString text)
        : m_text(std::move(text)) {}
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { wipeString(m_text); }
    // The old text is wiped before it is replaced, which is how newPassphrase and content are
    // filled in after being declared empty.
    WipedText& operator=(QString text) {
        wipeString(m_text);
        m_text = std::move(text);
        return *this;
    }
    const QString& get() const { return m_text; }

private:
    QString m_text;
};

// Output that holds secrets (content, the whole document) is wiped once it has been handed on.
class Result {
public:
    void append(const QString& text) { m_bytes += text.toUtf8(); }
    void appendLine(const QString& text) {
        append(text);
        m_bytes += '\n';
    }
    // Copies the bytes into a buffer of its own, so that the caller can wipe theirs.
    void appendBytes(const QByteArray& bytes) {
        // The extra byte leaves room for the line break that export appends next, so the copied
        // JSON is not reallocated into a new buffer.
        m_bytes.reserve(m_bytes.size() + bytes.size() + 1);
        m_bytes.append(bytes.constData(), bytes.size());
    }
    // After take, Result holds an empty array, so its destructor wipes nothing that was handed on.
    // The caller is left with the only copy to wipe.
    QByteArray take() { return std::exchange(m_bytes, QByteArray()); }
    ~Result() { wipeBytes(m_bytes); }

private:
    QByteArray m_bytes;
};

// The list and the version list promise one line per entry with tab-separated fields, so a line
// break or a tab inside a label must not split it.
QString oneLine(QString text) {
    // Example: "a\tb\r\nc" becomes "a b  c". The length stays the same, and the tab-separated
    // columns stay intact.
    for (QChar& c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    return text;
}

VersionedEntry findEntry(const BrindlekeepDatabase& database, qint64 id) {
    // All entries are searched, including deleted ones. The first one with a matching id decides,
    // so a deleted entry gives its own message rather than "No entry".
    for (const VersionedEntry& entry : database.allEntries()) {
        if (entry.id() != id)
            continue;
        if (entry.deleted())
            throw PlainFailure(QStringLiteral("Entry %1 is deleted").arg(id));
        return entry;
    }
    throw PlainFailure(QStringLiteral("No entry with id %1").arg(id));
}

Entry versionOf(const VersionedEntry& entry, qsizetype index) {
    const QList<Entry>& versions = entry.versions();
    if (versions.isEmpty())
        throw PlainFailure(QStringLiteral("Entry %1 has no versions").arg(entry.id()));
    // Example: with three versions, index 3 fails with "its versions are 0 (the newest) to 2".
    if (index >= versions.size())
        throw PlainFailure(QStringLiteral("Entry %1 has no version %2; its versions are 0 (the newest) to %3")
                               .arg(entry.id())
                               .arg(index)
                               .arg(versions.size() - 1));
    return versions.at(index);
}

QString fieldText(const Entry& version, Field field) {
    switch (field) {
    case Field::Label:
        return version.label();
    case Field::Tags:
        return version.tags();
    case Field::Content:
        return version.content();
    case Field::Time:
        // The raw stored time text, not the displayTime form; an entry with no create time gives
        // an empty line.
        return version.createTime().value_or(QString());
    }
    return QString();
}

// Saves and completes with true, or fails; a save that reports anything but success is a failure.
QCoro::Task<void> save(BrindlekeepApp& app) {
    const bool saved = co_await app.saveDatabase();
    if (!saved)
        throw PlainFailure(QStringLiteral("The vault was not saved"));
}

QCoro::Task<void> openVault(BrindlekeepApp& app, const Invocation& invocation, const QString& user,
                            const QString& passphrase) {
    if (invocation.local)
        co_await app.openDatabaseFromLocalCache(user, passphrase);
    else
        co_await app.openDatabaseFromServer(user, passphrase);
    // Opening can complete without throwing and still leave no database, so that case is checked
    // and turned into a failure.
    if (!app.database.value())
        throw PlainFailure(QStringLiteral("The vault did not open"));
}

} // namespace

QString displayTime(const QString& timeText) {
    static constexpr std::array<const char*, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::optional<LocalTime> time = parseTimeText(timeText);
    // Text that does not parse, including an empty time, is shown as it is.
    if (!time)
        return timeText;
    auto twoDigits = [](int value) {
        return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
    };
    // Example: month 3, day 5, hour 7, minute 4, second 9 gives "Mar 5, <year> 07:04:09". The last
    // arg call fills %4, %5 and %6 at once.
    return QStringLiteral("%1 %2, %3 %4:%5:%6")
        .arg(QLatin1String(MONTHS[static_cast<size_t>(time->month() - 1)]))
        .arg(time->day())
        .arg(time->year())
        .arg(twoDigits(time->hour()), twoDigits(time->minute()), twoDigits(time->second()));
}

QCoro::Task<QByteArray> runCommand(Invocation invocation) {
    Result result;
    // Generate needs no store, user or passphrase, so it returns before init.
    if (invocation.command == Command::Generate) {
        WipedText generated(BrindlekeepApp::generatePassphrase());
        result.appendLine(generated.get());
        co_return result.take();
    }
    // Checked before init, so a refused command starts no worker and opens no store.
    if (invocation.local && changesVault(invocation.command))
        throw PlainFailure(QStringLiteral("The local copy opens read-only: %1 changes the vault, which needs the "
                                          "vault from the server (run it without --local)")
                               .arg(commandName(invocation.command)));

    BrindlekeepApp& app = BrindlekeepApp::instance();
    // One worker: the CLI derives one key at a time, and every thread started costs start-up time.
    co_await app.init({.workerCount = 1});

    if (invocation.command == Command::EraseLocal) {
        // Erase needs no user or passphrase, so it comes before the user check and the prompts.
        app.storage->erase();
        co_return result.take();
    }

    const QString user = invocation.user.value_or(app.defaultUser());
    // A name made only of whitespace counts as none. UsageFailure makes main print the command's
    // usage line and exit with 2.
    if (user.trimmed().isEmpty())
        throw UsageFailure(QStringLiteral("no user name given and none stored yet: give --user NAME"));

    // Everything is read before the vault is opened, so that nobody waits for a prompt that
    // comes after the slow part.
    SecretInput input;
    const bool passwd = invocation.command == Command::Passwd;
    // For passwd, this first prompt reads the old passphrase, which is also the one the vault is
    // opened with.
    WipedText passphrase(
        input.readPassphrase(passwd ? QStringLiteral("Old passphrase: ") : QStringLiteral("Passphrase: "),
                             passwd ? QStringLiteral("The old passphrase") : QStringLiteral("The passphrase")));
    WipedText newPassphrase;
    if (passwd) {
        newPassphrase = input.readPassphrase(QStringLiteral("New passphrase: "), QStringLiteral("The new passphrase"));
        WipedText confirmation(
            input.readPassphrase(QStringLiteral("Confirm new passphrase: "), QStringLiteral("The confirmation")));
        // The change-passphrase form's own rule: a new passphrase that is not empty, typed twice alike.
        if (newPassphrase.get().isEmpty())
            throw PlainFailure(QStringLiteral("The new passphrase is empty"));
        if (newPassphrase.get() != confirmation.get())
            throw PlainFailure(QStringLiteral("The new passphrase and its confirmation differ"));
    }
    WipedText content;
    // If both are set, content from standard input wins over generate. Content read here comes
    // after the passphrase lines on a non-terminal input.
    if (invocation.contentFromStdin)
        content = input.readContent();
    else if (invocation.generate)
        content = BrindlekeepApp::generatePassphrase();

    co_await openVault(app, invocation, user, passphrase.get());
    BrindlekeepDatabase database = *app.database.value();

    switch (invocation.command) {
    case Command::List:
        // All terms are joined with spaces into one search text. Each line holds the id and the
        // label of the entry's latest version.
        for (const VersionedEntry& entry : database.getEntries(invocation.terms.join(QLatin1Char(' '))))
            result.appendLine(QString::number(entry.id()) + QLatin1Char('\t') + oneLine(entry.latestEntry().label()));
        break;

    case Command::Show: {
        // Without --version, index 0 is used, which is the newest version.
        const Entry version = versionOf(findEntry(database, invocation.id), invocation.index.value_or(0));
        if (invocation.field) {
            // Followed by one line break, which a later add or edit --content-stdin takes off again.
            result.appendLine(fieldText(version, *invocation.field));
            break;
        }
        result.appendLine(QStringLiteral("Label: ") + version.label());
        result.appendLine(QStringLiteral("Tags: ") + version.tags());
        result.appendLine(QStringLiteral("Create time: ") + displayTime(version.createTime().value_or(QString())));
        // Last, because it may run over several lines.
        result.appendLine(QStringLiteral("Content: ") + version.content());
        break;
    }

    case Command::Versions: {
        const VersionedEntry entry = findEntry(database, invocation.id);
        const QList<Entry>& versions = entry.versions();
        for (qsizetype i = 0; i < versions.size(); ++i)
            result.appendLine(QString::number(i) + QLatin1Char('\t') +
                              displayTime(versions[i].createTime().value_or(QString())) + QLatin1Char('\t') +
                              oneLine(versions[i].label()));
        break;
    }

    case Command::Add: {
        // The label is dereferenced without a check because the parser requires it for add.
        const Entry version(content.get(), *invocation.label, invocation.tags.value_or(QString()));
        // The save's clean-up would drop a blank new entry at once, and the id printed would name nothing.
        if (version.isEmpty())
            throw PlainFailure(QStringLiteral("Label, tags and content are all blank: a blank entry is not kept"));
        VersionedEntry entry = database.addEntry();
        entry.addNewVersion(version);
        try {
            co_await save(app);
        } catch (...) {
            // The version and then the entry are removed in reverse order of creation before the
            // failure is rethrown.
            entry.deleteLastVersion();
            database.removeEntry(entry);
            throw;
        }
        result.appendLine(QString::number(entry.id()));
        break;
    }

    case Command::Edit: {
        VersionedEntry entry = findEntry(database, invocation.id);
        // An entry without versions falls back to empty label, tags and content for every field
        // that is not given.
        const std::optional<Entry> latest =
            entry.versions().isEmpty() ? std::nullopt : std::optional<Entry>(entry.latestEntry());
        const QString label = invocation.label.value_or(latest ? latest->label() : QString());
        const QString tags = invocation.tags.value_or(latest ? latest->tags() : QString());
        // Content is replaced only with --content-stdin or --generate; otherwise the latest
        // content is carried over.
        WipedText newContent(invocation.contentFromStdin || invocation.generate
                                 ? content.get()
                                 : (latest ? latest->content() : QString()));
        // Edit always adds a new version, even when no field changed.
        entry.addNewVersion(Entry(newContent.get(), label, tags));
        try {
            co_await save(app);
        } catch (...) {
            entry.deleteLastVersion();
            throw;
        }
        break;
    }

    case Command::Delete: {
        VersionedEntry entry = findEntry(database, invocation.id);
        // Unlike add and edit, a failed save here is not undone; the failure simply propagates.
        entry.setDeleted(true);
        co_await save(app);
        break;
    }

    case Command::Passwd: {
        const bool changed = co_await app.changePassphrase(newPassphrase.get(), passphrase.get(), app.user);
        if (!changed)
            throw PlainFailure(QStringLiteral("The passphrase was not changed"));
        break;
    }

    case Command::Export: {
        // The JSON is copied into Result and the local array is wiped, so the result buffer ends
        // up as the only copy.
        QByteArray json = database.toJson();
        result.appendBytes(json);
        wipeBytes(json);
        result.append(QStringLiteral("\n"));
        break;
    }

    // Both were handled before the vault was opened; they are listed so that every Command has a
    // case.
    case Command::Generate:
    case Command::EraseLocal:
        break;
    }
    co_return result.take();
}

} // namespace cli
