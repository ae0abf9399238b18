/*
 * Supplies the monospace font for entry contents, registering the embedded typeface once and
 * falling back to the system's fixed font.
 */
#include "app/view_entry/content_font.h"

#include <QFontDatabase>
#include <QString>
#include <QStringList>

namespace {

int registerEmbeddedFont() {
    return QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/SourceCodePro-Regular.ttf"));
}

} // namespace

QFont contentFont() {
    // Registered once per process; a failed registration returns -1, which is kept, so every later
    // call falls back.
    static const int fontId = registerEmbeddedFont();
    if (fontId >= 0) {
        const QStringList families = QFontDatabase::applicationFontFamilies(fontId);
        if (!families.isEmpty()) {
            QFont font(families.first());
            font.setStyleHint(QFont::Monospace);
            font.setFixedPitch(true);
            return font;
        }
    }
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}
