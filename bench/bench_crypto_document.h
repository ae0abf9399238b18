/*
 * Builds one JSON text for the container benchmarks to pack and unpack: an entries array and a
 * counter, each entry an id and a versions array of time, label, tags and content strings. Every
 * draw comes from a single generator, so the same count always yields the same bytes.
 */
#pragma once
// A plausible vault document for the container benchmarks: entries with one to three versions,
// labels and tags drawn from small vocabularies, random passphrase-like content and now and
// then a note. Deterministic for a given entry count, so runs compare like with like.
#include <QByteArray>

#include <random>

namespace benchdoc {

inline QByteArray makeDocument(int entries) {
    static const char* const sites[] = {"github.com", "mail.example.org", "bank", "router admin",
                                        "wifi home",  "shop.example.com", "vpn",  "cloud console",
                                        "forum",      "insurance portal"};
    static const char* const tags[] = {"work", "personal", "finance", "dev", "home", "old", "shared", ""};
    static const char alphabet[] = "1234567890!#$%^&*()_-+=?><|'qwertyuiopasdfghjklzxcvbnmQWERTYUIOPASDFGHJKLZXCVBNM";
    // Seeded with the count itself, so the 1,000-entry document is not simply the first part of
    // the 10,000-entry one.
    std::mt19937 gen(static_cast<std::mt19937::result_type>(entries));
    auto pick = [&](int n) {
        return static_cast<int>(gen() % static_cast<unsigned>(n));
    };

    QByteArray json;
    json.reserve(static_cast<qsizetype>(entries) * 230);
    json += "{\"entries\":[";
    for (int i = 0; i < entries; ++i) {
        if (i)
            json += ',';
        json += "{\"id\":" + QByteArray::number(i) + ",\"versions\":[";
        // Three versions when pick(10) is 0 (1 in 10). Otherwise two when pick(4) is 0 (9 in 40),
        // else one (27 in 40). pick(4) is drawn only on that second branch, so entries use
        // differing numbers of draws.
        const int versions = 1 + (pick(10) == 0 ? 2 : pick(4) == 0 ? 1 : 0);
        for (int v = 0; v < versions; ++v) {
            if (v)
                json += ',';
            // Each field is a fixed digit followed by one drawn digit, so widths never vary: years
            // 2020 to 2024, months 01 to 09, days 10 to 19, and milliseconds 100 to 999. The \\n
            // is a JSON escape that splits the content into lines.
            json += "{\"time\":\"202" + QByteArray::number(pick(5)) + "-0" + QByteArray::number(1 + pick(9)) + "-1" +
                    QByteArray::number(pick(10)) + "T1" + QByteArray::number(pick(10)) + ":2" +
                    QByteArray::number(pick(10)) + ":3" + QByteArray::number(pick(10)) + '.' +
                    QByteArray::number(100 + pick(900)) + "\",\"label\":\"" + sites[pick(10)] + ' ' +
                    QByteArray::number(i) + "\",\"tags\":\"" + tags[pick(8)] + "\",\"content\":\"user" +
                    QByteArray::number(pick(5000)) + "\\n";
            for (int c = 0; c < 16; ++c) {
                const char ch = alphabet[pick(static_cast<int>(sizeof alphabet) - 1)];
                json += ch == '"' || ch == '\\' ? 'x' : ch;
            }
            if (pick(4) == 0)
                json += "\\nrecovery codes kept in the drawer, renew every year";
            json += "\"}";
        }
        json += "]}";
        // json.size() - 1 is the closing brace just appended, so the field lands inside that
        // entry's object, for about 1 entry in 50.
        if (pick(50) == 0)
            json.insert(json.size() - 1, ",\"deleted_time\":\"2024-02-03T04:05:06.789\"");
    }
    json += "],\"counter\":" + QByteArray::number(entries) + '}';
    return json;
}

} // namespace benchdoc
