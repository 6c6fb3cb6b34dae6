// The one cryptographic primitive of the signed channel: an ECDSA P-256 signature check over
// SHA-256, done by the system's own library (Windows CNG in the product, p256_verifier_win.cpp;
// OpenSSL's libcrypto in the native Linux build, p256_verifier_posix.cpp).
#pragma once

#ifndef ZINDLE_PRIVATE_ENGINE
#error "engine/p256_verifier_p.h is private to engine/ (see engine/layer.rules)"
#endif

#include <QByteArray>

namespace Zindle {

// True when `signature` (64 bytes, r || s big-endian) is a valid ECDSA P-256 signature of
// SHA-256(`message`) under the public key `point` (65 bytes, 04 || X || Y). False for a wrong
// signature, a malformed or off-curve key, or a library that cannot be loaded or used.
bool verifyP256(const QByteArray &point, const QByteArray &message, const QByteArray &signature);

} // namespace Zindle
