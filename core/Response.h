#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Object.h"

namespace GLOBAL {

// Base of every record that flows from the reader side to the outputs. toString() is the
// record's output text.
class Response : public Object {
public:
    virtual std::string toString() const = 0;
    // The output text appended to `out`: an output that gathers many records into one
    // buffer takes their texts without a copy of each.
    virtual void appendTo(std::string& out) const { out += toString(); }

    const Response* asResponse() const final { return this; }
};

// Records that are nothing but a text.
template <int Kind>
class TextResponse : public Response {
public:
    TextResponse() = default;
    explicit TextResponse(std::string text) : text(std::move(text)) {}
    int getType() const override { return Kind; }
    std::string toString() const override { return text; }
    void appendTo(std::string& out) const override { out += text; }
    void setText(const std::string& value) { text = value; }

protected:
    std::string text;
};

// "<START>", "<STOP>", "<ABORT>", "<SIDE_...", "<GPI..." markers.
class ResponseStatus : public TextResponse<RESPONSE_STATUS> {
public:
    using TextResponse::TextResponse;
};

// A text line that the data outputs print like a tag line.
class ResponseLogger : public TextResponse<RESPONSE_LOGGER> {
public:
    using TextResponse::TextResponse;
};

// "<KEEPALIVE>" possibly followed by text from the data-output settings.
class ResponseKeepalive : public TextResponse<RESPONSE_KEEPALIVE> {
public:
    using TextResponse::TextResponse;
};

// The communication state: "NOK" while a communication error stands, "OK" while none does.
// The LLRP manager, which keeps every cause of the error, says it `ofEveryCause`; the
// reading states' configure step says "OK" without knowing any cause, and data processing
// passes that on only while no error stands, so a change never shows a clearance.
class ResponseCommunicationStatus : public TextResponse<RESPONSE_COMMUNICATION_STATUS> {
public:
    ResponseCommunicationStatus() = default;
    explicit ResponseCommunicationStatus(std::string text, bool ofEveryCause = false)
        : TextResponse(std::move(text)), ofEveryCause(ofEveryCause) {}
    bool isOfEveryCause() const { return ofEveryCause; }

private:
    bool ofEveryCause = false;
};

// State of the cloud connection ("Not provisioned", "Connected", ...).
class ResponseMQTTStatus : public TextResponse<RESPONSE_MQTT_STATUS> {
public:
    using TextResponse::TextResponse;
};

// Settings sections as numbered in ResponseError::section.
enum SettingsSection : int {
    SECTION_OWN = 1,
    SECTION_RFID = 2,
    SECTION_DATA_FILTER = 3,
    SECTION_DATA_OUTPUT = 4,
    SECTION_COMBO = 5,
    SECTION_GPO = 6,
    SECTION_NETWORK = 7,
    SECTION_SYSTEM = 8,
};

// Result of a failed settings check; a passing check returns an empty pointer.
class ResponseError : public TextResponse<RESPONSE_ERROR> {
public:
    ResponseError() = default;
    explicit ResponseError(std::string text, int section = SECTION_OWN)
        : TextResponse(std::move(text)), section(section) {}
    void setSection(int value) { section = value; }
    int getSection() const { return section; }
    const std::string& getText() const { return text; }

private:
    int section = SECTION_OWN;
};

enum ImageStatus : int {
    DOWNLOADING = 0,
    UPGRADING = 1,
    READY_FOR_REBOOT = 2,
    FAILED = -1,
};

// Progress of an image upgrade.
class ResponseImageStatus : public TextResponse<RESPONSE_IMAGE_STATUS> {
public:
    ResponseImageStatus() = default;
    ResponseImageStatus(int status, std::string text) : TextResponse(std::move(text)), status(status) {}
    int getStatus() const { return status; }
    void setStatus(int value) { status = value; }

private:
    int status = DOWNLOADING;
};

// The reader's network configuration as read through the reader shell.
class ResponseNetwork : public TextResponse<RESPONSE_NETWORK> {
public:
    const std::string& getText() const { return text; }
    const std::string& getIpAddress() const { return ipAddress; }
    void setIpAddress(const std::string& v) { ipAddress = v; }
    const std::string& getBroadcastAddress() const { return broadcastAddress; }
    void setBroadcastAddress(const std::string& v) { broadcastAddress = v; }
    const std::string& getGateway() const { return gateway; }
    void setGateway(const std::string& v) { gateway = v; }
    const std::string& getHostname() const { return hostname; }
    void setHostname(const std::string& v) { hostname = v; }
    const std::string& getNetmask() const { return netmask; }
    void setNetmask(const std::string& v) { netmask = v; }
    const std::string& getDns1() const { return dns1; }
    void setDns1(const std::string& v) { dns1 = v; }
    const std::string& getDns2() const { return dns2; }
    void setDns2(const std::string& v) { dns2 = v; }
    bool isDynamic() const { return dynamic; }
    void setDynamic(bool v) { dynamic = v; }
    // Set when the reader shell could not give the summary; the text then says why and
    // the addresses are empty.
    bool isFailed() const { return failed; }
    void setFailed(bool v) { failed = v; }
    // The question it answers (GLOBAL::CommandRShellGetNetworkConfig); 0 for the summary
    // read at start-up.
    std::uint64_t getQuestion() const { return question; }
    void setQuestion(std::uint64_t v) { question = v; }

private:
    std::uint64_t question = 0;
    std::string ipAddress;
    std::string broadcastAddress;
    std::string gateway;
    std::string hostname;
    std::string netmask;
    std::string dns1;
    std::string dns2;
    bool dynamic = false;
    bool failed = false;
};

// Whether the configuration in force is the one in the configuration files: the manager
// sends it after every save it attempted, and again when a save that failed was made
// good later. The text says why a save failed.
class ResponseStoreStatus : public TextResponse<RESPONSE_STORE_STATUS> {
public:
    explicit ResponseStoreStatus(bool stored, std::string text = std::string())
        : TextResponse(std::move(text)), stored(stored) {}
    bool isStored() const { return stored; }

private:
    bool stored;
};

// The parts of the reader's own system that may not hold what the configuration in force
// says, by the field of the configuration document each sets first ("network.dns1"): the
// manager sends it whenever the list changes, and once a start has handed out the
// configuration. Empty: the reader's system holds the configuration.
class ResponseReaderSystem : public Object {
public:
    explicit ResponseReaderSystem(std::vector<std::string> differing, std::vector<std::string> notRead = {})
        : differing(std::move(differing)), notRead(std::move(notRead)) {}
    int getType() const override { return RESPONSE_READER_SYSTEM; }
    const std::vector<std::string>& getDiffering() const { return differing; }
    // The network fields whose values the reader has not reported yet ("network.hostname",
    // "network.mac_address", ...): what the configuration holds for them is not the reader's.
    const std::vector<std::string>& getNotRead() const { return notRead; }

private:
    const std::vector<std::string> differing;
    const std::vector<std::string> notRead;
};

}  // namespace GLOBAL
