/*
 * Tests a PEM file by loading its private key and its certificate with OpenSSL and comparing the
 * two, and looks at the file's permission bits. Smart pointers close the file and free the OpenSSL
 * objects on every return.
 */
#include "webserver/CertificateFile.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace CertificateFile {

namespace {

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

std::unique_ptr<std::FILE, FileClose> open(const std::string& path) {
    return std::unique_ptr<std::FILE, FileClose>(std::fopen(path.c_str(), "r"));
}

}  // namespace

bool usable(const std::string& path, std::string& problem) {
    auto file = open(path);
    if (!file) {
        problem = "cannot be read";
        return false;
    }
    // No pass phrase callback: an encrypted key could not be used unattended anyway.
    std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, const_cast<char*>("")));
    // A failed read leaves entries in OpenSSL's error queue for this thread, where a later,
    // unrelated TLS call could take them for its own.
    ERR_clear_error();
    // Reads from the start again, so the key and the certificate may stand in either order.
    file = open(path);
    std::unique_ptr<X509, X509Free> certificate(file ? PEM_read_X509(file.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    if (!key) {
        problem = "holds no readable private key";
        return false;
    }
    if (!certificate) {
        problem = "holds no readable certificate";
        return false;
    }
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        ERR_clear_error();
        problem = "holds a certificate that does not belong to its private key";
        return false;
    }
    return true;
}

// Mode 0640 gives true, 0600 false; a file that stat cannot reach also gives false.
bool readableByOthers(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace CertificateFile
