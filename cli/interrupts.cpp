/*
 * Handles SIGINT, SIGTERM and SIGHUP for the whole process. The handler keeps only the first
 * signal, restores any terminal settings registered through rememberTerminal, and writes one byte
 * to a non-blocking wake-up pipe whose read end other code polls. pendingSignal and
 * wakeUpDescriptor expose that state outside the handler. endBySignal restores the default action,
 * unblocks the signal and raises it again, with _Exit(128 + signal) as a fallback.
 */
#include "cli/interrupts.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <termios.h>
#include <unistd.h>

namespace cli::interrupts {

namespace {

volatile std::sig_atomic_t g_signal = 0;
int g_wakeUp[2] = {-1, -1};
volatile std::sig_atomic_t g_terminalFd = -1;
struct termios g_terminalSettings;

extern "C" void onSignal(int signal) {
    const int savedErrno = errno;
    // A second signal does not overwrite the first, so the process ends by the signal that started
    // the shutdown.
    if (g_signal == 0)
        g_signal = signal;
    if (g_terminalFd >= 0)
        ::tcsetattr(g_terminalFd, TCSANOW, &g_terminalSettings);
    if (g_wakeUp[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(g_wakeUp[1], &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

void install() {
    if (::pipe2(g_wakeUp, O_CLOEXEC | O_NONBLOCK) != 0)
        g_wakeUp[0] = g_wakeUp[1] = -1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

int pendingSignal() {
    return g_signal;
}

int wakeUpDescriptor() {
    return g_wakeUp[0];
}

void rememberTerminal(int fd, const termios* settings) {
    if (!settings) {
        g_terminalFd = -1;
        return;
    }
    // The descriptor is cleared before the settings are copied and set only afterwards, so a
    // handler that runs in between never applies half-copied settings.
    g_terminalFd = -1;
    g_terminalSettings = *settings;
    g_terminalFd = fd;
}

void endBySignal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
}

} // namespace cli::interrupts
