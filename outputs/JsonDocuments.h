#pragma once

#include <memory>
#include <string>
#include <vector>

// The JSON documents of tag reads and keep-alives that the report outputs send and the web
// API shows. Each is a plain record: a new one holds empty strings and 0, and its writer
// always writes every key, compact, in a fixed order.

// One tag read (or a text shown in place of one). Not GLOBAL::ResponseEPC, the bus record.
struct ResponseEPC {
    std::string timestamp;
    int antennaPort = 0;
    std::string tid;
    std::string statusMessage;
    int peakRssi = 0;
    std::string epc;

    // {"timestamp":..,"antennaPort":..,"tid":..,"statusMessage":..,"peakRssi":..,"epc":..}
    std::string toJson() const;
};

// A keep-alive. Not GLOBAL::ResponseKeepalive, the bus record.
struct ResponseKeepalive {
    std::string timestamp;
    std::string reader_name;
    int antennaPort = 0;
    std::string mac_address;
    std::string tid;
    std::string statusMessage;
    int peakRssi = 0;
    std::string epc;

    std::string toJson() const;
};

// A batch of reads with the reader's identification.
struct TagReport {
    std::string reader_name;
    std::string prefix;
    std::string suffix;
    std::string mac_address;
    std::vector<std::shared_ptr<ResponseEPC>> tag_reads;

    // "tag_reads" holds each element's object in vector order; an empty element is
    // written as a default document so the array keeps one entry per read.
    std::string toJson() const;
};
