#pragma once
// Copies a secret to the system clipboard. The text is marked for clipboard managers as a secret
// (x-kde-passwordManagerHint = "secret", so they keep it out of their history) and taken off the
// clipboard again after a while, but only if the clipboard still holds what we put there: whatever
// the user copied since is left alone.
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class SecretClipboard : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DEFAULT_CLEAR_DELAY{30'000};
    static constexpr const char* PASSWORD_MANAGER_HINT = "x-kde-passwordManagerHint";

    static SecretClipboard& instance();

    // A later copy replaces the earlier one and restarts the delay.
    void copy(const QString& text);
    void setClearDelay(std::chrono::milliseconds delay) { m_clearDelay = delay; }

    // Clears the clipboard now if it still holds our text; forgets the text either way.
    void clearIfStillOurs();

signals:
    void cleared();

private:
    SecretClipboard();
    bool clipboardHoldsOurText() const;

    QTimer m_timer;
    QString m_copied;
    std::chrono::milliseconds m_clearDelay = DEFAULT_CLEAR_DELAY;
};
