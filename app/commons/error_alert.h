#pragma once
// What every failure looks like: a red warning sign as the title, the failure's text, and a
// check-mark button that acknowledges it.
#include <QWidget>

class QLabel;
class QToolButton;

class ErrorAlert : public QWidget {
    Q_OBJECT
public:
    explicit ErrorAlert(const QString& message, QWidget* parent = nullptr);
    QString message() const;
    QToolButton* acknowledgeButton() const { return m_acknowledge; }

signals:
    void acknowledged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_message;
    QToolButton* m_acknowledge;
};
