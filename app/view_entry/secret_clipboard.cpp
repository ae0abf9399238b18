/*
 * Keeps one copier for the whole process that puts a marked secret on the clipboard and clears it
 * later. copy() stores the text and restarts the single-shot timer. The timer's timeout calls
 * clearIfStillOurs, which checks the clipboard against the stored text and hint before clearing
 * it, then wipes the stored text.
 */
#include "app/view_entry/secret_clipboard.h"

#include "core/secure_bytes.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

SecretClipboard& SecretClipboard::instance() {
    // Parented to the application so the timer dies with it and never outlives the event loop.
    static SecretClipboard* clipboard = [] {
        auto* created = new SecretClipboard();
        created->setParent(qApp);
        return created;
    }();
    return *clipboard;
}

SecretClipboard::SecretClipboard() {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SecretClipboard::clearIfStillOurs);
}

void SecretClipboard::copy(const QString& text) {
    auto* data = new QMimeData();
    data->setText(text);
    data->setData(QString::fromLatin1(PASSWORD_MANAGER_HINT), QByteArrayLiteral("secret"));
    QApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    // The previous text is wiped before it is replaced, so only the newest copy is kept.
    wipeString(m_copied);
    m_copied = text;
    m_timer.start(m_clearDelay);
}

bool SecretClipboard::clipboardHoldsOurText() const {
    const QMimeData* current = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return current && current->hasText() && current->text() == m_copied &&
           current->data(QString::fromLatin1(PASSWORD_MANAGER_HINT)) == QByteArrayLiteral("secret");
}

void SecretClipboard::clearIfStillOurs() {
    m_timer.stop();
    // A null text means nothing is pending, for example on a second call after the timer has
    // already cleared it.
    if (!m_copied.isNull() && clipboardHoldsOurText()) {
        QApplication::clipboard()->clear(QClipboard::Clipboard);
        emit cleared();
    }
    wipeString(m_copied);
}
