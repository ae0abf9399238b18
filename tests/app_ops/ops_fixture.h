#pragma once
// A started BrindlekeepApp over a temporary store, a fast costly stage, and a loopback vault server.
#include "app/core/brindlekeep_app.h"
#include "app/core/keys.h"
#include "app/core/local_store.h"
#include "support/app_start.h"
#include "support/async.h"
#include "support/https_test_server.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace opstest {

using bktest::fastSecondStage;

// Collects what the process writes to standard error while it lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    QStringList lines();

private:
    int m_saved = -1;
    QString m_path;
    std::unique_ptr<QTemporaryDir> m_dir;
};

class VaultFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    BrindlekeepApp& app() { return BrindlekeepApp::instance(); }
    // Restarts the application object over the same store, as a new process would.
    void restartApp();
    QString storeDir() const { return m_storeDir.path(); }

    QTemporaryDir m_storeDir;
    std::unique_ptr<bktest::HttpsTestServer> server;
};

// A container in the older format: gzip of the JSON text (one byte per character), Salsa20/20
// under the key with an 8-byte nonce at offset 8 and eight ignored bytes in front.
QByteArray makeLegacyContainer(const QByteArray& latin1Json, const SecureBytes& key, QByteArray prefix = {});

} // namespace opstest
