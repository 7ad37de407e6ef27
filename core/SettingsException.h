#pragma once

#include <exception>
#include <string>

namespace EXCEPTION {

// Thrown by the settings-file service with a fixed message.
class SettingsException : public virtual std::exception {
public:
    explicit SettingsException(std::string message) : message(std::move(message)) {}
    const char* what() const noexcept override { return message.c_str(); }
    virtual std::string getMessage() const { return message; }

private:
    std::string message;
};

}  // namespace EXCEPTION
