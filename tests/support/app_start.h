#pragma once
// What the tests of the application object share: a costly key stage cheap enough for tests, and
// a fresh application object started over a temporary store against a loopback test server.
// Header only: the GUI tests and the others link different support libraries.
#include "app/core/brindlekeep_app.h"
#include "app/core/keys.h"
#include "support/async.h"
#include "support/https_test_server.h"

#include <QString>

namespace bktest {

// Parameters of the costly stage that make a test run in milliseconds.
inline const keys::ScryptParams& fastSecondStage() {
    static const keys::ScryptParams params{1024, 1, 1, 32, keys::salt()};
    return params;
}

// A fresh application object with the fast costly stage and two workers, its store in
// `storeDir`, talking to `server`.
inline void startFreshApp(const QString& storeDir, const HttpsTestServer& server) {
    BrindlekeepApp::resetInstanceForTesting();
    BrindlekeepApp::setSecondStageParamsForTesting(&fastSecondStage());
    useServer(server);
    runTask(BrindlekeepApp::instance().init(InitOptions{storeDir, 2}));
}

// Writes what is pending and takes the application object down, as the end of a process would.
inline void stopApp() {
    BrindlekeepApp::instance().flushPendingWrites();
    BrindlekeepApp::resetInstanceForTesting();
    BrindlekeepApp::setSecondStageParamsForTesting(nullptr);
}

} // namespace bktest
