#pragma once
// The entry view and the passphrase form run against the real core: a started BrindlekeepApp over a
// temporary store, a fast costly key stage, and the loopback HTTPS vault server.
#include "app/core/brindlekeep_app.h"
#include "support/async.h"
#include "support/https_test_server.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QWidget>

#include <memory>

class OverlayDialog;
class ProgressDialog;
class QuestionDialog;

namespace entrytest {

inline const QString USER = QStringLiteral("alice");
inline const QString PASSPHRASE = QStringLiteral("correct horse");

struct Version {
    QString label;
    QString tags;
    QString content;
};

class EntryFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    BrindlekeepApp& app() { return BrindlekeepApp::instance(); }
    BrindlekeepDatabase database() { return *app().database.value(); }

    // Opens USER's vault from the server (writable) and, when versions are given, adds one entry
    // holding them (oldest first) and saves it. Returns that entry, or nothing.
    std::optional<VersionedEntry> openVault(const QList<Version>& versions = {});
    // The document the server holds for USER, decrypted with the given passphrase.
    BrindlekeepDatabase serverDatabase(const QString& passphrase = PASSPHRASE);

    QTemporaryDir storeDir;
    std::unique_ptr<bktest::HttpsTestServer> server;
};

// Shows the widget as an active window and waits until it is.
void showWindow(QWidget* widget, QSize size = QSize(480, 640));
// Clicks the middle of a visible widget.
void click(QWidget* widget);
// Types the text into the focused child of the widget, key by key.
void type(QWidget* widget, const QString& text);

// The newest open overlay dialog of that kind, or nullptr.
QuestionDialog* openQuestion();
ProgressDialog* openProgress();
// Waits until no overlay dialog is open; false on the deadline.
bool waitForDialogsClosed();
// Clicks the barrier beside a dialog's content, which dismisses it.
void clickBeside(OverlayDialog* dialog);
// Waits for the progress dialog to show the error alert and presses its check-mark.
void acknowledgeFailure();

} // namespace entrytest
