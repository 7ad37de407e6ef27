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
// or against the recovery password of the last recovery code (and for a minute of the one
// before it).
//
// Threads: validate and createRecoveryCode run on the web server's handler threads, setContext also
// on the threads that deliver contexts; `mutex` guards `context`, `recoverySecret`,
// `replacedSecret` and `replacedUntil`.
class LoginValidator {
public:
    // How long the recovery password of a code stays good once a newer code replaced it.
    static constexpr int RECOVERY_OVERLAP_SECONDS = 60;

    explicit LoginValidator(LoginLimiter::Clock clock = [] { return std::time(nullptr); })
        : clock(clock), attempts(clock) {}
    void setContext(const std::shared_ptr<INTERFACES::IContext>& value);
    // Whether a configuration is in force, so that a password can be checked: not while the
    // program starts.
    bool ready() const;
    // Logs the outcome with the client's address (never the password), a failure as a
    // warning; a success clears the address in the limiter. The attempt was counted as a
    // failure when the limiter admitted it.
    bool validate(const std::string& password, const std::string& clientAddress);
    // A login attempt refused before its password could be checked (a body too long or
    // cut short): logged like a wrong password.
    void refuse(const std::string& clientAddress);
    // Asked by the login and recovery routes before they take an attempt.
    LoginLimiter& limiter() { return attempts; }
    // A new six-digit code. Its recovery password replaces the previous one, which stays
    // good for RECOVERY_OVERLAP_SECONDS more; each ends once the login password changes.
    int createRecoveryCode();

private:
    mutable std::mutex mutex;
    std::shared_ptr<INTERFACES::IContext> context;
    const LoginLimiter::Clock clock;
    // A recovery password (memory only), and the login password digest in force when it was
    // made: it is good only while that digest stays in force.
    struct RecoverySecret {
        std::string text;
        std::string madeFor;
    };
    RecoverySecret recoverySecret;
    // The one it replaced, good until `replacedUntil`.
    RecoverySecret replacedSecret;
    std::time_t replacedUntil = 0;
    LoginLimiter attempts;       // guards itself
};

}  // namespace WEB_Subsystem
