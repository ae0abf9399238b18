// The plaintext layers under the cipher, reached directly: the first byte chooses the layer, so
// mutations need not first get past the block padding. 'B': bzip2 then tar; 'T': tar alone.
#include "fuzz_support.h"

#include "app/core/container.h"
#include "core/model/brindlekeep_database.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const char layer = static_cast<char>(data[0]);
    const QByteArrayView rest(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    // Well above what a few kilobytes of input make when it is not a bomb, well below the RSS limit.
    constexpr qint64 kLimit = qint64(256) << 20;

    QByteArray document;
    try {
        if (layer == 'B')
            document = container::unpackDocument(rest, kLimit);
        else if (layer == 'T')
            document = container::tarExtractDb(rest);
        else
            return 0;
    } catch (const std::exception&) {
        return 0;
    }

    // What was unpacked, packed again, unpacks to the same bytes.
    if (container::unpackDocument(container::packDocument(document), kLimit) != document)
        bkfuzz::broken("packDocument/unpackDocument do not round-trip");
    try {
        (void)BrindlekeepDatabase::parse(document).toJson();
    } catch (const std::exception&) {
    }
    return 0;
}
