// Changes made while the reader reads, against the program as shipped, the reader simulator
// and a real TLS broker: the reads the reader reports at a change reach every output once,
// as they reach the live read; reading goes on through the change, the status says so,
// and the websocket client output keeps its connection through a change of another section.

#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sim/ReaderSimulator.h"
#include "tests/app/CloudProgram.h"
#include "tests/app/EpcCounts.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/Loopback.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/RecordingHttpServer.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/Waiting.h"
#include "tests/support/WebApiByCurl.h"

using e2e::kReaderPort;
using e2e::kWebPort;
using test_support::BrokerWatcher;
using test_support::ChildProcess;
using test_support::eventually;
using test_support::portFree;

namespace {

using Counts = e2e::EpcCounts;
using e2e::countEpcs;
using e2e::total;

// What one output delivered, read on a thread of its own until the object goes.
class Collector {
public:
    // Lines of a websocket peer (ws_peer.py): "message [K ]TEXT"; `connections` notes each
    // connection number the server side saw open.
    explicit Collector(std::unique_ptr<ChildProcess> peer) : child(std::move(peer)) {
        // The thread starts in the constructor body, once every member it uses has been
        // initialised, including those declared after the peer.
        thread = std::thread([this] {
            while (running.load()) {
                // The wait is bounded to 200 ms so that the loop comes back to check `running`;
                // with an unbounded read, a silent peer would keep the destructor waiting in
                // join().
                const std::string line = child->readLine(200);
                if (line.empty()) continue;
                // The lock is taken only after the read has returned, so seen() and
                // connectionsOpened() never wait out the 200 ms of a quiet peer.
                std::lock_guard<std::mutex> lock(mutex);
                if (line.rfind("open", 0) == 0) ++opened;
                countEpcs(line, counts);
            }
        });
    }
    explicit Collector(std::unique_ptr<test_support::TcpClient> raw) : client(std::move(raw)) {
        thread = std::thread([this] {
            while (running.load()) {
                const std::string chunk = client->readSome(200);
                std::lock_guard<std::mutex> lock(mutex);
                // TCP keeps no message boundaries, so a chunk can end in the middle of a line. The
                // chunk therefore goes through `lines`, a member that lives as long as the
                // connection, and not straight to countEpcs() as the whole lines of a websocket
                // peer do.
                lines.add(chunk, counts);
            }
        });
    }
    // The flag goes down first, then join() waits for the read in progress to end, 200 ms at most
    // on a quiet peer. The join has to come before the members are destroyed: the thread uses
    // them, and destroying a std::thread that is still joinable ends the process.
    ~Collector() {
        running = false;
        thread.join();
    }
    // Returns a copy made under the lock, so a caller can compare or keep it while the thread goes
    // on counting. Counts are never reset: they cover everything since the collector was made.
    Counts seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return counts;
    }
    int connectionsOpened() {
        std::lock_guard<std::mutex> lock(mutex);
        return opened;
    }
    // Types on the raw TCP client while its lines are read.
    void write(const std::string& text) { client->write(text); }

private:
    // Exactly one of `child` and `client` is set, depending on the constructor used, and the
    // collector owns it: the peer goes when the collector goes.
    std::unique_ptr<ChildProcess> child;
    std::unique_ptr<test_support::TcpClient> client;
    std::atomic<bool> running{true};
    // Guards `counts` and `opened`, which the reading thread writes and the test's thread reads.
    std::mutex mutex;
    Counts counts;
    e2e::EpcLines lines;
    int opened = 0;
    std::thread thread;
};

// Builds the command line that runs ws_peer.py from the source tree, with `args` after the
// script's path: "server" and a port, or "client" and a URL.
std::vector<std::string> wsPeer(const std::vector<std::string>& args) {
    std::vector<std::string> argv{test_support::kPython, std::string(TAVELIN_SOURCE_DIR) + "/tests/outputs/ws_peer.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Brings up the broker, the simulated reader and the program with its cloud link, then leaves
// `uid` and `token` ready so that a test can change the configuration by either route: webChange()
// over HTTP or cloudChange() over the broker. Both return true only once the program has confirmed
// the change.
class ProgramChangesWhileReadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves the test body out, but TearDown() still runs, with `program` and
        // `reader` null.
        if (!portFree(kReaderPort) || !portFree(kWebPort)) {
            GTEST_SKIP() << "ports 5084 and 8088 are in use on this machine";
        }
        ASSERT_TRUE(broker.ok) << broker.problem;
        e2e::useDefaultConfiguration();
        std::string error;
        reader = e2e::startConveyor(error);
        ASSERT_TRUE(reader) << error;
        // The identity and the stored cloud configuration have to be in place before the program
        // starts below, since it is started only once and its first cloud message is what SetUp()
        // waits for.
        e2e::installCloudIdentity(broker);
        ASSERT_NO_FATAL_FAILURE(e2e::storeCloudConfiguration(TAVELIN_PROGRAM));
        // Subscribed before the program starts, so that its first publication, from which the UID
        // is taken, cannot be missed.
        watcher = std::make_unique<BrokerWatcher>(broker, "nimbara/#");
        ASSERT_TRUE(watcher->isSubscribed());
        program = std::make_unique<e2e::Program>(TAVELIN_PROGRAM);
        ASSERT_TRUE(program->isStarted());
        const std::string first = watcher->waitForTopicStarting("nimbara/", test_support::kHangBoundMs);
        ASSERT_FALSE(first.empty()) << program->output();
        // The UID is the last level of the topic: "nimbara/capconfig/abc" gives "abc".
        uid = first.substr(first.rfind('/') + 1);
        // Retried, because a message on the broker does not prove that the web server already
        // answers. login() fills `token`, which request() sends from then on.
        ASSERT_TRUE(eventually([&] { return login(); }, test_support::kHangBoundMs)) << program->output();
        ASSERT_TRUE(eventually([&] { return request("GET", "/api/v1/config").status == 200; },
                               test_support::kHangBoundMs));
    }
    void TearDown() override {
        // The program is stopped while the reader and its identity files still exist, so its exit
        // status reflects an orderly stop and not the loss of either. The null checks cover a
        // SetUp() that skipped or failed early.
        if (program) {
            program->signal(SIGTERM);
            EXPECT_EQ(program->waitForExit(15000), 0) << program->output();
        }
        if (reader) reader->stop();
        e2e::removeCloudIdentity();
        e2e::useDefaultConfiguration();
    }

    test_support::WebAnswer request(const std::string& method, const std::string& path,
                                    const std::vector<std::string>& extra = {}) {
        return test_support::curlRequest(kWebPort, token, method, path, extra, test_support::kCurlHangBoundSeconds);
    }
    bool login() { return test_support::logInTo(kWebPort, token); }
    bool webChange(const std::string& json) {
        const auto answer = request("POST", "/api/v1/config", {"--data-binary", json});
        EXPECT_EQ(answer.status, 201) << json << ": " << answer.body;
        return answer.status == 201;
    }
    // Publishes the change under a message id of its own, then waits for the acknowledgement that
    // carries this id. The counter makes ids unique within a test, so a late acknowledgement of an
    // earlier change cannot be taken for this one.
    bool cloudChange(const std::string& json) {
        const std::string id = "change-" + std::to_string(++messages);
        if (!broker.publish("tavelin/" + uid + "/configuration",
                            R"({"timestamp":1700000000000,"device_uuid":")" + uid + R"(","message_id":")" + id +
                                R"(","configuration":)" + json + "}")) {
            return false;
        }
        std::string ack;
        // The time limit applies to each message received, so it starts again after an
        // acknowledgement with another id.
        while (watcher->received("nimbara/ack/configurations/" + uid, ack, test_support::kHangBoundMs)) {
            // The quotes are part of the search: without them "change-1" would also be found in
            // "change-10".
            if (ack.find("\"" + id + "\"") == std::string::npos) continue;
            EXPECT_NE(ack.find("\"success\":true"), std::string::npos) << json << ": " << ack;
            return ack.find("\"success\":true") != std::string::npos;
        }
        ADD_FAILURE() << "no acknowledgement of " << json;
        return false;
    }
    bool statusReading() { return request("GET", "/api/v1/status").body.find("\"reading\":true") != std::string::npos; }

    // The first antenna's power in the configuration in force, as a change document that
    // sets it to `power`.
    std::string antennaPower(int power) {
        // Starts from the configuration in force and sends the whole antenna array back with a
        // single value changed, so the other antennas and the first one's other settings keep
        // their values. `antennas` refers into `shown`, which must live until the array has been
        // written out.
        rapidjson::Document shown;
        shown.Parse(request("GET", "/api/v1/config").body.c_str());
        EXPECT_TRUE(shown.IsObject() && shown.HasMember("rfid_settings") && shown["rfid_settings"].HasMember("expert"));
        rapidjson::Value& antennas = shown["rfid_settings"]["expert"]["antenna"];
        antennas[0]["tx_power"].SetInt(power);
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        antennas.Accept(writer);
        return std::string(R"({"rfid_settings":{"expert":{"antenna":)") + text.GetString() + "}}}";
    }

    // The order of declaration matters: members are destroyed in reverse, so the program goes
    // before the reader it talks to, and the watcher before the broker it was made with.
    test_support::MosquittoBroker broker{true, false, false};
    std::unique_ptr<BrokerWatcher> watcher;
    std::unique_ptr<SIM::ReaderSimulator> reader;
    std::unique_ptr<e2e::Program> program;
    std::string uid;
    std::string token;
    int messages = 0;
};

// Every way the table changes the configuration while reports flow: what the reader
// reported reaches every output once (the live read is the reference), reading goes on
// after the change and the status says so, and the websocket client output stays on the
// connection it had. "own" changes the HTTP POST output's own settings, which every other
// output sees as another section's.
TEST_F(ProgramChangesWhileReadingTest, AChangeWhileReadingLosesNoReadStopsNothingAndKeepsThePeers) {
    test_support::RecordingHttpServer posts;
    ASSERT_TRUE(posts.isListening());
    auto websocketServer = std::make_unique<ChildProcess>(wsPeer({"server", "0"}));
    const std::string portLine = websocketServer->readLine(test_support::kHelperWaitMs);
    // The helper reports its port as "port N"; substr(5) below drops the word and the space, so
    // "port 40123" gives "40123".
    ASSERT_EQ(portLine.rfind("port ", 0), 0u) << portLine;
    const std::string websocketUrl = "ws://127.0.0.1:" + portLine.substr(5) + "/";
    // Collecting starts before the output is enabled, so the program's first connection is counted
    // in `opened`.
    Collector websocketClientOutput(std::move(websocketServer));

    ASSERT_TRUE(webChange(R"({"data_output":{"websocket_enable":true,"websocket":{"url":")" + websocketUrl +
                          R"(","output_type":0},"websocket_server_enabled":true,"websocket_server_output_type":0,)"
                          R"("http_post_enable":true,"http_post":{"url":")" + posts.url() +
                          R"(","output_type":1,"transfert_condition":1,"minimum_post_period":1}}})"));
    // Exactly one connection is the baseline: the same count is checked again at the end of each
    // round.
    ASSERT_TRUE(eventually([&] { return websocketClientOutput.connectionsOpened() == 1; }, test_support::kHangBoundMs))
        << program->output();

    const auto openOn = [](const std::string& route) -> std::unique_ptr<ChildProcess> {
        std::unique_ptr<ChildProcess> client;
        // Each attempt starts a fresh client, as the program may not accept the route yet when the
        // first one tries. The "open" line is consumed here, so the collectors made from these
        // clients count messages but report no opened connection.
        const bool opened = eventually(
            [&] {
                client = std::make_unique<ChildProcess>(
                    wsPeer({"client", "ws://127.0.0.1:" + std::to_string(kWebPort) + route}));
                return client->readLine(test_support::kHelperWaitMs) == "open";
            },
            test_support::kHelperWaitMs);
        return opened ? std::move(client) : nullptr;
    };
    auto liveClient = openOn("/api/v1/ws/epc-stream");
    ASSERT_TRUE(liveClient);
    auto serverClient = openOn("/websocket");
    ASSERT_TRUE(serverClient);
    auto command = e2e::connectRaw(20000);
    ASSERT_TRUE(command);
    auto secondRaw = e2e::connectRaw(20000);
    ASSERT_TRUE(secondRaw);
    // All collectors exist before reading first starts, so no output can miss a read that the live
    // read has.
    Collector live(std::move(liveClient));
    Collector websocketServerOutput(std::move(serverClient));
    Collector rawTcp(std::move(command));
    Collector rawTcpSecond(std::move(secondRaw));
    // As e2e::startReading: one typed while the reader is still being configured does nothing.
    const auto startReading = [&] {
        return eventually(
            [&] {
                rawTcp.write("*d\r\n");
                // Gives the reader up to a second to leave idle before the command is typed again.
                return eventually([&] { return !e2e::readerIdle(*reader); }, 1000);
            },
            30000);
    };

    // One row of the table: `document` builds the change from the round's number, and `byCloud`
    // picks the route it takes.
    struct Change {
        const char* name;
        bool byCloud;
        std::function<std::string(int)> document;
    };
    const auto readerName = [](int n) {
        return std::string(R"({"data_output":{"reader_name":"line )") + std::to_string(n) + R"("}})";
    };
    // Rounds 3 and 4 use this, giving 2400 and then 2500, so the second change differs from what
    // the first put in force. The other builders vary with the number for the same reason: the
    // keyboard layout is 2 in round 5 and 1 in round 6.
    const auto power = [this](int n) { return antennaPower(n % 2 == 0 ? 2500 : 2400); };
    const auto otherOutput = [](int n) {
        return std::string(R"({"data_output":{"keyboard_wedge":{"keyboard_layout":)") + std::to_string(n % 2 + 1) +
               "}}}";
    };
    const auto ownSettings = [](int n) {
        return std::string(R"({"data_output":{"http_post":{"n_tag_observations":)") + std::to_string(100 + n) + "}}}";
    };
    // The values sent depend on a row's position, so keep the two rows of a pair next to each
    // other: with both on odd or both on even rounds, the second power or layout change would
    // repeat the first.
    const std::vector<Change> changes = {
        {"reader name by the web", false, readerName}, {"reader name by the cloud", true, readerName},
        {"antenna power by the web", false, power},    {"antenna power by the cloud", true, power},
        {"another output by the web", false, otherOutput}, {"another output by the cloud", true, otherOutput},
        {"own settings by the web", false, ownSettings},   {"own settings by the cloud", true, ownSettings},
    };

    int n = 0;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        ++n;
        ASSERT_TRUE(startReading()) << program->output();
        // Reports flow before the change is made, and while it is applied.
        const std::uint64_t before = reader->readsReported();
        ASSERT_TRUE(eventually([&] { return reader->readsReported() > before + 200; }, test_support::kHangBoundMs));
        // Marks where the conversation stands, so that a failure message lists only what was said
        // from here on.
        const std::size_t talkFrom = reader->conversation().size();
        const std::string document = change.document(n);
        ASSERT_TRUE(change.byCloud ? cloudChange(document) : webChange(document)) << program->output();
        // Reading goes on by itself, and the status says the reader reads.
        const std::uint64_t after = reader->readsReported();
        EXPECT_TRUE(eventually([&] { return !e2e::readerIdle(*reader) && reader->readsReported() > after + 200; },
                               test_support::kHangBoundMs))
            << "reading did not go on after the change\n" << program->output() << "\nLLRP messages since the change (c the program's, r the reader's, reports left out):"
            << [&] {
                   std::string text;
                   const auto frames = reader->conversation();
                   for (std::size_t i = talkFrom; i < frames.size(); ++i) {
                       const auto& b = frames[i].bytes;
                       if (b.size() < 2) continue;
                       // An LLRP message type is ten bits: the low two of the first byte, then the
                       // whole second byte. 0x04 0x3D gives 61, the tag report, which the next
                       // line leaves out.
                       const int type = ((b[0] & 0x03) << 8) | b[1];
                       if (type == 61) continue;
                       text += (frames[i].fromClient ? " c" : " r") + std::to_string(type);
                   }
                   return text;
               }();
        EXPECT_TRUE(eventually([&] { return statusReading(); }, test_support::kHangBoundMs))
            << request("GET", "/api/v1/status").body;

        // Stopped, every read the reader reported is on the live read, and on every other
        // output as often as there.
        rawTcp.write("*i\r\n");
        ASSERT_TRUE(eventually([&] { return e2e::readerDone(*reader); }, test_support::kHangBoundMs));
        // Taken once the reader is done, so the number is final. It runs over all rounds, as the
        // collectors' counts do, so a read lost or doubled in one round would still show in later
        // ones.
        const int reported = static_cast<int>(reader->readsReported());
        ASSERT_TRUE(eventually([&] { return total(live.seen()) == reported; }, test_support::kHangBoundMs))
            << total(live.seen()) << " of " << reported << " reads on the live read";
        const Counts reference = live.seen();
        const auto posted = [&] {
            Counts counts;
            // Counts every body received since the test began, afresh on each call, which makes it
            // comparable with the running counts of the collectors.
            for (const auto& each : posts.all()) countEpcs(each.body, counts);
            return counts;
        };
        struct Output {
            const char* name;
            std::function<Counts()> seen;
        };
        for (const Output& output : {Output{"raw TCP client 1", [&] { return rawTcp.seen(); }},
                                     Output{"raw TCP client 2", [&] { return rawTcpSecond.seen(); }},
                                     Output{"websocket server output", [&] { return websocketServerOutput.seen(); }},
                                     Output{"websocket client output", [&] { return websocketClientOutput.seen(); }},
                                     Output{"HTTP POST", posted}}) {
            // Compares the counts per EPC and not just the totals, so one tag's missing read
            // cannot be hidden by another's duplicate.
            EXPECT_TRUE(eventually([&] { return output.seen() == reference; }, test_support::kHangBoundMs))
                << output.name << ": " << total(output.seen()) << " reads, the live read " << total(reference);
        }
        EXPECT_TRUE(eventually([&] { return !statusReading(); }, test_support::kHangBoundMs));
        // The websocket client output never reconnected.
        EXPECT_EQ(websocketClientOutput.connectionsOpened(), 1);
    }
}

}  // namespace
