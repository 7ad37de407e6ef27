#pragma once

#include <memory>
#include <string>

namespace INTERFACES {

// State of one antenna hub as the reader reports it. Runtime information only: never
// loaded, written or checked.
class IHubSettings {
public:
    virtual ~IHubSettings() = default;
    virtual std::shared_ptr<IHubSettings> clone() = 0;
    virtual int getHubId() = 0;
    virtual void setHubId(int value) = 0;
    virtual int getConnected() = 0;
    virtual void setConnected(int value) = 0;
    virtual std::string getConnectedText() = 0;
    virtual int getFault() = 0;
    virtual void setFault(int value) = 0;
    virtual std::string getFaultText() = 0;
};

}  // namespace INTERFACES
