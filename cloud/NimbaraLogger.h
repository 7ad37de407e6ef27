#pragma once

#include <memory>
#include <string>

#include "core/LoggerItem.h"

namespace INTERFACES {
class IContext;
}

namespace GLOBAL {

// The cloud log sink: each line becomes a cloud log message (the reader's IP address and
// name from the context in force, the line's text and level), sent directed to the output
// hub, which hands it to the MQTT output for the cloud log topic. Runs on "LoggerThread"
// under the logger's mutex; the hub and the MQTT output only queue the message, so the
// logger never waits for the network. Whether the cloud connection is up is the MQTT
// output's business; the sink is never told.
class NimbaraLogger : public LoggerItem {
public:
    // The context is kept for the life of the sink (until the next configuration).
    NimbaraLogger(const std::shared_ptr<INTERFACES::IContext>& context, int level);

    void write(const std::string& text) override;

private:
    std::shared_ptr<INTERFACES::IContext> context;
};

}  // namespace GLOBAL
