#pragma once

#include <memory>
#include <vector>

#include "core/Response.h"
#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"
#include "settings/IComboSettings.h"
#include "settings/IDataFilterSettings.h"
#include "settings/IDataOutputSettings.h"
#include "settings/IGPOItem.h"
#include "settings/IGPOSettings.h"
#include "settings/INetworkSettings.h"
#include "settings/ISystemSettings.h"
#include "web/json/Configuration.h"
#include "web/json/ConfigurationSections.h"

// Builders (settings section -> new document structure) and appliers (received document
// structure -> settings section, changed in place and returned) of the configuration
// document's system, network, combo, data output, data filtering and GPO parts.
//
// The appliers check no range: every value goes through the section's own setter, and the
// settings checks judge the whole context when it is submitted. A member that the received
// document did not name leaves its setting as it was, so a partial document changes only
// what it carries. Secrets (the login password, the FTP and HTTP POST passwords, the cloud
// token) are written empty by the builders; an empty received secret keeps the stored one.

std::shared_ptr<System> makeSystem(const std::shared_ptr<INTERFACES::IContext>& context,
                                   const std::shared_ptr<INTERFACES::ISystemSettings>& section);
std::shared_ptr<INTERFACES::ISystemSettings> applySystem(std::shared_ptr<System> received,
                                                         std::shared_ptr<INTERFACES::ISystemSettings> section);

std::shared_ptr<Network> makeNetwork(const std::shared_ptr<INTERFACES::INetworkSettings>& section);
std::shared_ptr<INTERFACES::INetworkSettings> applyNetwork(std::shared_ptr<Network> received,
                                                           std::shared_ptr<INTERFACES::INetworkSettings> section);
// The reader's live network record as the status push shows it (no MAC address).
std::shared_ptr<Network> responseNetworkToNetwork(const GLOBAL::ResponseNetwork& record);

std::shared_ptr<Combo> makeCombo(const std::shared_ptr<INTERFACES::IComboSettings>& section);
// An empty section (a mode without combo codes) is returned empty and nothing changes.
std::shared_ptr<INTERFACES::IComboSettings> applyCombo(std::shared_ptr<Combo> received,
                                                       std::shared_ptr<INTERFACES::IComboSettings> section);

std::shared_ptr<Data_output> makeDataOutput(const std::shared_ptr<INTERFACES::IDataOutputSettings>& section);
std::shared_ptr<INTERFACES::IDataOutputSettings> applyDataOutput(
    std::shared_ptr<Data_output> received, std::shared_ptr<INTERFACES::IDataOutputSettings> section);

std::shared_ptr<Data_filtering> makeDataFiltering(const std::shared_ptr<INTERFACES::IDataFilterSettings>& section);
std::shared_ptr<INTERFACES::IDataFilterSettings> applyDataFiltering(
    std::shared_ptr<Data_filtering> received, std::shared_ptr<INTERFACES::IDataFilterSettings> section,
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities);

// One element per port from 1 to the last the section has an item for (within the reader's
// ports): what is in force, so the list goes back as it is shown.
std::vector<std::shared_ptr<Gpo>> makeGpoList(const std::shared_ptr<INTERFACES::IGPOSettings>& section,
                                              const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
// The received list replaces the items: one per element, element k for port k + 1.
std::shared_ptr<INTERFACES::IGPOSettings> applyGpoList(const std::vector<std::shared_ptr<Gpo>>& received,
                                                       std::shared_ptr<INTERFACES::IGPOSettings> section);
// A new item for port `position` + 1 from one received element: the keys the element names,
// the others as `held` (the item in force at that port) has them, or the element's defaults
// without one.
std::shared_ptr<INTERFACES::IGPOItem> makeGpoItem(const std::shared_ptr<Gpo>& element, int position,
                                                  const std::shared_ptr<INTERFACES::IGPOItem>& held = nullptr);
