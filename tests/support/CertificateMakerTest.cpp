#include "tests/support/CertificateMaker.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/TempFolder.h"

namespace {

using test_support::CertificateMaker;
using test_support::Credential;
using test_support::KeyType;

struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};
struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreContextFree {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};

// What the peers get: the files read back, not the objects in memory.
std::shared_ptr<X509> readCertificate(const std::string& path) {
    std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "r"));
    if (!file) return nullptr;
    return std::shared_ptr<X509>(PEM_read_X509(file.get(), nullptr, nullptr, nullptr), X509_free);
}
std::shared_ptr<EVP_PKEY> readKey(const std::string& path) {
    std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "r"));
    if (!file) return nullptr;
    return std::shared_ptr<EVP_PKEY>(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
}
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Checks `leaf` as a TLS peer does: a chain up to `anchor`, the only trusted certificate, for
// `purpose`, naming `host` (an IP address or a DNS name; none when empty). X509_V_OK or the
// reason it was refused.
int verify(X509* leaf, X509* anchor, const std::string& host, int purpose, unsigned long flags = 0) {
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    std::unique_ptr<X509_STORE_CTX, StoreContextFree> context(X509_STORE_CTX_new());
    if (!store || !context || X509_STORE_add_cert(store.get(), anchor) != 1 ||
        X509_STORE_CTX_init(context.get(), store.get(), leaf, nullptr) != 1) {
        return -1;
    }
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(parameters, purpose);
    X509_VERIFY_PARAM_set_flags(parameters, flags);
    if (!host.empty() && X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) != 1) {
        ERR_clear_error();  // not an address: a host name
        X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), 0);
    }
    const int result = X509_verify_cert(context.get()) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context.get());
    ERR_clear_error();
    return result;
}

bool criticalExtension(X509* certificate, int nid) {
    const int at = X509_get_ext_by_NID(certificate, nid, -1);
    return at >= 0 && X509_EXTENSION_get_critical(X509_get_ext(certificate, at)) == 1;
}

class CertificateMakerTest : public ::testing::TestWithParam<KeyType> {
protected:
    // Writes `credential` as `name`.key and `name`.pem and reads the certificate back.
    std::shared_ptr<X509> written(const Credential& credential, const std::string& name) {
        if (!maker.write(credential, folder.file(name + ".key"), folder.file(name + ".pem"))) return nullptr;
        return readCertificate(folder.file(name + ".pem"));
    }

    test_support::TempFolder folder{"tavelin-certificate-maker"};
    CertificateMaker maker{GetParam()};
};

TEST_P(CertificateMakerTest, AServerCertificateVerifiesAgainstItsCaForItsNamesOnly) {
    const Credential ca = maker.authority("Test CA");
    const auto caCertificate = written(ca, "ca");
    const auto otherCa = written(maker.authority("Other CA"), "other");
    const auto server = written(maker.issued(ca, "127.0.0.1", "IP:127.0.0.1,DNS:localhost"), "server");
    ASSERT_TRUE(caCertificate && otherCa && server) << maker.error();

    EXPECT_EQ(verify(server.get(), caCertificate.get(), "127.0.0.1", X509_PURPOSE_SSL_SERVER), X509_V_OK);
    EXPECT_EQ(verify(server.get(), caCertificate.get(), "localhost", X509_PURPOSE_SSL_SERVER), X509_V_OK);
    // As strictly as RFC 5280 asks, which some verifiers do by default.
    EXPECT_EQ(verify(server.get(), caCertificate.get(), "127.0.0.1", X509_PURPOSE_SSL_SERVER, X509_V_FLAG_X509_STRICT),
              X509_V_OK);
    EXPECT_EQ(verify(server.get(), caCertificate.get(), "127.0.0.2", X509_PURPOSE_SSL_SERVER),
              X509_V_ERR_IP_ADDRESS_MISMATCH);
    EXPECT_EQ(verify(server.get(), caCertificate.get(), "elsewhere.test", X509_PURPOSE_SSL_SERVER),
              X509_V_ERR_HOSTNAME_MISMATCH);
    EXPECT_EQ(verify(server.get(), otherCa.get(), "127.0.0.1", X509_PURPOSE_SSL_SERVER),
              X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

TEST_P(CertificateMakerTest, AClientCertificateVerifiesAgainstItsCaOnly) {
    const Credential ca = maker.authority("Test CA");
    const Credential other = maker.authority("Other CA");
    const auto caCertificate = written(ca, "ca");
    const auto otherCa = written(other, "other");
    const auto device = written(maker.issued(ca, "device"), "device");
    const auto stranger = written(maker.issued(other, "stranger"), "stranger");
    ASSERT_TRUE(caCertificate && otherCa && device && stranger) << maker.error();

    EXPECT_EQ(verify(device.get(), caCertificate.get(), "", X509_PURPOSE_SSL_CLIENT), X509_V_OK);
    EXPECT_EQ(verify(device.get(), caCertificate.get(), "", X509_PURPOSE_SSL_CLIENT, X509_V_FLAG_X509_STRICT),
              X509_V_OK);
    EXPECT_EQ(verify(stranger.get(), otherCa.get(), "", X509_PURPOSE_SSL_CLIENT), X509_V_OK);
    EXPECT_EQ(verify(stranger.get(), caCertificate.get(), "", X509_PURPOSE_SSL_CLIENT),
              X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    EXPECT_EQ(verify(device.get(), otherCa.get(), "", X509_PURPOSE_SSL_CLIENT),
              X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

TEST_P(CertificateMakerTest, ASelfSignedServerCertificateIsTrustedAsItIs) {
    const auto local = written(maker.selfSigned("127.0.0.1", "IP:127.0.0.1"), "local");
    const auto other = written(maker.selfSigned("other.example", "DNS:other.example"), "other");
    ASSERT_TRUE(local && other) << maker.error();

    EXPECT_EQ(verify(local.get(), local.get(), "127.0.0.1", X509_PURPOSE_SSL_SERVER), X509_V_OK);
    EXPECT_EQ(verify(other.get(), other.get(), "other.example", X509_PURPOSE_SSL_SERVER), X509_V_OK);
    EXPECT_EQ(verify(other.get(), other.get(), "127.0.0.1", X509_PURPOSE_SSL_SERVER), X509_V_ERR_IP_ADDRESS_MISMATCH);
    EXPECT_NE(verify(other.get(), local.get(), "other.example", X509_PURPOSE_SSL_SERVER), X509_V_OK);
}

TEST_P(CertificateMakerTest, OnlyTheSelfSignedOnesAreCas) {
    const Credential ca = maker.authority("Test CA");
    const auto caCertificate = written(ca, "ca");
    const auto selfSigned = written(maker.selfSigned("127.0.0.1", "IP:127.0.0.1"), "local");
    const auto server = written(maker.issued(ca, "127.0.0.1", "IP:127.0.0.1"), "server");
    const auto client = written(maker.issued(ca, "device"), "device");
    ASSERT_TRUE(caCertificate && selfSigned && server && client) << maker.error();

    EXPECT_EQ(X509_check_ca(caCertificate.get()), 1);
    EXPECT_TRUE(criticalExtension(caCertificate.get(), NID_basic_constraints));
    EXPECT_TRUE(criticalExtension(caCertificate.get(), NID_key_usage));
    EXPECT_EQ(X509_get_key_usage(caCertificate.get()), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
    // As `openssl req -x509` made it: CA:TRUE, and no key usage, which would have to allow
    // the server's signatures too.
    EXPECT_EQ(X509_check_ca(selfSigned.get()), 1);
    EXPECT_EQ(X509_get_ext_by_NID(selfSigned.get(), NID_key_usage, -1), -1);
    for (X509* leaf : {server.get(), client.get()}) {
        EXPECT_EQ(X509_check_ca(leaf), 0);
        EXPECT_EQ(X509_get_ext_by_NID(leaf, NID_basic_constraints, -1), -1);
    }
    EXPECT_EQ(X509_get_ext_by_NID(client.get(), NID_subject_alt_name, -1), -1);
}

TEST_P(CertificateMakerTest, NamesIdentifiersSerialsAndValidityAreThoseAsked) {
    const Credential ca = maker.authority("Tavelin Test CA");
    const auto caCertificate = written(ca, "ca");
    const auto first = written(maker.issued(ca, "127.0.0.1", "IP:127.0.0.1"), "first");
    const auto second = written(maker.issued(ca, "127.0.0.1", "IP:127.0.0.1"), "second");
    ASSERT_TRUE(caCertificate && first && second) << maker.error();

    char name[256];
    X509_NAME_oneline(X509_get_subject_name(caCertificate.get()), name, sizeof name);
    EXPECT_STREQ(name, "/CN=Tavelin Test CA");
    X509_NAME_oneline(X509_get_issuer_name(first.get()), name, sizeof name);
    EXPECT_STREQ(name, "/CN=Tavelin Test CA");
    X509_NAME_oneline(X509_get_subject_name(first.get()), name, sizeof name);
    EXPECT_STREQ(name, "/CN=127.0.0.1");
    EXPECT_EQ(X509_get_version(first.get()), X509_VERSION_3);

    // The issued certificate names its issuer's key; the CA names its own.
    const ASN1_OCTET_STRING* caKeyId = X509_get0_subject_key_id(caCertificate.get());
    ASSERT_NE(caKeyId, nullptr);
    ASSERT_NE(X509_get0_authority_key_id(first.get()), nullptr);
    EXPECT_EQ(ASN1_OCTET_STRING_cmp(X509_get0_authority_key_id(first.get()), caKeyId), 0);
    ASSERT_NE(X509_get0_authority_key_id(caCertificate.get()), nullptr);
    EXPECT_EQ(ASN1_OCTET_STRING_cmp(X509_get0_authority_key_id(caCertificate.get()), caKeyId), 0);

    EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(first.get()), X509_get0_serialNumber(second.get())), 0);

    int days = 0;
    int seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(first.get()), X509_get0_notAfter(first.get())), 1);
    EXPECT_EQ(days, 2);
    EXPECT_EQ(seconds, 0);
    EXPECT_LE(X509_cmp_current_time(X509_get0_notBefore(first.get())), 0);
    EXPECT_GT(X509_cmp_current_time(X509_get0_notAfter(first.get())), 0);

    EXPECT_EQ(X509_get_signature_nid(first.get()),
              GetParam() == KeyType::Ec ? NID_ecdsa_with_SHA256 : NID_sha256WithRSAEncryption);
}

TEST_P(CertificateMakerTest, TheKeyFileHoldsTheCertificatesKeyOfTheTypeAsked) {
    const auto certificate = written(maker.issued(maker.authority("Test CA"), "device"), "device");
    ASSERT_TRUE(certificate) << maker.error();
    const auto key = readKey(folder.file("device.key"));
    ASSERT_TRUE(key);
    EXPECT_EQ(X509_check_private_key(certificate.get(), key.get()), 1);
    if (GetParam() == KeyType::Ec) {
        EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_EC);
        char group[64] = "";
        EXPECT_EQ(EVP_PKEY_get_utf8_string_param(key.get(), "group", group, sizeof group, nullptr), 1);
        EXPECT_STREQ(group, "prime256v1");
    } else {
        EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
        EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
    }
    // Unencrypted PKCS#8, as mosquitto, vsftpd and the program read keys; only its owner
    // may read it.
    EXPECT_EQ(firstLine(folder.file("device.key")), "-----BEGIN PRIVATE KEY-----");
    EXPECT_EQ(firstLine(folder.file("device.pem")), "-----BEGIN CERTIFICATE-----");
    struct stat status {};
    ASSERT_EQ(::stat(folder.file("device.key").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // Nothing left on this thread's error queue for the code under test to find.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_P(CertificateMakerTest, AFailureIsToldNotThrown) {
    EXPECT_TRUE(maker.ok());
    const Credential orphan = maker.issued(Credential{}, "device");
    EXPECT_FALSE(orphan);
    EXPECT_FALSE(maker.ok());
    EXPECT_NE(maker.error().find("device"), std::string::npos) << maker.error();

    // The first failure is the one told.
    CertificateMaker writer(GetParam());
    const std::string missing = folder.file("no/such/folder/ca.pem");
    EXPECT_FALSE(writer.write(writer.authority("Test CA"), folder.file("ca.key"), missing));
    EXPECT_FALSE(writer.write(Credential{}, folder.file("x.key"), folder.file("x.pem")));
    EXPECT_NE(writer.error().find(missing), std::string::npos) << writer.error();
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, CertificateMakerTest, ::testing::Values(KeyType::Ec, KeyType::Rsa),
                         [](const ::testing::TestParamInfo<KeyType>& info) {
                             return info.param == KeyType::Ec ? std::string("Ec") : std::string("Rsa");
                         });

}  // namespace
