#pragma once

// The cloud identity of a device for tests against MosquittoBroker: the broker's test CA,
// the device's client certificate and key and the broker URL file, copied into a folder
// of the test's own, as the reader keeps them under "/cust/certs". Link tavelin_all.

#include <fstream>
#include <memory>
#include <string>

#include "cloud/MQTTOutput.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "settings/INetworkSettings.h"
#include "settings/ISystemSettings.h"
#include "settings/NimbaraSystemSettings.h"
#include "settings/OperationMode.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/TempFolder.h"

namespace test_support {

inline CIM_Subsystem::MQTTOutput::Endpoints deviceEndpoints(const MosquittoBroker& broker, const TempFolder& device) {
    const auto copy = [](const std::string& from, const std::string& to) {
        std::ifstream in(from);
        std::ofstream out(to);
        out << in.rdbuf();
        return to;
    };
    CIM_Subsystem::MQTTOutput::Endpoints endpoints;
    endpoints.caCertFile = copy(broker.caFile(), device.file("ca.crt"));
    endpoints.clientCertFile = copy(broker.clientCertFile(), device.file("client.crt"));
    endpoints.clientKeyFile = copy(broker.clientKeyFile(), device.file("client.key"));
    std::ofstream(endpoints.brokerUrlFile = device.file("brokerUrl.txt")) << "127.0.0.1\n";
    endpoints.provisionedMarkerFile = device.file(".prov");
    endpoints.brokerPort = broker.getPort();
    return endpoints;
}

// An Expert context whose system settings switch the cloud connection on or off, with the
// MAC address a reader reported (which names the device).
inline std::shared_ptr<INTERFACES::IContext> cloudContext(bool enabled) {
    auto context = GLOBAL::createContext(nullptr, GLOBAL::EXPERT);
    context->getNetworkSettings()->setNetworkMacAddress("0A:1B:2C:3D:4E:5F");
    auto cloud = std::make_shared<GLOBAL::NimbaraSystemSettings>();
    cloud->setEnableNimbara(enabled);
    context->getSystemSettings()->setNimbaraSettings(cloud);
    return context;
}

}  // namespace test_support
