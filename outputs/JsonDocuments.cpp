/*
 * Writes the record types as compact JSON through RapidJSON's streaming writer, straight into a
 * string buffer without building a document tree. Keys come out in the order of the calls. A
 * single read and the elements of a batch share writeRead, so a change there alters both
 * documents.
 */
#include "outputs/JsonDocuments.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void writeString(JsonWriter& writer, const char* key, const std::string& value) {
    writer.Key(key);
    // Passing the length keeps a value whole even when it contains a null character; the writer
    // does the escaping of quotes and control characters.
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

void writeInt(JsonWriter& writer, const char* key, int value) {
    writer.Key(key);
    writer.Int(value);
}

void writeRead(JsonWriter& writer, const ResponseEPC& read) {
    writer.StartObject();
    writeString(writer, "timestamp", read.timestamp);
    writeInt(writer, "antennaPort", read.antennaPort);
    writeString(writer, "tid", read.tid);
    writeString(writer, "statusMessage", read.statusMessage);
    writeInt(writer, "peakRssi", read.peakRssi);
    writeString(writer, "epc", read.epc);
    writer.EndObject();
}

std::string text(const rapidjson::StringBuffer& buffer) {
    // Copies the characters out, because GetString points into the buffer, which ends with the
    // calling method.
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

std::string ResponseEPC::toJson() const {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writeRead(writer, *this);
    return text(buffer);
}

std::string ResponseKeepalive::toJson() const {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    writeString(writer, "timestamp", timestamp);
    writeString(writer, "reader_name", reader_name);
    writeInt(writer, "antennaPort", antennaPort);
    writeString(writer, "mac_address", mac_address);
    writeString(writer, "tid", tid);
    writeString(writer, "statusMessage", statusMessage);
    writeInt(writer, "peakRssi", peakRssi);
    writeString(writer, "epc", epc);
    writer.EndObject();
    return text(buffer);
}

std::string TagReport::toJson() const {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    writeString(writer, "reader_name", reader_name);
    writeString(writer, "prefix", prefix);
    writeString(writer, "suffix", suffix);
    writeString(writer, "mac_address", mac_address);
    // The writer expects one value after each key, here the whole array up to EndArray; no reads
    // give an empty array.
    writer.Key("tag_reads");
    writer.StartArray();
    for (const auto& read : tag_reads) {
        // Both branches yield a ResponseEPC by value, so a present read is copied into a temporary
        // that lives until writeRead returns.
        writeRead(writer, read ? *read : ResponseEPC{});
    }
    writer.EndArray();
    writer.EndObject();
    return text(buffer);
}
