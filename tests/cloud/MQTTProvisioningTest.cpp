// Provisioning, certificate renewal and deprovisioning of the cloud connection, against a
// real TLS broker that requires client certificates and a stand-in HTTPS provisioning
// endpoint (tests/tools/provisioning_server.py) that issues certificates signed by the CA
// that broker trusts, or on request by one it does not.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

#include <rapidjson/document.h>

#include "cloud/MQTTCommandParams.h"
#include "cloud/MQTTOutput.h"
#include "cloud/Topics.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "settings/INetworkSettings.h"
#include "settings/ISystemSettings.h"
#include "settings/NimbaraSystemSettings.h"
#include "settings/OperationMode.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

namespace {

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::eventually;
using test_support::MosquittoBroker;
using test_support::TempFolder;

// Takes the real cloud output through the life of its credentials: fetched with a token, renewed
// while connected, removed at the end. The fixture starts the broker, then the endpoint that signs
// with the broker's CA, and points the output's paths into a temporary folder. Tests steer the
// endpoint's answers through a mode file, which has to be written before the request it is meant
// for. A subclass of the output counts what is reported to it under a mutex; tests wait on those
// counts, then look at the files, the log and the state name.
const std::string kToken = "one-time-token";

// The real output, recording the status texts it reports, the renewal acknowledgements
// (each with the number of "Connected" reports seen before it), the clearing of the token,
// and the end of the Ready set-up.
class ProvisioningOutput : public CIM_Subsystem::MQTTOutput {
public:
    using MQTTOutput::MQTTOutput;
    // Closes the output while the members below still exist. Once this destructor has ended, the
    // recording fields are gone and a virtual call from the base reaches the base's own versions,
    // so waiting for the base destructor would be too late.
    ~ProvisioningOutput() override { shutDown(); }

    struct Ack {
        bool success;
        std::string error;
        // Tells which connection the acknowledgement belongs to. One "Connected" comes from the
        // start and one from the reconnection after the renewal, so 2 means it waited for the
        // reconnection; 1 would mean it was given on the connection the renewal started from.
        int connectedBefore;
    };

    // The text is noted before the base handles it, and the lock is released in between: the mutex
    // is not recursive, so a base call that came back into one of these overrides would otherwise
    // block on it. A test can therefore see a status before the work that follows it is done.
    void reportStatus(const std::string& text) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            statuses.push_back(text);
        }
        MQTTOutput::reportStatus(text);
    }
    void ackRenewCert(bool success, const std::string& error) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The count and the new entry are taken under one lock, so no "Connected" can slip in
            // between them. It has to be countLocked: countStatus would lock the same mutex a
            // second time.
            acks.push_back({success, error, countLocked("Connected")});
        }
        MQTTOutput::ackRenewCert(success, error);
    }
    // Counted before the base does the clearing, so a count of 1 says that the clearing was asked
    // for, not that it has finished.
    void clearProvisioningToken() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++tokenClears;
        }
        MQTTOutput::clearProvisioningToken();
    }
    // The last step of reaching Ready: the control thread is idle again afterwards.
    void publishCapConfig() override {
        // The order is the reverse of the other overrides: the base runs first, so a count of 1
        // means that this last step has been carried out, not merely begun.
        MQTTOutput::publishCapConfig();
        std::lock_guard<std::mutex> lock(mutex);
        ++readySetUps;
    }

    int countStatus(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        return countLocked(text);
    }
    // Hands out a copy, because another thread may append to the vector at any time. Callers that
    // take front() or back() of the result must copy the element if they keep it, since the
    // returned vector is a temporary.
    std::vector<Ack> renewalAcks() {
        std::lock_guard<std::mutex> lock(mutex);
        return acks;
    }
    int tokenClearCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return tokenClears;
    }
    int readyCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return readySetUps;
    }

private:
    // The caller holds the mutex. Texts are compared whole, so "Not provisioned" is not counted as
    // "Provisioned".
    int countLocked(const std::string& text) const {
        return static_cast<int>(std::count(statuses.begin(), statuses.end(), text));
    }

    // Guards the four fields below, which the output's thread writes and the test's thread reads.
    std::mutex mutex;
    std::vector<std::string> statuses;
    std::vector<Ack> acks;
    int tokenClears = 0;
    int readySetUps = 0;
};

// The token decides the path: with one and no files the output asks the provisioning endpoint,
// while the renewal tests pass an empty one and rely on files already in place.
std::shared_ptr<INTERFACES::IContext> cloudContext(const std::string& token) {
    auto context = GLOBAL::createContext(nullptr, GLOBAL::EXPERT);
    // The MAC address the reader reported, which names the device.
    context->getNetworkSettings()->setNetworkMacAddress("0A:1B:2C:3D:4E:5F");
    auto cloud = std::make_shared<GLOBAL::NimbaraSystemSettings>();
    cloud->setEnableNimbara(true);
    cloud->setTokenNimbara(token);
    context->getSystemSettings()->setNimbaraSettings(cloud);
    return context;
}

// A file that is missing or can not be read gives an empty string and no error, so two missing
// files would compare equal. Comparisons here have a side that is known to hold text. The empty
// braces are the end-of-stream iterator.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is destroyed at the end of the statement, so the content is flushed and the
// file closed on return. Only the content is copied; the permissions are those of a newly created
// file.
void copyFile(const std::string& from, const std::string& to) { std::ofstream(to) << slurp(from); }

std::shared_ptr<INTERFACES::IMQTTCommandParams> renewParams(const std::string& token, const std::string& url) {
    rapidjson::Document document;
    document.SetObject();
    document.AddMember("token", rapidjson::Value(token.c_str(), document.GetAllocator()), document.GetAllocator());
    document.AddMember("renewCertUrl", rapidjson::Value(url.c_str(), document.GetAllocator()), document.GetAllocator());
    auto params = std::make_shared<CIM_Subsystem::MQTTCommandRenewCertsParams>();
    params->parse(document);
    return params;
}

class MQTTProvisioning : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.ok) << broker.problem;
        const std::string certs = device.file("certs");
        fs::create_directories(certs);
        setCertsFolder(certs);
        endpoints.postUrlFile = device.file("postUrl.txt");
        endpoints.caBundleFile = broker.caFile();
        endpoints.brokerPort = broker.getPort();
        // One failed attempt with a renewed pair is enough to give it up, which keeps the
        // refused renewal within the test's time.
        endpoints.renewalAttempts = 1;

        ASSERT_NO_FATAL_FAILURE(startServer("mqtts://127.0.0.1"));
    }

    // The provisioning endpoint, answering with `brokerUrl`.
    void startServer(const std::string& brokerUrl) {
        const std::string& b = broker.folder.path;
        // The endpoint shows the broker's own server certificate, so the one CA file set as
        // caBundleFile vouches for it too. The second CA pair signs only when the mode asks for
        // the other signer.
        server = std::make_unique<ChildProcess>(std::vector<std::string>{
            test_support::kPython, std::string(TAVELIN_TEST_DATA_DIR) + "/../tools/provisioning_server.py", "--cert",
            b + "/server.pem", "--key", b + "/server.key", "--ca-cert", b + "/ca.pem", "--ca-key", b + "/ca.key",
            "--other-ca-cert", b + "/other.pem", "--other-ca-key", b + "/other.key", "--broker-url",
            brokerUrl, "--mode", modeFile()});
        // No port is passed to the endpoint; it prints the one it listens on, and no URL can be
        // built before that. "PORT 40123" must start the line, and dropping its first 5 characters
        // leaves "40123".
        const std::string first = server->readLine(test_support::kHelperWaitMs);
        ASSERT_EQ(first.rfind("PORT ", 0), 0u) << "the provisioning endpoint did not start: \"" << first << "\"";
        port = first.substr(5);
        // Only the first word of the file is the address. The words after it would spoil the URL
        // for a reader that took the whole line.
        std::ofstream(endpoints.postUrlFile) << url("/provision") << " ignored words\n";
    }

    // Only sets the seven paths that credentialFiles() lists and creates nothing on disk. The test
    // of the missing folder depends on that. Call it before the output is constructed from the
    // endpoints.
    void setCertsFolder(const std::string& certs) {
        endpoints.caCertFile = certs + "/mainCaCert.crt";
        endpoints.clientCertFile = certs + "/mainClientCert.crt";
        endpoints.clientKeyFile = certs + "/mainClientKey.key";
        endpoints.brokerUrlFile = certs + "/brokerUrl.txt";
        endpoints.provisionedMarkerFile = certs + "/.prov";
        endpoints.backupClientCertFile = certs + "/tempClientCert.crt";
        endpoints.backupClientKeyFile = certs + "/tempClientKey.key";
    }

    std::string url(const std::string& path) const { return "https://127.0.0.1:" + port + path; }
    std::string modeFile() const { return device.file("mode.json"); }
    // Replaces the whole file, so "{}" also drops what the case before had set. The endpoint takes
    // up a new mode while it runs, which lets one server serve a whole table of cases.
    void setMode(const std::string& json) { std::ofstream(modeFile()) << json; }

    // The body of the next request the endpoint received on `path`.
    std::string nextRequest(const std::string& path) {
        const std::string prefix = "REQUEST " + path + " ";
        // Lines that are not a request on this path are read and thrown away, so each request is
        // returned once and requests must be asked for in their order. The 15 s apply to each
        // line, not to the whole search; an empty line means that the time ran out, and the result
        // is then empty.
        for (std::string line = server->readLine(15000); !line.empty(); line = server->readLine(15000)) {
            if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
        }
        return {};
    }

    // The identity the broker trusts, as if the device had been provisioned before.
    void installTrustedIdentity() {
        copyFile(broker.caFile(), endpoints.caCertFile);
        copyFile(broker.clientCertFile(), endpoints.clientCertFile);
        copyFile(broker.clientKeyFile(), endpoints.clientKeyFile);
        // The provisioned marker is not written, and the tests with this identity become Ready
        // without a start command.
        std::ofstream(endpoints.brokerUrlFile) << "127.0.0.1\n";
    }

    // Read from the endpoints at each call, so after setCertsFolder the list names the files of
    // the new folder.
    std::vector<std::string> credentialFiles() const {
        return {endpoints.caCertFile,    endpoints.clientCertFile,       endpoints.clientKeyFile,
                endpoints.brokerUrlFile, endpoints.provisionedMarkerFile, endpoints.backupClientCertFile,
                endpoints.backupClientKeyFile};
    }

    // The cloud's start command, as the cloud's own client publishes it.
    bool publishStart(const std::string& topic) {
        // The broker demands a client certificate from this publisher too, hence the watcher's
        // pair. With QoS 1 an exit code of 0 means that the broker took the message, not that the
        // device was subscribed to receive it.
        ChildProcess pub({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.getPort()), "--cafile",
                          broker.caFile(), "--cert", broker.watcherCertFile(), "--key", broker.watcherKeyFile(), "-q",
                          "1", "-t", topic, "-m", "{}"});
        std::string output;
        return pub.finish(output) == 0;
    }

    LogRecorder log;
    MosquittoBroker broker;
    TempFolder device{"tavelin-device"};
    CIM_Subsystem::MQTTOutput::Endpoints endpoints;
    // Members are destroyed from last to first, so the endpoint goes before the folders that hold
    // its certificates and mode file, and the log recorder goes last.
    std::unique_ptr<ChildProcess> server;
    std::string port;
};

TEST_F(MQTTProvisioning, ATokenWithoutFilesProvisionsWaitsForTheStartCommandAndBecomesReady) {
    // Any 2xx answer is a success.
    setMode(R"({"status": 201})");
    ProvisioningOutput output(endpoints);
    output.update(cloudContext(kToken));

    const std::string body = nextRequest("/provision");
    const std::string uid = output.getDeviceUid();
    EXPECT_EQ(body.rfind("{\"authToken\":\"" + kToken + "\",\"deviceUuid\":\"" + uid + "\",", 0), 0u) << body;
    // The whole body must match, so an additional, absent or reordered member fails here. The
    // values are left open, since only the token and the UID are known to the test.
    EXPECT_TRUE(std::regex_match(body, std::regex("\\{\"authToken\":\"[^\"]*\",\"deviceUuid\":\"[^\"]*\","
                                                  "\"macAddress\":\"[^\"]*\",\"deviceModel\":\"[^\"]*\","
                                                  "\"currentIPAddress\":\"[^\"]*\",\"readerName\":\"[^\"]*\","
                                                  "\"serialNumber\":\"[^\"]*\"\\}")))
        << body;

    ASSERT_TRUE(eventually([&] { return output.countStatus("Provisioned") == 1; }, 20000));
    EXPECT_EQ(output.getStateName(), "provision");
    // The token is cleared right after "Provisioned" is reported, on the control thread.
    eventually([&] { return output.tokenClearCount() > 0; }, 5000);
    // The wait above does not assert anything. A clearing that never came shows here as 0, one
    // done twice as 2.
    EXPECT_EQ(output.tokenClearCount(), 1);
    EXPECT_EQ(slurp(endpoints.caCertFile), slurp(broker.caFile()) + "\n");
    EXPECT_NE(slurp(endpoints.clientCertFile).find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    EXPECT_NE(slurp(endpoints.clientKeyFile).find("PRIVATE KEY-----"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(endpoints.clientKeyFile.c_str(), &info), 0);
    // st_mode also carries the file type: a regular file reads 0100600, and the mask leaves 0600,
    // which is read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The scheme is gone; the host is what the connection used.
    EXPECT_EQ(slurp(endpoints.brokerUrlFile), "127.0.0.1\n");
    // The marker is there while the device has its files but still waits for the start command;
    // further down it must be gone once the device is Ready.
    EXPECT_EQ(slurp(endpoints.provisionedMarkerFile), "1\n");
    // The device already listens to the broker for its start command, yet "Connected" must not be
    // reported until that command has come.
    EXPECT_EQ(output.countStatus("Connected"), 0);

    // Sent again until it arrives: the device's subscription may reach the broker after
    // the first one. A start in Ready changes nothing.
    const std::string startTopic = output.topicFor(CIM_Subsystem::TOPIC_COMMAND_IN, "start");
    ASSERT_TRUE(eventually([&] { return publishStart(startTopic) && output.countStatus("Connected") > 0; }, 20000));
    EXPECT_TRUE(eventually([&] { return output.getStateName() == "ready"; }));
    EXPECT_FALSE(fs::exists(endpoints.provisionedMarkerFile));
    EXPECT_EQ(log.count("MQTT: Error downloading provisioning files"), 0);
    // The token never reaches the log.
    for (const auto& line : log.all()) EXPECT_EQ(line.text.find(kToken), std::string::npos) << line.text;
}

// A device that was never provisioned may have no certificate folder, and the broker's
// URL may name its port: the folder is made owner-only, and the port is the one used.
TEST_F(MQTTProvisioning, ABrokerUrlWithAPortIsStoredAndUsedAndAMissingFolderIsMadeOwnerOnly) {
    // The first endpoint is destroyed before its successor is made. The assignment in startServer
    // alone would construct the new process while the old one still existed.
    server.reset();
    // An ASSERT inside startServer returns from that function only. This wrapper ends the test as
    // well, which would otherwise go on with the port of the endpoint just destroyed.
    ASSERT_NO_FATAL_FAILURE(startServer("mqtts://127.0.0.1:" + std::to_string(broker.getPort())));
    const std::string certs = device.file("fresh/certs");
    setCertsFolder(certs);
    ASSERT_FALSE(fs::exists(certs));
    endpoints.brokerPort = 1;  // nothing listens there: only the URL's port can connect
    setMode(R"({"status": 200})");
    ProvisioningOutput output(endpoints);
    output.update(cloudContext(kToken));
    ASSERT_TRUE(eventually([&] { return output.countStatus("Provisioned") == 1; }, 20000));
    EXPECT_EQ(slurp(endpoints.brokerUrlFile), "127.0.0.1:" + std::to_string(broker.getPort()) + "\n");
    struct stat info {};
    ASSERT_EQ(::stat(certs.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A provisioning that fails reports "Not provisioned" and leaves no set of files that a
// later start could take for a provisioned device.
TEST_F(MQTTProvisioning, AFailedProvisioningLeavesNoUsableFiles) {
    struct Case {
        std::string name;
        std::string mode;
        std::string logLine;
        std::string blocked;  // "folder": the certificate folder is a file; "brokerUrl": that path is a folder
    };
    // Three groups: answers with a status other than 2xx, where a redirect counts as an error;
    // answers with status 200 or the default whose content can not be used; and good answers that
    // can not be stored.
    const std::vector<Case> cases = {
        {"http error", R"({"status": 500})", "Provisioning POST error with code: 500", ""},
        {"redirect", R"({"status": 302})", "Provisioning POST error with code: 302", ""},
        {"null answer", R"({"body": "null"})", "MQTT: Error downloading provisioning files", ""},
        {"answer not an object", R"({"body": "[1,2]"})", "Provisioning POST error: ", ""},
        {"missing client key", R"({"omit": ["clientPrivateKey"]})", "MQTT: Provisioning answer without certificate or key", ""},
        {"missing CA", R"({"omit": ["caCertificate"]})", "MQTT: Provisioning answer without certificate or key", ""},
        {"plain MQTT broker URL", R"({"brokerUrl": "tcp://127.0.0.1"})", "MQTT: Broker URL refused", ""},
        {"broker URL without scheme", R"({"brokerUrl": "127.0.0.1:8883"})", "MQTT: Broker URL refused", ""},
        {"broker URL without host", R"({"brokerUrl": "mqtts://"})", "MQTT: Broker URL refused", ""},
        {"unwritable folder", "{}", "MQTT: Can not write provisioning files", "folder"},
        {"write fails after the key", "{}", "MQTT: Can not write provisioning files", "brokerUrl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no file of one case is taken for a result of another. It
        // is declared before the output and therefore outlives it.
        TempFolder place{"tavelin-certs"};
        std::string certs = place.file("certs");
        if (c.blocked == "folder") {
            // With a plain file in the folder's place, no credential can be created below it. The
            // checks at the end still work, because fs::exists answers false, without throwing,
            // for a path that runs through a file.
            std::ofstream(certs) << "not a folder";
        } else {
            fs::create_directories(certs);
        }
        setCertsFolder(certs);
        // A folder at this path can not be opened as a file, while the others in the same place
        // can be written. Storing fails partway, and what was already written has to be removed
        // again.
        if (c.blocked == "brokerUrl") fs::create_directories(endpoints.brokerUrlFile);
        setMode(c.mode);
        // Several cases in a row expect the same line, such as "Broker URL refused". Without the
        // clearing, waitFor would be satisfied by the line of the case before.
        log.clear();

        ProvisioningOutput output(endpoints);
        output.update(cloudContext(kToken));
        ASSERT_TRUE(eventually([&] { return output.countStatus("Not provisioned") == 1; }, 15000));
        EXPECT_TRUE(log.waitFor(c.logLine, GLOBAL::ERROR));
        EXPECT_EQ(output.getStateName(), "init");
        for (const std::string& path : credentialFiles()) {
            // This path is the folder the test itself put in the way, so it is still there and is
            // not a leftover of the output.
            if (c.blocked == "brokerUrl" && path == endpoints.brokerUrlFile) continue;
            EXPECT_FALSE(fs::exists(path)) << path;
        }
        EXPECT_EQ(output.countStatus("Provisioned"), 0);
    }
}

TEST_F(MQTTProvisioning, AMissingPostUrlFileIsReportedAndNothingIsAsked) {
    fs::remove(endpoints.postUrlFile);
    ProvisioningOutput output(endpoints);
    output.update(cloudContext(kToken));
    ASSERT_TRUE(eventually([&] { return output.countStatus("Not provisioned") == 1; }, 15000));
    EXPECT_TRUE(log.waitFor("MQTT: Can not read post url file", GLOBAL::ERROR));
    // The attempt has already ended with "Not provisioned", so 200 ms of silence are enough to
    // show that no request reached the endpoint.
    EXPECT_EQ(server->readLine(200), "");
}

TEST_F(MQTTProvisioning, ARenewalIsAcknowledgedOnlyOnceTheNewPairHasConnected) {
    installTrustedIdentity();
    const std::string oldCertificate = slurp(endpoints.clientCertFile);
    ProvisioningOutput output(endpoints);
    output.update(cloudContext(""));
    // Waits for the end of the Ready set-up rather than for "Connected", which is reported
    // earlier, so that the renewal does not run into the set-up.
    ASSERT_TRUE(eventually([&] { return output.readyCount() == 1; }, 15000));

    output.renewCert(renewParams("renew-token", url("/renew")));
    EXPECT_EQ(nextRequest("/renew"), "{\"authToken\":\"renew-token\",\"deviceUuid\":\"" + output.getDeviceUid() + "\"}");

    ASSERT_TRUE(eventually([&] { return output.renewalAcks().size() == 1; }, 30000));
    const auto ack = output.renewalAcks().front();
    EXPECT_TRUE(ack.success);
    EXPECT_EQ(ack.error, "");
    // Acknowledged by the second connection, the one with the new pair.
    EXPECT_EQ(ack.connectedBefore, 2);
    EXPECT_NE(slurp(endpoints.clientCertFile), oldCertificate);
    // The backup holds the pair that a refused renewal returns to. Once the new pair has connected
    // it has no further use and must not stay on disk.
    EXPECT_FALSE(fs::exists(endpoints.backupClientCertFile));
    EXPECT_FALSE(fs::exists(endpoints.backupClientKeyFile));
    struct stat info {};
    ASSERT_EQ(::stat(endpoints.clientKeyFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(log.waitFor("MQTT: New certificate downloaded successfully", GLOBAL::INFO));
    EXPECT_EQ(output.getStateName(), "ready");
}

// The endpoint fails or answers without a key: the pair in use stays, the connection too.
TEST_F(MQTTProvisioning, AFailedRenewalKeepsThePairAndTheConnection) {
    struct Case {
        std::string name;
        std::string mode;
        std::string logLine;
    };
    const std::vector<Case> cases = {
        {"endpoint error", R"({"status": 500})", "Renew cert POST error with code: 500"},
        {"missing key", R"({"omit": ["clientPrivateKey"]})", "MQTT: Renewal answer without certificate or key"},
        {"null answer", R"({"body": "null"})", "MQTT: Error downloading certificate files"},
    };
    installTrustedIdentity();
    const std::string oldCertificate = slurp(endpoints.clientCertFile);
    const std::string oldKey = slurp(endpoints.clientKeyFile);
    ProvisioningOutput output(endpoints);
    output.update(cloudContext(""));
    ASSERT_TRUE(eventually([&] { return output.readyCount() == 1; }, 15000));

    std::size_t acks = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setMode(c.mode);
        output.renewCert(renewParams("renew-token", url("/renew")));
        // There is no waiting here: a download that fails is acknowledged before renewCert
        // returns. One output serves all three cases, so the expected total grows from 1 to 3.
        ASSERT_EQ(output.renewalAcks().size(), ++acks);
        EXPECT_FALSE(output.renewalAcks().back().success);
        EXPECT_EQ(output.renewalAcks().back().error, "Downloading new certificate failed");
        EXPECT_TRUE(log.waitFor(c.logLine, GLOBAL::ERROR));
        // The log is not cleared between these cases, so the line is awaited as many times as
        // there were failures; otherwise the second case would pass on the line of the first.
        EXPECT_TRUE(log.waitFor("MQTT: Downloading new certificate failed", GLOBAL::ERROR, 3000, static_cast<int>(acks)));
        EXPECT_EQ(slurp(endpoints.clientCertFile), oldCertificate);
        EXPECT_EQ(slurp(endpoints.clientKeyFile), oldKey);
        EXPECT_FALSE(fs::exists(endpoints.backupClientCertFile));
        EXPECT_FALSE(fs::exists(endpoints.backupClientKeyFile));
        EXPECT_EQ(output.getStateName(), "ready");
    }
    // Still the connection from the start: a reconnection after one of the three failures would
    // have made it 2.
    EXPECT_EQ(output.countStatus("Connected"), 1);
}

TEST_F(MQTTProvisioning, ANewPairThatTheBrokerRefusesIsReplacedByThePreviousOne) {
    installTrustedIdentity();
    const std::string oldCertificate = slurp(endpoints.clientCertFile);
    const std::string oldKey = slurp(endpoints.clientKeyFile);
    ProvisioningOutput output(endpoints);
    output.update(cloudContext(""));
    ASSERT_TRUE(eventually([&] { return output.readyCount() == 1; }, 15000));

    // The answer is complete and the pair is well formed, so the download succeeds and both files
    // are replaced. The signer comes to light only when the broker refuses the connection.
    setMode(R"({"signer": "other"})");
    output.renewCert(renewParams("renew-token", url("/renew")));
    ASSERT_FALSE(nextRequest("/renew").empty());

    // The time has to cover the refused attempt, the return to the previous pair and a further
    // connection. With renewalAttempts at 1, a single refusal is enough to turn back.
    ASSERT_TRUE(eventually([&] { return output.renewalAcks().size() == 1; }, 45000));
    const auto ack = output.renewalAcks().front();
    EXPECT_FALSE(ack.success);
    EXPECT_EQ(ack.error, "Connecting with new certificate failed");
    // Sent once connected again, with the previous pair.
    EXPECT_EQ(ack.connectedBefore, 2);
    EXPECT_TRUE(log.waitFor("MQTT: New certificate refused, the previous one is restored", GLOBAL::ERROR));
    EXPECT_EQ(slurp(endpoints.clientCertFile), oldCertificate);
    EXPECT_EQ(slurp(endpoints.clientKeyFile), oldKey);
    EXPECT_FALSE(fs::exists(endpoints.backupClientCertFile));
    EXPECT_FALSE(fs::exists(endpoints.backupClientKeyFile));
    EXPECT_EQ(output.getStateName(), "ready");
}

TEST_F(MQTTProvisioning, DeprovisionRemovesEveryCredentialThatIsThere) {
    struct Case {
        std::string name;
        std::vector<std::string> present;
    };
    const std::vector<Case> cases = {
        {"all present", credentialFiles()},
        {"broker URL missing", {endpoints.caCertFile, endpoints.clientCertFile, endpoints.clientKeyFile,
                                endpoints.provisionedMarkerFile}},
        {"only the keys left", {endpoints.clientKeyFile, endpoints.backupClientKeyFile}},
        {"nothing there", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder. Each starts from an empty one because the case before has
        // just been checked to leave nothing.
        for (const std::string& path : c.present) std::ofstream(path) << "secret\n";
        ProvisioningOutput output(endpoints);
        // The output was never given a context, so the removal must work without a cloud
        // connection.
        output.deprovision();
        // Checks the seven paths and not only those the case created, so a removal that stops at
        // the first absent file, or that creates one, is noticed.
        for (const std::string& path : credentialFiles()) EXPECT_FALSE(fs::exists(path)) << path;
        EXPECT_EQ(output.countStatus("Not provisioned"), 1);
    }
}

}  // namespace
