/*
 * Checks `Entry`, one version of label, tags, content and creation time, and `VersionedEntry`, an
 * id with a newest-first "versions" array and an optional "deleted_time". Both wrap a shared
 * jansson object: getters read members when called and throw for wrong types, and equality and
 * hashing follow the map pointer. The helpers parse JSON text into a `JsonRef` and write it back,
 * so tests can build odd shapes and inspect the exact members written.
 */
#include "core/model/entry.h"
#include "model_test_util.h"

#include <QSet>

#include <unordered_set>

namespace {

// `JSON_DECODE_ANY` lets non-object values such as "[1]" be loaded, so the wrappers' own type
// checks can be tested.
JsonRef object(const char* json) {
    json_error_t error;
    JsonRef value = JsonRef::adopt(json_loads(json, JSON_DECODE_ANY, &error));
    EXPECT_TRUE(value) << error.text;
    return value;
}

QByteArray dump(const JsonRef& value) {
    // `JSON_ENCODE_ANY` allows non-object values; the text comes from jansson's allocator and is
    // freed right after copying.
    char* text = json_dumps(value.get(), JSON_COMPACT | JSON_ENCODE_ANY);
    QByteArray out(text);
    free(text);
    return out;
}

TEST(Entry, NewVersionWritesItsMembersInOrder) {
    const LocalTime before = LocalTime::now();
    const Entry entry(QStringLiteral("the content"), QStringLiteral("the label"), QStringLiteral("the tags"));
    const LocalTime after = LocalTime::now();

    // A new version writes time, label, tags, content in that order, though the constructor takes
    // content, label, tags.
    EXPECT_EQ(memberNames(entry.map().get()), (std::vector<std::string>{"time", "label", "tags", "content"}));
    EXPECT_EQ(entry.content(), QStringLiteral("the content"));
    EXPECT_EQ(entry.label(), QStringLiteral("the label"));
    EXPECT_EQ(entry.tags(), QStringLiteral("the tags"));
    ASSERT_TRUE(entry.createTime());
    const auto time = parseTimeText(*entry.createTime());
    ASSERT_TRUE(time) << entry.createTime()->toStdString();
    // The creation time must lie between clock readings taken just before and after construction.
    EXPECT_GE(*time, before);
    EXPECT_LE(*time, after);
}

TEST(Entry, MissingMembersReadEmpty) {
    // With no members every text reads as empty, the time is absent, and the version counts as
    // empty.
    const Entry entry = Entry::fromJson(object("{}"));
    EXPECT_EQ(entry.label(), QString());
    EXPECT_EQ(entry.tags(), QString());
    EXPECT_EQ(entry.content(), QString());
    EXPECT_FALSE(entry.createTime());
    EXPECT_TRUE(entry.isEmpty());
    EXPECT_EQ(entry.toString(), QStringLiteral("Entry{_map: {}}"));
}

TEST(Entry, MembersThatAreNotTextAreRefused) {
    const char* members[] = {"label", "tags", "content", "time"};
    const char* values[] = {"5", "null", "[]", "{}", "true", "1.5"};
    for (const char* member : members) {
        for (const char* value : values) {
            SCOPED_TRACE(std::string(member) + "=" + value);
            // Covers 4 members × 6 non-string values; the first getter that meets the bad member
            // throws, and "time" gives the same "is not text" message.
            const Entry entry = Entry::fromJson(object(QStringLiteral("{\"%1\":%2}").arg(member, value).toUtf8()));
            expectException(
                [&] {
                    (void)entry.label();
                    (void)entry.tags();
                    (void)entry.content();
                    (void)entry.createTime();
                },
                QStringLiteral("\"%1\" is not text").arg(member));
        }
    }
    // Unlike the getters, `fromJson` checks the value at once and refuses an array or a null
    // reference.
    expectException([] { (void)Entry::fromJson(object("[1]")); }, QStringLiteral("not a JSON object"));
    expectException([] { (void)Entry::fromJson(JsonRef()); }, QStringLiteral("not a JSON object"));
}

TEST(Entry, IsEmptyOnlyWhenEveryTextIsBlank) {
    const struct {
        const char16_t* content;
        const char16_t* label;
        const char16_t* tags;
        bool empty;
    } cases[] = {
        {u"", u"", u"", true},     {u" \t\n", u"  ", u"\r\n\u3000", true},
        {u"x", u" ", u" ", false}, {u" ", u" x ", u" ", false},
        {u" ", u" ", u".", false},
    };
    for (const auto& c : cases) {
        const Entry entry(QString::fromUtf16(c.content), QString::fromUtf16(c.label), QString::fromUtf16(c.tags));
        EXPECT_EQ(entry.isEmpty(), c.empty) << entry.toString().toStdString();
    }
}

TEST(Entry, EqualityAndHashFollowTheMapObject) {
    const Entry a(QStringLiteral("c"), QStringLiteral("l"), QStringLiteral("t"));
    const Entry sameMap = Entry::fromJson(a.map());
    // A deep copy has equal content but is a different object.
    const Entry twin = Entry::fromJson(JsonRef::adopt(json_deep_copy(a.map().get())));

    EXPECT_EQ(a, sameMap);
    EXPECT_EQ(qHash(a), qHash(sameMap));
    EXPECT_EQ(std::hash<Entry>()(a), std::hash<Entry>()(sameMap));
    // Neither a deep copy nor a new version with the same texts is equal, since equality goes by
    // the map pointer.
    EXPECT_NE(a, twin);
    EXPECT_NE(a, Entry(QStringLiteral("c"), QStringLiteral("l"), QStringLiteral("t")));

    // Of the three values only `a` and `sameMap` share a map, so both set types hold 2 members.
    EXPECT_EQ(QSet<Entry>({a, sameMap, twin}).size(), 2);
    EXPECT_EQ(std::unordered_set<Entry>({a, sameMap, twin}).size(), 2u);
}

TEST(Entry, TextFormListsMembersUnquoted) {
    const Entry entry = Entry::fromJson(object(
        R"({"time":"2021-03-04T05:06:07.089","label":"Mail","tags":"a, b","content":"p/w","n":3,"x":[1,null]})"));
    // Keys, strings and array items are all written without quotes, with ", " between items.
    EXPECT_EQ(entry.toString(),
              QStringLiteral("Entry{_map: {time: 2021-03-04T05:06:07.089, label: Mail, tags: a, b, content: p/w, n: 3, "
                             "x: [1, null]}}"));
}

TEST(VersionedEntry, NewEntryHoldsIdAndEmptyHistory) {
    const VersionedEntry entry(7);
    EXPECT_EQ(dump(entry.map()), QByteArray(R"({"id":7,"versions":[]})"));
    EXPECT_EQ(entry.id(), 7);
    EXPECT_TRUE(entry.versions().isEmpty());
    EXPECT_TRUE(entry.isEmpty());
    EXPECT_FALSE(entry.deleted());
    EXPECT_FALSE(entry.deletedTime());
    // Asking for the latest version of an empty history throws rather than returning an empty
    // `Entry`.
    expectException([&] { (void)entry.latestEntry(); }, QStringLiteral("no versions"));
    EXPECT_EQ(entry.toString(), QStringLiteral("VersionedEntry{deleted: null latestEntry: null}"));
}

TEST(VersionedEntry, HistoryIsAStackOfTheVersionMapsThemselves) {
    VersionedEntry entry(1);
    const Entry first(QStringLiteral("one"), QString(), QString());
    const Entry second(QStringLiteral("two"), QString(), QString());

    entry.addNewVersion(first);
    entry.addNewVersion(second);
    EXPECT_EQ(entry.latestEntry(), second);
    // New versions go to the front, so index 0 is always the newest.
    EXPECT_EQ(entry.versions(), (QList<Entry>{second, first}));
    const json_t* array = json_object_get(entry.map().get(), "versions");
    // The array holds the versions' own JSON objects, not copies of them.
    EXPECT_EQ(json_array_get(array, 0), second.map().get());
    EXPECT_EQ(json_array_get(array, 1), first.map().get());

    // Removes the newest version, at index 0; on an empty history it does nothing.
    entry.deleteLastVersion();
    EXPECT_EQ(entry.versions(), QList<Entry>{first});
    entry.deleteLastVersion();
    EXPECT_TRUE(entry.versions().isEmpty());
    entry.deleteLastVersion();
    EXPECT_TRUE(entry.versions().isEmpty());
    EXPECT_EQ(json_array_size(array), 0u);
}

TEST(VersionedEntry, CopiesShareTheVersionListOtherWrappersDoNot) {
    VersionedEntry entry(1);
    const VersionedEntry copy = entry;
    const VersionedEntry other = VersionedEntry::fromJson(entry.map());
    // `other` reads its version list here, before the change below.
    ASSERT_TRUE(other.versions().isEmpty()); // built now, before the change

    const Entry version(QStringLiteral("c"), QString(), QString());
    entry.addNewVersion(version);
    EXPECT_EQ(copy.versions(), QList<Entry>{version});
    // `copy` shares `entry`'s list and sees the new version, while `other` keeps the list it read
    // earlier; a wrapper made afresh from the map sees it.
    EXPECT_TRUE(other.versions().isEmpty());
    EXPECT_EQ(VersionedEntry::fromJson(entry.map()).versions(), QList<Entry>{version});
    // Equality still goes by the map, so `copy` and `other` are equal although their lists differ.
    EXPECT_EQ(copy, other);
}

TEST(VersionedEntry, AddingToAnEntryWithoutVersionsCreatesThem) {
    VersionedEntry entry = VersionedEntry::fromJson(object(R"({"id":3})"));
    EXPECT_TRUE(entry.versions().isEmpty());
    entry.addNewVersion(Entry(QStringLiteral("c"), QString(), QString()));
    EXPECT_EQ(entry.versions().size(), 1);
    // The missing "versions" array is created and placed after "id".
    EXPECT_EQ(memberNames(entry.map().get()), (std::vector<std::string>{"id", "versions"}));
}

TEST(VersionedEntry, IsEmptyWhenEveryVersionIsBlank) {
    VersionedEntry entry(1);
    entry.addNewVersion(Entry(QStringLiteral(" "), QString(), QString()));
    entry.addNewVersion(Entry(QString(), QStringLiteral("\t"), QString()));
    EXPECT_TRUE(entry.isEmpty());
    entry.addNewVersion(Entry(QString(), QString(), QStringLiteral("tag")));
    entry.addNewVersion(Entry(QString(), QString(), QString()));
    // One non-blank version anywhere makes the entry non-empty, even though the newest one is
    // blank.
    EXPECT_FALSE(entry.isEmpty());
}

TEST(VersionedEntry, DeletionStampIsReplacedAndCanBeRead) {
    VersionedEntry entry(1);
    const LocalTime longAgo = *LocalTime::fromParts(2020, 1, 2, 3, 4, 5, 6);
    entry.setDeletedTime(longAgo);
    EXPECT_TRUE(entry.deleted());
    EXPECT_EQ(entry.deletedTime(), longAgo);
    // The stored text has six fraction digits, so the last part given, 6, shows as .000006.
    EXPECT_EQ(QString::fromUtf8(json_string_value(json_object_get(entry.map().get(), "deleted_time"))),
              QStringLiteral("2020-01-02T03:04:05.000006"));

    const LocalTime before = LocalTime::now();
    // Marking an entry deleted replaces the old stamp with the current time.
    entry.setDeleted(true);
    const LocalTime after = LocalTime::now();
    ASSERT_TRUE(entry.deletedTime());
    EXPECT_GE(*entry.deletedTime(), before);
    EXPECT_LE(*entry.deletedTime(), after);
    EXPECT_EQ(memberNames(entry.map().get()), (std::vector<std::string>{"id", "versions", "deleted_time"}));
    EXPECT_TRUE(
        entry.toString().startsWith(QStringLiteral("VersionedEntry{deleted: ") + toTimeText(*entry.deletedTime())));

    // Undeleting removes the stamp, so no deletion time is left.
    entry.setDeleted(false);
    EXPECT_FALSE(entry.deleted());
    EXPECT_FALSE(entry.deletedTime());
}

TEST(VersionedEntry, ShapeFaultsAreRefused) {
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"id":"7","versions":[]})", "\"id\" is not an integer"},
        {R"({"id":7.5,"versions":[]})", "\"id\" is not an integer"},
        {R"({"versions":[]})", "no \"id\""},
        {R"({"id":1,"versions":{}})", "\"versions\" is not an array"},
        {R"({"id":1,"versions":"x"})", "\"versions\" is not an array"},
        {R"({"id":1,"versions":[],"deleted_time":"yesterday"})", "\"deleted_time\" is not a time text"},
        {R"({"id":1,"versions":[],"deleted_time":"2021-02-30T00:00:00.000"})", "\"deleted_time\" is not a time text"},
        {R"({"id":1,"versions":[],"deleted_time":17})", "\"deleted_time\" is not a time text"},
        {R"({"id":1,"versions":[],"deleted_time":null})", "\"deleted_time\" is not a time text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        VersionedEntry entry = VersionedEntry::fromJson(object(c.json));
        expectException(
            [&] {
                (void)entry.id();
                (void)entry.versions();
                (void)entry.deletedTime();
            },
            QString::fromUtf8(c.message));
    }
    expectException([] { (void)VersionedEntry::fromJson(object("[]")); }, QStringLiteral("not a JSON object"));

    // A version that is not a map fails where it is read.
    const VersionedEntry oddVersion = VersionedEntry::fromJson(object(R"({"id":1,"versions":[{"label":" "}, 5]})"));
    ASSERT_EQ(oddVersion.versions().size(), 2);
    EXPECT_EQ(oddVersion.latestEntry().label(), QStringLiteral(" "));
    expectException([&] { (void)oddVersion.versions()[1].label(); }, QStringLiteral("Version is not a JSON object"));
    expectException([&] { (void)oddVersion.isEmpty(); }, QStringLiteral("Version is not a JSON object"));
    // `toString` still works on a non-map version and writes the raw value.
    EXPECT_EQ(oddVersion.versions()[1].toString(), QStringLiteral("Entry{_map: 5}"));

    VersionedEntry badVersions = VersionedEntry::fromJson(object(R"({"id":1,"versions":{}})"));
    // Both adding and removing a version check that "versions" is an array before changing it.
    expectException([&] { badVersions.addNewVersion(Entry(QString(), QString(), QString())); },
                    QStringLiteral("\"versions\" is not an array"));
    expectException([&] { badVersions.deleteLastVersion(); }, QStringLiteral("\"versions\" is not an array"));
}

} // namespace
