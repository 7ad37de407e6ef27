// The cloud's configuration-changing requests, each answered once from a record of its own,
// against the real reader manager, its output hub, web API and cloud connection, the
// simulated reader, a real TLS mosquitto broker and the fake reader shell holding the hub:
// whatever comes while a request is pending (a command the device does not know, the link
// cut, a certificate renewal), the request gets one acknowledgement under its own
// "message_id" with its true verdict, the next request gets its own and no other, and what
// is in force is what the verdicts say. And a whole configuration that the cloud built on one
// the device sent is carried from that one onto the configuration in force.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <filesystem>

#include "core/JsonInput.h"
#include "settings/IDataOutputSettings.h"
#include "tests/manager/ChangeOrderFixture.h"
#include "tests/support/ChildProcess.h"

using namespace change_order;

namespace {

namespace fs = std::filesystem;

// Cuts this process's TCP connections to `port` both ways, as a line that breaks does: the
// library sees its socket end and the link drop. How many it cut.
int cutConnectionsTo(std::uint16_t port) {
    int cut = 0;
    std::vector<int> descriptors;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        descriptors.push_back(std::stoi(entry.path().filename().string()));
    }
    for (const int fd : descriptors) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
            continue;
        }
        const bool toPort =
            (peer.ss_family == AF_INET && ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) == port) ||
            (peer.ss_family == AF_INET6 && ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port) == port);
        if (toPort && ::shutdown(fd, SHUT_RDWR) == 0) {
            ++cut;
        }
    }
    return cut;
}

class CloudRequests : public ChangeOrder {
protected:
    // The one acknowledgement of `id` on `topic`; fails the test when there is none or more.
    std::string onlyAckOf(const std::string& topic, const std::string& id) {
        const auto acks = acksFor(topic, {id});
        EXPECT_EQ(acks.count(id), 1u) << "acknowledgements of " << id << " on " << topic;
        const auto found = acks.find(id);
        return found == acks.end() ? std::string() : found->second;
    }
    // Every acknowledgement the cloud saw so far that carries `id`, whatever its topic.
    std::vector<std::string> everyAckOf(const std::string& id) {
        std::vector<std::string> found;
        for (const auto& seen : watcher.everything()) {
            if (seen.first.rfind("nimbara/ack/", 0) == 0 &&
                seen.second.find("\"message_id\":\"" + id + "\"") != std::string::npos) {
                found.push_back(seen.first + " " + seen.second);
            }
        }
        return found;
    }
    void publishCommand(const std::string& word, const std::string& payload) {
        ASSERT_TRUE(broker.publish("tavelin/" + uid + "/command/" + word, payload));
    }
    bool linkDown() {
        return eventually(
            [&] {
                const std::string state = cloud().getStateName();
                return state != "ready" && state != "command received";
            },
            test_support::kHangBoundMs);
    }
};

// The configuration-changing request left pending at the held hub, and what its verdict
// puts in force.
struct Pending {
    const char* word;
    const char* ackWord;
    const char* params;
    std::function<void(INTERFACES::IContext&)> inForce;
};

const Pending kModeChange{"CHANGE_OPERATING_MODE", "change_operating_mode", R"({"mode":6})",
                          [](INTERFACES::IContext& c) { EXPECT_EQ(c.getOperationMode(), 6); }};
const Pending kPreset{"UPLOAD_PRESET", "upload_preset",
                      R"({"configuration":{"data_output":{"format":{},"reader_name":"from-the-preset"}}})",
                      [](INTERFACES::IContext& c) {
                          EXPECT_EQ(c.getDataOutputSettings()->getReaderName(), "from-the-preset");
                      }};
const Pending kDelete{"DELETE_DEVICE", "delete_device", "{}",
                      [](INTERFACES::IContext& c) { EXPECT_FALSE(cloudOn(c)); }};

struct Intruder {
    const char* name;
    // The request that changes nothing, published on the command topic of `topicWord`.
    const char* topicWord;
    const char* command;
};

const Intruder kUnknownWord{"unknown_word", "no_such_word", R"({"name":"NO_SUCH_WORD","params":{}})"};
const Intruder kNameless{"nameless", "reboot", R"({"params":{}})"};

struct PendingAndIntruder {
    const char* name;
    Pending pending;
    Intruder intruder;
};

void PrintTo(const PendingAndIntruder& c, std::ostream* out) { *out << c.name; }

class WhilePending : public CloudRequests, public ::testing::WithParamInterface<PendingAndIntruder> {};

// A command the device does not know, or one without a name, comes while a
// configuration-changing request waits for its verdict: it is answered at once as failed,
// under its topic's word, and touches nothing of the pending one, which is answered once,
// with its verdict, when it comes.
TEST_P(WhilePending, ACommandThatChangesNothingLeavesThePendingRequestItsAnswer) {
    const PendingAndIntruder& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(holdTheHub());
    ASSERT_NO_FATAL_FAILURE(cloudCommand("pending", c.pending.word, c.pending.params));
    ASSERT_NO_FATAL_FAILURE(queuedAtTheHub(1));
    ASSERT_NO_FATAL_FAILURE(publishCommand(
        c.intruder.topicWord, R"({"timestamp":1700000000000,"device_uuid":")" + uid +
                                  R"(","message_id":"intruder","command":)" + c.intruder.command + "}"));
    ASSERT_NO_FATAL_FAILURE(cloudCaughtUp("after-the-intruder"));
    shell->release();

    const std::string ack = onlyAckOf(commandAcks(c.pending.ackWord), "pending");
    EXPECT_TRUE(succeeded(ack)) << ack;
    ASSERT_NO_FATAL_FAILURE(hubCaughtUp());
    c.pending.inForce(*inForce());
    linkFollowsTheConfiguration();
    EXPECT_EQ(everyAckOf("pending").size(), 1u);
    const auto intruderAcks = everyAckOf("intruder");
    ASSERT_EQ(intruderAcks.size(), 1u);
    EXPECT_EQ(intruderAcks[0].rfind("nimbara/ack/commands/" + std::string(c.intruder.topicWord) + "/", 0), 0u)
        << intruderAcks[0];
    EXPECT_NE(intruderAcks[0].find("\"success\":false,\"error_message\":"), std::string::npos) << intruderAcks[0];
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WhilePending,
    ::testing::Values(PendingAndIntruder{"mode_change_unknown_word", kModeChange, kUnknownWord},
                      PendingAndIntruder{"mode_change_nameless", kModeChange, kNameless},
                      PendingAndIntruder{"preset_unknown_word", kPreset, kUnknownWord},
                      PendingAndIntruder{"preset_nameless", kPreset, kNameless},
                      PendingAndIntruder{"delete_device_unknown_word", kDelete, kUnknownWord},
                      PendingAndIntruder{"delete_device_nameless", kDelete, kNameless}),
    [](const ::testing::TestParamInfo<PendingAndIntruder>& info) { return std::string(info.param.name); });

// What takes the link down while a mode change waits at the held hub: the broker's socket
// cut, or RENEW_CERT, which reconnects with the renewed pair.
struct Interruption {
    const char* name;
    bool renewal;
};

void PrintTo(const Interruption& c, std::ostream* out) { *out << c.name; }

class LinkDown : public CloudRequests, public ::testing::WithParamInterface<Interruption> {
protected:
    void interrupt() {
        if (!GetParam().renewal) {
            ASSERT_GE(cutConnectionsTo(broker.getPort()), 1);
            return;
        }
        const std::string& b = broker.folder.path;
        endpoint = std::make_unique<test_support::ChildProcess>(std::vector<std::string>{
            test_support::kPython, std::string(TAVELIN_TEST_DATA_DIR) + "/../tools/provisioning_server.py", "--cert",
            b + "/server.pem", "--key", b + "/server.key", "--ca-cert", b + "/ca.pem", "--ca-key", b + "/ca.key",
            "--other-ca-cert", b + "/other.pem", "--other-ca-key", b + "/other.key", "--broker-url",
            "mqtts://127.0.0.1", "--mode", device.file("mode.json")});
        const std::string first = endpoint->readLine(test_support::kHelperWaitMs);
        ASSERT_EQ(first.rfind("PORT ", 0), 0u) << first;
        ASSERT_NO_FATAL_FAILURE(cloudCommand("renewal", "RENEW_CERT",
                                             R"({"token":"renew-token","renewCertUrl":"https://127.0.0.1:)" +
                                                 first.substr(5) + "/renew\"}"));
    }

    std::unique_ptr<test_support::ChildProcess> endpoint;
};

// The link goes down while a mode change waits at the held hub, and the hub is let go while
// it is down: the mode change is answered once, on the link that came back, the renewal (if
// that was it) once, and the next request gets its own answer and no other.
TEST_P(LinkDown, ARequestPendingMeanwhileIsAnsweredOnceWhenTheLinkIsBack) {
    ASSERT_NO_FATAL_FAILURE(holdTheHub());
    ASSERT_NO_FATAL_FAILURE(cloudCommand("pending", kModeChange.word, kModeChange.params));
    ASSERT_NO_FATAL_FAILURE(queuedAtTheHub(1));
    ASSERT_NO_FATAL_FAILURE(interrupt());
    ASSERT_TRUE(linkDown()) << cloud().getStateName();
    shell->release();
    ASSERT_NO_FATAL_FAILURE(hubCaughtUp());
    ASSERT_TRUE(linkReady()) << logText();

    if (GetParam().renewal) {
        const std::string renewed = onlyAckOf(commandAcks("renew_cert"), "renewal");
        EXPECT_TRUE(succeeded(renewed)) << renewed;
        EXPECT_EQ(everyAckOf("renewal").size(), 1u);
    }
    const std::string modeAck = onlyAckOf(commandAcks(kModeChange.ackWord), "pending");
    EXPECT_TRUE(succeeded(modeAck)) << modeAck;
    kModeChange.inForce(*inForce());
    ASSERT_NO_FATAL_FAILURE(cloudConfiguration("next", named("after-the-link-came-back")));
    const std::string next = onlyAckOf(configurationAcks(), "next");
    EXPECT_TRUE(succeeded(next)) << next;
    ASSERT_NO_FATAL_FAILURE(hubCaughtUp());
    ASSERT_NO_FATAL_FAILURE(cloudCaughtUp("last"));
    EXPECT_EQ(readerNameOf(inForce()), "after-the-link-came-back");
    EXPECT_EQ(inForce()->getOperationMode(), 6);
    EXPECT_EQ(everyAckOf("pending").size(), 1u);
    EXPECT_EQ(everyAckOf("next").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Ways, LinkDown,
                         ::testing::Values(Interruption{"broker_socket_cut", false},
                                           Interruption{"certificate_renewal", true}),
                         [](const ::testing::TestParamInfo<Interruption>& info) { return std::string(info.param.name); });

// A whole configuration document the cloud read from the device, changed and sent back with
// the hash it read, while a web change lands first.
struct BuiltOn {
    const char* name;
    // The web change's reader name.
    const char* webName;
    // What the cloud changes in the document it read: the reader name (empty: kept) and the
    // line end (0: kept).
    const char* cloudName;
    int cloudNewLine;
    // Sent with the hash read, or with one the device never sent.
    bool hashRead;
    // The web change waits at the held hub with the cloud's behind it, or is in force before
    // the cloud's comes.
    bool hubHeld;
    // The cloud's verdict, its error, and what is then in force ("" for the name in force
    // before the web change).
    bool success;
    const char* error;
    const char* nameInForce;
    int newLineInForce;
};

void PrintTo(const BuiltOn& c, std::ostream* out) { *out << c.name; }

class WholeDocument : public CloudRequests, public ::testing::WithParamInterface<BuiltOn> {};

TEST_P(WholeDocument, IsCarriedFromTheConfigurationItsOldHashNames) {
    const BuiltOn& c = GetParam();
    const std::string nameBefore = readerNameOf(inForce());
    const int newLineBefore = inForce()->getDataOutputSettings()->getNewLine();
    ASSERT_NE(newLineBefore, 2);
    ASSERT_NO_FATAL_FAILURE(cloudCommand("read", "REQUEST_CONFIGURATION", "{}"));
    const std::string read = onlyAckOf(commandAcks("request_configuration"), "read");
    rapidjson::Document document;
    ASSERT_TRUE(GLOBAL::parseJson(document, read)) << read;
    ASSERT_TRUE(document.HasMember("config") && document["config"].IsObject()) << read;
    ASSERT_TRUE(document.HasMember("config_hash") && document["config_hash"].IsString()) << read;
    const std::string hash = c.hashRead ? document["config_hash"].GetString() : "0123456789ABCDEF";
    rapidjson::Value& configuration = document["config"];
    auto& allocator = document.GetAllocator();
    if (*c.cloudName) {
        configuration["data_output"]["reader_name"].SetString(c.cloudName, allocator);
    }
    if (c.cloudNewLine != 0) {
        configuration["data_output"]["format"]["new_line"].SetInt(c.cloudNewLine);
    }
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    configuration.Accept(writer);
    const std::string whole = text.GetString();

    std::shared_future<WebAnswer> web;
    if (c.hubHeld) {
        ASSERT_NO_FATAL_FAILURE(holdTheHub());
        web = postConfig(named(c.webName));
        ASSERT_NO_FATAL_FAILURE(queuedAtTheHub(1));
        ASSERT_NO_FATAL_FAILURE(cloudConfiguration("whole", whole, hash));
        ASSERT_NO_FATAL_FAILURE(queuedAtTheHub(2));
        shell->release();
    } else {
        web = postConfig(named(c.webName));
        ASSERT_EQ(web.get().status, 201) << web.get().body;
        ASSERT_NO_FATAL_FAILURE(cloudConfiguration("whole", whole, hash));
    }
    EXPECT_EQ(web.get().status, 201) << web.get().body;
    const std::string ack = onlyAckOf(configurationAcks(), "whole");
    EXPECT_EQ(succeeded(ack), c.success) << ack;
    EXPECT_EQ(errorOf(ack), c.error) << ack;
    ASSERT_NO_FATAL_FAILURE(hubCaughtUp());
    ASSERT_NO_FATAL_FAILURE(cloudCaughtUp("last"));
    EXPECT_EQ(readerNameOf(inForce()), *c.nameInForce ? std::string(c.nameInForce) : nameBefore);
    EXPECT_EQ(inForce()->getDataOutputSettings()->getNewLine(),
              c.newLineInForce != 0 ? c.newLineInForce : newLineBefore);
    EXPECT_EQ(readerNameOf(stored()), readerNameOf(inForce()));
    EXPECT_EQ(everyAckOf("whole").size(), 1u);
}

const std::string kConflict = std::string("data_output.reader_name: ") + GLOBAL::kChangedMeanwhile;

INSTANTIATE_TEST_SUITE_P(
    Orders, WholeDocument,
    ::testing::Values(
        BuiltOn{"before_a_web_change_in_force", "from-the-web", "", 2, true, false, true, "", "from-the-web", 2},
        BuiltOn{"before_a_web_change_ahead_at_the_hub", "from-the-web", "", 2, true, true, true, "", "from-the-web",
                2},
        BuiltOn{"both_changed_the_same_field", "from-the-web", "from-the-cloud", 0, true, false, false,
                kConflict.c_str(), "from-the-web", 0},
        BuiltOn{"a_hash_the_device_never_sent", "from-the-web", "", 2, false, false, true, "", "", 2}),
    [](const ::testing::TestParamInfo<BuiltOn>& info) { return std::string(info.param.name); });

// A configuration whose reader-system part the reader refuses is acknowledged as failed,
// naming the field and the shell's reason, and nothing of it is in force; the same
// configuration once the reader takes it succeeds.
TEST_F(CloudRequests, AConfigurationTheReadersSystemRefusesIsAcknowledgedAsFailedWithItsField) {
    const std::string nameBefore = inForce()->getNetworkSettings()->getNetworkHostname();
    const std::string document = R"({"network":{"hostname":"cloud-name"}})";
    shell->fault("fail 1 Hostname locked", "config network hostname");
    ASSERT_NO_FATAL_FAILURE(cloudConfiguration("refused", document));
    const std::string refused = onlyAckOf(configurationAcks(), "refused");
    EXPECT_FALSE(succeeded(refused)) << refused;
    EXPECT_EQ(errorOf(refused).rfind("network.hostname: ", 0), 0u) << refused;
    EXPECT_NE(errorOf(refused).find("Hostname locked"), std::string::npos) << refused;
    EXPECT_EQ(inForce()->getNetworkSettings()->getNetworkHostname(), nameBefore);
    systemFollowsTheConfiguration();

    shell->clearFaults();
    ASSERT_NO_FATAL_FAILURE(cloudConfiguration("taken", document));
    const std::string taken = onlyAckOf(configurationAcks(), "taken");
    EXPECT_TRUE(succeeded(taken)) << taken;
    EXPECT_EQ(inForce()->getNetworkSettings()->getNetworkHostname(), "cloud-name");
    systemFollowsTheConfiguration();
}

}  // namespace
