// ECDSA P-256 verification in the native Linux build, through OpenSSL's libcrypto (Debian's
// libssl-dev): the point becomes an EVP key (OpenSSL 3's fromdata), r || s the DER signature that
// EVP_DigestVerify takes, and the digest is SHA-256.
#include "engine/p256_verifier_p.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

namespace Zindle {

namespace {

// Turns an OpenSSL free function into a unique_ptr deleter type, so each owned object is released
// on every early return below.
template <typename T, void (*Free)(T *)> struct Freer
{
    void operator()(T *p) const { Free(p); }
};
using UniqueKey = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using UniqueContext = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX, EVP_MD_CTX_free>>;
using UniqueSignature = std::unique_ptr<ECDSA_SIG, Freer<ECDSA_SIG, ECDSA_SIG_free>>;

// OPENSSL_free is a macro, so it cannot be a template argument itself; this function gives Freer a
// real function to point at.
void freeBytes(unsigned char *p)
{
    OPENSSL_free(p);
}
using UniqueBytes = std::unique_ptr<unsigned char, Freer<unsigned char, freeBytes>>;

// Builds an EC public key on the prime256v1 curve from the uncompressed point through the OpenSSL
// 3 fromdata interface; an empty pointer when the context cannot be made or the library rejects
// the point.
UniqueKey publicKey(const QByteArray &point)
{
    std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    // The OSSL_PARAM constructors take non-const pointers, so the group name and the point are
    // copied into writable buffers that live until fromdata returns.
    char group[] = "prime256v1";
    QByteArray octets = point;
    OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, octets.data(), size_t(octets.size())),
        OSSL_PARAM_construct_end()};
    EVP_PKEY *key = nullptr;
    if (!context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, parameters) <= 0)
        return UniqueKey();
    return UniqueKey(key);
}

} // namespace

bool verifyP256(const QByteArray &point, const QByteArray &message, const QByteArray &signature)
{
    // Rejects wrong lengths before any library call: the key must be the 65-byte uncompressed
    // point starting with 0x04, and the signature exactly 64 bytes, 32 for r and 32 for s.
    if (point.size() != 65 || point.at(0) != 0x04 || signature.size() != 64)
        return false;
    const UniqueKey key = publicKey(point);
    if (!key)
        return false;

    // Splits the signature into two big-endian 32-byte integers. When ECDSA_SIG_set0 succeeds it
    // takes r and s over; they are freed here only on the failure path.
    UniqueSignature rs(ECDSA_SIG_new());
    const auto *raw = reinterpret_cast<const unsigned char *>(signature.constData());
    BIGNUM *r = BN_bin2bn(raw, 32, nullptr);
    BIGNUM *s = BN_bin2bn(raw + 32, 32, nullptr);
    if (!rs || !r || !s || !ECDSA_SIG_set0(rs.get(), r, s)) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    // i2d_ECDSA_SIG allocates the DER encoding and stores its address in der; ownedDer frees it
    // whatever happens next.
    unsigned char *der = nullptr;
    const int derLength = i2d_ECDSA_SIG(rs.get(), &der);
    const UniqueBytes ownedDer(der);
    if (derLength <= 0)
        return false;

    // EVP_DigestVerify hashes the message with SHA-256 itself. Only a result of 1 counts: 0 is a
    // wrong signature and a negative value is an error.
    const UniqueContext context(EVP_MD_CTX_new());
    return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), der, size_t(derLength),
                            reinterpret_cast<const unsigned char *>(message.constData()),
                            size_t(message.size())) == 1;
}

} // namespace Zindle
