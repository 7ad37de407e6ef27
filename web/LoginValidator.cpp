#include "web/LoginValidator.h"

#include <openssl/rand.h>

#include <cstdint>
#include <stdexcept>

#include "core/Logger.h"
#include "modes/IContext.h"
#include "settings/BasicSystemSettings.h"
#include "settings/ISystemSettings.h"
#include "web/PasswordDigest.h"

namespace WEB_Subsystem {

namespace {

constexpr int LOG_INFO = 6;
constexpr std::uint32_t CODE_MIN = 100000;
constexpr std::uint32_t CODE_COUNT = 900000;

std::uint32_t randomBelow(std::uint32_t bound) {
    // Values at or above the largest multiple of `bound` are drawn again, so the result is
    // uniform.
    const std::uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    for (;;) {
        std::uint32_t value = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
            throw std::runtime_error("no random bytes");
        }
        if (value < limit) {
            return value % bound;
        }
    }
}

void logLine(const std::string& text, unsigned level = LOG_INFO) { GLOBAL::log(text, level); }

std::string storedDigest(const std::shared_ptr<INTERFACES::IContext>& context) {
    const auto system = context ? context->getSystemSettings() : nullptr;
    return system ? system->getLoginPassword() : std::string();
}

}  // namespace

void LoginValidator::setContext(const std::shared_ptr<INTERFACES::IContext>& value) {
    std::lock_guard<std::mutex> lock(mutex);
    context = value;
}

bool LoginValidator::ready() const {
    std::lock_guard<std::mutex> lock(mutex);
    return context != nullptr;
}

bool LoginValidator::validate(const std::string& password, const std::string& clientAddress) {
    std::shared_ptr<INTERFACES::IContext> current;
    RecoverySecret secret;
    RecoverySecret replaced;
    {
        std::lock_guard<std::mutex> lock(mutex);
        current = context;
        secret = recoverySecret;
        if (clock() < replacedUntil) {
            replaced = replacedSecret;
        }
    }
    if (!current) {
        logLine("WA: can not login, Context not available from IP: " + clientAddress, GLOBAL::WARNING);
        return false;
    }
    const std::string stored = storedDigest(current);
    // A recovery password stands in for a forgotten password: once the password is set
    // anew (with its help or otherwise), it has done its work and ends.
    const auto recovers = [&](const RecoverySecret& kept) {
        return !kept.text.empty() && kept.madeFor == stored && equalInConstantTime(password, kept.text);
    };
    bool accepted = recovers(secret) || recovers(replaced);
    if (!accepted) {
        const std::string digest = passwordDigest(password);
        accepted = !stored.empty() && equalInConstantTime(digest, stored);
        // A reader that still has its factory password keeps it when the installer changes
        // the salt: the stored factory digest was made under the default salt.
        if (!accepted && stored == GLOBAL::FACTORY_LOGIN_DIGEST) {
            accepted = equalInConstantTime(digest, passwordDigest(DEFAULT_LOGIN_PASSWORD));
        }
    }
    if (accepted) {
        attempts.succeeded(clientAddress);
        logLine("WA: logged in from IP: " + clientAddress);
    } else {
        refuse(clientAddress);
    }
    return accepted;
}

void LoginValidator::refuse(const std::string& clientAddress) {
    const int failures = attempts.failures(clientAddress);
    logLine("WA: can not login from IP: " + clientAddress + " (failure " + std::to_string(failures) + ")",
            GLOBAL::WARNING);
}

int LoginValidator::createRecoveryCode() {
    const int code = static_cast<int>(CODE_MIN + randomBelow(CODE_COUNT));
    const std::string digest = passwordDigest(std::to_string(code));
    std::lock_guard<std::mutex> lock(mutex);
    // Whoever asks for a code cannot void the one a user is typing in: it stays good for
    // its minute.
    replacedSecret = recoverySecret;
    replacedUntil = clock() + RECOVERY_OVERLAP_SECONDS;
    recoverySecret = {digest.substr(digest.size() - 8), storedDigest(context)};
    return code;
}

}  // namespace WEB_Subsystem
