/*
 * Turns the reader's capabilities into the JSON document. Scalars are copied from getters, codes
 * for region, standard and manufacturer become texts through lookups, and each reader table is
 * rebuilt row by row as new entries. toCapabilities() does all of this, and toJson() and write()
 * only pass its result on, so the document is built anew on every call.
 */
#include "web/json/CapabilitiesMapper.h"

#include <array>

#include "settings/CapabilitiesFactory.h"

namespace {

// The only manufacturer number that is given a name.
constexpr int IMPINJ_MANUFACTURER = 25882;

// The position in the table is the code: 1 gives "US FCC Part 15" and 9 the Korean entry. The size
// must equal the number of texts, because slots left over would be null pointers, which must not
// be turned into a std::string.
constexpr std::array<const char*, 10> COMMUNICATION_STANDARDS = {
    "Unspecified",         "US FCC Part 15",       "ETSI 302-208",       "ETSI 300-220",
    "Australia LIPD 1W",   "Australia LIPD 4W",    "Japan: ARIB STD T89", "Hong Kong: OFTA 1049",
    "Taiwan: DGT LP0002",  "Korea: MIC Article 5-2",
};

// Also indexed by code, from 0 for "FCC part 15.247" to 29 for "ETSI 915-921 MHz", so an entry
// inserted in the middle would shift all later ones. Codes 2 and 7 share the text "ETSI", so a
// name cannot always be traced back to its code.
constexpr std::array<const char*, 30> REGIONS = {
    "FCC part 15.247",
    "ETSI EN 300-220",
    "ETSI",
    "Hong Kong 920-925 MHz",
    "Taiwan 922-928 MHz",
    "Japan 952-954 MHz",
    "Japan 952-955 MHz, 10mW max power",
    "ETSI",
    "Korea 917-921 MHz",
    "Malaysia 919-923 MHz",
    "China 920-925 MHz",
    "Japan 952-956 MHz",
    "South Africa 915-919 MHz",
    "Brazil 902-907 and 915-928 MHz",
    "Thailand 920-925 MHz",
    "Singapore 920-925 MHz",
    "Australia 920-925 MHz",
    "India 865-867 MHz",
    "Uruguay 916-928 MHz",
    "Vietnam 920-925 MHz",
    "Israel 915-917 MHz",
    "Philippines 918-920 MHz",
    "Canada Post 902-928 MHz",
    "Indonesia 923-925 MHz",
    "New Zealand 922-927 MHz",
    "Japan 916.7-920.9 MHz",
    "Latin America 902-928 MHz",
    "Peru 916-928 MHz",
    "Bangladesh 925-927 MHz",
    "ETSI 915-921 MHz",
};

// The codes are unsigned on the wire: a negative number is out of every table.
template <std::size_t N>
const char* lookup(const std::array<const char*, N>& table, int number, const char* fallback) {
    // The cast lets one comparison cover both ends: -1 becomes the largest unsigned value and
    // fails the size test like any number that is too high.
    const auto position = static_cast<unsigned int>(number);
    return position < table.size() ? table[position] : fallback;
}

std::shared_ptr<Capabilities_int_int> intPair(int index, int value) {
    auto entry = std::make_shared<Capabilities_int_int>();
    entry->index = index;
    entry->value = value;
    return entry;
}

}  // namespace

// Inside the initializer the name means the parameter, which is moved into the member of the same
// name. A null pointer is accepted here and dealt with in toCapabilities().
CapabilitiesMapper::CapabilitiesMapper(std::shared_ptr<GLOBAL::ContextCapabilities> capabilities)
    : capabilities(std::move(capabilities)) {}

// The mapper works on what makeCapabilitiesForMode() returns for this mode, not directly on the
// reader's object.
CapabilitiesMapper CapabilitiesMapper::forMode(const std::shared_ptr<GLOBAL::ContextCapabilities>& reader,
                                               int operationMode) {
    return CapabilitiesMapper(GLOBAL::makeCapabilitiesForMode(reader, operationMode));
}

// An unknown region gives an empty text, unlike an unknown standard, which gets a readable one.
std::string CapabilitiesMapper::regionName(int region) { return lookup(REGIONS, region, ""); }

std::string CapabilitiesMapper::communicationStandardName(int standard) {
    return lookup(COMMUNICATION_STANDARDS, standard, "Reserved for future use");
}

std::string CapabilitiesMapper::manufacturerName(int manufacturer) {
    return manufacturer == IMPINJ_MANUFACTURER ? "Impinj" : "Unknown";
}

int CapabilitiesMapper::sensitivityValue(const std::vector<GLOBAL::ReceiveSensitivityEntry>& table, int index) {
    // The entry is taken by position, not searched by its index: readers list the table
    // in index order starting at 1, and index 1 is shown as the maximum sensitivity.
    if (index == 1) return 0;
    // Indexes below 2 are refused before the cast, so a negative one never turns into a huge size.
    // With three entries, index 3 reads table[2] and index 4 gives -1.
    if (index < 2 || static_cast<std::size_t>(index) > table.size()) return -1;
    const GLOBAL::ReceiveSensitivityEntry& entry = table[static_cast<std::size_t>(index) - 1];
    // The offset is added to the entry's value: 10 with an offset of -80 gives -70.
    return entry.receiveSensitivityValue + entry.dBmOffset;
}

Capabilities CapabilitiesMapper::toCapabilities() const {
    Capabilities document;
    // Without capabilities the caller still gets a complete document, with every field at its
    // default.
    if (!capabilities) {
        return document;
    }
    const GLOBAL::ContextCapabilities& c = *capabilities;

    document.serial_port = c.isSerialPortAvailable();
    document.specs_rospecs = c.getMaxSpecsPerRoSpec();
    document.access_specs = c.getMaxAccessSpecs();
    document.hopping = c.hasFrequencyHopping();
    document.event_report_holding_enabled = c.supportsEventAndReportHolding();
    document.serial_number = c.getSerialNumber();
    document.antenna_hub_enabled = c.hasAntennaHubs();
    document.support_block_erase = c.canSupportBlockErase();
    // The document carries only the text for the region, standard and manufacturer codes, while
    // the country code below stays a number.
    document.region_name = regionName(c.getRegion());
    document.real_model_name = c.getModelNumber();
    document.utc_clock = c.hasUtcClock();
    document.client_request_opspec_enabled = c.supportsClientRequestOpSpec();
    document.rf_survey_enabled = c.canDoRfSurvey();
    document.communication_standard = communicationStandardName(c.getCommunicationsStandard());
    document.tag_inventory_state_aware_singulation_enabled = c.canDoTagInventoryStateAwareSingulation();
    document.rospecs = c.getMaxRoSpecs();
    document.sessions = c.getSessions();
    document.filters_per_query = c.getMaxSelectFiltersPerQuery();
    // Of the version texts: the PCBA version is the hardware, the reader's software version
    // is shown as its firmware, and the firmware and FPGA versions are not shown.
    document.hw_version = c.getPcbaVersion();
    document.max_antenna = c.getMaxAntennas();
    document.operating_modes = c.getOperationModes();
    document.priority_levels_support = c.getMaxPriorityLevels();
    document.keyboard_wedge = c.isKeyboardWedgeAvailable();
    document.fw_version = c.getSoftwareVersion();
    document.country_code = c.getCountryCode();
    document.inventory_parameter_specs_ai_specs = c.getMaxInventoryParameterSpecsPerAiSpec();
    document.reader_firmware_version = c.getReaderFirmwareVersion();
    document.support_block_write = c.canSupportBlockWrite();
    document.num_gpo = c.getNumGpos();
    document.antenna_properties_settable = c.canSetAntennaProperties();
    document.model_name = c.getModelName();
    document.device_manufacturer = manufacturerName(c.getManufacturer());
    document.sw_version = c.getApplicationVersion();
    document.opspecs_for_accessspecs = c.getMaxOpSpecsPerAccessSpec();
    document.opspec_timeout = c.getClientRequestOpSpecTimeout();
    document.num_gpi = c.getNumGpis();
    document.buffer_fill_warning_enabled = c.canReportBufferFillWarning();

    // The document is new, so its lists start empty, and the rows keep the reader's order.
    for (const auto& entry : c.getTransmitPowerTable()) {
        document.trasmit_power_level.push_back(intPair(entry.index, entry.transmitPowerValue));
    }
    for (const auto& entry : c.getFrequencyTable()) {
        document.frequency_table.push_back(intPair(entry.position, entry.frequency));
    }
    for (const auto& entry : c.getRfModeTable()) {
        auto mode = std::make_shared<Capabilities_c1g2_uhf_fr_modes>();
        // The order of these assignments does not matter for the output, as members() decides in
        // which order the fields are visited.
        mode->mode_identifier = entry.modeIdentifier;
        mode->dr_value = entry.drValue;
        mode->ePCHAGTCConformance = entry.epcHagTcConformance != 0;
        mode->m_value = entry.mValue;
        mode->forwared_link_modulation = entry.forwardLinkModulation;
        mode->spectral_mask_indicator = entry.spectralMaskIndicator;
        mode->bdr_value = entry.bdrValue;
        mode->pie_value = entry.pieValue;
        mode->min_tari_value = entry.minTariValue;
        mode->max_tari_value = entry.maxTariValue;
        mode->step_tari_value = entry.stepTariValue;
        document.c1g2_uhf_fr_modes.push_back(std::move(mode));
    }
    // Held in a local because each row's value is worked out from the whole table.
    const auto sensitivities = c.getReceiveSensitivityTable();
    for (const auto& entry : sensitivities) {
        // The value comes from the position that the row's index points to, not from the row
        // itself. A row with index 1 therefore shows 0 whatever it holds.
        document.receive_sensitivity_table.push_back(intPair(entry.index, sensitivityValue(sensitivities, entry.index)));
    }
    for (const auto& entry : c.getAntennaAirProtocols()) {
        auto protocol = std::make_shared<Capabilities_pair_int_string>();
        protocol->index = entry.antennaId;
        // The antenna's protocols are one text here, passed on as they come.
        protocol->value = entry.protocols;
        document.antenna_air_protocol.push_back(std::move(protocol));
    }
    return document;
}

std::string CapabilitiesMapper::toJson() const { return toCapabilities().toJson(); }

// Puts the same document into a writer that the caller already has, where toJson() returns a text
// of its own.
void CapabilitiesMapper::write(JsonModel::Writer& writer) const { toCapabilities().write(writer); }
