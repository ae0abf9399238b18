#pragma once
// Runs one function with one argument on the worker pool and awaits its result without blocking
// the calling thread. The function gets its own copy of the argument; an exception thrown on the
// worker is carried back and rethrown at the co_await, since QFuture only forwards QException.
#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <utility>
#include <variant>

namespace workers {

template <typename R>
using Outcome = std::variant<R, std::exception_ptr>;

template <typename R, typename A>
QCoro::Task<R> run(QThreadPool* pool, R (*function)(A), std::decay_t<A> argument) {
    auto job = [function](std::decay_t<A> arg) -> Outcome<R> {
        try {
            return Outcome<R>(std::in_place_index<0>, function(std::move(arg)));
        } catch (...) {
            return Outcome<R>(std::in_place_index<1>, std::current_exception());
        }
    };
    QFuture<Outcome<R>> future = QtConcurrent::run(pool, std::move(job), std::move(argument));
    Outcome<R> outcome = co_await future;
    if (outcome.index() == 1)
        std::rethrow_exception(std::get<1>(outcome));
    co_return std::move(std::get<0>(outcome));
}

} // namespace workers
