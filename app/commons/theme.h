#pragma once
// The look every screen shares: Fusion with a light palette whose primary colour is blue, and
// US English as the only locale, so every text the toolkit writes itself is in US English.
#include <QColor>
#include <QPalette>

class QApplication;

namespace theme {

QColor primary();       // header bars, the default button, focus rings
QColor primaryDark();   // pressed primary surfaces
QColor onPrimary();     // text and icons on the primary colour
QColor surface();       // cards and dialogs
QColor background();    // the window behind the screens
QColor fill();          // the inside of text inputs
QColor outline();       // the border of text inputs
QColor textPrimary();   // body text
QColor textSecondary(); // labels and quiet icons
QColor error();         // the warning sign, destructive actions
QColor barrier();       // the translucent black that dims what a dialog covers

QPalette palette();

// Fusion, the palette and the locale; the application's name and organisation for the settings.
void apply(QApplication& app);

} // namespace theme
