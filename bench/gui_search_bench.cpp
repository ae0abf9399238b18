// Typing in the search input of a large vault: each keystroke works the whole list out again
// (the search runs over every entry, the list model is reset) and repaints the visible rows.
// Builds the real database screen offscreen over a generated vault and times every keystroke of
// a typing session: words typed, corrected with Backspace, cleared, typed again.
//
//   bk_gui_search_bench [ENTRIES=100000] [ROUNDS=5]
#include "app/commons/text_field.h"
#include "app/commons/theme.h"
#include "app/core/brindlekeep_app.h"
#include "app/database_loaded/database_loaded_screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// CPU time of this thread: on a shared machine, what the keystroke itself costs, without the
// time the scheduler gave to other programs.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

const char* const kServices[] = {"Bank",    "Email",  "Bicycle lock", "Router",  "Insurance", "Pharmacy",
                                 "Library", "Garage", "Travel",       "Cloud",   "Dentist",   "Tax office",
                                 "Gym",     "School", "Phone",        "Work VPN"};
const char* const kKinds[] = {"account", "PIN", "recovery code", "login", "card", "backup key", "admin", "guest"};
const char* const kTags[] = {"home", "work", "family", "finance", "travel", "health", "old"};

BrindlekeepDatabase makeVault(int entries) {
    BrindlekeepDatabase database;
    QRandomGenerator random(20240601);
    for (int i = 0; i < entries; ++i) {
        const QString label = QStringLiteral("%1 %2 %3")
                                  .arg(QString::fromLatin1(kServices[random.bounded(int(std::size(kServices)))]),
                                       QString::fromLatin1(kKinds[random.bounded(int(std::size(kKinds)))]))
                                  .arg(i);
        const QString tags = QString::fromLatin1(kTags[random.bounded(int(std::size(kTags)))]);
        QString content;
        for (int c = 0; c < 24; ++c)
            content.append(QChar(u'!' + random.bounded(94)));
        VersionedEntry entry = database.addEntry();
        entry.addNewVersion(Entry(content, label, tags));
    }
    return database;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values.at(at);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    theme::apply(application);
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    QElapsedTimer clock;
    clock.start();
    BrindlekeepDatabase database = makeVault(entries);
    std::printf("vault of %d entries generated in %lld ms\n", entries, static_cast<long long>(clock.elapsed()));
    BrindlekeepApp::instance().user = QStringLiteral("bench");
    BrindlekeepApp::instance().readOnly = false;

    clock.restart();
    DatabaseLoadedScreen screen(database);
    screen.resize(480, 720);
    screen.show();
    QCoreApplication::processEvents();
    std::printf("screen with the full list shown in %lld ms\n", static_cast<long long>(clock.elapsed()));

    QLineEdit* edit = screen.searchField()->lineEdit();
    QWidget* viewport = screen.listView()->viewport();
    // A session of typing: two words, a slip corrected, the input cleared, another search.
    const QString session = QStringLiteral("bank acc\b\b\bpin\x1b"
                                           "email rec\x1b"
                                           "ro\x1b"
                                           "tax off 12\x1b");
    std::vector<double> perKey;
    std::vector<double> perKeyTotal;
    std::vector<double> perKeyCpu;
    std::vector<double> perKeyTotalCpu;
    std::vector<double> firstKey; // one letter matches the most entries: the worst case
    for (int round = 0; round < rounds; ++round) {
        bool startOfWord = true;
        for (QChar ch : session) {
            QElapsedTimer key;
            key.start();
            const double cpuStart = threadCpuMs();
            if (ch == QLatin1Char('\b'))
                QTest::keyClick(edit, Qt::Key_Backspace);
            else if (ch == QChar(0x1b))
                screen.clearSearchAction()->trigger();
            else
                QTest::keyClick(edit, ch.toLatin1());
            // The frame the user sees: the visible rows painted with the new list.
            viewport->repaint();
            const double ms = static_cast<double>(key.nsecsElapsed()) / 1e6;
            perKey.push_back(ms);
            perKeyCpu.push_back(threadCpuMs() - cpuStart);
            // Then whatever the keystroke left for later (the old list's release), so the total
            // work of a keystroke is known too.
            QCoreApplication::processEvents();
            perKeyTotal.push_back(static_cast<double>(key.nsecsElapsed()) / 1e6);
            perKeyTotalCpu.push_back(threadCpuMs() - cpuStart);
            if (startOfWord && ch.isLetter())
                firstKey.push_back(ms);
            startOfWord = (ch == QChar(0x1b));
        }
    }
    // The same texts searched without the screen: what the model alone costs.
    std::vector<double> searchOnly;
    for (int round = 0; round < rounds; ++round) {
        QString text;
        for (QChar ch : session) {
            if (ch == QLatin1Char('\b'))
                text.chop(1);
            else if (ch == QChar(0x1b))
                text.clear();
            else
                text.append(ch);
            QElapsedTimer search;
            search.start();
            const EntryMatches found = database.findEntries(text);
            searchOnly.push_back(static_cast<double>(search.nsecsElapsed()) / 1e6);
        }
    }
    std::printf("search alone (ms): median %.2f  p90 %.2f  max %.2f\n", percentile(searchOnly, 0.5),
                percentile(searchOnly, 0.9), *std::max_element(searchOnly.begin(), searchOnly.end()));
    std::printf("keystrokes: %zu over %d rounds; rows shown after the last: %d\n", perKey.size(), rounds,
                screen.listView()->model()->rowCount());
    std::printf("per keystroke until the frame is drawn (ms): median %.2f  p90 %.2f  max %.2f\n",
                percentile(perKey, 0.5), percentile(perKey, 0.9), *std::max_element(perKey.begin(), perKey.end()));
    std::printf("per keystroke with the work left for after the frame (ms): median %.2f  p90 %.2f  max %.2f\n",
                percentile(perKeyTotal, 0.5), percentile(perKeyTotal, 0.9),
                *std::max_element(perKeyTotal.begin(), perKeyTotal.end()));
    std::printf("CPU time per keystroke until the frame (ms): median %.2f  p90 %.2f; with the later work: median "
                "%.2f  p90 %.2f\n",
                percentile(perKeyCpu, 0.5), percentile(perKeyCpu, 0.9), percentile(perKeyTotalCpu, 0.5),
                percentile(perKeyTotalCpu, 0.9));
    const auto slowest = static_cast<std::size_t>(std::max_element(perKey.begin(), perKey.end()) - perKey.begin());
    std::printf("slowest keystroke: number %zu of %zu, %.2f ms wall, %.2f ms CPU\n",
                slowest % static_cast<std::size_t>(session.size()) + 1, static_cast<std::size_t>(session.size()),
                perKey[slowest], perKeyCpu[slowest]);
    std::printf("first letter of a search (ms): median %.2f  max %.2f\n", percentile(firstKey, 0.5),
                *std::max_element(firstKey.begin(), firstKey.end()));
    return 0;
}
