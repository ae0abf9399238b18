#include "app/core/console.h"

#include <cstdio>
#include <mutex>

void consoleLine(const QString& line) {
    // Worker-pool tasks may write too; one lock keeps their lines whole.
    static std::mutex lock;
    const QByteArray bytes = line.toUtf8() + '\n';
    const std::lock_guard<std::mutex> guard(lock);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}
