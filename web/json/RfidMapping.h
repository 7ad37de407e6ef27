#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "settings/ContextCapabilities.h"
#include "settings/IAntennaSettings.h"
#include "settings/IMixedPopulationSettings.h"
#include "settings/IRFIDSettings.h"
#include "web/json/RfidDocuments.h"

// The RFID section of the configuration document and the RFID settings of a context.
//
// One builder per operation mode with RFID parameters (1 to 10) fills that mode's member of
// a new `Rfid` from the settings; one applier writes a received member back into the
// settings, in place, and hands the same settings object back. A received section without
// the mode's member changes nothing. The appliers set the values in the order the modes
// need them (some setters judge a value by another one), pass every value through the
// setter's own range rule, and leave alone every key that the received JSON did not name:
// a partial section changes only what it names. Whether the result is a valid configuration
// is decided by the settings checks when the context is submitted.
//
// No state, no locks: each call runs on the caller's thread on the objects it is given.

// Builders: the antenna count is the reader's (`getMaxAntennas`); only Expert, Tabletop and
// Portal201, whose member lists every antenna port, use it.
std::shared_ptr<Rfid> makeRfidExpert(const std::shared_ptr<INTERFACES::IRFIDSettings>& settings, int antennaCount);
std::shared_ptr<Rfid> makeRfidLiteCab(const std::shared_ptr<INTERFACES::IRFIDSettings>& settings, int antennaCount);
std::shared_ptr<Rfid> makeRfidCab(const std::shared_ptr<INTERFACES::IRFIDSettings>& settings, int antennaCount);
std::shared_ptr<Rfid> makeRfidPortal(const std::shared_ptr<INTERFACES::IRFIDSettings>& settings, int antennaCount);
std::shared_ptr<Rfid> makeRfidPortalPlus(const std::shared_ptr<INTERFACES::IRFIDSettings>& settings,
                                         int antennaCount);
std::shared_ptr<Rfid> makeRfidTabletop(const std::shared_ptr<INTERFACES::IRFIDSettings>& settings, int antennaCount);
std::shared_ptr<Rfid> makeRfidArch(const std::shared_ptr<INTERFACES::IRFIDSettings>& settings, int antennaCount);
std::shared_ptr<Rfid> makeRfidRof(const std::shared_ptr<INTERFACES::IRFIDSettings>& settings, int antennaCount);
std::shared_ptr<Rfid> makeRfidTunnel2(const std::shared_ptr<INTERFACES::IRFIDSettings>& settings, int antennaCount);
std::shared_ptr<Rfid> makeRfidPortal201(const std::shared_ptr<INTERFACES::IRFIDSettings>& settings,
                                        int antennaCount);

// Appliers.
std::shared_ptr<INTERFACES::IRFIDSettings> applyRfidExpert(
    std::shared_ptr<Rfid> rfid, std::shared_ptr<INTERFACES::IRFIDSettings> settings,
    const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
std::shared_ptr<INTERFACES::IRFIDSettings> applyRfidLiteCab(
    std::shared_ptr<Rfid> rfid, std::shared_ptr<INTERFACES::IRFIDSettings> settings,
    const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
std::shared_ptr<INTERFACES::IRFIDSettings> applyRfidCab(std::shared_ptr<Rfid> rfid,
                                                        std::shared_ptr<INTERFACES::IRFIDSettings> settings,
                                                        const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
std::shared_ptr<INTERFACES::IRFIDSettings> applyRfidPortal(
    std::shared_ptr<Rfid> rfid, std::shared_ptr<INTERFACES::IRFIDSettings> settings,
    const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
std::shared_ptr<INTERFACES::IRFIDSettings> applyRfidPortalPlus(
    std::shared_ptr<Rfid> rfid, std::shared_ptr<INTERFACES::IRFIDSettings> settings,
    const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
std::shared_ptr<INTERFACES::IRFIDSettings> applyRfidTabletop(
    std::shared_ptr<Rfid> rfid, std::shared_ptr<INTERFACES::IRFIDSettings> settings,
    const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
std::shared_ptr<INTERFACES::IRFIDSettings> applyRfidArch(
    std::shared_ptr<Rfid> rfid, std::shared_ptr<INTERFACES::IRFIDSettings> settings,
    const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
std::shared_ptr<INTERFACES::IRFIDSettings> applyRfidRof(std::shared_ptr<Rfid> rfid,
                                                        std::shared_ptr<INTERFACES::IRFIDSettings> settings,
                                                        const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
std::shared_ptr<INTERFACES::IRFIDSettings> applyRfidTunnel2(
    std::shared_ptr<Rfid> rfid, std::shared_ptr<INTERFACES::IRFIDSettings> settings,
    const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
std::shared_ptr<INTERFACES::IRFIDSettings> applyRfidPortal201(
    std::shared_ptr<Rfid> rfid, std::shared_ptr<INTERFACES::IRFIDSettings> settings,
    const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);

// The reader's channels for a set of channel indexes: the entries of the capabilities'
// frequency table whose index is listed, in the table's order, each once. Indexes the table
// lacks are dropped.
std::vector<std::pair<int, int>> frequencyChannelsFromIndexes(
    const std::vector<int>& indexes, const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);

// One element per antenna port 1 to `antennaCount` (none for a count of 0 or less); a port
// the list lacks is written disabled with power 0.0 and sensitivity 0, and of two entries
// of one port the later wins.
std::vector<std::shared_ptr<Rfid_antenna>> makeRfidAntennaList(
    const std::vector<std::shared_ptr<INTERFACES::IAntennaSettings>>& antennas, int antennaCount);

// Appends one new antenna port per element, the element at position i being port i + 1.
// Does not empty the list first.
void applyRfidAntennaList(const std::shared_ptr<INTERFACES::IRFIDSettings>& settings,
                          const std::vector<std::shared_ptr<Rfid_antenna>>& antennas);

// Exactly two elements: tag group 1, then tag group 2.
std::vector<std::shared_ptr<Rfid_mixed_population>> makeRfidMixedPopulation(
    const std::shared_ptr<INTERFACES::IMixedPopulationSettings>& mixedPopulation);

// A new mixed-population section (multi mode on) filled from the first two elements; a
// group the list lacks keeps the new section's defaults, as does every key that a received
// element did not name.
std::shared_ptr<INTERFACES::IMixedPopulationSettings> applyRfidMixedPopulation(
    const std::vector<std::shared_ptr<Rfid_mixed_population>>& groups,
    const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
