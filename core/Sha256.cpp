/*
 * Computes SHA-256 over a string or a file's bytes and returns it as hexadecimal text. Both entry
 * points start a context, feed it with updates and finish it once; a failure at any of these steps
 * gives an empty text, which no real digest equals. Smart pointers release the context and the
 * file on each early return.
 */
#include "core/Sha256.h"

#include <cstdio>
#include <memory>

#include <openssl/evp.h>

namespace GLOBAL {

namespace {

constexpr std::size_t BLOCK_SIZE = 4096;

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, ContextFree>;

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string upperHex(const unsigned char* bytes, unsigned int length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 2);
    // High nibble first: 0xAF gives "AF", and a byte below 0x10 keeps its leading zero.
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

// A failed allocation and a failed initialisation both come back as a null pointer, so callers
// need one test.
DigestContext startDigest() {
    DigestContext context(EVP_MD_CTX_new());
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        context.reset();
    }
    return context;
}

std::string finishDigest(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1) {
        return {};
    }
    return upperHex(digest, length);
}

}  // namespace

std::string sha256Hex(const std::string& text) {
    DigestContext context = startDigest();
    if (!context || EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1) {
        return {};
    }
    return finishDigest(context.get());
}

std::string sha256HexOfFile(const std::string& path) {
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    DigestContext context = startDigest();
    if (!file || !context) {
        return {};
    }
    unsigned char block[BLOCK_SIZE];
    std::size_t count;
    // A file of 10000 bytes arrives as 4096, 4096 and 1808. An empty file skips the loop and still
    // gets the digest of zero bytes.
    while ((count = std::fread(block, 1, sizeof block, file.get())) > 0) {
        if (EVP_DigestUpdate(context.get(), block, count) != 1) {
            return {};
        }
    }
    // A read that stopped on an error (a folder, an I/O fault) is no digest of the file.
    if (std::ferror(file.get())) {
        return {};
    }
    return finishDigest(context.get());
}

}  // namespace GLOBAL
