#pragma once

#include <memory>
#include <string>
#include <vector>

#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"
#include "web/json/DocumentChecks.h"
#include "web/json/JsonModel.h"

namespace INTERFACES {

// The extra members of an acknowledgement: written into the object the acknowledgement
// has open, as siblings of "success", not as a nested object.
class IMQTTAckParams {
public:
    virtual ~IMQTTAckParams() = default;
    virtual void write(JsonModel::Writer& writer) const = 0;
};

}  // namespace INTERFACES

namespace CIM_Subsystem {

class MQTTAckNoParams : public INTERFACES::IMQTTAckParams {
public:
    void write(JsonModel::Writer&) const override {}
};

// "config_hash" and "config": the configuration as it stands when written. Before them, for
// a configuration or preset that carried keys the configuration document of its mode lacks,
// "not_taken": those keys, each as the web API names a key it refuses,
// {"field":"<path>","error":"<why>"}.
class MQTTAckConfigParams : public INTERFACES::IMQTTAckParams {
public:
    MQTTAckConfigParams(const std::shared_ptr<INTERFACES::IContext>& context,
                        const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities,
                        std::vector<DocumentFault> notTaken = {});
    void write(JsonModel::Writer& writer) const override;
    const std::shared_ptr<INTERFACES::IContext>& getContext() const { return context; }

private:
    std::shared_ptr<INTERFACES::IContext> context;
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
    std::vector<DocumentFault> notTaken;
    const std::string keyNotTaken{"not_taken"};
    const std::string keyField{"field"};
    const std::string keyError{"error"};
    const std::string keyConfigHash{"config_hash"};
    const std::string keyConfig{"config"};
};

// "capabilities_hash" and "capabilities"; here the hash is the real digest of the
// capabilities document's compact text.
class MQTTAckCapabilitiesParams : public INTERFACES::IMQTTAckParams {
public:
    explicit MQTTAckCapabilitiesParams(const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
    void write(JsonModel::Writer& writer) const override;

private:
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
    const std::string keyCapabilitiesHash{"capabilities_hash"};
    const std::string keyCapabilities{"capabilities"};
};

}  // namespace CIM_Subsystem
