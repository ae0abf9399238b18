#pragma once
// GUI tests of the shell run the real core: a started BrindlekeepApp over a temporary store, a
// fast costly key stage, and a loopback HTTPS vault server.
#include "app/core/brindlekeep_app.h"
#include "app/core/keys.h"
#include "app/core/local_store.h"
#include "support/app_start.h"
#include "support/async.h"
#include "support/https_test_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

namespace shelltest {

using bktest::fastSecondStage;

class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    BrindlekeepApp& app() { return BrindlekeepApp::instance(); }
    // Stores a vault with the given labels on the server and as the local copy of `user`, then
    // closes it again, as a previous session would have left them.
    void prepareVault(const QString& user, const QString& passphrase, const QStringList& labels);

    QTemporaryDir storeDir;
    std::unique_ptr<bktest::HttpsTestServer> server;
};

// Deletes the windows a test left behind, so none outlives the application object it watches.
void deleteTopLevelWidgets();
// Waits until the object is gone. Objects deleted later go only from an event loop, and a test
// body runs outside any, so the deletions are carried out here.
bool waitDeleted(const QPointer<QObject>& object);
// Clicks the middle of a widget, as a user would.
void click(QWidget* widget);
// Shows a widget as a window of the given size and waits until it is exposed.
void showWindow(QWidget* widget, QSize size = QSize(480, 720));

} // namespace shelltest
