#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace INTERFACES {
class IContext;
}

namespace WEB_Subsystem {

// Checks a web login password against the digest in the current context's system settings,
// or against the recovery password of the last recovery code.
//
// Threads: validate and createRecoveryCode run on the web server's workers, setContext also
// on the threads that deliver contexts; `mutex` guards `context` and `recoverySecret`.
class LoginValidator {
public:
    void setContext(const std::shared_ptr<INTERFACES::IContext>& value);
    // Logs the outcome with the client's address (never the password).
    bool validate(const std::string& password, const std::string& clientAddress);
    // A new six-digit code; its recovery password replaces the previous one.
    int createRecoveryCode();

private:
    std::mutex mutex;
    std::shared_ptr<INTERFACES::IContext> context;
    std::string recoverySecret;  // memory only
};

}  // namespace WEB_Subsystem
