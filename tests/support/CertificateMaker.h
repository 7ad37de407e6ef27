#pragma once

// Keys and X.509 certificates for the tests' TLS peers, made in-process with the OpenSSL
// library and written as PEM files. Starting the openssl program for each of them took a
// tenth of the CPU of the thread and end-to-end suites: a broker alone needs fourteen runs.
//
// The certificates carry what `openssl req -x509` and `openssl x509 -req -copy_extensions
// copy` gave them with the system's configuration, so every peer (mosquitto, libcurl,
// vsftpd, Python's ssl module, the program's own clients) checks them as before: a
// self-signed one says CA:TRUE (critical), a server's names its host in subjectAltName, and
// each has a subject key identifier and an authority key identifier (a client's too, which
// openssl left as a version 1 certificate without extensions). A CA also limits its key to
// signing certificates and revocation lists: a verifier that holds certificates to RFC 5280
// strictly (Python's ssl module from 3.13 on) refuses a CA without a key usage. Signed with
// SHA-256, valid from now for two days, with a random serial number. Link libcrypto
// (tavelin_core brings it).

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace test_support {

enum class KeyType {
    Ec,   // P-256
    Rsa,  // 2048 bits: some peers are tested on suites with RSA key exchange or signatures
};

// A key and the certificate made for it; the issuer of further certificates. Empty when it
// could not be made.
struct Credential {
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> certificate;

    explicit operator bool() const { return key && certificate; }
};

// Makes credentials of one key type. Each call that fails returns an empty credential or
// false, and error() tells the first failure; a call given an empty issuer fails too, so a
// chain of calls can be checked once at its end.
class CertificateMaker {
public:
    explicit CertificateMaker(KeyType type, int validDays = 2) : type(type), validDays(validDays) {}

    // A test CA, to sign the certificates issued() makes.
    Credential authority(const std::string& commonName) { return make(nullptr, commonName, "", true); }

    // A self-signed server certificate, which its clients trust as it is. `altNames` is a
    // subjectAltName value as openssl's configuration writes it: "IP:127.0.0.1,DNS:localhost".
    Credential selfSigned(const std::string& commonName, const std::string& altNames) {
        return make(nullptr, commonName, altNames, false);
    }

    // A certificate signed by `issuer`: a server's with `altNames`, a client's without.
    Credential issued(const Credential& issuer, const std::string& commonName, const std::string& altNames = "") {
        if (!issuer) return fail("no issuer for " + commonName);
        return make(&issuer, commonName, altNames, false);
    }

    // Writes the key (PKCS#8, readable by its owner only, as openssl writes it) and the
    // certificate, both in PEM.
    bool write(const Credential& credential, const std::string& keyFile, const std::string& certificateFile) {
        if (!credential) return failed("nothing to write to " + certificateFile);
        std::unique_ptr<BIO, BioFree> key(BIO_new(BIO_s_mem()));
        std::unique_ptr<BIO, BioFree> certificate(BIO_new(BIO_s_mem()));
        if (!key || !certificate ||
            PEM_write_bio_PrivateKey(key.get(), credential.key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
            PEM_write_bio_X509(certificate.get(), credential.certificate.get()) != 1) {
            return failed("cannot encode " + certificateFile + ": " + openSslErrors());
        }
        return writeFile(keyFile, key.get(), 0600) && writeFile(certificateFile, certificate.get(), 0644);
    }

    bool ok() const { return problem.empty(); }
    // The first failure; empty while there was none.
    const std::string& error() const { return problem; }

private:
    struct BioFree {
        void operator()(BIO* bio) const { BIO_free(bio); }
    };
    struct BnFree {
        void operator()(BIGNUM* number) const { BN_free(number); }
    };
    struct ExtensionFree {
        void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
    };

    Credential make(const Credential* issuer, const std::string& commonName, const std::string& altNames,
                    bool authority) {
        Credential made;
        made.key.reset(type == KeyType::Ec ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048), EVP_PKEY_free);
        made.certificate.reset(X509_new(), X509_free);
        if (!made) return fail("cannot create a key for " + commonName + ": " + openSslErrors());
        X509* certificate = made.certificate.get();
        // The issuer's subject names the issuer; a self-signed certificate is its own.
        X509* signer = issuer ? issuer->certificate.get() : certificate;
        EVP_PKEY* signingKey = issuer ? issuer->key.get() : made.key.get();
        X509_NAME* subject = X509_get_subject_name(certificate);
        const bool built =
            X509_set_version(certificate, X509_VERSION_3) == 1 && setRandomSerial(certificate) &&
            X509_gmtime_adj(X509_getm_notBefore(certificate), 0) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(certificate), 24L * 3600 * validDays) != nullptr &&
            X509_set_pubkey(certificate, made.key.get()) == 1 &&
            X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1 &&
            X509_set_issuer_name(certificate, X509_get_subject_name(signer)) == 1 &&
            (altNames.empty() || addExtension(certificate, signer, NID_subject_alt_name, altNames)) &&
            (issuer || addExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE")) &&
            (!authority || addExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign")) &&
            // The subject's identifier first: a self-signed certificate's authority
            // identifier is copied from it.
            addExtension(certificate, signer, NID_subject_key_identifier, "hash") &&
            addExtension(certificate, signer, NID_authority_key_identifier, "keyid:always") &&
            X509_sign(certificate, signingKey, EVP_sha256()) > 0;
        if (!built) return fail("cannot make the certificate for " + commonName + ": " + openSslErrors());
        return made;
    }

    // A positive serial number of 16 random bytes, so no two certificates of one issuer
    // share one.
    static bool setRandomSerial(X509* certificate) {
        unsigned char bytes[16];
        if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
        bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7f) | 0x40);
        std::unique_ptr<BIGNUM, BnFree> serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
        return serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr;
    }

    static bool addExtension(X509* certificate, X509* signer, int nid, const std::string& value) {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, signer, certificate, nullptr, nullptr, 0);
        std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(
            X509V3_EXT_nconf_nid(nullptr, &context, nid, value.c_str()));
        return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
    }

    bool writeFile(const std::string& path, BIO* pem, mode_t mode) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(pem, &data);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (fd < 0) return failed("cannot create " + path + ": " + std::strerror(errno));
        long written = 0;
        while (written < size) {
            const ssize_t n = ::write(fd, data + written, static_cast<std::size_t>(size - written));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const std::string reason = std::strerror(errno);
                ::close(fd);
                return failed("cannot write " + path + ": " + reason);
            }
            written += n;
        }
        if (::close(fd) != 0) return failed("cannot write " + path + ": " + std::strerror(errno));
        return true;
    }

    // Takes this thread's OpenSSL errors off its queue, so none is left for the code under
    // test to find.
    static std::string openSslErrors() {
        std::string text;
        while (const unsigned long code = ERR_get_error()) {
            char line[256];
            ERR_error_string_n(code, line, sizeof line);
            text += text.empty() ? line : std::string("; ") + line;
        }
        return text.empty() ? "no reason given" : text;
    }

    Credential fail(const std::string& what) {
        failed(what);
        return {};
    }
    bool failed(const std::string& what) {
        if (problem.empty()) problem = what;
        return false;
    }

    KeyType type;
    int validDays;
    std::string problem;
};

}  // namespace test_support
