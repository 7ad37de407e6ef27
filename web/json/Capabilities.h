/*
 * Describes the capabilities document as plain structs that carry their own JSON names. Each
 * struct has a members() template that hands every field with its key to a visitor, so the code
 * that walks a document needs no knowledge of its fields. The top-level struct nests the smaller
 * ones through vectors of shared pointers.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web/json/JsonModel.h"

// What the connected reader can do, as the user interface and the cloud platform see it.
// Built only by CapabilitiesMapper. The cloud acknowledges a capabilities request with a
// digest of this text, so key order, spellings ("trasmit_power_level",
// "forwared_link_modulation") and number forms are part of the interface.

// One entry of a table of integer pairs.
struct Capabilities_int_int {
    // What the number means depends on the table: the reader's own index for power and
    // sensitivity, the position for frequencies.
    int index = 0;
    int value = 0;

    // Self is deduced, so the same list works on a const object that is read and on a mutable one
    // that is filled.
    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("index", s.index);
        v("value", s.value);
    }
    TAVELIN_JSON_DOCUMENT(Capabilities_int_int);
};

// One entry of a table of an integer and a text (an antenna and its air protocol).
struct Capabilities_pair_int_string {
    // The antenna's ID.
    int index = 0;
    std::string value;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("index", s.index);
        v("value", s.value);
    }
    TAVELIN_JSON_DOCUMENT(Capabilities_pair_int_string);
};

// One C1G2 RF mode of the reader.
struct Capabilities_c1g2_uhf_fr_modes {
    int step_tari_value = 0;
    int pie_value = 0;
    int bdr_value = 0;
    // The spelling matches the JSON key; the source value is forwardLinkModulation.
    int forwared_link_modulation = 0;
    int mode_identifier = 0;
    int dr_value = 0;
    // The reader gives this as an integer; any value other than 0 becomes true.
    bool ePCHAGTCConformance = false;
    int min_tari_value = 0;
    int m_value = 0;
    int spectral_mask_indicator = 0;
    int max_tari_value = 0;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("step_tari_value", s.step_tari_value);
        v("pie_value", s.pie_value);
        v("bdr_value", s.bdr_value);
        v("forwared_link_modulation", s.forwared_link_modulation);
        v("mode_identifier", s.mode_identifier);
        v("dr_value", s.dr_value);
        v("ePCHAGTCConformance", s.ePCHAGTCConformance);
        v("min_tari_value", s.min_tari_value);
        v("m_value", s.m_value);
        v("spectral_mask_indicator", s.spectral_mask_indicator);
        v("max_tari_value", s.max_tari_value);
    }
    TAVELIN_JSON_DOCUMENT(Capabilities_c1g2_uhf_fr_modes);
};

// The capabilities document (42 members).
struct Capabilities {
    // The defaults matter: without reader capabilities the mapper returns the document with these
    // values, so a false or 0 can also mean that nothing is known.
    bool serial_port = false;
    // The value is computed rather than copied: 0 for index 1, value plus dBm offset for other
    // indexes within the table, and -1 beyond it.
    std::vector<std::shared_ptr<Capabilities_int_int>> receive_sensitivity_table;
    // A limit per ROSpec, not a number in use. The same goes for access_specs, rospecs,
    // filters_per_query and opspecs_for_accessspecs, which are maximums too.
    int specs_rospecs = 0;
    int access_specs = 0;
    bool hopping = false;
    std::vector<std::shared_ptr<Capabilities_pair_int_string>> antenna_air_protocol;
    bool event_report_holding_enabled = false;
    // Pairs of the reader's power index and its transmit power value, unscaled.
    std::vector<std::shared_ptr<Capabilities_int_int>> trasmit_power_level;
    std::string serial_number;
    bool antenna_hub_enabled = false;
    bool support_block_erase = false;
    // A text looked up from the region code; it is empty when the code is not in the table.
    std::string region_name;
    // The model as a number; model_name holds the text.
    int real_model_name = 0;
    bool utc_clock = false;
    bool client_request_opspec_enabled = false;
    bool rf_survey_enabled = false;
    // A text looked up from the standard's code, with a fixed fallback text for codes outside the
    // table.
    std::string communication_standard;
    bool tag_inventory_state_aware_singulation_enabled = false;
    int rospecs = 0;
    std::vector<int> sessions;
    int filters_per_query = 0;
    std::string hw_version;
    int max_antenna = 0;
    std::vector<int> operating_modes;
    int priority_levels_support = 0;
    bool keyboard_wedge = false;
    // Filled from the software version, while reader_firmware_version below has its own source and
    // sw_version is the version of the application. The three are not interchangeable.
    std::string fw_version;
    int country_code = 0;
    int inventory_parameter_specs_ai_specs = 0;
    std::string reader_firmware_version;
    bool support_block_write = false;
    int num_gpo = 0;
    bool antenna_properties_settable = false;
    std::string model_name;
    std::vector<std::shared_ptr<Capabilities_c1g2_uhf_fr_modes>> c1g2_uhf_fr_modes;
    // The index is the entry's position in the frequency table and the value its frequency,
    // unscaled.
    std::vector<std::shared_ptr<Capabilities_int_int>> frequency_table;
    std::string device_manufacturer;
    std::string sw_version;
    int opspecs_for_accessspecs = 0;
    int opspec_timeout = 0;
    int num_gpi = 0;
    bool buffer_fill_warning_enabled = false;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        // A new field needs a line here as well as its declaration: without it the code still
        // compiles, but no visitor sees the field. The calls follow the order of the declarations,
        // which makes the two lists easy to compare.
        v("serial_port", s.serial_port);
        v("receive_sensitivity_table", s.receive_sensitivity_table);
        v("specs_rospecs", s.specs_rospecs);
        v("access_specs", s.access_specs);
        v("hopping", s.hopping);
        v("antenna_air_protocol", s.antenna_air_protocol);
        v("event_report_holding_enabled", s.event_report_holding_enabled);
        v("trasmit_power_level", s.trasmit_power_level);
        v("serial_number", s.serial_number);
        v("antenna_hub_enabled", s.antenna_hub_enabled);
        v("support_block_erase", s.support_block_erase);
        v("region_name", s.region_name);
        v("real_model_name", s.real_model_name);
        v("utc_clock", s.utc_clock);
        v("client_request_opspec_enabled", s.client_request_opspec_enabled);
        v("rf_survey_enabled", s.rf_survey_enabled);
        v("communication_standard", s.communication_standard);
        v("tag_inventory_state_aware_singulation_enabled", s.tag_inventory_state_aware_singulation_enabled);
        v("rospecs", s.rospecs);
        v("sessions", s.sessions);
        v("filters_per_query", s.filters_per_query);
        v("hw_version", s.hw_version);
        v("max_antenna", s.max_antenna);
        v("operating_modes", s.operating_modes);
        v("priority_levels_support", s.priority_levels_support);
        v("keyboard_wedge", s.keyboard_wedge);
        v("fw_version", s.fw_version);
        v("country_code", s.country_code);
        v("inventory_parameter_specs_ai_specs", s.inventory_parameter_specs_ai_specs);
        v("reader_firmware_version", s.reader_firmware_version);
        v("support_block_write", s.support_block_write);
        v("num_gpo", s.num_gpo);
        v("antenna_properties_settable", s.antenna_properties_settable);
        v("model_name", s.model_name);
        v("c1g2_uhf_fr_modes", s.c1g2_uhf_fr_modes);
        v("frequency_table", s.frequency_table);
        v("device_manufacturer", s.device_manufacturer);
        v("sw_version", s.sw_version);
        v("opspecs_for_accessspecs", s.opspecs_for_accessspecs);
        v("opspec_timeout", s.opspec_timeout);
        v("num_gpi", s.num_gpi);
        v("buffer_fill_warning_enabled", s.buffer_fill_warning_enabled);
    }
    TAVELIN_JSON_DOCUMENT(Capabilities);
};

