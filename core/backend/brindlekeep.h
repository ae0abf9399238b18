#pragma once
// Reader of the legacy container: 8 unused bytes, an 8-byte Salsa20 nonce, then the Salsa20/20
// ciphertext of a gzip stream of the document's JSON text, one byte per character. Read only;
// nothing writes this format any more.
#include "core/secure_bytes.h"

#include <QByteArrayView>
#include <QString>

class Brindlekeep {
public:
    static constexpr int IV_LENGTH = 8;

    // The JSON text (each byte one character, ISO 8859-1). Throws Exception on a container of
    // fewer than 16 bytes, a key that is not 32 bytes, or bytes that do not decrypt to gzip.
    static QString decrypt(QByteArrayView container, const SecureBytes& key);
};
