/*
 * Keeps one login token in memory together with its sliding expiry and a short list of digests of
 * tokens that later logins pushed out. A login calls create(); after that check() renews the
 * session on use, holds() only tests it, and replaced() explains a refusal by searching the
 * digests. The methods of the class share this state under one mutex.
 */
#include "web/WebSession.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "web/PasswordDigest.h"

namespace {

constexpr char TOKEN_ALPHABET[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::size_t ALPHABET_SIZE = sizeof TOKEN_ALPHABET - 1;
constexpr std::size_t TOKEN_LENGTH = 64;

}  // namespace

WebSession::WebSession(int lifetimeSeconds, Clock clockFunction)
    : lifetime(lifetimeSeconds), clock(std::move(clockFunction)) {}

bool WebSession::check(const std::string& presented) {
    std::lock_guard<std::mutex> lock(mutex);
    // An empty stored token means no session, so it is ruled out before the comparison.
    if (token.empty() || !WEB_Subsystem::equalInConstantTime(presented, token)) {
        return false;
    }
    const std::time_t now = clock();
    // The expiry second itself is too late: with a lifetime of 1200, a use at 1000 keeps the token
    // good up to 2199.
    if (now < expiry) {
        expiry = now + lifetime;
        return true;
    }
    token.clear();
    return false;
}

bool WebSession::holds(const std::string& presented) {
    std::lock_guard<std::mutex> lock(mutex);
    return !token.empty() && WEB_Subsystem::equalInConstantTime(presented, token) && clock() < expiry;
}

std::string WebSession::create() {
    // Drawn before any state changes, so an exception leaves the current session as it was.
    std::string fresh = generateSessionToken();
    std::lock_guard<std::mutex> lock(mutex);
    const std::time_t now = clock();
    // A session that had already run out is not recorded as replaced.
    if (!token.empty() && now < expiry) {
        // Only a digest is kept: the old token must not work again, nor be readable here.
        if (replacedSessions.size() >= kReplacedKept) {
            replacedSessions.erase(replacedSessions.begin());
        }
        replacedSessions.push_back({WEB_Subsystem::passwordDigest(token, std::string()), expiry});
    }
    token = fresh;
    expiry = now + lifetime;
    return token;
}

bool WebSession::replaced(const std::string& presented) {
    const std::string digest = WEB_Subsystem::passwordDigest(presented, std::string());
    std::lock_guard<std::mutex> lock(mutex);
    const std::time_t now = clock();
    for (const Replaced& entry : replacedSessions) {
        if (now < entry.until && WEB_Subsystem::equalInConstantTime(digest, entry.digest)) {
            return true;
        }
    }
    return false;
}

std::string generateSessionToken() {
    std::string result;
    result.reserve(TOKEN_LENGTH);
    // Bytes above the largest multiple of the alphabet size are dropped, so every character
    // is equally likely.
    constexpr unsigned LIMIT = 256 - 256 % ALPHABET_SIZE;
    while (result.size() < TOKEN_LENGTH) {
        unsigned char bytes[TOKEN_LENGTH];
        if (RAND_bytes(bytes, sizeof bytes) != 1) {
            throw std::runtime_error("no random bytes");
        }
        for (unsigned char byte : bytes) {
            // 256 % 62 is 8, so LIMIT is 248: byte 247 gives index 61, 'z', and 248 is dropped.
            if (byte < LIMIT && result.size() < TOKEN_LENGTH) {
                result.push_back(TOKEN_ALPHABET[byte % ALPHABET_SIZE]);
            }
        }
    }
    return result;
}
