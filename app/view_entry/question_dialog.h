#pragma once
// The confirmation questions of the entry view: a card over the page with a title, a text and two
// buttons, "Cancel" (white on green) and a confirming one (white on red).
#include "app/commons/overlay_dialog.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class QPushButton;

class QuestionDialog : public OverlayDialog {
    Q_OBJECT
public:
    // The result code of "Cancel"; the confirming button accepts, a click beside the card or Esc
    // rejects.
    static constexpr int Cancelled = 2;
    static inline const QColor CANCEL_GREEN{0x2E, 0x7D, 0x32};
    static inline const QColor CONFIRM_RED{0xC6, 0x28, 0x28};

    QuestionDialog(QWidget* context, const QString& title, const QString& text, const QString& confirmText);

    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* confirmButton() const { return m_confirm; }

    // Shows the dialog and completes with true for the confirming button, false for "Cancel", and
    // nothing when it was dismissed beside the card (or with Esc).
    static QCoro::Task<std::optional<bool>> ask(QuestionDialog* dialog);

private:
    QPushButton* m_cancel;
    QPushButton* m_confirm;
};
