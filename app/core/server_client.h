#pragma once
// The exchange with the synchronisation server: fetch and store one user's encrypted container.
// Each request runs on a connection of its own, always verifies TLS, and never lets the request
// URL (it carries the security code) reach a log, the console or an error text.
#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>

namespace serverclient {

// Call first thing in main, before anything uses TLS. Qt runs TLS on a network thread of its own,
// which can still be ending while the process exits. The TLS library's clean-up at exit would tear
// down its shared state under that thread and drop the thread's own state (a use after free or a
// leak, depending on the timing), so it is left out: the system takes the memory back at exit.
void prepareTlsForProcess();

inline constexpr std::chrono::milliseconds DEFAULT_TRANSFER_TIMEOUT{60000};

// Completes with the response body of a 200 (empty when the server holds nothing for the user).
// Fails with Exception("HTTP response code N") on any other status, and with an Exception carrying
// the network error's text when the request itself fails.
QCoro::Task<QByteArray> getDatabaseFromServer(QString user, QString securityCode);

// Completes with true on a 204. Every other outcome fails with a PlainFailure whose text is
// "Failed to put data on server:\n" followed by the text of the underlying Exception.
QCoro::Task<bool> putDatabaseToServer(QString user, QString currentSecurityCode, QString newSecurityCode,
                                      QByteArray data);

// A request that makes no progress for this long fails. Adjustable so that tests need not wait
// a minute; not meant to be changed by the program itself.
void setTransferTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds transferTimeout();

// Cleans an error text of the network stack before it is shown or raised: the request URL, in any
// of the forms Qt writes it, becomes the server's origin; any other URL loses its path and query;
// and each of the secrets (the security codes, plain or percent-encoded) is blotted out.
QString redactErrorText(const QString& text, const QUrl& requestUrl, const QStringList& secrets);

} // namespace serverclient
