#pragma once

// A test CA and a server certificate for 127.0.0.1 (and localhost) signed by it, plus an
// unrelated CA, made with the openssl program in a temporary folder. Link tavelin_core.

#include <string>
#include <vector>

#include "core/Process.h"
#include "tests/support/TempFolder.h"

namespace test_support {

class TestCertificates {
public:
    TestCertificates() {
        const auto run = [](const std::vector<std::string>& argv) {
            const auto r = GLOBAL::PosixProcessRunner().run(argv, "", true);
            return r.started && r.exitCode == 0;
        };
        ok = run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                  "/CN=Tavelin Test CA", "-keyout", folder.file("ca.key"), "-out", caFile()}) &&
             run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-addext",
                  "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", keyFile(), "-out",
                  folder.file("server.csr")}) &&
             run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Other CA",
                  "-keyout", folder.file("other.key"), "-out", otherCaFile()}) &&
             run({"openssl", "x509", "-req", "-in", folder.file("server.csr"), "-CA", caFile(), "-CAkey",
                  folder.file("ca.key"), "-CAcreateserial", "-days", "2", "-copy_extensions", "copy", "-out",
                  certificateFile()});
    }

    std::string caFile() const { return folder.file("ca.pem"); }
    std::string otherCaFile() const { return folder.file("other.pem"); }
    std::string certificateFile() const { return folder.file("server.pem"); }
    std::string keyFile() const { return folder.file("server.key"); }

    TempFolder folder{"tavelin-certs"};
    bool ok = false;
};

}  // namespace test_support
