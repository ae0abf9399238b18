#pragma once
// Our own SVG icons (app/resources/icons), drawn in one colour that the caller chooses.
#include <QColor>
#include <QIcon>
#include <QString>

// The icon of that name ("exit", "menu", "clear", "plus", "eye", "eye-off", "check", "warning",
// "pencil", "delete", "commit", "discard", "back", "copy") in the given colour, or in the quiet
// secondary text colour when none is given. "brindlekeep" is the application icon in its own
// colours. An unknown name gives a null icon.
QIcon icon(const QString& name, const QColor& color = QColor());

// The same icon repainted in one colour: every pixel the icon covers takes that colour, its
// coverage kept. Header bars use it so that any icon reads on their background.
QIcon tintedIcon(const QIcon& source, const QColor& color);
