#pragma once
// A modal dialog drawn inside its window: a translucent black barrier over the whole window with
// the dialog's content centred on it. A click on the barrier (beside the content) or Esc closes it
// with QDialog::Rejected, as users of a single-window program expect; nothing under the barrier
// takes a click, the focus or a keyboard shortcut while it is open.
//
// It stays a QDialog (accept(), reject(), done(), finished()) so that content written for dialogs
// works unchanged, but it is a child widget of the window rather than a window of its own: the
// barrier needs no compositor, and the dialog moves, resizes and is captured with its window.
#include <QCoroTask>
#include <QDialog>
#include <QPointer>

class OverlayDialog : public QDialog {
    Q_OBJECT
public:
    // Covers the window that holds `context` (or `context` itself when it is a window).
    explicit OverlayDialog(QWidget* context);
    ~OverlayDialog() override;

    // The widget shown centred on the barrier; the dialog takes ownership.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }
    // Whether a click on the barrier closes the dialog (it does by default).
    void setBarrierDismissible(bool dismissible) { m_dismissible = dismissible; }
    bool barrierDismissible() const { return m_dismissible; }
    bool isFinished() const { return m_finished; }

    // Shows the dialog, completes with its result code once it is closed, and deletes it later.
    // Completes with QDialog::Rejected if the dialog is destroyed before it closes.
    static QCoro::Task<int> run(OverlayDialog* dialog);

    // The open overlay dialogs, oldest first.
    static QList<OverlayDialog*> openDialogs();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void coverHost();
    bool ownsShortcut(QObject* receiver) const;

    QPointer<QWidget> m_host;
    QPointer<QWidget> m_previousFocus;
    QWidget* m_content = nullptr;
    bool m_dismissible = true;
    bool m_finished = false;
};

// A white card to put a dialog's own widgets on.
class CardFrame : public QWidget {
    Q_OBJECT
public:
    explicit CardFrame(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
