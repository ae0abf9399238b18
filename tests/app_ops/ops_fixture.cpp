/*
 * Implements the shared test fixture: it captures standard error in a temporary file, starts and
 * restarts the application over a temporary store with a loopback HTTPS server, and builds
 * containers in the older format. Standard error is redirected at the file-descriptor level, so
 * output from any code in the process is caught. The previous descriptor is saved and put back on
 * destruction.
 */
#include "ops_fixture.h"

#include <QCoreApplication>
#include <QFile>

#include <sodium.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fcntl.h>

namespace opstest {

StderrCapture::StderrCapture()
    : m_dir(std::make_unique<QTemporaryDir>()) {
    m_path = m_dir->filePath(QStringLiteral("stderr.txt"));
    // Flushing first keeps anything buffered before the redirect out of the file.
    std::fflush(stderr);
    // The original descriptor is duplicated so that the destructor can restore it.
    m_saved = ::dup(STDERR_FILENO);
    const int fd = ::open(m_path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    if (m_saved >= 0) {
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
}

QStringList StderrCapture::lines() {
    // Flushing first makes lines that are still buffered reach the file before it is read.
    std::fflush(stderr);
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void VaultFixture::SetUp() {
    ASSERT_TRUE(m_storeDir.isValid());
    server = std::make_unique<bktest::HttpsTestServer>();
    bktest::startFreshApp(m_storeDir.path(), *server);
}

void VaultFixture::TearDown() {
    bktest::stopApp();
    server.reset();
}

void VaultFixture::restartApp() {
    // Pending writes are flushed before the instance is reset, so the restarted app sees
    // everything the old one stored.
    app().flushPendingWrites();
    BrindlekeepApp::resetInstanceForTesting();
    bktest::runTask(app().init(InitOptions{m_storeDir.path(), 2}));
}

QByteArray makeLegacyContainer(const QByteArray& latin1Json, const SecureBytes& key, QByteArray prefix) {
    z_stream stream{};
    // Window bits of 15 + 16 ask zlib for a gzip wrapper rather than a zlib stream.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so a single Z_FINISH call completes; the buffer is
    // then trimmed to total_out.
    QByteArray gz(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(latin1Json.size())) + 64), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(latin1Json.constData()));
    stream.avail_in = static_cast<uInt>(latin1Json.size());
    stream.next_out = reinterpret_cast<Bytef*>(gz.data());
    stream.avail_out = static_cast<uInt>(gz.size());
    deflate(&stream, Z_FINISH);
    gz.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);

    if (prefix.isEmpty())
        prefix = QByteArray(8, '\x5a');
    QByteArray nonce(8, '\0');
    // A fresh random nonce is placed right after the 8-byte prefix, where the reader expects it at
    // offset 8.
    randombytes_buf(nonce.data(), 8);
    QByteArray cipherText(gz.size(), '\0');
    // The Salsa20 keystream, starting at block counter 0, is XORed over the gzip bytes.
    crypto_stream_salsa20_xor_ic(reinterpret_cast<unsigned char*>(cipherText.data()),
                                 reinterpret_cast<const unsigned char*>(gz.constData()),
                                 static_cast<unsigned long long>(gz.size()),
                                 reinterpret_cast<const unsigned char*>(nonce.constData()), 0, key.data());
    return prefix + nonce + cipherText;
}

} // namespace opstest
