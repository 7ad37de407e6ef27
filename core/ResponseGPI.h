/*
 * Carries one input event as a plain value behind an abstract interface: either a timestamped
 * level on a port, or a start/stop trigger pair with its levels. Which of the two it is depends on
 * the constructor used, and no field records that choice. The inline accessors take no lock, so an
 * object changed by one thread while another reads it needs outside synchronisation.
 */
#pragma once

#include <cstdint>
#include <string>

#include "core/Response.h"

namespace GLOBAL {

// One general-purpose-input event (or a start/stop trigger event).
class IGPI : public Response {
public:
    virtual void setTimestamp(std::uint64_t microseconds) = 0;
    virtual std::uint64_t getTimestamp() const = 0;
    virtual std::string getTimestampText() const = 0;
    virtual int getPort() const = 0;
    virtual void setPort(int port) = 0;
    virtual bool getState() const = 0;
    virtual void setState(bool state) = 0;
    virtual int getStartPort() const = 0;
    virtual int getStopPort() const = 0;
    virtual int getStartLevel() const = 0;
    virtual int getStopLevel() const = 0;
};

class ResponseGPI : public IGPI {
public:
    ResponseGPI() = default;
    ResponseGPI(std::uint64_t timestamp, int port, bool state) : timestamp(timestamp), port(port), state(state) {}
    // The start port also becomes the port that getPort() reports, while the timestamp stays 0 and
    // the state false until set: (3, 4, 1, 0) reports port 3.
    ResponseGPI(int startPort, int stopPort, int startLevel, int stopLevel)
        : port(startPort), startPort(startPort), stopPort(stopPort), startLevel(startLevel), stopLevel(stopLevel) {}

    int getType() const override { return RESPONSE_GPI; }
    // "channel <port> high|low"
    std::string toString() const override;
    void setTimestamp(std::uint64_t value) override { timestamp = value; }
    std::uint64_t getTimestamp() const override { return timestamp; }
    // "%d.%m.%Y %H:%M:%S" in UTC.
    std::string getTimestampText() const override;
    int getPort() const override { return port; }
    void setPort(int value) override { port = value; }
    bool getState() const override { return state; }
    void setState(bool value) override { state = value; }
    int getStartPort() const override { return startPort; }
    int getStopPort() const override { return stopPort; }
    int getStartLevel() const override { return startLevel; }
    int getStopLevel() const override { return stopLevel; }

private:
    std::uint64_t timestamp = 0;
    int port = 0;
    bool state = false;
    // These four have no setters and stay 0 unless the four-argument constructor ran; setPort()
    // leaves startPort as it was.
    int startPort = 0;
    int stopPort = 0;
    int startLevel = 0;
    int stopLevel = 0;
};

}  // namespace GLOBAL
