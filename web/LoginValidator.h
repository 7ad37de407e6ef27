#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "web/LoginLimiter.h"

namespace INTERFACES {
class IContext;
}

namespace WEB_Subsystem {

// Checks a web login password against the digest in the current context's system settings,
// or against the recovery password of the last recovery code.
//
// Threads: validate and createRecoveryCode run on the web server's handler threads, setContext also
// on the threads that deliver contexts; `mutex` guards `context` and `recoverySecret`.
class LoginValidator {
public:
    explicit LoginValidator(LoginLimiter::Clock clock = [] { return std::time(nullptr); }) : attempts(std::move(clock)) {}
    void setContext(const std::shared_ptr<INTERFACES::IContext>& value);
    // Logs the outcome with the client's address (never the password), a failure as a
    // warning, and counts it in the limiter; a success clears the address there.
    bool validate(const std::string& password, const std::string& clientAddress);
    // A login attempt refused before its password could be checked (a body too long or
    // cut short): counted and logged like a wrong password.
    void refuse(const std::string& clientAddress);
    // Asked by the login and recovery routes before they take an attempt.
    LoginLimiter& limiter() { return attempts; }
    // A new six-digit code; its recovery password replaces the previous one.
    int createRecoveryCode();

private:
    std::mutex mutex;
    std::shared_ptr<INTERFACES::IContext> context;
    std::string recoverySecret;  // memory only
    LoginLimiter attempts;       // guards itself
};

}  // namespace WEB_Subsystem
