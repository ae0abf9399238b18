/*
 * Builds the labelled input as a label over a line edit, and styles the edit through one style
 * sheet that restyle rebuilds from the current fill and the subclass's extra rules.
 */
#include "app/commons/text_field.h"

#include "app/commons/theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TextField::TextField(const QString& label, QWidget* parent)
    : QWidget(parent)
    , m_label(new QLabel(label, this))
    , m_edit(new QLineEdit(this))
    , m_fill(theme::fill()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    QPalette labelPalette = m_label->palette();
    labelPalette.setColor(QPalette::WindowText, theme::textSecondary());
    m_label->setPalette(labelPalette);
    // A mnemonic in the label moves focus to the edit.
    m_label->setBuddy(m_edit);
    layout->addWidget(m_label);
    layout->addWidget(m_edit);
    m_edit->setAccessibleName(label);
    m_edit->setMinimumHeight(40);
    // Focusing the field, by tab or setFocus, lands in the edit.
    setFocusProxy(m_edit);
    connect(m_edit, &QLineEdit::textChanged, this, &TextField::textChanged);
    // Called from the base constructor, extraStyle resolves to this class's empty version, so a
    // subclass must call restyle from its own constructor for its rules to apply.
    restyle();
}

QString TextField::text() const {
    return m_edit->text();
}

void TextField::setText(const QString& text) {
    m_edit->setText(text);
}

QString TextField::label() const {
    return m_label->text();
}

void TextField::setFillColor(const QColor& color) {
    m_fill = color.isValid() ? color : theme::fill();
    restyle();
}

// The focus rule trades 1 px of padding for the extra border pixel (1 + 10 = 2 + 9), so the text
// does not shift when the input gains focus; HexArgb keeps the fill's alpha.
void TextField::restyle() {
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                         " border-radius: 4px; padding: 0px 10px; %5 }"
                                         "QLineEdit:focus { border: 2px solid %4; padding: 0px 9px; }"
                                         "QLineEdit:disabled { color: %3; }")
                              .arg(m_fill.name(QColor::HexArgb), theme::textPrimary().name(), theme::outline().name(),
                                   theme::primary().name(), extraStyle()));
}
