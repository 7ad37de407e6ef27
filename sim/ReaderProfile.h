#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SIM {

struct SimRfMode {
    std::uint32_t modeIdentifier = 0;
    bool drValue = false;
    bool epcHagTcConformance = false;
    std::uint8_t mValue = 0;
    std::uint8_t forwardLinkModulation = 0;
    std::uint8_t spectralMaskIndicator = 0;
    std::uint32_t bdrValue = 0;
    std::uint32_t pieValue = 0;
    std::uint32_t minTari = 0;
    std::uint32_t maxTari = 0;
    std::uint32_t stepTari = 0;
};

struct SimHub {
    std::string serialNumber;
    std::string firmwareVersion;
    std::string pcbaVersion;
    std::uint16_t connected = 2;  // 0 unknown, 1 disconnected, 2 connected
    std::uint16_t fault = 0;
};

// What the simulated reader says about itself. The defaults describe a typical
// four-antenna reader with four GPIs and four GPOs.
struct ReaderProfile {
    std::uint32_t modelNumber = 2001002;
    std::uint32_t manufacturer = 25882;
    std::string firmwareVersion = "5.6.2.240";
    std::uint16_t maxAntennas = 4;
    std::vector<std::uint16_t> connectedAntennas{1, 2, 3, 4};
    bool canSetAntennaProperties = false;
    bool utcClock = true;
    std::uint16_t gpis = 4;
    std::uint16_t gpos = 4;
    std::uint16_t countryCode = 0;
    std::uint16_t communicationsStandard = 2;
    std::uint16_t region = 7;  // Impinj sub-region as the configuration answer reports it
    bool hopping = false;
    std::vector<std::uint32_t> frequencies{865700, 866300, 866900, 867500};  // kHz
    std::vector<std::int16_t> transmitPower;     // dBm x 100, index = position + 1
    std::vector<std::int16_t> receiveSensitivity;  // dB, index = position + 1
    std::vector<SimRfMode> rfModes;
    std::uint16_t maxSelectFiltersPerQuery = 2;
    std::string modelName = "Simulated reader";
    std::string serialNumber = "SIM-000001";
    std::string softwareVersion = "5.6.2.240";
    std::string fpgaVersion = "1.0";
    std::string pcbaVersion = "1.0";
    std::vector<SimHub> hubs;

    ReaderProfile();
};

// Reads a profile file of "key = value" lines ('#' starts a comment) over the defaults.
// Keys: model_number, manufacturer, firmware_version, antennas, connected_antennas (list),
// gpis, gpos, country_code, communications_standard, region, hopping (0/1),
// frequencies (list, kHz), power_table (first:step:count in dBm x 100 or a list),
// sensitivity_table (list), rf_mode (id,dr,m,flm,smi,bdr,pie,mintari,maxtari,steptari;
// repeat for more; the first replaces the defaults), model_name, serial_number,
// software_version, fpga_version, pcba_version, hub (serial,firmware,pcba[,connected,fault];
// repeatable). Lists are comma separated. False with `error` naming the line on bad input.
bool parseProfile(const std::string& text, ReaderProfile& profile, std::string& error);

// The built-in reader profiles, by name (docs/simulator.md describes them):
//   etsi          the defaults: 865.7-867.5 MHz, four fixed channels, region 7
//   fcc           902.75-927.25 MHz, 50 hopping channels, country 840, region 0, up to 32.50 dBm
//   etsi-upper    916.3-919.9 MHz, four fixed channels, region 29
//   region13      902.75-906.75 and 915.25-927.25 MHz hopping, region 13, country 32
//   2port         a two-antenna reader, model 2001052
//   no-auto-modes the defaults without the automatic RF modes 1000 and 1002
std::vector<std::string> namedProfiles();
// False (profile unchanged) for a name that is not one of namedProfiles().
bool namedProfile(const std::string& name, ReaderProfile& profile);
bool loadProfile(const std::string& path, ReaderProfile& profile, std::string& error);

}  // namespace SIM
