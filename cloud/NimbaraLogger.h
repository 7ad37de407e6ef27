#pragma once

#include <memory>
#include <string>

#include "core/LogRoute.h"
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
//
// The sink reaches the manager's bus through a LogRoute that the manager detaches before
// it goes away, so a line in flight at the program's stop is dropped, never sent into a
// freed bus. Lines of the cloud link itself ("MQTT..." lines: failed publishes, its own
// reconnection) are never sent: each would be published over the link it reports on and,
// failing, cause the next. A line repeated back to back is sent once; the repetitions are
// told by one "last message repeated N times" line when a different line comes.
class NimbaraLogger : public LoggerItem {
public:
    // The context is kept for the life of the sink (until the next configuration).
    NimbaraLogger(const std::shared_ptr<INTERFACES::IContext>& context, std::shared_ptr<LogRoute> route, int level);

    void write(const std::string& text) override;

    // True for the lines the sink never sends (the cloud link's own).
    static bool isCloudLinkLine(const std::string& text);

private:
    void send(const std::string& text, int lineLevel);

    std::shared_ptr<INTERFACES::IContext> context;
    std::shared_ptr<LogRoute> route;
    // "LoggerThread" only: the last line sent and how often it came again since.
    std::string lastText;
    int lastLevel = 0;
    unsigned repeated = 0;
};

}  // namespace GLOBAL
