/*
 * Implements checked member access on jansson maps. Each reader looks a key up, returns nothing
 * when it is absent, and throws an Exception that names the member when its type is wrong. The
 * makers wrap fresh jansson values with JsonRef::adopt, so the one reference jansson returns is
 * owned exactly once. A process-wide atomic counter records edits for the search to compare
 * against.
 */
#include "core/model/json_access.h"

#include "core/error.h"

#include <QByteArray>

#include <atomic>
#include <new>

namespace json_access {

JsonRef makeString(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // json_stringn returns NULL when the bytes are not valid UTF-8 or cannot be allocated, and
    // both cases become an Exception.
    JsonRef value = JsonRef::adopt(json_stringn(utf8.constData(), static_cast<size_t>(utf8.size())));
    if (!value)
        throw Exception(QStringLiteral("Text is not valid UTF-8"));
    return value;
}

JsonRef makeObject() {
    JsonRef value = JsonRef::adopt(json_object());
    if (!value)
        throw std::bad_alloc();
    return value;
}

JsonRef makeArray() {
    JsonRef value = JsonRef::adopt(json_array());
    if (!value)
        throw std::bad_alloc();
    return value;
}

std::optional<QString> optionalText(const json_t* map, const char* key, const char* what) {
    if (!json_is_object(map))
        throw Exception(QStringLiteral("%1 is not a JSON object").arg(QLatin1StringView(what)));
    const json_t* value = json_object_get(map, key);
    if (!value)
        return std::nullopt;
    if (!json_is_string(value))
        throw Exception(
            QStringLiteral("%1 member \"%2\" is not text").arg(QLatin1StringView(what), QLatin1StringView(key)));
    return QString::fromUtf8(json_string_value(value), static_cast<qsizetype>(json_string_length(value)));
}

QString text(const json_t* map, const char* key, const char* what) {
    // A missing member and an empty one give the same empty string, so callers that must tell them
    // apart use optionalText.
    return optionalText(map, key, what).value_or(QString());
}

void set(json_t* map, const char* key, const JsonRef& value) {
    // json_object_set takes its own reference, so the caller's JsonRef keeps its count. A non-zero
    // result means jansson refused the store, for example because the key is not valid UTF-8 or
    // `map` is not an object.
    if (json_object_set(map, key, value.get()) != 0)
        throw Exception(QStringLiteral("Could not store member \"%1\"").arg(QLatin1StringView(key)));
}

std::optional<std::int64_t> optionalInteger(const json_t* map, const char* key, const char* what) {
    // json_object_get gives NULL when `map` is not an object, so here a non-object map reads as a
    // missing member.
    const json_t* value = json_object_get(map, key);
    if (!value)
        return std::nullopt;
    if (!json_is_integer(value))
        throw Exception(
            QStringLiteral("%1 member \"%2\" is not an integer").arg(QLatin1StringView(what), QLatin1StringView(key)));
    return static_cast<std::int64_t>(json_integer_value(value));
}

json_t* checkedVersions(const json_t* entryMap) {
    json_t* versions = json_object_get(entryMap, "versions");
    if (!versions)
        return nullptr;
    if (!json_is_array(versions))
        throw Exception(QStringLiteral("Entry member \"versions\" is not an array"));
    return versions;
}

json_t* entriesArray(const json_t* document) {
    json_t* entries = json_object_get(document, "entries");
    // json_is_array(NULL) is false, so a missing member and a wrong type both throw this message.
    if (!json_is_array(entries))
        throw Exception(QStringLiteral("Database document has no \"entries\" array"));
    return entries;
}

json_t* checkedEntry(const json_t* entries, std::size_t index) {
    json_t* entry = json_array_get(entries, index);
    if (!json_is_object(entry))
        throw Exception(QStringLiteral("Entry is not a JSON object"));
    return entry;
}

namespace {
std::atomic<std::uint64_t> edits{0};
}

void noteEdit() {
    // Relaxed order is used because readers only compare the count for change and no other data is
    // published through it.
    edits.fetch_add(1, std::memory_order_relaxed);
}
std::uint64_t editCount() {
    return edits.load(std::memory_order_relaxed);
}

} // namespace json_access
