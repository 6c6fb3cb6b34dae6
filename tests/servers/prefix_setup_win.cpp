// Prepares the test Wine prefix for the loopback servers: adds the throw-away test CA (a DER file
// named on the command line) to the current user's Root store, and sets the user's connection
// settings to "direct" so that no proxy detection runs unless a test asks for it.
// Exit code 0 on success, 1 for a bad argument or unreadable file, 2 when the store refused.
#include "platform/handles.h"
#include "servers/internet_settings.h"

#include <windows.h>
// after windows.h
#include <wincrypt.h>

#include <cstdio>
#include <vector>

namespace Zindle {

namespace {

struct CertificateStoreTraits
{
    using Handle = HCERTSTORE;
    static Handle invalid() { return nullptr; }
    static bool isValid(Handle h) { return h != nullptr; }
    static void close(Handle h) { ::CertCloseStore(h, 0); }
};
// A certificate store opened with CertOpenSystemStoreW; CertCloseStore on destruction.
using UniqueCertificateStore = UniqueResource<CertificateStoreTraits>;

bool readFile(const wchar_t *path, std::vector<BYTE> &bytes)
{
    const UniqueHandle file(
        ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file)
        return false;
    const DWORD size = ::GetFileSize(file.get(), nullptr);
    bytes.resize(size);
    DWORD read = 0;
    return size != INVALID_FILE_SIZE && ::ReadFile(file.get(), bytes.data(), size, &read, nullptr) &&
           read == size;
}

} // namespace

} // namespace Zindle

using namespace Zindle;

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: servers_prefix_setup <ca.der>\n");
        return 1;
    }
    std::vector<BYTE> der;
    if (!readFile(argv[1], der) || der.empty()) {
        std::fprintf(stderr, "servers_prefix_setup: cannot read the CA certificate\n");
        return 1;
    }
    UniqueCertificateStore root(::CertOpenSystemStoreW(0, L"ROOT"));
    if (!root) {
        std::fprintf(stderr, "servers_prefix_setup: cannot open the Root store (%lu)\n", ::GetLastError());
        return 2;
    }
    const BOOL added =
        ::CertAddEncodedCertificateToStore(root.get(), X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                           CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD error = ::GetLastError();
    root.reset();
    if (!added) {
        std::fprintf(stderr, "servers_prefix_setup: the Root store refused the CA (%lu)\n", error);
        return 2;
    }
    if (!writeConnectionSettings(ConnectionSettings{})) {
        std::fprintf(stderr, "servers_prefix_setup: cannot write the connection settings\n");
        return 2;
    }
    return 0;
}
