#pragma once
// The progress dialog: covers its window while an operation that the caller has already started
// runs, and reports how it ended.
//
//  - true once the operation completes (its own result is not passed on);
//  - false once it failed, its text was shown in the error alert and the check-mark pressed;
//  - nothing when the user closed the dialog first, by a click beside it or Esc. The operation
//    then runs on to its end unobserved; the dialog neither starts nor cancels it.
#include "app/commons/overlay_dialog.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class ProgressCard;
class ErrorAlert;

class ProgressDialog : public OverlayDialog {
    Q_OBJECT
public:
    // The result code that the check-mark of the error alert closes the dialog with.
    static constexpr int Acknowledged = 2;

    ProgressDialog(QWidget* context, const QString& message);

    // Replaces the progress card by the error alert.
    void showFailure(const QString& text);
    ProgressCard* progressCard() const;
    ErrorAlert* errorAlert() const;
};

QCoro::Task<std::optional<bool>> showProgressDialog(QWidget* context, QCoro::Task<void> operation,
                                                    const QString& message = QStringLiteral("Processing..."));

namespace bk::detail {
template <typename T>
QCoro::Task<void> discardResult(QCoro::Task<T> operation) {
    co_await std::move(operation);
}
} // namespace bk::detail

// The same for an operation with a result, which the dialog does not pass on.
template <typename T>
QCoro::Task<std::optional<bool>> showProgressDialog(QWidget* context, QCoro::Task<T> operation,
                                                    const QString& message = QStringLiteral("Processing...")) {
    return showProgressDialog(context, bk::detail::discardResult(std::move(operation)), message);
}
