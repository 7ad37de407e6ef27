#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web/json/ConfigurationSections.h"
#include "web/json/JsonModel.h"
#include "web/json/RfidDocuments.h"

// The whole reader configuration as the web user interface, REST clients and the cloud
// platform see it. The operation mode and the GPO list are always written; each section
// only when present. Built from and applied to a context by the mapping; this is its form.

// One general-purpose output (element of "gpo").
struct Gpo {
    int mode = 0;
    int active_level = 0;
    int pulse_width = 0;
    std::vector<int> antennas;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("mode", s.mode);
        v("active_level", s.active_level);
        v("pulse_width", s.pulse_width);
        v("antennas", s.antennas);
    }
    TAVELIN_JSON_DOCUMENT(Gpo);
};

// The root of the configuration document.
struct Configuration {
    int operating_mode = 0;
    std::vector<std::shared_ptr<Gpo>> gpo;
    std::shared_ptr<Rfid> rfid_settings;
    std::shared_ptr<Combo> combo;
    std::shared_ptr<Network> network;
    std::shared_ptr<Data_filtering> data_filtering;
    std::shared_ptr<System> system;
    std::shared_ptr<Data_output> data_output;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("operating_mode", s.operating_mode);
        v("gpo", s.gpo);
        v("rfid_settings", s.rfid_settings);
        v("combo", s.combo);
        v("network", s.network);
        v("data_filtering", s.data_filtering);
        v("system", s.system);
        v("data_output", s.data_output);
    }
    TAVELIN_JSON_DOCUMENT(Configuration);
};

