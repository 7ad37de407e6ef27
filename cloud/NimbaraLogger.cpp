/*
 * Filters log lines and passes the rest on as cloud log messages. write folds back-to-back repeats
 * into a counter; send adds the reader's address and name and hands the message to the route. The
 * last line, its level and the counter carry over between calls, so calls must not overlap.
 */
#include "cloud/NimbaraLogger.h"

#include "cloud/MQTTLogMessage.h"
#include "core/Receivers.h"
#include "modes/IContext.h"
#include "settings/IDataOutputSettings.h"
#include "settings/INetworkSettings.h"

namespace GLOBAL {

NimbaraLogger::NimbaraLogger(const std::shared_ptr<INTERFACES::IContext>& context, std::shared_ptr<LogRoute> route,
                             int level)
    : LoggerItem(level), context(context), route(std::move(route)) {}

bool NimbaraLogger::isCloudLinkLine(const std::string& text) { return text.compare(0, 4, "MQTT") == 0; }

void NimbaraLogger::write(const std::string& text) {
    if (!context || !route || isCloudLinkLine(text)) {
        return;
    }
    // Lines A, A, A, B at one level go out as A, "last message repeated 2 times", B.
    if (text == lastText && level == lastLevel) {
        ++repeated;
        return;
    }
    if (repeated > 0) {
        // Sent with the old level, as the count belongs to the line before, and so before
        // lastLevel is overwritten.
        send("last message repeated " + std::to_string(repeated) + " times", lastLevel);
    }
    lastText = text;
    lastLevel = level;
    repeated = 0;
    send(text, level);
}

void NimbaraLogger::send(const std::string& text, int lineLevel) {
    std::string ipAddress;
    // A missing settings section leaves its text empty; the line still goes out.
    if (auto network = context->getNetworkSettings()) {
        ipAddress = network->getNetworkIp();
    }
    std::string readerName;
    if (auto output = context->getDataOutputSettings()) {
        readerName = output->getReaderName();
    }
    auto message = std::make_shared<CIM_Subsystem::MQTTLogMessage>(ipAddress, text, readerName, lineLevel);
    // Dropped once the manager has detached the route: nowhere to send, and logging about
    // it here would only loop back into this sink.
    route->send(message, INTERFACES::receiverHash(INTERFACES::Receiver::OutputHub), true);
}

}  // namespace GLOBAL
