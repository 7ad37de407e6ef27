#pragma once

#include <string>

namespace WEB_Subsystem {

// The web login keeps the password only as a salted SHA-256 digest. The salt is a setting:
// the built-in value below serves unless the installer puts another, on the first line of
// the file loginSaltPath(), which is read once, on first use.
extern const char DEFAULT_PASSWORD_SALT[];
// The password of a new reader; the stored factory digest is its digest under the default
// salt (GLOBAL::FACTORY_LOGIN_DIGEST).
extern const char DEFAULT_LOGIN_PASSWORD[];

// "/cust/login_salt" under the build's root prefix.
std::string loginSaltPath();

// The salt in force.
std::string passwordSalt();
// Replaces the salt in force (tests, and a salt file that was changed at run time).
void setPasswordSalt(const std::string& salt);

// Salt, text, salt, as 64 lower-case hexadecimal characters.
std::string passwordDigest(const std::string& text);
std::string passwordDigest(const std::string& text, const std::string& salt);

// Compares two texts in time that depends only on their lengths, so a caller learns nothing
// from how long a wrong guess took.
bool equalInConstantTime(const std::string& a, const std::string& b);

}  // namespace WEB_Subsystem
