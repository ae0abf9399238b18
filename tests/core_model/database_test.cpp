/*
 * Exercises `BrindlekeepDatabase`, a wrapper over one jansson JSON document whose "entries" array
 * holds versioned entries and whose "counter" member hands out entry ids. Tests go through
 * serialisation, counter use, sharing between copies, removal, search ranking, `cleanUp`, errors
 * for malformed shapes, rejection of bad documents by `parse`, and byte-for-byte round trips.
 * Entries are compared by the `json_t` pointer of their maps, so each check is about object
 * identity inside the shared document, not equal content.
 */
#include "core/model/brindlekeep_database.h"
#include "model_test_util.h"

#include <limits>

namespace {

// Returns raw map pointers so list comparisons check which JSON objects are returned and in what
// order, not whether their contents are equal.
QList<const json_t*> mapsOf(const QList<VersionedEntry>& entries) {
    QList<const json_t*> maps;
    for (const VersionedEntry& entry : entries)
        maps.append(entry.map().get());
    return maps;
}

// Adds an entry and gives it one version; note that `Entry` takes content first, then label, then
// tags.
VersionedEntry addLive(BrindlekeepDatabase& db, const QString& label, const QString& tags, const QString& content) {
    VersionedEntry entry = db.addEntry();
    entry.addNewVersion(Entry(content, label, tags));
    return entry;
}

TEST(Database, NewDocumentAndFirstEntryText) {
    BrindlekeepDatabase db;
    // A new document holds only an empty "entries" array; "counter" does not appear until an id
    // has been handed out.
    EXPECT_EQ(db.toJson(), QByteArray(R"({"entries":[]})"));

    VersionedEntry entry = db.addEntry();
    EXPECT_EQ(entry.id(), 0);
    const Entry version(QStringLiteral("secret"), QStringLiteral("Bank"), QStringLiteral("money"));
    entry.addNewVersion(version);
    // The expected text shows the member order written: id then versions in an entry, time, label,
    // tags, content in a version, and counter after entries with value 1 once id 0 is taken.
    const QByteArray expected = QByteArray(R"({"entries":[{"id":0,"versions":[{"time":")") +
                                version.createTime()->toUtf8() +
                                R"(","label":"Bank","tags":"money","content":"secret"}]}],"counter":1})";
    EXPECT_EQ(db.toJson(), expected);
}

TEST(Database, CounterHandsOutIdentifiers) {
    BrindlekeepDatabase db;
    // The counter returns its current value and stores value + 1; `addEntry` draws from the same
    // counter, so after 0 and 1 the new entry gets 2.
    EXPECT_EQ(db.getAndIncrementCounter(), 0);
    EXPECT_EQ(json_integer_value(json_object_get(db.map().get(), "counter")), 1);
    EXPECT_EQ(db.getAndIncrementCounter(), 1);
    EXPECT_EQ(db.addEntry().id(), 2);

    // A loaded counter of 41 gives the next entry id 41 and leaves 42 for the next call.
    BrindlekeepDatabase loaded = parseDoc(R"({"entries":[],"counter":41})");
    EXPECT_EQ(loaded.addEntry().id(), 41);
    EXPECT_EQ(loaded.getAndIncrementCounter(), 42);

    expectException([] { parseDoc(R"({"entries":[],"counter":"3"})").addEntry(); },
                    QStringLiteral("\"counter\" is not an integer"));

    // At the largest 64-bit value no further id can be given, and the failed add leaves the
    // document text unchanged.
    BrindlekeepDatabase full = parseDoc(R"({"entries":[],"counter":9223372036854775807})");
    expectException([&] { full.addEntry(); }, QStringLiteral("counter is exhausted"));
    EXPECT_EQ(full.toJson(), QByteArray(R"({"entries":[],"counter":9223372036854775807})"));
}

TEST(Database, CopiesShareTheDocument) {
    BrindlekeepDatabase db;
    // Copying the wrapper does not copy the document: an entry added through the copy is seen by
    // the original, and the two stay equal.
    BrindlekeepDatabase copy = db;
    copy.addEntry();
    EXPECT_EQ(db.allEntries().size(), 1);
    EXPECT_EQ(db, copy);
    EXPECT_EQ(db, BrindlekeepDatabase::fromJson(db.map()));
    // A separately built empty database is a different document, so it is not equal even though
    // its content matches.
    EXPECT_FALSE(db == BrindlekeepDatabase());
}

TEST(Database, RemoveEntryGoesByIdentity) {
    BrindlekeepDatabase db;
    VersionedEntry first = addLive(db, QStringLiteral("a"), QString(), QString());
    VersionedEntry second = addLive(db, QStringLiteral("b"), QString(), QString());

    // A deep copy has the same content but is a different JSON object, so nothing is removed.
    db.removeEntry(VersionedEntry::fromJson(JsonRef::adopt(json_deep_copy(first.map().get()))));
    EXPECT_EQ(db.allEntries().size(), 2);

    db.removeEntry(first);
    EXPECT_EQ(mapsOf(db.allEntries()), QList<const json_t*>{second.map().get()});
    // The removed entry's wrapper still works: it keeps its own map alive.
    EXPECT_EQ(first.latestEntry().label(), QStringLiteral("a"));
    // Removing an entry that is no longer present does nothing.
    db.removeEntry(first);
    EXPECT_EQ(db.allEntries().size(), 1);
}

TEST(Database, SearchFollowsTheRules) {
    BrindlekeepDatabase db;
    const auto mail = addLive(db, QStringLiteral("Mail"), QStringLiteral("work email"), QStringLiteral("pw"));
    const auto blog = addLive(db, QStringLiteral("Blog"), QStringLiteral("work"), QStringLiteral("pw"));
    const auto noVersions = db.addEntry();
    auto deleted = addLive(db, QStringLiteral("Mail old"), QStringLiteral("work"), QStringLiteral("mail"));
    deleted.setDeleted(true);
    auto renamed = addLive(db, QStringLiteral("Straße"), QStringLiteral("Été"), QStringLiteral("x"));
    renamed.addNewVersion(Entry(QStringLiteral("x"), QStringLiteral("Renamed"), QString()));
    const auto bank = addLive(db, QStringLiteral("bank"), QString(), QStringLiteral("Mail me"));

    // Only entries that have a version and are not deleted take part, in document order; the entry
    // with no versions and the deleted one are never listed.
    const auto live = QList<const json_t*>{mail.map().get(), blog.map().get(), renamed.map().get(), bank.map().get()};
    const struct {
        const char16_t* search;
        QList<const json_t*> expected;
    } cases[] = {
        {u"", live},
        {u"   ", live},
        {u"mail work", {mail.map().get(), blog.map().get(), bank.map().get()}},
        {u"  mail   work ", {mail.map().get(), blog.map().get(), bank.map().get()}},
        {u"BANK", {bank.map().get()}},
        {u"renamed", {renamed.map().get()}},
        {u"straße", {}},
        {u"old", {}},
        {u"nothing", {}},
        // A term given twice counts twice: blog scores 1+1+1, mail 0+1+1.
        {u"blog work work", {blog.map().get(), mail.map().get()}},
    };
    for (const auto& c : cases) {
        const QString search = QString::fromUtf16(c.search);
        SCOPED_TRACE(search.toStdString());
        EXPECT_EQ(mapsOf(db.getEntries(search)), c.expected);
    }
    EXPECT_EQ(mapsOf(db.getEntries()), live);
    (void)noVersions;
}

TEST(Database, SearchIgnoresCaseForAllOfUnicode) {
    BrindlekeepDatabase db;
    const auto german = addLive(db, QStringLiteral("straße"), QString(), QString());
    const auto french = addLive(db, QStringLiteral("été"), QString(), QString());
    const auto greek = addLive(db, QStringLiteral("ΣΟΦΊΑ"), QString(), QString());
    EXPECT_EQ(mapsOf(db.getEntries(QStringLiteral("STRASSE"))), QList<const json_t*>{german.map().get()});
    EXPECT_EQ(mapsOf(db.getEntries(QStringLiteral("ÉTÉ"))), QList<const json_t*>{french.map().get()});
    EXPECT_EQ(mapsOf(db.getEntries(QStringLiteral("σοφία"))), QList<const json_t*>{greek.map().get()});
}

TEST(Database, EqualScoresKeepDocumentOrder) {
    BrindlekeepDatabase db;
    QList<const json_t*> twos, ones;
    for (int i = 0; i < 100; ++i) {
        const bool two = i % 3 == 0;
        const auto entry =
            addLive(db, QStringLiteral("key %1").arg(i), two ? QStringLiteral("key") : QString(), QString());
        (two ? twos : ones).append(entry.map().get());
    }
    // Entries 0, 3, …, 99 (34 of them) have "key" in both label and tags and rank ahead of the 66
    // with it only in the label; within each group, document order holds.
    EXPECT_EQ(mapsOf(db.getEntries(QStringLiteral("key"))), twos + ones);
}

TEST(Database, CleanUpRemovesOldDeletionsAndEmptyEntries) {
    BrindlekeepDatabase db;
    const LocalTime now = LocalTime::now();
    auto oldDeleted = addLive(db, QStringLiteral("old"), QString(), QStringLiteral("x"));
    // 31 days ago is past the limit and is removed; the 29-day stamp below stays.
    oldDeleted.setDeletedTime(now.addDays(-31));
    auto recentDeleted = addLive(db, QStringLiteral("recent"), QString(), QStringLiteral("x"));
    recentDeleted.setDeletedTime(now.addDays(-29));
    // Deleted recently but blank, so it goes for being empty even though its deletion is recent.
    auto recentDeletedBlank = addLive(db, QStringLiteral(" "), QString(), QString());
    recentDeletedBlank.setDeletedTime(now.addDays(-29));
    auto blank = addLive(db, QStringLiteral(" "), QStringLiteral("\t"), QString());
    // Every version is blank, so the entry counts as empty and goes.
    blank.addNewVersion(Entry(QString(), QString(), QString()));
    const auto noVersions = db.addEntry();
    const auto live = addLive(db, QStringLiteral("live"), QString(), QString());
    auto future = addLive(db, QStringLiteral("clock skew"), QString(), QString());
    // A deletion stamp in the future is not old and stays.
    future.setDeletedTime(now.addDays(3));

    db.cleanUp();
    EXPECT_EQ(mapsOf(db.allEntries()),
              (QList<const json_t*>{recentDeleted.map().get(), live.map().get(), future.map().get()}));
    // Seven ids (0..6) were handed out, and removing entries does not lower the counter.
    EXPECT_EQ(json_integer_value(json_object_get(db.map().get(), "counter")), 7);
    (void)noVersions;
}

TEST(Database, FailedCleanUpChangesNothing) {
    // Entry 0 has no versions and would be removed, but entry 1 carries an impossible month.
    BrindlekeepDatabase db = parseDoc(R"({"entries":[{"id":0,"versions":[]},)"
                                      R"({"id":1,"versions":[],"deleted_time":"2021-13-01T00:00:00.000"}]})");
    const QByteArray before = db.toJson();
    expectException([&] { db.cleanUp(); }, QStringLiteral("\"deleted_time\" is not a time text"));
    // `cleanUp` fails as a whole: the empty entry 0 that would otherwise go is still in the
    // document.
    EXPECT_EQ(db.toJson(), before);
}

TEST(Database, ShapeFaultsFailTheOperationThatMeetsThem) {
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({})", "no \"entries\" array"},
        {R"({"entries":{}})", "no \"entries\" array"},
        {R"({"entries":null})", "no \"entries\" array"},
        {R"({"entries":[1]})", "Entry is not a JSON object"},
        {R"({"entries":[{"id":0,"versions":{}}]})", "\"versions\" is not an array"},
        {R"({"entries":[{"id":0,"versions":[[]]}]})", "Version is not a JSON object"},
        {R"({"entries":[{"id":0,"versions":[{"label":7}]}]})", "\"label\" is not text"},
        {R"({"entries":[{"id":0,"versions":[{"label":" ","content":["s"]}]}]})", "\"content\" is not text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        BrindlekeepDatabase db = parseDoc(c.json);
        // Both a search with a term and `cleanUp` read every entry's texts, so each fault stops
        // both with the same message.
        expectException([&] { (void)db.getEntries(QStringLiteral("x")); }, QString::fromUtf8(c.message));
        expectException([&] { db.cleanUp(); }, QString::fromUtf8(c.message));
    }
    // Without terms the texts are never read, so a faulty text does not stop the listing.
    const BrindlekeepDatabase faultyText = parseDoc(R"({"entries":[{"id":0,"versions":[{"label":7}]}]})");
    // Listing without a term, or with only whitespace, skips reading label, tags and content, so
    // the non-text label does not matter there.
    EXPECT_EQ(faultyText.getEntries().size(), 1);
    expectException([&] { (void)faultyText.getEntries(QStringLiteral("x")); }, QStringLiteral("\"label\" is not text"));
    EXPECT_EQ(faultyText.getEntries(QStringLiteral(" ")).size(), 1);

    for (const char* json : {R"({})", R"({"entries":"x"})"}) {
        BrindlekeepDatabase db = parseDoc(json);
        expectException([&] { db.addEntry(); }, QStringLiteral("no \"entries\" array"));
        expectException([&] { db.removeEntry(VersionedEntry(1)); }, QStringLiteral("no \"entries\" array"));
        expectException([&] { (void)db.allEntries(); }, QStringLiteral("no \"entries\" array"));
        // The document text is the same as before, showing the failed add took no id from the
        // counter.
        EXPECT_EQ(db.toJson(), QByteArray(json)); // the failed add took no identifier
    }
    // Wrapped without a check, refused when written.
    expectException([] { (void)BrindlekeepDatabase::fromJson(JsonRef::adopt(json_integer(3))).toJson(); },
                    QStringLiteral("cannot be written"));
}

TEST(Database, ParseRefusesWhatIsNotADocument) {
    const struct {
        QByteArray text;
        const char* message;
    } cases[] = {
        {"", "not valid JSON"},
        {"   ", "not valid JSON"},
        {"[]", "not a JSON object"},
        {"5", "not a JSON object"},
        {"\"hunter2\"", "not a JSON object"},
        {"null", "not a JSON object"},
        {R"({"entries":[{"id":0,"versions":[{"content":"hunter2)", "not valid JSON"},
        {R"({"entries":[{"id":0,"versions":[{"content":"hunter2"}]}])", "not valid JSON"},
        {R"({"entries":[]} hunter2)", "not valid JSON"},
        {R"({"entries":[],"c":"hunter2)"
         "\xff\"}",
         "not valid JSON"},
        {R"({"entries":[],"c":"hunter2)"
         "\xc3\x28\"}",
         "not valid JSON"},
        {R"({"entries":[],"c":"hunter2)"
         "\xed\xa0\x80\"}",
         "not valid JSON"},                                 // encoded surrogate
        {"\xef\xbb\xbf{\"entries\":[]}", "not valid JSON"}, // byte order mark
        {QByteArray(R"({"entries":[],"c":"hunter2)") + QByteArray(1, '\0') + "\"}", "not valid JSON"},
        {QByteArray(100'000, '[') + QByteArray(100'000, ']'), "not valid JSON"},
        {R"({"entries":[],"counter":123456789012345678901234567890})", "not valid JSON"},
    };
    // Every case is refused with a message that starts "Database document is " and never repeats
    // the marker text from the input.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.left(60).toStdString());
        try {
            BrindlekeepDatabase::parse(c.text);
            ADD_FAILURE() << "no Exception";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Database document is ")));
            EXPECT_TRUE(e.message().contains(QLatin1StringView(c.message))) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains(QStringLiteral("hunter2"))) << e.message().toStdString();
        }
    }
}

TEST(Database, UnknownMembersAndTextsSurviveALoadAndSave) {
    // Written by us, so it must come back byte for byte: non-ASCII, "/", escapes, U+0000, unknown
    // members at every level in their places.
    const QByteArray text =
        "{\"format\":{\"v\":2,\"flags\":[true,false,null]},\"entries\":[{\"id\":4,\"colour\":\"red\","
        "\"versions\":[{\"time\":\"2021-03-04T05:06:07.089\",\"label\":\"Caf\xc3\xa9 \xf0\x9f\x94\x91 \xe2\x80\xa8\","
        "\"tags\":\"a/b \\\\ \\\"q\\\"\",\"content\":\"l1\\nl2\\t\\u0000\\u001F\",\"pinned\":true}],"
        "\"deleted_time\":\"2021-03-04T05:06:07.089012\"}],\"counter\":5,\"z\":-1}";
    // Non-ASCII text, "/", escapes, U+0000 and unknown members at every level must come back as
    // the same bytes.
    BrindlekeepDatabase db = BrindlekeepDatabase::parse(text);
    EXPECT_EQ(db.toJson(), text);

    const Entry version = db.allEntries().first().latestEntry();
    EXPECT_EQ(version.label(), QStringLiteral("Café 🔑 \u2028"));
    EXPECT_EQ(version.tags(), QStringLiteral("a/b \\ \"q\""));
    EXPECT_EQ(version.content(), QStringLiteral("l1\nl2\t") + QChar(0) + QChar(0x1f));

    // Changes keep the unknown members where they were.
    VersionedEntry added = db.addEntry();
    added.addNewVersion(Entry(QStringLiteral("s"), QStringLiteral("l"), QStringLiteral("t")));
    BrindlekeepDatabase reread = BrindlekeepDatabase::parse(db.toJson());
    EXPECT_EQ(memberNames(reread.map().get()), (std::vector<std::string>{"format", "entries", "counter", "z"}));
    const json_t* first = json_array_get(json_object_get(reread.map().get(), "entries"), 0);
    EXPECT_EQ(memberNames(first), (std::vector<std::string>{"id", "colour", "versions", "deleted_time"}));
    EXPECT_TRUE(json_equal(json_object_get(reread.map().get(), "format"), json_object_get(db.map().get(), "format")));
    EXPECT_EQ(reread.toJson(), db.toJson());
}

} // namespace
