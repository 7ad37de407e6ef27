#pragma once

#include <memory>
#include <vector>

#include "core/Object.h"

namespace CIM_Subsystem {

// The device status for the cloud connection (kind 31): which antennas are connected,
// whether a reading window is open, how many tag reads went out and whether a
// communication error stands. Data processing sends one every 10 s while the cloud
// connection is enabled; the output hub hands it to the MQTT output, which publishes it
// with the keys "antenna_connection", "reading_window", "reading_count" and
// "communication_error".
//
// First form: the four values and their getters. The common cloud message base (timestamp,
// device id, JSON writing) is added by the cloud-connection component.
class MQTTStatusMessage : public GLOBAL::Object {
public:
    MQTTStatusMessage(const std::vector<unsigned>& antennaConnection, bool readingWindow, int readingCount,
                      bool communicationError);

    int getType() const override { return GLOBAL::MQTT_STATUS; }

    const std::vector<unsigned>& getAntennaConnection() const { return antennaConnection; }
    bool getReadingWindow() const { return readingWindow; }
    int getReadingCount() const { return readingCount; }
    bool getCommunicationError() const { return communicationError; }

private:
    std::vector<unsigned> antennaConnection;
    bool readingWindow;
    int readingCount;
    bool communicationError;
};

// The maker that the MQTT output registers for data processing (core/DeviceStatus.h).
std::shared_ptr<GLOBAL::Object> makeMQTTStatusMessage(const std::vector<unsigned>& antennaConnection,
                                                      bool readingWindow, int readingCount, bool communicationError);

}  // namespace CIM_Subsystem
