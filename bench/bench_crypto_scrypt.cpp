// Derives the costly second-stage key once and exits, so that the whole process can be timed
// against another scrypt program with the same parameters:
//   bench_crypto_scrypt [passphrase]
// The key is never printed.
#include "app/core/keys.h"

int main(int argc, char** argv) {
    const QString passphrase = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("benchmark passphrase");
    const SecureBytes key = keys::deriveScryptKey(keys::stringToBytes(passphrase), keys::secondStageParams());
    return key.size() == 32 ? 0 : 1;
}
