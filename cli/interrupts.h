#pragma once
// Ctrl-C, a closed terminal or a kill must not lose what the local store has not written yet,
// nor leave the terminal without echo. The handlers only note the signal, put the terminal back
// and wake the event loop; main then writes the store and ends the process by the same signal,
// so the caller still sees how it ended.
#include <csignal>

struct termios;

namespace cli::interrupts {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (without SA_RESTART, so a blocking read
// returns), and ignores SIGPIPE: a reader that goes away must not kill the process before the
// store is written.
void install();

// The signal that arrived, or 0.
int pendingSignal();

// The read end of a pipe that becomes readable when a signal arrives.
int wakeUpDescriptor();

// While a passphrase is typed: the terminal and the settings to put back if a signal arrives.
// nullptr forgets them.
void rememberTerminal(int fd, const termios* settings);

// Ends the process by the signal's default action.
[[noreturn]] void endBySignal(int signal);

} // namespace cli::interrupts
