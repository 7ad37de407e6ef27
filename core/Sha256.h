#pragma once

#include <string>

// SHA-256 digests as hexadecimal text, on OpenSSL's EVP interface.
namespace GLOBAL {

// The digest of the text's bytes as 64 upper-case hexadecimal characters (the form of the
// device UID and the configuration hashes).
std::string sha256Hex(const std::string& text);

// The digest of a file's whole content, read in blocks of 4096 bytes, in the same form; an
// empty text when the file cannot be opened or read to its end (a folder included).
std::string sha256HexOfFile(const std::string& path);

}  // namespace GLOBAL
