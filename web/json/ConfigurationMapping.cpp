/*
 * Copies settings both ways between a context and the configuration document, one section at a
 * time, leaving the work on single fields to the section mappers. Both directions pick the RFID
 * mapper from one table by the context's operation mode, so what a mode writes is read back by its
 * own partner. On the way in, the GPO list and the combo section are set back on the context,
 * while the other sections are changed in place. A separate function works on the finished text
 * and turns chosen values into null.
 */
#include "web/json/ConfigurationMapping.h"

#include "settings/IComboSettings.h"
#include "settings/IDataFilterSettings.h"
#include "settings/IDataOutputSettings.h"
#include "settings/IGPOSettings.h"
#include "settings/INetworkSettings.h"
#include "settings/IRFIDSettings.h"
#include "settings/ISystemSettings.h"
#include "settings/OperationMode.h"
#include "web/json/RfidMapping.h"
#include "web/json/SectionMapping.h"

namespace {

using RfidBuilder = std::shared_ptr<Rfid> (*)(const std::shared_ptr<INTERFACES::IRFIDSettings>&, int);
using RfidApplier = std::shared_ptr<INTERFACES::IRFIDSettings> (*)(std::shared_ptr<Rfid>,
                                                                   std::shared_ptr<INTERFACES::IRFIDSettings>,
                                                                   const std::shared_ptr<GLOBAL::ContextCapabilities>&);

// The two directions of one mode, kept in one entry so that a mode cannot be given one without the
// other being considered. Either pointer may be null and is tested before the call.
struct RfidPair {
    RfidBuilder make;
    RfidApplier apply;
};

// The RFID pair of each operation mode, by its number; Disabled has none.
const RfidPair RFID_BY_MODE[] = {
    {nullptr, nullptr},                          // 0 Disabled
    {makeRfidExpert, applyRfidExpert},           // 1
    {makeRfidLiteCab, applyRfidLiteCab},         // 2
    {makeRfidCab, applyRfidCab},                 // 3
    {makeRfidPortal, applyRfidPortal},           // 4
    {makeRfidPortalPlus, applyRfidPortalPlus},   // 5
    {makeRfidTabletop, applyRfidTabletop},       // 6
    {makeRfidArch, applyRfidArch},               // 7
    {makeRfidRof, applyRfidRof},                 // 8
    {makeRfidTunnel2, applyRfidTunnel2},         // 9
    {makeRfidPortal201, applyRfidPortal201},     // 10
};

// Gives the entry of a mode, or null for a number outside the table. With 11 entries, 0 to 10 are
// accepted, while -1 and 11 give null. The position is the mode number, so a new mode must stand
// at its own number. Disabled still gives an entry, one whose functions are null.
const RfidPair* rfidPair(int operationMode) {
    constexpr int count = static_cast<int>(sizeof(RFID_BY_MODE) / sizeof(RFID_BY_MODE[0]));
    return operationMode >= 0 && operationMode < count ? &RFID_BY_MODE[operationMode] : nullptr;
}

}  // namespace

std::shared_ptr<Configuration> contextToConfiguration(const std::shared_ptr<INTERFACES::IContext>& context,
                                                      const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    auto configuration = std::make_shared<Configuration>();
    // A null context gives the blank document: mode 0, no outputs and every section null.
    if (!context) {
        return configuration;
    }
    const int antennaCount = capabilities ? capabilities->getMaxAntennas() : 0;
    const int mode = context->getOperationMode();
    configuration->operating_mode = mode;

    if (auto rfid = context->getRFIDSettings()) {
        if (const RfidPair* pair = rfidPair(mode)) {
            // Mode 0 has an entry without a maker and gets an empty Rfid; mode 11 would have no
            // entry and leave the section null.
            configuration->rfid_settings = pair->make ? pair->make(rfid, antennaCount) : std::make_shared<Rfid>();
        }
    }
    if (auto section = context->getDataFilterSettings()) {
        configuration->data_filtering = makeDataFiltering(section);
    }
    if (auto section = context->getDataOutputSettings()) {
        configuration->data_output = makeDataOutput(section);
    }
    if (auto section = context->getNetworkSettings()) {
        configuration->network = makeNetwork(section);
    }
    if (auto section = context->getSystemSettings()) {
        configuration->system = makeSystem(context, section);
    }
    if (auto section = context->getGPOSettings()) {
        configuration->gpo = makeGpoList(section, capabilities);
    }
    if (auto section = context->getComboSettings()) {
        configuration->combo = makeCombo(section);
    }
    return configuration;
}

std::shared_ptr<INTERFACES::IContext> configurationToContext(
    const std::shared_ptr<Configuration>& configuration, const std::shared_ptr<INTERFACES::IContext>& context,
    const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    if (!configuration || !context) {
        return context;
    }
    const Configuration& received = *configuration;

    // The pointer is tested besides has, so that an applier is not handed a null section. The
    // sections below follow the same pattern.
    if (received.has(&Configuration::rfid_settings) && received.rfid_settings) {
        // The mode comes from the context: a document saying 1 that is applied to a context in
        // mode 4 goes through applyRfidPortal.
        const RfidPair* pair = rfidPair(context->getOperationMode());
        auto rfid = context->getRFIDSettings();
        if (pair && pair->apply && rfid) {
            // The returned pointer is not stored, so the change reaches the context only through
            // the object that rfid points to.
            pair->apply(received.rfid_settings, rfid, capabilities);
        }
    }
    if (received.has(&Configuration::data_filtering) && received.data_filtering) {
        if (auto section = context->getDataFilterSettings()) {
            applyDataFiltering(received.data_filtering, section, capabilities);
        }
    }
    if (received.has(&Configuration::data_output) && received.data_output) {
        if (auto section = context->getDataOutputSettings()) {
            applyDataOutput(received.data_output, section);
        }
    }
    if (received.has(&Configuration::network) && received.network) {
        if (auto section = context->getNetworkSettings()) {
            applyNetwork(received.network, section);
        }
    }
    if (received.has(&Configuration::system) && received.system) {
        if (auto section = context->getSystemSettings()) {
            applySystem(received.system, section);
        }
    }
    // The list names every item: a received "gpo" replaces them all ([] removes them), each
    // element changing what it names of the item at its port, and a document without it keeps
    // the items as they are.
    if (received.has(&Configuration::gpo)) {
        // Only has is asked, since a vector has no null state and an empty list must still reach
        // applyGpoList.
        if (auto section = context->getGPOSettings()) {
            context->setGPOSettings(applyGpoList(received.gpo, section));
        }
    }
    if (received.has(&Configuration::combo) && received.combo) {
        // Unlike the sections above, this one does not require the context to have combo settings
        // already: applyCombo is given whatever the getter returns, and its result becomes the
        // context's.
        context->setComboSettings(applyCombo(received.combo, context->getComboSettings()));
    }
    return context;
}

// Works on the text and not on a Configuration, whose int, bool and string fields cannot hold
// null. Text that does not parse to an object comes back unchanged.
std::string withValuesNotRead(const std::string& json, const std::vector<std::string>& paths) {
    if (paths.empty()) return json;
    rapidjson::Document document;
    if (!JsonModel::parse(document, json) || !document.IsObject()) return json;
    for (const std::string& path : paths) {
        // Only the first dot splits: "system.syslog.logging_level" becomes section "system" and
        // key "syslog.logging_level", which matches no nested member. A path reaches just the
        // direct members of a section.
        const auto dot = path.find('.');
        if (dot == std::string::npos) continue;
        const std::string section = path.substr(0, dot);
        const std::string key = path.substr(dot + 1);
        const auto in = document.FindMember(section.c_str());
        if (in == document.MemberEnd() || !in->value.IsObject()) continue;
        const auto member = in->value.FindMember(key.c_str());
        // Only a member that is there is changed; a path never adds a key or a section.
        if (member != in->value.MemberEnd()) member->value.SetNull();
    }
    rapidjson::StringBuffer buffer;
    JsonModel::Writer writer(buffer);
    document.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}
