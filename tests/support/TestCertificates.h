#pragma once

// A test CA and a server certificate for 127.0.0.1 (and localhost) signed by it, plus an
// unrelated CA, in a temporary folder. RSA keys: some web tests negotiate suites that need
// an RSA certificate. Link tavelin_core.

#include <string>

#include "tests/support/CertificateMaker.h"
#include "tests/support/TempFolder.h"

namespace test_support {

class TestCertificates {
public:
    TestCertificates() {
        CertificateMaker maker(KeyType::Rsa);
        const Credential ca = maker.authority("Tavelin Test CA");
        ok = maker.write(ca, folder.file("ca.key"), caFile()) &&
             maker.write(maker.issued(ca, "127.0.0.1", "IP:127.0.0.1,DNS:localhost"), keyFile(), certificateFile()) &&
             maker.write(maker.authority("Other CA"), folder.file("other.key"), otherCaFile());
        problem = maker.error();
    }

    std::string caFile() const { return folder.file("ca.pem"); }
    std::string otherCaFile() const { return folder.file("other.pem"); }
    std::string certificateFile() const { return folder.file("server.pem"); }
    std::string keyFile() const { return folder.file("server.key"); }

    TempFolder folder{"tavelin-certs"};
    bool ok = false;
    std::string problem;  // why not, when not ok
};

}  // namespace test_support
