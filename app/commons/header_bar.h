#pragma once
// The bar at the top of every screen: a leading button, the title, action buttons and the
// three-dots menu. Screens draw their own bar, rather than using the window's title bar, because
// the bar changes colour with the screen's mode (the entry view turns it red while editing).
#include <QColor>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QMenu;
class QToolButton;

// A label that scales its text down until the whole text fits on one line.
class FittedLabel : public QWidget {
    Q_OBJECT
public:
    explicit FittedLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    void setColor(const QColor& color);
    QColor color() const { return m_color; }
    // The point size the text is drawn at for the current width.
    qreal fittedPointSize() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_color;
};

class HeaderBar : public QWidget {
    Q_OBJECT
public:
    explicit HeaderBar(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    FittedLabel* titleLabel() const { return m_title; }
    void setTitleColor(const QColor& color);
    QColor titleColor() const { return m_titleColor; }
    void setBarColor(const QColor& color);
    QColor barColor() const { return m_barColor; }

    // The button at the leading end (back, exit); a null icon removes it.
    QToolButton* setLeadingButton(const QIcon& icon, const QString& toolTip);
    QToolButton* leadingButton() const { return m_leading; }
    // An icon button after the title, before the menu.
    QToolButton* addAction(const QIcon& icon, const QString& toolTip);
    void clearActions();
    QList<QToolButton*> actionButtons() const;
    // The three-dots button at the trailing end that opens the menu; a null menu removes it.
    QToolButton* setMenu(QMenu* menu);
    QToolButton* menuButton() const { return m_menuButton; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* makeButton(const QIcon& icon, const QString& toolTip);
    void retint();

    QHBoxLayout* m_layout;
    QHBoxLayout* m_actionsLayout;
    FittedLabel* m_title;
    QPointer<QToolButton> m_leading;
    QPointer<QToolButton> m_menuButton;
    QList<QPointer<QToolButton>> m_actions;
    QColor m_barColor;
    QColor m_titleColor;
};
