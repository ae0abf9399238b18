#pragma once
#include <QFont>

// The monospace face of an entry's content: the embedded Source Code Pro, or the system's fixed
// font should the embedded file fail to load.
QFont contentFont();
