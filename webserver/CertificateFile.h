#pragma once

#include <string>

// Checks the file the TLS ports are served with (private key and certificate in PEM, as
// the web server reads them) before the server is given it, so that a damaged or foreign
// file closes only the TLS ports, with the file named, instead of the whole server.
namespace CertificateFile {

// True when `path` holds a private key and a certificate that belongs to it. Otherwise
// false with the reason in `problem`.
bool usable(const std::string& path, std::string& problem);

// True when the file holding the private key may be read by others than its owner.
bool readableByOthers(const std::string& path);

}  // namespace CertificateFile
