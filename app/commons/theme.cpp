/*
 * Returns the fixed colours as fresh values on each call and builds the application palette from
 * them. apply installs that palette together with the Fusion style, the application names and the
 * default locale.
 */
#include "app/commons/theme.h"

#include <QApplication>
#include <QLocale>
#include <QStyleFactory>

namespace theme {

QColor primary() {
    return QColor(0x19, 0x76, 0xD2);
}
QColor primaryDark() {
    return QColor(0x0D, 0x47, 0xA1);
}
QColor onPrimary() {
    return Qt::white;
}
QColor surface() {
    return Qt::white;
}
QColor background() {
    return QColor(0xF5, 0xF7, 0xFA);
}
QColor fill() {
    return QColor(0xEE, 0xF2, 0xF7);
}
QColor outline() {
    return QColor(0x8A, 0x94, 0xA3);
}
QColor textPrimary() {
    return QColor(0x1F, 0x23, 0x28);
}
QColor textSecondary() {
    return QColor(0x5F, 0x67, 0x73);
}
QColor error() {
    return QColor(0xC6, 0x28, 0x28);
}
QColor barrier() {
    return QColor(0, 0, 0, 0x8A);
}

QPalette palette() {
    QPalette p;
    p.setColor(QPalette::Window, background());
    p.setColor(QPalette::WindowText, textPrimary());
    p.setColor(QPalette::Base, surface());
    p.setColor(QPalette::AlternateBase, fill());
    p.setColor(QPalette::Text, textPrimary());
    p.setColor(QPalette::PlaceholderText, textSecondary());
    p.setColor(QPalette::Button, surface());
    p.setColor(QPalette::ButtonText, primary());
    p.setColor(QPalette::BrightText, error());
    p.setColor(QPalette::Highlight, primary());
    p.setColor(QPalette::HighlightedText, onPrimary());
    p.setColor(QPalette::Link, primary());
    p.setColor(QPalette::ToolTipBase, textPrimary());
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::Light, Qt::white);
    p.setColor(QPalette::Midlight, QColor(0xE3, 0xE7, 0xED));
    p.setColor(QPalette::Mid, QColor(0xC4, 0xCA, 0xD3));
    p.setColor(QPalette::Dark, outline());
    p.setColor(QPalette::Shadow, QColor(0x40, 0x44, 0x4A));
    const QColor disabledText(0x9A, 0xA1, 0xAB);
    // Only these three text roles and Highlight get their own disabled colours; every other role
    // set here is the same in all colour groups.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0xB0, 0xBE, 0xC5));
    return p;
}

void apply(QApplication& app) {
    // The application and organisation names decide where QSettings keeps its data, so changing
    // them puts saved settings out of reach.
    QApplication::setApplicationName(QStringLiteral("Brindlekeep"));
    QApplication::setOrganizationName(QStringLiteral("Brindlekeep"));
    // The desktop file name lets the desktop shell match the windows to their launcher entry.
    QApplication::setDesktopFileName(QStringLiteral("brindlekeep"));
    // The default applies to QLocale objects built after this call.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The palette is set after the style so that the style's own standard palette does not take
    // its place.
    app.setPalette(palette());
}

} // namespace theme
