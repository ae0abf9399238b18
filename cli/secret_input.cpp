/*
 * Reads passphrases and entry content from standard input or the controlling terminal into
 * SecureBytes buffers, then decodes them as UTF-8. Every read first goes through waitReadable,
 * which polls the input together with the signal wake-up pipe and throws Interrupted once a signal
 * is pending, so a blocked prompt ends on Ctrl-C or a kill. readPassphrase turns echo off,
 * registers the saved terminal settings with the interrupt module, and restores them before any
 * failure propagates. readContent reads to the end of input and drops one final line break.
 */
#include "cli/secret_input.h"

#include "cli/interrupts.h"
#include "core/error.h"
#include "core/secure_bytes.h"

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <exception>
#include <optional>

namespace cli {

namespace {

class Interrupted : public Exception {
public:
    Interrupted()
        : Exception(QStringLiteral("Interrupted")) {}
};

// Waits until `fd` can be read or a signal arrived. A signal may be delivered to any thread of
// the process, so a blocking read alone might never notice it; the wake-up pipe always does.
void waitReadable(int fd) {
    for (;;) {
        if (interrupts::pendingSignal())
            throw Interrupted();
        pollfd fds[2] = {{fd, POLLIN, 0}, {interrupts::wakeUpDescriptor(), POLLIN, 0}};
        // If install could not create the wake-up pipe, only the input is polled, and the
        // pendingSignal checks around poll are the only way a signal is noticed.
        const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
        const int ready = ::poll(fds, count, -1);
        if (ready < 0 && errno != EINTR)
            throw Exception(QStringLiteral("Could not read standard input: ") +
                            QString::fromLocal8Bit(strerror(errno)));
        if (interrupts::pendingSignal())
            throw Interrupted();
        // Readiness of the wake-up pipe alone loops back to the signal check. POLLHUP or POLLERR
        // on the input also sets revents, so read then reports the end or the error.
        if (ready > 0 && fds[0].revents)
            return;
    }
}

// Reads one byte; false at the end of the input.
bool readByte(int fd, unsigned char& byte) {
    for (;;) {
        waitReadable(fd);
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 1)
            return true;
        if (n == 0)
            return false;
        // EAGAIN is possible because the descriptor may be non-blocking; the loop then waits in
        // poll again instead of failing.
        if (errno != EINTR && errno != EAGAIN)
            throw Exception(QStringLiteral("Could not read standard input: ") +
                            QString::fromLocal8Bit(strerror(errno)));
    }
}

// One line without its line break; nothing when the input ended before any byte of it.
std::optional<SecureBytes> readLine(int fd) {
    SecureBytes line;
    line.reserve(256);
    unsigned char byte = 0;
    bool any = false;
    while (readByte(fd, byte)) {
        any = true;
        if (byte == '\n')
            return line;
        line.push_back(byte);
    }
    // An empty line gives an empty buffer, not nullopt. A last line without a line break is
    // returned as it stands.
    if (!any)
        return std::nullopt;
    return line;
}

SecureBytes readAll(int fd) {
    SecureBytes all;
    unsigned char chunk[16384];
    for (;;) {
        waitReadable(fd);
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            // Grown by hand so that no reallocation leaves an unwiped copy behind.
            if (all.size() + static_cast<size_t>(n) > all.capacity()) {
                SecureBytes bigger;
                bigger.reserve(std::max(all.capacity() * 2, all.size() + static_cast<size_t>(n)));
                bigger.assign(all.begin(), all.end());
                all.swap(bigger);
            }
            all.insert(all.end(), chunk, chunk + n);
            continue;
        }
        if (n == 0)
            break;
        if (errno != EINTR && errno != EAGAIN) {
            // The chunk may still hold bytes that were already read, so it is wiped before the
            // exception leaves.
            sodium_memzero(chunk, sizeof chunk);
            throw Exception(QStringLiteral("Could not read standard input: ") +
                            QString::fromLocal8Bit(strerror(errno)));
        }
    }
    sodium_memzero(chunk, sizeof chunk);
    return all;
}

QString decodeUtf8(const SecureBytes& bytes, const QString& what) {
    // With ConvertInitialBom, a leading byte order mark is kept in the text as U+FEFF rather than
    // skipped, so the bytes typed are passed on unchanged.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(
        QByteArrayView(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) {
        // A partial decode may already hold part of the secret, so it is wiped before the error is
        // thrown.
        wipeString(text);
        throw Exception(what + QStringLiteral(" is not UTF-8 text"));
    }
    return text;
}

// Errors are ignored here: a prompt or hint that cannot be shown does not stop the read that
// follows.
void writeAll(int fd, const QByteArray& text) {
    const char* data = text.constData();
    qsizetype left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        left -= n;
    }
}

} // namespace

// Decided once, at construction; every later read takes the terminal or pipe path from this flag.
SecretInput::SecretInput()
    : m_interactive(::isatty(STDIN_FILENO) == 1) {}

SecretInput::~SecretInput() = default;

QString SecretInput::readPassphrase(const QString& prompt, const QString& what) {
    // Each call consumes the next line of standard input, so passwd takes the old passphrase, the
    // new one and the confirmation from three lines in that order.
    if (!m_interactive) {
        std::optional<SecureBytes> line = readLine(STDIN_FILENO);
        if (!line)
            throw Exception(what + QStringLiteral(" was not given: standard input ended before it"));
        return decodeUtf8(*line, what);
    }

    // The controlling terminal, so that the prompt shows even when standard error is redirected.
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    const bool ownFd = fd >= 0;
    if (!ownFd)
        fd = STDIN_FILENO;
    // The prompt goes to /dev/tty when it opened; otherwise it goes to standard error.
    const int promptFd = ownFd ? fd : STDERR_FILENO;

    termios saved{};
    const bool haveTerminal = ::tcgetattr(fd, &saved) == 0;
    if (haveTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL; // the Enter still moves to the next line
        // Registered before echo is turned off, so a signal that arrives once echo is off finds
        // settings to put back.
        interrupts::rememberTerminal(fd, &saved);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    writeAll(promptFd, prompt.toUtf8());

    std::optional<SecureBytes> line;
    std::exception_ptr failure;
    // Any failure, including Interrupted, is held until the terminal is restored and the
    // descriptor is closed, then rethrown.
    try {
        line = readLine(fd);
    } catch (...) {
        failure = std::current_exception();
    }
    if (haveTerminal) {
        ::tcsetattr(fd, TCSANOW, &saved);
        interrupts::rememberTerminal(-1, nullptr);
    }
    if (ownFd)
        ::close(fd);
    if (failure)
        std::rethrow_exception(failure);
    if (!line)
        throw Exception(what + QStringLiteral(" was not given: the input ended before it"));
    return decodeUtf8(*line, what);
}

QString SecretInput::readContent() {
    if (m_interactive) {
        const QByteArray hint = QByteArrayLiteral("Content (end it with Ctrl-D on a line of its own):\n");
        writeAll(STDERR_FILENO, hint);
    }
    SecureBytes all = readAll(STDIN_FILENO);
    // Only one line break is removed: "a\n\n" becomes "a\n". This is what takes off the break that
    // show --field adds.
    if (!all.empty() && all.back() == '\n')
        all.pop_back();
    return decodeUtf8(all, QStringLiteral("The content on standard input"));
}

} // namespace cli
