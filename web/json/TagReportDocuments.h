#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web/json/JsonModel.h"

// The tag data that the JSON outputs send. The JSON formatter fills what it has and leaves
// the rest at 0 or ""; every key is always written, so the form never depends on the
// output format. These are documents, not the bus records GLOBAL::ResponseEPC and
// GLOBAL::ResponseKeepalive that they are filled from.

// One tag read, or a status or log text in place of one.
struct ResponseEPC {
    std::string timestamp;
    int antennaPort = 0;
    std::string tid;
    std::string statusMessage;
    int peakRssi = 0;
    std::string epc;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("timestamp", s.timestamp);
        v("antennaPort", s.antennaPort);
        v("tid", s.tid);
        v("statusMessage", s.statusMessage);
        v("peakRssi", s.peakRssi);
        v("epc", s.epc);
    }
    TAVELIN_JSON_DOCUMENT(ResponseEPC);
};

// One keep-alive.
struct ResponseKeepalive {
    std::string timestamp;
    std::string reader_name;
    int antennaPort = 0;
    std::string mac_address;
    std::string tid;
    std::string statusMessage;
    int peakRssi = 0;
    std::string epc;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("timestamp", s.timestamp);
        v("reader_name", s.reader_name);
        v("antennaPort", s.antennaPort);
        v("mac_address", s.mac_address);
        v("tid", s.tid);
        v("statusMessage", s.statusMessage);
        v("peakRssi", s.peakRssi);
        v("epc", s.epc);
    }
    TAVELIN_JSON_DOCUMENT(ResponseKeepalive);
};

// A batch of reads with the reader's identity; "tag_reads" in batch order.
struct TagReport {
    std::string reader_name;
    std::string prefix;
    std::string suffix;
    std::string mac_address;
    std::vector<std::shared_ptr<ResponseEPC>> tag_reads;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("reader_name", s.reader_name);
        v("prefix", s.prefix);
        v("suffix", s.suffix);
        v("mac_address", s.mac_address);
        v("tag_reads", s.tag_reads);
    }
    TAVELIN_JSON_DOCUMENT(TagReport);
};

