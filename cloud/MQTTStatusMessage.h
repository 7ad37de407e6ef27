#pragma once

#include <memory>
#include <vector>

#include "cloud/AMQTTMessage.h"

namespace CIM_Subsystem {

// The device status for the cloud connection (kind 31): which antennas are connected,
// whether a reading window is open, how many tag reads went out and whether a
// communication error stands. Data processing sends one every 10 s while the cloud
// connection is enabled; the output hub hands it to the MQTT output, which publishes it
// with the keys "antenna_connection", "reading_window", "reading_count" and
// "communication_error", after stamping it with the time and the device UID.
class MQTTStatusMessage : public AMQTTMessage {
public:
    MQTTStatusMessage(const std::vector<unsigned>& antennaConnection, bool readingWindow, int readingCount,
                      bool communicationError);

    int getType() const override { return GLOBAL::MQTT_STATUS; }
    std::string toJSON() const override { return render(); }
    void parse() override {}
    void write(JsonModel::Writer& writer) const override;

    const std::vector<unsigned>& getAntennaConnection() const { return antennaConnection; }
    bool getReadingWindow() const { return readingWindow; }
    int getReadingCount() const { return readingCount; }
    bool getCommunicationError() const { return communicationError; }

private:
    std::vector<unsigned> antennaConnection;
    bool readingWindow;
    int readingCount;
    bool communicationError;
    const std::string keyAntennaConnection{"antenna_connection"};
    const std::string keyReadingWindow{"reading_window"};
    const std::string keyReadingCount{"reading_count"};
    const std::string keyCommunicationError{"communication_error"};
};

// The maker that the MQTT output registers for data processing (core/DeviceStatus.h).
std::shared_ptr<GLOBAL::Object> makeMQTTStatusMessage(const std::vector<unsigned>& antennaConnection,
                                                      bool readingWindow, int readingCount, bool communicationError);

}  // namespace CIM_Subsystem
