#pragma once

#include <string>

namespace bkserver {

struct TlsFiles {
    std::string certFile;
    std::string keyFile;
    bool created = false; // made now rather than reused
};

// A certificate for localhost, 127.0.0.1 and ::1 in DIR/cert.pem with its key in DIR/key.pem
// (readable by its owner only). Made once and reused afterwards; made again when the pair is
// unusable or expires within 30 days, at the same paths, so whoever trusts the file keeps trusting
// it. Throws std::runtime_error with the reason.
TlsFiles ensureSelfSigned(const std::string& dir);

} // namespace bkserver
