// A container from the server or the local copy, decrypted under a fixed key: the cipher, then
// bzip2, tar and the JSON reader under it. Whatever opens must save and open again unchanged.
#include "fuzz_support.h"

#include "app/core/brindlekeep_app.h"

#include <exception>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const SecureBytes key = bkfuzz::fixedKey();
    const QByteArray container(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    std::optional<BrindlekeepDatabase> opened;
    try {
        opened.emplace(BrindlekeepApp::decryptDatabase(container, key));
    } catch (const std::exception&) {
        return 0; // refused with a failure: what the open reports
    }
    const QByteArray json = opened->toJson();
    const QByteArray sealed = BrindlekeepApp::encryptDatabase(*opened, key);
    if (BrindlekeepApp::decryptDatabase(sealed, key).toJson() != json)
        bkfuzz::broken("a document that opened does not read back the same after a save");
    return 0;
}
