#pragma once
// Awaiting one emission of a Qt signal from a coroutine.
//
// Unlike qCoro(object, &Class::signal), this also ends when the sender is destroyed before it
// emits (a dialog whose window went away), so the awaiting coroutine never hangs and its frame is
// never stranded. The awaiting coroutine is resumed from the event loop, not from inside the
// emission, so it may delete the sender straight away.
#include <QCoreApplication>
#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>

namespace bk {
namespace detail {

class SignalAwaiter {
public:
    template <typename Sender, typename Signal>
    SignalAwaiter(Sender* sender, Signal signal) {
        if (!sender) {
            m_done = true;
            return;
        }
        m_context = std::make_unique<QObject>();
        QObject::connect(sender, signal, m_context.get(), [this](auto&&...) { finish(true); });
        QObject::connect(sender, &QObject::destroyed, m_context.get(), [this] { finish(false); });
    }
    SignalAwaiter(const SignalAwaiter&) = delete;
    SignalAwaiter& operator=(const SignalAwaiter&) = delete;

    bool await_ready() const noexcept { return m_done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { m_handle = handle; }
    bool await_resume() const noexcept { return m_emitted; }

private:
    void finish(bool emitted) {
        if (m_done)
            return;
        m_done = true;
        m_emitted = emitted;
        if (auto handle = m_handle) {
            m_handle = {};
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }

    std::unique_ptr<QObject> m_context;
    std::coroutine_handle<> m_handle;
    bool m_done = false;
    bool m_emitted = false;
};

} // namespace detail

// Completes with true at the next emission of the signal, or with false when the sender is
// destroyed first (or is null).
template <typename Sender, typename Signal>
QCoro::Task<bool> awaitSignal(Sender* sender, Signal signal) {
    co_return co_await detail::SignalAwaiter(sender, signal);
}

} // namespace bk
