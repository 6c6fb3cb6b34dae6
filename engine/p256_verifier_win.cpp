// ECDSA P-256 verification through Windows CNG (bcrypt.dll, delay-loaded by the executable): the
// message is hashed with CNG's SHA-256, the public key imported as a raw ECC public blob, and the
// r || s signature checked with BCryptVerifySignature; the two providers are opened once per
// process.
#include "engine/p256_verifier_p.h"

#include "platform/handles.h"

#include <windows.h>

#include <bcrypt.h>

namespace Zindle {

namespace {

bool succeeded(NTSTATUS status)
{
    return status >= 0;
}

struct AlgorithmTraits
{
    using Handle = BCRYPT_ALG_HANDLE;
    static Handle invalid() { return nullptr; }
    static bool isValid(Handle h) { return h != nullptr; }
    static void close(Handle h) { ::BCryptCloseAlgorithmProvider(h, 0); }
};
// A CNG algorithm provider; closed on destruction.
using UniqueAlgorithm = UniqueResource<AlgorithmTraits>;

struct KeyTraits
{
    using Handle = BCRYPT_KEY_HANDLE;
    static Handle invalid() { return nullptr; }
    static bool isValid(Handle h) { return h != nullptr; }
    static void close(Handle h) { ::BCryptDestroyKey(h); }
};
// A CNG key; destroyed on destruction.
using UniqueKey = UniqueResource<KeyTraits>;

struct HashTraits
{
    using Handle = BCRYPT_HASH_HANDLE;
    static Handle invalid() { return nullptr; }
    static bool isValid(Handle h) { return h != nullptr; }
    static void close(Handle h) { ::BCryptDestroyHash(h); }
};
// A CNG hash object; destroyed on destruction.
using UniqueHash = UniqueResource<HashTraits>;

UniqueAlgorithm openAlgorithm(LPCWSTR name)
{
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!succeeded(::BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0)))
        return UniqueAlgorithm();
    return UniqueAlgorithm(handle);
}

// The two providers, opened once per process (opening one is most of a check's cost) and used
// from any thread, which CNG allows for algorithm handles; closed at exit.
const UniqueAlgorithm &sha256Algorithm()
{
    static const UniqueAlgorithm algorithm = openAlgorithm(BCRYPT_SHA256_ALGORITHM);
    return algorithm;
}

const UniqueAlgorithm &ecdsaAlgorithm()
{
    static const UniqueAlgorithm algorithm = openAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    return algorithm;
}

// SHA-256 of the message into `digest` (32 bytes); false when CNG refuses.
bool sha256(const QByteArray &message, UCHAR *digest)
{
    const UniqueAlgorithm &algorithm = sha256Algorithm();
    if (!algorithm)
        return false;
    BCRYPT_HASH_HANDLE handle = nullptr;
    // The hash object's memory is CNG's own (a null buffer, since Windows 7).
    if (!succeeded(::BCryptCreateHash(algorithm.get(), &handle, nullptr, 0, nullptr, 0, 0)))
        return false;
    const UniqueHash hash(handle);
    auto *data = reinterpret_cast<PUCHAR>(const_cast<char *>(message.constData()));
    return succeeded(::BCryptHashData(hash.get(), data, ULONG(message.size()), 0)) &&
           succeeded(::BCryptFinishHash(hash.get(), digest, 32, 0));
}

} // namespace

bool verifyP256(const QByteArray &point, const QByteArray &message, const QByteArray &signature)
{
    if (point.size() != 65 || point.at(0) != 0x04 || signature.size() != 64)
        return false;
    UCHAR digest[32];
    if (!sha256(message, digest))
        return false;

    const UniqueAlgorithm &algorithm = ecdsaAlgorithm();
    if (!algorithm)
        return false;
    // The raw public blob: the header, then X and Y.
    QByteArray blob(int(sizeof(BCRYPT_ECCKEY_BLOB)), '\0');
    auto *header = reinterpret_cast<BCRYPT_ECCKEY_BLOB *>(blob.data());
    header->dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    header->cbKey = 32;
    blob += point.mid(1);
    BCRYPT_KEY_HANDLE handle = nullptr;
    if (!succeeded(::BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle,
                                         reinterpret_cast<PUCHAR>(blob.data()), ULONG(blob.size()), 0)))
        return false;
    const UniqueKey key(handle);
    QByteArray rs = signature; // CNG wants writable buffers
    return succeeded(::BCryptVerifySignature(key.get(), nullptr, digest, sizeof digest,
                                             reinterpret_cast<PUCHAR>(rs.data()), ULONG(rs.size()), 0));
}

} // namespace Zindle
