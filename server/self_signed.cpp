/*
 * Keeps a reusable TLS certificate and private key for the local server in one directory.
 * ensureSelfSigned first asks usable() whether the files on disk parse, match each other and
 * outlive the renewal margin. Only when they don't does it make a P-256 key, build and sign a
 * certificate with makeCert, and write both through writeFile, the key first. OpenSSL failures
 * become std::runtime_error through fail(), which appends the first queued OpenSSL reason when
 * there is one.
 */
#include "self_signed.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace bkserver {

namespace {

// Lifetime of a new certificate: 825 days, which makeCert multiplies out to 71,280,000 seconds.
constexpr long kValidDays = 825;
// usable() rejects a pair that expires within this margin: 30 days, or 2,592,000 seconds from now.
constexpr long kRenewDays = 30;

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Only the oldest queued OpenSSL error is read; an empty queue leaves the message as `what` alone.
[[noreturn]] void fail(const std::string& what) {
    char reason[256] = "";
    if (const unsigned long e = ERR_get_error())
        ERR_error_string_n(e, reason, sizeof reason);
    throw std::runtime_error(what + (reason[0] ? std::string(": ") + reason : std::string()));
}

void check(int ok, const char* what) {
    if (ok != 1)
        fail(std::string("cannot make the certificate (") + what + ")");
}

Cert readCert(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    Cert cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    return cert;
}

PKey readKey(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    PKey key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    return key;
}

// The pair is there, belongs together and stays valid for a while yet.
bool usable(const std::string& certFile, const std::string& keyFile) {
    Cert cert = readCert(certFile);
    PKey key = readKey(keyFile);
    // The reads above may have queued errors for missing or broken files; clearing them keeps
    // those reasons out of a later fail() message.
    ERR_clear_error();
    if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        return false;
    }
    // Example: now plus 30 * 24 * 3600 = 2,592,000 seconds; the certificate must end after that
    // moment.
    std::time_t soon = std::time(nullptr) + kRenewDays * 24 * 3600;
    // X509_cmp_time gives 1 when notAfter is later than `soon`, -1 when it is earlier and 0 when
    // the time cannot be read, so only the first case keeps the pair.
    return X509_cmp_time(X509_get0_notAfter(cert.get()), &soon) > 0;
}

void addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    Ext ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1)
        fail(std::string("cannot add the certificate extension ") + OBJ_nid2sn(nid));
}

Cert makeCert(EVP_PKEY* key) {
    Cert cert(X509_new());
    if (!cert)
        fail("out of memory");
    check(X509_set_version(cert.get(), X509_VERSION_3), "version");

    // Sixteen random bytes; BN_bin2bn reads them big-endian, so serial[0] carries the sign bit
    // that the next line clears.
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial), "serial");
    serial[0] &= 0x7f; // a positive number
    std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> bn(BN_bin2bn(serial, sizeof serial, nullptr));
    if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())))
        fail("cannot set the serial number");

    // An hour back, for clients whose clocks run a little behind.
    if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidDays * 24 * 3600))
        fail("cannot set the validity");

    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("Brindlekeep local server"), -1, -1, 0),
          "organisation");
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                                     -1, 0),
          "common name");
    check(X509_set_issuer_name(cert.get(), name), "issuer");
    check(X509_set_pubkey(cert.get(), key), "public key");

    // Trusted as its own authority by whoever names the file (the app's caCertificates), the
    // certificate must be allowed to sign, as a self-made CA certificate is.
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), NID_subject_key_identifier, "hash");
    // Must follow the subject key identifier: "keyid:always" copies the identifier from the
    // issuer, which is this certificate itself, and fails if it has none yet.
    addExtension(cert.get(), NID_authority_key_identifier, "keyid:always");
    addExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    addExtension(cert.get(), NID_ext_key_usage, "serverAuth");

    if (X509_sign(cert.get(), key, EVP_sha256()) <= 0)
        fail("cannot sign the certificate");
    return cert;
}

// Writes through a new file with the given mode, then renames it into place: a reader sees the
// old file or the whole new one.
template <typename Write>
void writeFile(const std::string& path, mode_t mode, Write write) {
    // A leftover ".new" from an interrupted run is removed first so that the exclusive create
    // below can succeed.
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    // O_EXCL makes the file fresh, so it takes `mode` at creation instead of keeping an older
    // file's permissions.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::runtime_error("cannot write " + temporary + ": " + std::strerror(errno));
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        ::close(fd);
        throw std::runtime_error("cannot write " + temporary);
    }
    const bool written = write(f) == 1;
    // The data reaches the disk before the rename, so a crash cannot leave the final name pointing
    // at a partly written file.
    const bool flushed = std::fflush(f) == 0 && ::fsync(fd) == 0;
    const bool closed = std::fclose(f) == 0;
    // Every step runs before the rename is tried, so the stream is always closed; any failure
    // removes the temporary and leaves the old file in place.
    if (!written || !flushed || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        fail("cannot write " + path);
    }
}

} // namespace

TlsFiles ensureSelfSigned(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        throw std::runtime_error("cannot create " + dir + ": " + ec.message());
    ::chmod(dir.c_str(), 0700);

    TlsFiles files{(std::filesystem::path(dir) / "cert.pem").string(),
                   (std::filesystem::path(dir) / "key.pem").string()};
    if (usable(files.certFile, files.keyFile))
        return files;

    PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        fail("cannot make a P-256 key");
    Cert cert = makeCert(key.get());

    // The key first: a certificate on disk always has its key beside it.
    writeFile(files.keyFile, 0600,
              [&](std::FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    // Written only after the key succeeded. If this write fails, the new key sits beside the
    // previous certificate, and the next run's usable() rejects the mismatched pair and makes both
    // again.
    writeFile(files.certFile, 0644, [&](std::FILE* f) { return PEM_write_X509(f, cert.get()); });
    files.created = true;
    return files;
}

} // namespace bkserver
