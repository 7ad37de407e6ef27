#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cloud/IMQTTCommand.h"
#include "core/Object.h"
#include "web/json/DocumentChecks.h"

namespace CIM_Subsystem {

// A configuration-changing request of the cloud (a configuration, CHANGE_OPERATING_MODE,
// UPLOAD_PRESET, DELETE_DEVICE), from when it is taken until it is answered: what it is,
// under which "message_id" it came, the configuration it submitted to the hub and how long
// it waits for the hub's verdict on it. The one pending request is this record and nothing
// else: its answer is made from it, once, whatever else the connection meanwhile receives.
struct CloudRequest {
    // The command it came as; UNKNOWN for a received configuration.
    MQTTCommandCode command = MQTTCommandCode::UNKNOWN;
    std::string messageId;
    // The context submitted to the hub, whose verdict answers the request.
    std::shared_ptr<GLOBAL::Object> submission;
    // Whether the hub has claimed the submission, whether the wait was extended for that,
    // and until when the request waits.
    bool claimed = false;
    bool inHand = false;
    std::chrono::steady_clock::time_point due;
    // The keys of its document the configuration document of its mode lacks: not taken, and
    // named in its acknowledgement when it is applied.
    std::vector<DocumentFault> notTaken;

    bool isConfiguration() const { return command == MQTTCommandCode::UNKNOWN; }
};

// A request with its verdict: what its acknowledgement says.
struct CloudAnswer {
    CloudRequest request;
    bool success = false;
    std::string error;
};

}  // namespace CIM_Subsystem
