/*
 * Holds the RFID settings as plain structures whose fields are listed, by key, for visitors. Each
 * structure pairs its data with a static members() that hands a visitor every field with its key,
 * in declaration order, so code that walks the document needs no list of its own. Rfid sits at the
 * top and points to one structure per mode; those in turn hold the antenna, GPI and population
 * structures through shared pointers or lists of them. Scalars start at zero or false, lists empty
 * and pointers null, so a fresh object is fully defined before anything fills it.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web/json/JsonModel.h"

// The RFID section of the configuration document: one structure per operation mode that
// has RFID parameters, and the antenna, GPI trigger and tag-population structures several
// of them share. Transmit powers, distances, windows, widths and the conveyor speed are
// decimals; every other number is an integer.

// One antenna (element of "antenna").
struct Rfid_antenna {
    // The defaults describe a disabled antenna with zero power and sensitivity. A zero left by
    // default looks the same as a zero that was set, so these fields alone cannot tell whether a
    // value was given.
    bool enabled = false;
    double tx_power = 0.0;
    int sensitivity = 0;

    // Self is deduced from the object passed: a const Rfid_antenna gives the visitor const
    // references, a mutable one gives references it can write through. One list thus serves both
    // reading from and filling the structure. The visitor is taken by non-const reference, so it
    // can keep state from one field to the next.
    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        // The string is the key a visitor sees and the second argument the field itself; nothing
        // ties the two but this line. A field declared without such a line still compiles, yet no
        // visitor reaches it and it keeps its default.
        v("enabled", s.enabled);
        v("tx_power", s.tx_power);
        v("sensitivity", s.sensitivity);
    }
    // The argument repeats the name of the enclosing struct, here and in every structure below, so
    // a structure copied from another needs it changed along with its own name.
    TAVELIN_JSON_DOCUMENT(Rfid_antenna);
};

// One GPI trigger ("start_gpi", "stop_gpi").
struct Rfid_GPI {
    // All four values are integers, so swapping two of them in members() would still compile and
    // silently put one under the other's key.
    int port = 0;
    int active_edge = 0;
    int debounce = 0;
    int delay = 0;

    // The key under which this structure hangs is chosen by its owner: the same four fields serve
    // as "start_gpi" and as "stop_gpi", held by two separate pointers.
    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("port", s.port);
        v("active_edge", s.active_edge);
        v("debounce", s.debounce);
        v("delay", s.delay);
    }
    TAVELIN_JSON_DOCUMENT(Rfid_GPI);
};

// One tag-population group (element of "mixed_population").
struct Rfid_mixed_population {
    // Sensitivity and power belong to the group here, beside the ones each Rfid_antenna carries.
    // The order also differs from that structure, where tx_power comes before sensitivity.
    int sensitivity = 0;
    // Kept as text, with the pointer and encoding as separate integers; this structure does not
    // check that the three agree.
    std::string mask;
    int mask_bit_pointer = 0;
    int mask_encoding = 0;
    double tx_power = 0.0;
    // Plain integers, not Rfid_antenna objects, so a group refers to antennas without holding
    // settings for them. The list starts empty.
    std::vector<int> antennas;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("sensitivity", s.sensitivity);
        v("mask", s.mask);
        v("mask_bit_pointer", s.mask_bit_pointer);
        v("mask_encoding", s.mask_encoding);
        v("tx_power", s.tx_power);
        v("antennas", s.antennas);
    }
    TAVELIN_JSON_DOCUMENT(Rfid_mixed_population);
};

// The Expert mode (1).
struct Rfid_expert {
    // The elements are shared pointers, so copying an Rfid_expert copies the pointers and both
    // copies then refer to the same antennas. A change made through one shows in the other; an
    // independent copy needs new element objects.
    std::vector<std::shared_ptr<Rfid_antenna>> antenna;
    // Group b comes before group a, in the declaration and in members() alike. Both are integers,
    // so an exchange of the two would go unnoticed by the compiler.
    int stop_condition_group_b = 0;
    int stop_condition_group_a = 0;
    int start_condition1 = 0;
    int n_attempts = 0;
    int n_tag_observations_for_t = 0;
    // This name is in camel case while its neighbours use underscores. The key in members() is
    // spelled the same way, and changing it would change the document's member name.
    int startReadingPeriod = 0;
    int n_tag_observation = 0;
    std::vector<int> frequency_channel;
    std::vector<std::shared_ptr<Rfid_mixed_population>> mixed_population;
    // Null until a trigger is assigned, and independent of stop_gpi, so one may be set without the
    // other. Test the pointer before reading through it.
    std::shared_ptr<Rfid_GPI> start_gpi;
    int population_estimate = 0;
    int reader_mode = 0;
    int report_size = 0;
    int stop_duration = 0;
    int empty_field_timeout = 0;
    bool tag_population_estimation_algorithm = false;
    int search_mode = 0;
    int start_condition2 = 0;
    std::shared_ptr<Rfid_GPI> stop_gpi;
    // A std::vector<bool> packs its elements and yields proxy objects, not bool references. A
    // visitor that walks lists with `auto&` fails to compile on a mutable one, so it needs
    // handling that differs from the integer lists.
    std::vector<bool> non_matching_mode_antenna;
    int field_ping_period = 0;
    int non_matching_mode_tx_power = 0;
    int antenna_mode = 0;
    int session = 0;
    int operating_frequency_mode = 0;
    bool non_matching_mode_enable = false;
    int non_matching_sensitivity = 0;
    bool intelligent_antenna_management = false;
    bool low_duty_cycle = false;
    int period = 0;

    // Every visitor used here must accept each kind of field in the list: int, bool, lists of int
    // and of bool, a pointer to a structure and lists of such pointers. A missing overload shows
    // up as a compile error when this template is instantiated.
    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("antenna", s.antenna);
        v("stop_condition_group_b", s.stop_condition_group_b);
        v("stop_condition_group_a", s.stop_condition_group_a);
        v("start_condition1", s.start_condition1);
        v("n_attempts", s.n_attempts);
        v("n_tag_observations_for_t", s.n_tag_observations_for_t);
        v("startReadingPeriod", s.startReadingPeriod);
        v("n_tag_observation", s.n_tag_observation);
        v("frequency_channel", s.frequency_channel);
        v("mixed_population", s.mixed_population);
        // The visitor receives the shared pointer itself, not the trigger behind it, so it can see
        // a null and, on a mutable object, assign a new trigger.
        v("start_gpi", s.start_gpi);
        v("population_estimate", s.population_estimate);
        v("reader_mode", s.reader_mode);
        v("report_size", s.report_size);
        v("stop_duration", s.stop_duration);
        v("empty_field_timeout", s.empty_field_timeout);
        v("tag_population_estimation_algorithm", s.tag_population_estimation_algorithm);
        v("search_mode", s.search_mode);
        v("start_condition2", s.start_condition2);
        v("stop_gpi", s.stop_gpi);
        v("non_matching_mode_antenna", s.non_matching_mode_antenna);
        v("field_ping_period", s.field_ping_period);
        v("non_matching_mode_tx_power", s.non_matching_mode_tx_power);
        v("antenna_mode", s.antenna_mode);
        v("session", s.session);
        v("operating_frequency_mode", s.operating_frequency_mode);
        v("non_matching_mode_enable", s.non_matching_mode_enable);
        v("non_matching_sensitivity", s.non_matching_sensitivity);
        v("intelligent_antenna_management", s.intelligent_antenna_management);
        v("low_duty_cycle", s.low_duty_cycle);
        v("period", s.period);
    }
    TAVELIN_JSON_DOCUMENT(Rfid_expert);
};

// The UHF Portal201 mode (10): the Expert members without the tag populations, with
// "toggle_session" third.
struct Rfid_portal201 {
    std::vector<std::shared_ptr<Rfid_antenna>> antenna;
    int stop_condition_group_b = 0;
    // A boolean placed between the two stop condition groups, which are adjacent in Rfid_expert.
    // The structures share no base, so a field added to one does not appear in the other.
    bool toggle_session = false;
    int stop_condition_group_a = 0;
    int start_condition1 = 0;
    int n_attempts = 0;
    int n_tag_observations_for_t = 0;
    int startReadingPeriod = 0;
    int n_tag_observation = 0;
    std::vector<int> frequency_channel;
    std::shared_ptr<Rfid_GPI> start_gpi;
    int population_estimate = 0;
    int reader_mode = 0;
    int report_size = 0;
    int stop_duration = 0;
    int empty_field_timeout = 0;
    bool tag_population_estimation_algorithm = false;
    int search_mode = 0;
    int start_condition2 = 0;
    std::shared_ptr<Rfid_GPI> stop_gpi;
    std::vector<bool> non_matching_mode_antenna;
    int field_ping_period = 0;
    int non_matching_mode_tx_power = 0;
    int antenna_mode = 0;
    int session = 0;
    int operating_frequency_mode = 0;
    bool non_matching_mode_enable = false;
    int non_matching_sensitivity = 0;
    bool intelligent_antenna_management = false;
    bool low_duty_cycle = false;
    int period = 0;

    // Visits 31 fields, as many as Rfid_expert: "mixed_population" drops out and "toggle_session"
    // comes in. Code for one structure cannot take the other, since the types are unrelated.
    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("antenna", s.antenna);
        v("stop_condition_group_b", s.stop_condition_group_b);
        v("toggle_session", s.toggle_session);
        v("stop_condition_group_a", s.stop_condition_group_a);
        v("start_condition1", s.start_condition1);
        v("n_attempts", s.n_attempts);
        v("n_tag_observations_for_t", s.n_tag_observations_for_t);
        v("startReadingPeriod", s.startReadingPeriod);
        v("n_tag_observation", s.n_tag_observation);
        v("frequency_channel", s.frequency_channel);
        v("start_gpi", s.start_gpi);
        v("population_estimate", s.population_estimate);
        v("reader_mode", s.reader_mode);
        v("report_size", s.report_size);
        v("stop_duration", s.stop_duration);
        v("empty_field_timeout", s.empty_field_timeout);
        v("tag_population_estimation_algorithm", s.tag_population_estimation_algorithm);
        v("search_mode", s.search_mode);
        v("start_condition2", s.start_condition2);
        v("stop_gpi", s.stop_gpi);
        v("non_matching_mode_antenna", s.non_matching_mode_antenna);
        v("field_ping_period", s.field_ping_period);
        v("non_matching_mode_tx_power", s.non_matching_mode_tx_power);
        v("antenna_mode", s.antenna_mode);
        v("session", s.session);
        v("operating_frequency_mode", s.operating_frequency_mode);
        v("non_matching_mode_enable", s.non_matching_mode_enable);
        v("non_matching_sensitivity", s.non_matching_sensitivity);
        v("intelligent_antenna_management", s.intelligent_antenna_management);
        v("low_duty_cycle", s.low_duty_cycle);
        v("period", s.period);
    }
    TAVELIN_JSON_DOCUMENT(Rfid_portal201);
};

// The Tabletop mode (6).
struct Rfid_tabletop {
    std::vector<std::shared_ptr<Rfid_antenna>> antenna;
    // Second here, straight after the antennas, whereas Rfid_expert has it after stop_gpi. The
    // order in members() follows each structure's own declaration, not a common one.
    std::vector<bool> non_matching_mode_antenna;
    std::vector<int> frequency_channel;
    std::vector<std::shared_ptr<Rfid_mixed_population>> mixed_population;
    int reader_mode = 0;
    int non_matching_mode_tx_power = 0;
    int antenna_mode = 0;
    int operating_frequency_mode = 0;
    bool non_matching_mode_enable = false;
    int non_matching_sensitivity = 0;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("antenna", s.antenna);
        v("non_matching_mode_antenna", s.non_matching_mode_antenna);
        v("frequency_channel", s.frequency_channel);
        v("mixed_population", s.mixed_population);
        v("reader_mode", s.reader_mode);
        v("non_matching_mode_tx_power", s.non_matching_mode_tx_power);
        v("antenna_mode", s.antenna_mode);
        v("operating_frequency_mode", s.operating_frequency_mode);
        v("non_matching_mode_enable", s.non_matching_mode_enable);
        v("non_matching_sensitivity", s.non_matching_sensitivity);
    }
    TAVELIN_JSON_DOCUMENT(Rfid_tabletop);
};

// The UHF Arch mode (7).
struct Rfid_arch {
    int stop_condition_group_b = 0;
    int stop_condition_group_a = 0;
    int start_condition1 = 0;
    int n_attempts = 0;
    int n_tag_observations_for_t = 0;
    // Stands where Rfid_expert has startReadingPeriod, a field this structure lacks. Both are
    // integers, so matching the two structures by position instead of by key would mix them up.
    int empty_field_timeout = 0;
    int n_tag_observation = 0;
    int start_condition2 = 0;
    std::shared_ptr<Rfid_GPI> start_gpi;
    int population_estimate = 0;
    bool low_duty_cycle = false;
    int report_size = 0;
    int stop_duration = 0;
    std::shared_ptr<Rfid_GPI> stop_gpi;
    int field_ping_period = 0;
    // One power for the whole structure, as there is no antenna list here to carry a power per
    // antenna.
    double tx_power = 0.0;
    std::vector<int> frequency_channel;
    int session = 0;
    int operating_frequency_mode = 0;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("stop_condition_group_b", s.stop_condition_group_b);
        v("stop_condition_group_a", s.stop_condition_group_a);
        v("start_condition1", s.start_condition1);
        v("n_attempts", s.n_attempts);
        v("n_tag_observations_for_t", s.n_tag_observations_for_t);
        v("empty_field_timeout", s.empty_field_timeout);
        v("n_tag_observation", s.n_tag_observation);
        v("start_condition2", s.start_condition2);
        v("start_gpi", s.start_gpi);
        v("population_estimate", s.population_estimate);
        v("low_duty_cycle", s.low_duty_cycle);
        v("report_size", s.report_size);
        v("stop_duration", s.stop_duration);
        v("stop_gpi", s.stop_gpi);
        v("field_ping_period", s.field_ping_period);
        v("tx_power", s.tx_power);
        v("frequency_channel", s.frequency_channel);
        v("session", s.session);
        v("operating_frequency_mode", s.operating_frequency_mode);
    }
    TAVELIN_JSON_DOCUMENT(Rfid_arch);
};

// The ROF mode (8).
struct Rfid_rof {
    // The sniff and main settings form two parallel sets, each with a distance, interval, power
    // and antenna list, but their fields are scattered through the structure. Check both sets when
    // changing one.
    double sniff_distance = 0.0;
    int sniff_interval = 0;
    double sniff_tx_power = 0.0;
    int start_interval = 0;
    int rssi = 0;
    std::vector<int> frequency_channel;
    double garment_window = 0.0;
    double start_distance = 0.0;
    int main_interval = 0;
    int stop_condition = 0;
    int rssi_delta = 0;
    int safe_zone = 0;
    int start_condition = 0;
    double main_tx_power = 0.0;
    // Antennas are listed as integers, and the power for the list is the single sniff_tx_power;
    // main_antenna and main_tx_power pair up in the same way.
    std::vector<int> sniff_antenna;
    double conveyor_speed = 0.0;
    std::shared_ptr<Rfid_GPI> stop_gpi;
    int output_condition = 0;
    int signal_dynamic = 0;
    double garment_width = 0.0;
    int mode = 0;
    int operating_frequency_mode = 0;
    std::vector<int> main_antenna;
    int mix_population_type = 0;
    std::shared_ptr<Rfid_GPI> start_gpi;
    double main_distance = 0.0;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("sniff_distance", s.sniff_distance);
        v("sniff_interval", s.sniff_interval);
        v("sniff_tx_power", s.sniff_tx_power);
        v("start_interval", s.start_interval);
        v("rssi", s.rssi);
        v("frequency_channel", s.frequency_channel);
        v("garment_window", s.garment_window);
        v("start_distance", s.start_distance);
        v("main_interval", s.main_interval);
        v("stop_condition", s.stop_condition);
        v("rssi_delta", s.rssi_delta);
        v("safe_zone", s.safe_zone);
        v("start_condition", s.start_condition);
        v("main_tx_power", s.main_tx_power);
        v("sniff_antenna", s.sniff_antenna);
        v("conveyor_speed", s.conveyor_speed);
        v("stop_gpi", s.stop_gpi);
        v("output_condition", s.output_condition);
        v("signal_dynamic", s.signal_dynamic);
        v("garment_width", s.garment_width);
        v("mode", s.mode);
        v("operating_frequency_mode", s.operating_frequency_mode);
        v("main_antenna", s.main_antenna);
        v("mix_population_type", s.mix_population_type);
        v("start_gpi", s.start_gpi);
        v("main_distance", s.main_distance);
    }
    TAVELIN_JSON_DOCUMENT(Rfid_rof);
};

// The UHF Portal mode (4).
struct Rfid_portal {
    int sensitivity = 0;
    int duration = 0;
    int stop_condition = 0;
    // Its name is close to that of the next field and both are integers, so take care to keep each
    // with its own key in members().
    int n_tag_observations_for_t = 0;
    int n_tag_observation = 0;
    int start_condition = 0;
    double tx_power = 0.0;
    std::vector<int> frequency_channel;
    int session = 0;
    int operating_frequency_mode = 0;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("sensitivity", s.sensitivity);
        v("duration", s.duration);
        v("stop_condition", s.stop_condition);
        v("n_tag_observations_for_t", s.n_tag_observations_for_t);
        v("n_tag_observation", s.n_tag_observation);
        v("start_condition", s.start_condition);
        v("tx_power", s.tx_power);
        v("frequency_channel", s.frequency_channel);
        v("session", s.session);
        v("operating_frequency_mode", s.operating_frequency_mode);
    }
    TAVELIN_JSON_DOCUMENT(Rfid_portal);
};

// The ZAV OdodazUvez mode (5).
struct Rfid_portalplus {
    // Boolean, while reading_mode beside it is an integer and so can hold more than two choices.
    bool toggle_session = false;
    int reading_mode = 0;
    double tx_power = 0.0;
    std::vector<int> frequency_channel;
    int session = 0;
    int operating_frequency_mode = 0;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("toggle_session", s.toggle_session);
        v("reading_mode", s.reading_mode);
        v("tx_power", s.tx_power);
        v("frequency_channel", s.frequency_channel);
        v("session", s.session);
        v("operating_frequency_mode", s.operating_frequency_mode);
    }
    TAVELIN_JSON_DOCUMENT(Rfid_portalplus);
};

// The UHF Cab mode (3).
struct Rfid_cab {
    int report_size = 0;
    bool toggle_session = false;
    int session = 0;
    int reading_time_mode = 0;
    int reading_time = 0;
    int population_estimate = 0;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("report_size", s.report_size);
        v("toggle_session", s.toggle_session);
        v("session", s.session);
        v("reading_time_mode", s.reading_time_mode);
        v("reading_time", s.reading_time);
        v("population_estimate", s.population_estimate);
    }
    TAVELIN_JSON_DOCUMENT(Rfid_cab);
};

// The UHF LiteCab mode (2): the members of the Cab, in a structure of its own.
struct Rfid_litecab {
    // Same fields, types and order as Rfid_cab, but a distinct type with no common base: a field
    // added to one must be added to the other by hand if both are to have it.
    int report_size = 0;
    bool toggle_session = false;
    int session = 0;
    int reading_time_mode = 0;
    int reading_time = 0;
    int population_estimate = 0;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("report_size", s.report_size);
        v("toggle_session", s.toggle_session);
        v("session", s.session);
        v("reading_time_mode", s.reading_time_mode);
        v("reading_time", s.reading_time);
        v("population_estimate", s.population_estimate);
    }
    TAVELIN_JSON_DOCUMENT(Rfid_litecab);
};

// The Tunnel2 mode (9).
struct Rfid_tunnel2 {
    // An empty list is the default; the structure itself does not relate its contents to
    // operating_frequency_mode.
    std::vector<int> frequency_channel;
    int operating_frequency_mode = 0;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("frequency_channel", s.frequency_channel);
        v("operating_frequency_mode", s.operating_frequency_mode);
    }
    TAVELIN_JSON_DOCUMENT(Rfid_tunnel2);
};

// The "rfid_settings" section: the structure of each mode that has one (Disabled has none).
struct Rfid {
    // Each pointer is null until its mode's structure is assigned, and nothing here stops several
    // from being set at once or says which mode is active.
    std::shared_ptr<Rfid_tunnel2> tunnel2;
    std::shared_ptr<Rfid_portalplus> portalplus;
    std::shared_ptr<Rfid_portal> portal;
    std::shared_ptr<Rfid_portal201> portal201;
    std::shared_ptr<Rfid_expert> expert;
    std::shared_ptr<Rfid_tabletop> tabletop;
    std::shared_ptr<Rfid_cab> cab;
    std::shared_ptr<Rfid_arch> arch;
    std::shared_ptr<Rfid_litecab> litecab;
    std::shared_ptr<Rfid_rof> rof;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        // The visiting order is not that of the mode numbers: it runs 9, 5, 4, 10, 1, 6, 3, 7, 2,
        // 8. Choose a structure by its key, never by using the mode number as a position.
        v("tunnel2", s.tunnel2);
        v("portalplus", s.portalplus);
        v("portal", s.portal);
        v("portal201", s.portal201);
        v("expert", s.expert);
        v("tabletop", s.tabletop);
        v("cab", s.cab);
        v("arch", s.arch);
        v("litecab", s.litecab);
        v("rof", s.rof);
    }
    TAVELIN_JSON_DOCUMENT(Rfid);
};

