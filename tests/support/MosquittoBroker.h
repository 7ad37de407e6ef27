#pragma once

// A real MQTT broker for the cloud tests: mosquitto, started as a child process on a free
// loopback port with TLS, requiring client certificates signed by a test CA made at set-up
// in a temporary folder. Stopped (killed) when the object goes; stop() and start() again on
// the same port play a broker that goes away and comes back.
// Link tavelin_core.

#include <signal.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/Process.h"
#include "tests/support/CertificateMaker.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

namespace test_support {

class MosquittoBroker {
public:
    // Which certificate the broker shows: its own, one from a CA the device does not trust,
    // or one of the right CA for another host name.
    enum class Identity { Right, WrongCa, WrongHost };

    // With `logConnections` the broker's connection log (connects and disconnects, with how
    // each ended) can be read through logLine(); with `logSubscriptions`, its log of every
    // subscription it has taken ("<client id> <qos> <topic>"); with `logPackets`, everything
    // it logs, which includes every packet it takes, in the order taken (packetsFrom()).
    explicit MosquittoBroker(bool logConnections = false, bool logSubscriptions = false, bool logPackets = false)
        : logConnections(logConnections || logPackets), logSubscriptions(logSubscriptions), logPackets(logPackets) {
        port = freePort();
        if (!makeCertificates()) return;
        if (!writeConfiguration()) {
            problem = "cannot write " + folder.file("broker.conf");
        } else if (!start()) {
            problem = "mosquitto did not start (is it installed?)";
        } else {
            ok = true;
        }
    }
    ~MosquittoBroker() { stop(); }

    bool start() {
        std::vector<std::string> argv{program(), "-c", folder.file("broker.conf")};
        // Line-buffered, so that each log line can be read when written.
        if (logConnections || logSubscriptions) argv.insert(argv.begin(), {"stdbuf", "-oL"});
        // In a process group of its own: freeze() stops it, and only thaw() may resume it.
        broker = std::make_unique<ChildProcess>(argv, ChildProcess::Group::Own);
        if (!broker->isStarted()) return false;
        return eventually([this] { return accepts(); }, 10000);
    }
    void stop() { broker.reset(); }
    // The same broker on the same port, showing another certificate.
    bool restartAs(Identity identity) {
        stop();
        shown = identity;
        return writeConfiguration() && start();
    }
    // The same broker on the same port, dropping every client that sends a packet larger than
    // `bytes` (0: no limit). A device's CONNECT (its 64-character UID as client id and in the
    // last-will topic, about 165 bytes) and SUBSCRIBE packets pass 200 bytes; every PUBLISH it
    // makes (a topic with the UID and a JSON body with it) is larger: a broker that refuses
    // every publication, which MQTT 3.1.1 can only say by closing the connection.
    bool restartWithPacketLimit(int bytes) {
        stop();
        packetLimit = bytes;
        return writeConfiguration() && start();
    }
    // Stops and resumes the broker process: a broker (or a line) that goes silent without
    // closing anything.
    bool freeze() { return broker && broker->signal(SIGSTOP); }
    bool thaw() { return broker && broker->signal(SIGCONT); }
    // The next line of the connection log; empty when none came in time.
    std::string logLine(int timeoutMs) { return broker ? broker->readLine(timeoutMs) : std::string(); }
    // Waits for a log line that ends in `ending`.
    bool logged(const std::string& ending, int timeoutMs = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string line = logLine(100);
            seenLog.push_back(line);
            if (line.size() >= ending.size() && line.compare(line.size() - ending.size(), ending.size(), ending) == 0) {
                return true;
            }
        }
        return false;
    }
    // Every log line read so far (by logged() and packetsFrom()).
    std::vector<std::string> seenLog;

    // With `logPackets`: reads the log until the broker has taken the packet `last` from
    // `client` (or `timeoutMs` passed), and gives the PUBLISH and DISCONNECT packets it took
    // from that client since the lines read before, in order: "PUBLISH <topic>" and
    // "DISCONNECT". The broker logs a packet once it has read it whole, before it acts on it.
    std::vector<std::string> packetsFrom(const std::string& client, const std::string& last, int timeoutMs) {
        std::vector<std::string> packets;
        const std::string publish = "Received PUBLISH from " + client + " (";
        const std::string disconnect = "Received DISCONNECT from " + client;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string line = logLine(100);
            if (line.empty()) continue;
            seenLog.push_back(line);
            std::string packet;
            if (const auto at = line.find(publish); at != std::string::npos) {
                // "... (d0, q1, r0, m3, '<topic>', ... (<n> bytes))"
                const auto open = line.find('\'', at + publish.size());
                const auto close = open == std::string::npos ? open : line.find('\'', open + 1);
                packet = "PUBLISH " + (close == std::string::npos ? line : line.substr(open + 1, close - open - 1));
            } else if (line.size() >= disconnect.size() &&
                       line.compare(line.size() - disconnect.size(), disconnect.size(), disconnect) == 0) {
                packet = "DISCONNECT";
            } else {
                continue;
            }
            packets.push_back(packet);
            if (packet == last) break;
        }
        return packets;
    }

    int getPort() const { return port; }
    std::string caFile() const { return folder.file("ca.pem"); }
    // The device's identity.
    std::string clientCertFile() const { return folder.file("device.pem"); }
    std::string clientKeyFile() const { return folder.file("device.key"); }
    // A second identity for the watching client.
    std::string watcherCertFile() const { return folder.file("watcher.pem"); }
    std::string watcherKeyFile() const { return folder.file("watcher.key"); }
    // A certificate the broker does not trust.
    std::string strangerCertFile() const { return folder.file("stranger.pem"); }
    std::string strangerKeyFile() const { return folder.file("stranger.key"); }

    // mosquitto_sub with the watcher's certificate, printing "topic payload" lines.
    std::vector<std::string> subscriberArguments(const std::string& topic) const {
        // Line-buffered, so that each line arrives when printed.
        return {"stdbuf", "-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "--cafile", caFile(), "--cert",
                watcherCertFile(), "--key", watcherKeyFile(), "-q", "1", "-v", "-d", "-t", topic};
    }

    // Publishes `payload` on `topic` with mosquitto_pub and the watcher's certificate (QoS 1);
    // true once the broker has taken it.
    bool publish(const std::string& topic, const std::string& payload) const {
        const auto r = GLOBAL::PosixProcessRunner(std::chrono::milliseconds(10000))
                           .run({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "--cafile", caFile(),
                                 "--cert", watcherCertFile(), "--key", watcherKeyFile(), "-q", "1", "-t", topic, "-m",
                                 payload},
                                "", true);
        return r.started && r.exitCode == 0;
    }

    TempFolder folder{"tavelin-broker"};
    bool ok = false;
    std::string problem;  // why not, when not ok

private:
    static std::string program() {
        for (const char* path : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"}) {
            if (::access(path, X_OK) == 0) return path;
        }
        return "mosquitto";
    }

    bool accepts() const {
        TcpClient probe(port);
        return probe.isConnected();
    }

    // EC keys; every server certificate names its host in subjectAltName, as the device
    // checks it; "other" is a CA that neither the broker nor the device trusts.
    bool makeCertificates() {
        CertificateMaker maker(KeyType::Ec);
        const std::string local = "IP:127.0.0.1,DNS:localhost";
        const Credential ca = maker.authority("Tavelin Broker Test CA");
        const Credential other = maker.authority("Other CA");
        const auto save = [&](const std::string& name, const Credential& credential) {
            return maker.write(credential, folder.file(name + ".key"), folder.file(name + ".pem"));
        };
        const bool made = save("ca", ca) && save("other", other) &&
                          save("server", maker.issued(ca, "127.0.0.1", local)) &&
                          save("otherserver", maker.issued(other, "127.0.0.1", local)) &&
                          save("elsewhere", maker.issued(ca, "elsewhere.test", "DNS:elsewhere.test")) &&
                          save("device", maker.issued(ca, "device")) && save("watcher", maker.issued(ca, "watcher")) &&
                          save("stranger", maker.issued(other, "stranger"));
        if (!made) problem = "cannot make the test certificates: " + maker.error();
        return made;
    }

    bool writeConfiguration() {
        const std::string server = shown == Identity::WrongCa     ? "otherserver"
                                   : shown == Identity::WrongHost ? "elsewhere"
                                                                  : "server";
        std::ofstream conf(folder.file("broker.conf"));
        conf << "listener " << port << " 127.0.0.1\n"
             << "cafile " << caFile() << "\n"
             << "certfile " << folder.file(server + ".pem") << "\n"
             << "keyfile " << folder.file(server + ".key") << "\n"
             << "require_certificate true\n"
             << "allow_anonymous true\n"
             << "persistence false\n"
             << (packetLimit > 0 ? "max_packet_size " + std::to_string(packetLimit) + "\n" : std::string())
             // Started as root, mosquitto would drop to a user that cannot read the folder.
             << "user root\n"
             << (logConnections || logSubscriptions ? "log_dest stdout\n" : "log_dest stderr\n")
             << (logConnections ? "log_type notice\n" : "") << (logSubscriptions ? "log_type subscribe\n" : "")
             << (logPackets ? "log_type all\n" : "") << "log_type error\n";
        return static_cast<bool>(conf);
    }

    int port = 0;
    bool logConnections = false;
    bool logSubscriptions = false;
    bool logPackets = false;
    Identity shown = Identity::Right;
    int packetLimit = 0;
    std::unique_ptr<ChildProcess> broker;
};

// A running mosquitto_sub; lines() gives the "topic payload" lines seen so far.
class BrokerWatcher {
public:
    BrokerWatcher(const MosquittoBroker& broker, const std::string& topic) : process(broker.subscriberArguments(topic)) {
        // Subscribed once the broker has acknowledged the subscription.
        for (int i = 0; i < 50 && !subscribed; ++i) {
            const std::string line = process.readLine(200);
            if (line.find("SUBACK") != std::string::npos) subscribed = true;
        }
    }

    bool isSubscribed() const { return subscribed; }

    // Waits for a message on `topic` and returns its payload; empty when none came in time.
    std::string waitFor(const std::string& topic, int timeoutMs = 10000) {
        std::string found;
        eventually([&] { return take(topic, found); }, timeoutMs);
        return found;
    }
    // Waits for a message on `topic`; true when one came in time (its payload may be empty).
    bool received(const std::string& topic, std::string& payload, int timeoutMs = 10000) {
        return eventually([&] { return take(topic, payload); }, timeoutMs);
    }
    // Waits for a message on a topic that starts with `prefix`; its topic, empty when none
    // came in time.
    std::string waitForTopicStarting(const std::string& prefix, int timeoutMs = 10000) {
        std::string topic;
        eventually(
            [&] {
                readAvailable(20);
                for (auto it = seen.begin(); it != seen.end(); ++it) {
                    if (it->first.compare(0, prefix.size(), prefix) == 0) {
                        topic = it->first;
                        seen.erase(it);
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return topic;
    }
    // Waits until `count` messages on topics starting with one of `prefixes` have come (or
    // `timeoutMs` passed) and takes them, in the order the broker delivered them.
    std::vector<std::pair<std::string, std::string>> sequence(const std::vector<std::string>& prefixes,
                                                              std::size_t count, int timeoutMs) {
        std::vector<std::pair<std::string, std::string>> taken;
        const auto matches = [&](const std::string& topic) {
            for (const auto& prefix : prefixes) {
                if (topic.compare(0, prefix.size(), prefix) == 0) return true;
            }
            return false;
        };
        eventually(
            [&] {
                readAvailable(20);
                for (auto it = seen.begin(); it != seen.end() && taken.size() < count;) {
                    if (matches(it->first)) {
                        taken.push_back(*it);
                        it = seen.erase(it);
                    } else {
                        ++it;
                    }
                }
                return taken.size() >= count;
            },
            timeoutMs);
        return taken;
    }
    // Every payload seen so far on `topic`, after waiting up to `timeoutMs` for more.
    std::vector<std::string> drain(const std::string& topic, int timeoutMs) {
        std::vector<std::string> payloads;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            readAvailable(20);
        }
        for (auto it = seen.begin(); it != seen.end();) {
            if (it->first == topic) {
                payloads.push_back(it->second);
                it = seen.erase(it);
            } else {
                ++it;
            }
        }
        return payloads;
    }

    // Every message read so far, taken or not, in the order the broker delivered them.
    const std::vector<std::pair<std::string, std::string>>& everything() {
        readAvailable(20);
        return history;
    }

private:
    void readAvailable(int timeoutMs) {
        for (std::string line = process.readLine(timeoutMs); !line.empty(); line = process.readLine(1)) {
            if (line.rfind("Client ", 0) == 0) continue;  // debug lines
            const auto blank = line.find(' ');
            if (blank == std::string::npos) {
                seen.emplace_back(line, "");
            } else {
                seen.emplace_back(line.substr(0, blank), line.substr(blank + 1));
            }
            history.push_back(seen.back());
        }
    }
    bool take(const std::string& topic, std::string& payload) {
        readAvailable(20);
        for (auto it = seen.begin(); it != seen.end(); ++it) {
            if (it->first == topic) {
                payload = it->second;
                seen.erase(it);
                return true;
            }
        }
        return false;
    }

    ChildProcess process;
    bool subscribed = false;
    std::vector<std::pair<std::string, std::string>> seen;
    std::vector<std::pair<std::string, std::string>> history;
};

}  // namespace test_support
