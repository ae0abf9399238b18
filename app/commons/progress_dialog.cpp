#include "app/commons/progress_dialog.h"

#include "app/commons/await_signal.h"
#include "app/commons/error_alert.h"
#include "app/commons/progress_card.h"
#include "core/error.h"

#include <QPointer>
#include <QToolButton>

#include <exception>

ProgressDialog::ProgressDialog(QWidget* context, const QString& message)
    : OverlayDialog(context) {
    setObjectName(QStringLiteral("progressDialog"));
    auto* card = new ProgressCard(message);
    // The card holds no control; the dialog itself takes the keys, so Esc closes it.
    card->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::StrongFocus);
    setContent(card);
}

void ProgressDialog::showFailure(const QString& text) {
    auto* alert = new ErrorAlert(text);
    connect(alert, &ErrorAlert::acknowledged, this, [this] { done(Acknowledged); });
    setContent(alert);
    alert->acknowledgeButton()->setFocus(Qt::OtherFocusReason);
}

ProgressCard* ProgressDialog::progressCard() const {
    return qobject_cast<ProgressCard*>(content());
}

ErrorAlert* ProgressDialog::errorAlert() const {
    return qobject_cast<ErrorAlert*>(content());
}

namespace {

// Waits for the operation on behalf of the dialog. It is left running on its own (its task is
// dropped at once), which keeps the operation alive to its end even after the dialog has gone.
QCoro::Task<void> watchOperation(QCoro::Task<void> operation, QPointer<ProgressDialog> dialog) {
    QString failure;
    try {
        co_await std::move(operation);
        if (dialog && !dialog->isFinished())
            dialog->accept();
        co_return;
    } catch (const std::exception& e) {
        failure = failureText(e);
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }
    if (dialog && !dialog->isFinished())
        dialog->showFailure(failure);
}

} // namespace

QCoro::Task<std::optional<bool>> showProgressDialog(QWidget* context, QCoro::Task<void> operation,
                                                    const QString& message) {
    QPointer<ProgressDialog> dialog = new ProgressDialog(context, message);
    dialog->show();
    watchOperation(std::move(operation), dialog);
    if (dialog && !dialog->isFinished())
        co_await bk::awaitSignal(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    const int result = dialog->result();
    dialog->deleteLater();
    switch (result) {
    case QDialog::Accepted:
        co_return true;
    case ProgressDialog::Acknowledged:
        co_return false;
    default:
        co_return std::nullopt;
    }
}
