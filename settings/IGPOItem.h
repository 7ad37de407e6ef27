#pragma once

#include <memory>
#include <vector>

namespace INTERFACES {

// One general-purpose output port: behaviour code, active level, pulse length
// (milliseconds) and the antenna numbers the behaviour refers to.
class IGPOItem {
public:
    virtual ~IGPOItem() = default;
    virtual std::shared_ptr<IGPOItem> clone() = 0;
    virtual int getPort() const = 0;
    virtual void setPort(int port) = 0;
    virtual int getMode() const = 0;
    virtual void setMode(int mode) = 0;
    virtual bool getActiveLevel() const = 0;
    virtual void setActiveLevel(bool level) = 0;
    virtual int getPulseWidth() const = 0;
    virtual void setPulseWidth(int width) = 0;
    virtual std::vector<int> getAntennaSelector() const = 0;
    virtual void addAntennaSelector(const std::vector<int>& antennas) = 0;
    virtual void clearAntennaSelector() = 0;
};

}  // namespace INTERFACES
