// The older container as a server may still hand it out, under a fixed key: Salsa20, gzip, and
// the JSON reader that the open runs on its text. Salsa20 is a stream cipher, so a mutated byte
// of the ciphertext is a mutated byte of the gzip stream under it.
#include "fuzz_support.h"

#include "core/backend/brindlekeep.h"
#include "core/model/brindlekeep_database.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const SecureBytes key = bkfuzz::fixedKey();
    const QByteArrayView container(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    QString text;
    try {
        text = Brindlekeep::decrypt(container, key);
    } catch (const std::exception&) {
        return 0;
    }
    // One character per byte: nothing is decoded as multi-byte text.
    for (const QChar c : text)
        if (c.unicode() > 0xff)
            bkfuzz::broken("the legacy text holds a character above U+00FF");
    // The eight bytes in front are not read.
    QByteArray other = container.toByteArray();
    for (int i = 0; i < 8; ++i)
        other[i] = static_cast<char>(~other[i]);
    if (Brindlekeep::decrypt(other, key) != text)
        bkfuzz::broken("the first eight bytes changed the result");
    try {
        (void)BrindlekeepDatabase::parse(text.toUtf8()).getEntries();
    } catch (const std::exception&) {
    }
    return 0;
}
