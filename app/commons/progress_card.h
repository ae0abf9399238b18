#pragma once
// What every wait looks like: a small square card with a spinning indicator above a short text.
#include <QWidget>

class QLabel;
class QTimer;

// The spinning indicator. It only animates while it is shown, so a hidden card costs nothing.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr);
    bool isSpinning() const;
    QSize sizeHint() const override { return QSize(36, 36); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* m_timer;
    int m_angle = 0;
};

class ProgressCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int SIDE = 100;

    explicit ProgressCard(const QString& text, QWidget* parent = nullptr);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_text;
};

// Paints the rounded white card that ProgressCard and ErrorAlert sit on.
void paintCard(QWidget* widget, int radius = 8);
