#pragma once
// Runs a coroutine to completion in a nested event loop, with a deadline, and hands back its
// value or rethrows its exception. QCoro::waitFor hangs when the task throws, hence this helper.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace bktest {

struct DeadlineExceeded : std::runtime_error {
    DeadlineExceeded() : std::runtime_error("task did not finish before its deadline") {}
};

template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    auto wrapper = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
            } else {
                result.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = wrapper();
    if (!done) {
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(deadline);
        loop.exec();
    }
    if (!done)
        throw DeadlineExceeded();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Spins the event loop until the predicate holds or the deadline passes; returns the predicate.
bool waitUntil(const std::function<bool()>& predicate,
               std::chrono::milliseconds deadline = std::chrono::seconds(10));

} // namespace bktest
