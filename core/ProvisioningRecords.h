#pragma once

#include <string>

// What the device sends to the provisioning and certificate-renewal endpoints, and what
// it takes from their answers. The answers are JSON objects; a member that is absent or
// not a string leaves its text empty.
namespace GLOBAL {

struct ProvisioningRequest {
    std::string authToken;
    std::string deviceUuid;
    std::string macAddress;
    std::string currentIPAddress;
    std::string deviceModel;
    std::string readerName;
    std::string serialNumber;

    // One compact object, members in the order the endpoint documents.
    std::string toJSON() const;
};

struct ProvisioningResponse {
    std::string brokerUrl;
    std::string virtualHost;  // read, not used
    std::string caCertificate;
    std::string clientCertificate;
    std::string clientPrivateKey;

    // False when the text is not a JSON object (nothing is then taken from it).
    bool parse(const std::string& text);
};

struct RenewCertRequest {
    std::string authToken;
    std::string deviceUuid;

    std::string toJSON() const;
};

struct RenewCertResponse {
    std::string clientCertificate;
    std::string clientPrivateKey;

    bool parse(const std::string& text);
};

}  // namespace GLOBAL
