// Puts a PEM certificate into the current user's root store, or takes it out again:
//   test_root_ca add|remove FILE
// The Windows client's TLS (Schannel) trusts what that store holds; the connect test runs it in
// its own Wine prefix for the stand-in account API's certificate authority.
#include <windows.h>
// windows.h first: wincrypt.h needs its types.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<BYTE> DerFromPemFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    if (pem.empty() ||
        !::CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                &size, nullptr, nullptr)) {
        return {};
    }
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER,
                                der.data(), &size, nullptr, nullptr)) {
        return {};
    }
    der.resize(size);
    return der;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::string(argv[1]) != "add" && std::string(argv[1]) != "remove")) {
        std::fprintf(stderr, "usage: test_root_ca add|remove FILE\n");
        return 2;
    }
    const std::vector<BYTE> der = DerFromPemFile(argv[2]);
    if (der.empty()) {
        std::fprintf(stderr, "test_root_ca: no PEM certificate in %s\n", argv[2]);
        return 1;
    }
    HCERTSTORE store =
        ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store == nullptr) {
        std::fprintf(stderr, "test_root_ca: cannot open the root store (%lu)\n", ::GetLastError());
        return 1;
    }
    PCCERT_CONTEXT certificate = nullptr;
    BOOL done =
        ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                           CERT_STORE_ADD_REPLACE_EXISTING, &certificate);
    if (done && std::string(argv[1]) == "remove") {
        // Deleting frees the context too.
        done = ::CertDeleteCertificateFromStore(certificate);
        certificate = nullptr;
    }
    if (certificate != nullptr) {
        ::CertFreeCertificateContext(certificate);
    }
    ::CertCloseStore(store, 0);
    if (!done) {
        std::fprintf(stderr, "test_root_ca: %s failed (%lu)\n", argv[1], ::GetLastError());
        return 1;
    }
    return 0;
}
