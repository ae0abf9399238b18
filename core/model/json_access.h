#pragma once
// Checked reads and writes of the members of the document's maps. Every shape fault becomes an
// Exception with a message that names the member; nothing here trusts the document.
#include "core/model/json_ref.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace json_access {

// A new JSON string holding `text` (UTF-8). Throws when jansson refuses it.
JsonRef makeString(const QString& text);
// A new empty object or array. Throws when out of memory.
JsonRef makeObject();
JsonRef makeArray();

// The text under `key`, nothing when the member is missing; throws when it is present but not text,
// or when `map` is not a JSON object.
std::optional<QString> optionalText(const json_t* map, const char* key, const char* what);
// The same, "" when missing.
QString text(const json_t* map, const char* key, const char* what);
// Stores `value` under `key` (taking a reference of its own). Throws on failure.
void set(json_t* map, const char* key, const JsonRef& value);
// The integer under `key`; nothing when missing; throws when present but not an integer.
std::optional<std::int64_t> optionalInteger(const json_t* map, const char* key, const char* what);

// The "versions" array of an entry map, nullptr when the member is missing. Throws when it is not an
// array. Its elements are checked where they are read (a version that is not a map fails then).
json_t* checkedVersions(const json_t* entryMap);

// The document's "entries" array; throws when it is missing or not an array.
json_t* entriesArray(const json_t* document);
// Element `index` of "entries"; throws when it is not an entry map.
json_t* checkedEntry(const json_t* entries, std::size_t index);

// Every change that the model's classes make to an entry or to a document's entry list counts here,
// whatever document it belongs to. The search keeps what it learned about a document while the
// count stands still.
void noteEdit();
std::uint64_t editCount();

} // namespace json_access
