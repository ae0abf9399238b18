#pragma once
// Progress lines for the user's terminal. Every unit writes its plain progress lines through here
// so that they share one stream and one format (no levels, no time stamps).
#include <QString>

// Writes the line and a line break to standard error and flushes, so that a line is visible even
// when the process dies right after it.
void consoleLine(const QString& line);
