#pragma once
#include "core/error.h"
#include "core/model/brindlekeep_database.h"

#include <gtest/gtest.h>

#include <QString>

#include <ostream>
#include <string>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// Runs `action` and checks that it throws our Exception whose message holds `part`.
template <typename Action>
void expectException(Action&& action, const QString& part) {
    try {
        action();
        ADD_FAILURE() << "no Exception; expected one mentioning " << part.toStdString();
    } catch (const Exception& e) {
        EXPECT_TRUE(e.message().contains(part)) << "message: " << e.message().toStdString();
    }
}

inline BrindlekeepDatabase parseDoc(const char* json) {
    return BrindlekeepDatabase::parse(QByteArray(json));
}

// The member names of a JSON object in map order.
inline std::vector<std::string> memberNames(const json_t* map) {
    std::vector<std::string> names;
    const char* key;
    json_t* value;
    json_object_foreach(const_cast<json_t*>(map), key, value) names.emplace_back(key);
    return names;
}
