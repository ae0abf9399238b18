#pragma once
// The two kinds of failure the program raises. The interface shows `text()` of whatever it caught.
//  - Exception: carries a message; its text reads "Exception: " followed by the message.
//  - PlainFailure: carries a text composed by the operation ("Failed to get data from server:\n...",
//    "Invalid old passphrase"), which reads as itself.
#include <QByteArray>
#include <QString>

#include <exception>

class Failure : public std::exception {
public:
    virtual QString text() const = 0;
    const char* what() const noexcept override { return m_what.constData(); }

protected:
    void setWhat(const QString& text) { m_what = text.toUtf8(); }

private:
    QByteArray m_what;
};

class Exception : public Failure {
public:
    explicit Exception(QString message) : m_message(std::move(message)) { setWhat(text()); }
    const QString& message() const { return m_message; }
    QString text() const override { return QStringLiteral("Exception: ") + m_message; }

private:
    QString m_message;
};

class PlainFailure : public Failure {
public:
    explicit PlainFailure(QString text) : m_text(std::move(text)) { setWhat(m_text); }
    QString text() const override { return m_text; }

private:
    QString m_text;
};

// The text of any caught failure: ours by their text, anything else by its description.
inline QString failureText(const std::exception& e) {
    if (auto* f = dynamic_cast<const Failure*>(&e))
        return f->text();
    return QString::fromUtf8(e.what());
}
