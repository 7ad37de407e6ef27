#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cloud/AMQTTMessage.h"
#include "core/Response.h"

namespace CIM_Subsystem {

// One live-read batch (kind 30): the texts of the records buffered since the last batch,
// with the batch's running number and the number of tag reads among them. Both numbers go
// out as JSON strings; "epc_count" may be smaller than the number of "epcs", since status
// lines buffered with the reads are sent along.
class MQTTLiveReadMessage : public AMQTTMessage {
public:
    MQTTLiveReadMessage(unsigned messageNumber, int epcCount,
                        const std::vector<std::shared_ptr<GLOBAL::Response>>& records);

    int getType() const override { return GLOBAL::MQTT_EVENT; }
    std::string toJSON() const override { return render(); }
    void parse() override {}
    void write(JsonModel::Writer& writer) const override;

    unsigned getMessageNumber() const { return messageNumber; }
    int getEpcCount() const { return epcCount; }
    const std::vector<std::shared_ptr<GLOBAL::Response>>& getRecords() const { return records; }

private:
    unsigned messageNumber;
    int epcCount;
    // Shared with the buffer they came from; kept alive until the batch is dropped.
    std::vector<std::shared_ptr<GLOBAL::Response>> records;
    // Its own "message_id": the batch number, not the base's message id.
    const std::string keyMessageNumber{"message_id"};
    const std::string keyEpcs{"epcs"};
    const std::string keyEpcCount{"epc_count"};
};

}  // namespace CIM_Subsystem
