/*
 * Turns a password into its salted digest and compares two digests. The salt in force is shared
 * state under saltMutex: the first passwordSalt() call fills it from the file or the built-in
 * value, and setPasswordSalt() overrides it. The one-argument passwordDigest() uses that salt,
 * while the two-argument form touches no shared state.
 */
#include "web/PasswordDigest.h"

#include <fstream>
#include <mutex>

#include "core/Constants.h"
#include "core/Sha256.h"

namespace WEB_Subsystem {

const char DEFAULT_PASSWORD_SALT[] =
    "33kXQUPkM2%a60LNzVt5P-p7GpJLVm1xh%gayC+MD8gN292rSBhGwM536W5z7ZJJ687nod3zNce!Oo";
const char DEFAULT_LOGIN_PASSWORD[] = "tavelin";

namespace {

std::mutex saltMutex;
bool saltLoaded = false;
std::string salt;  // guarded by saltMutex

std::string readSaltFile() {
    std::ifstream in(loginSaltPath());
    std::string line;
    if (in && std::getline(in, line)) {
        // Trailing blanks and a carriage return are not part of the salt, so "abc \r" gives "abc";
        // a line left empty falls through to the built-in salt.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        if (!line.empty()) {
            return line;
        }
    }
    return DEFAULT_PASSWORD_SALT;
}

std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

std::string loginSaltPath() { return GLOBAL::rootPath("/cust/login_salt"); }

std::string passwordSalt() {
    std::lock_guard<std::mutex> lock(saltMutex);
    if (!saltLoaded) {
        salt = readSaltFile();
        saltLoaded = true;
    }
    return salt;
}

void setPasswordSalt(const std::string& value) {
    std::lock_guard<std::mutex> lock(saltMutex);
    salt = value;
    // Without this the next passwordSalt() could read the file and overwrite the value just set.
    saltLoaded = true;
}

std::string passwordDigest(const std::string& text) { return passwordDigest(text, passwordSalt()); }

std::string passwordDigest(const std::string& text, const std::string& saltText) {
    return lowerCase(GLOBAL::sha256Hex(saltText + text + saltText));
}

bool equalInConstantTime(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Gathers the differing bits of every byte pair without leaving early; it stays 0 only when
    // all pairs match.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

}  // namespace WEB_Subsystem
