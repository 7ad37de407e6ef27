#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/LoggerConfiguration.h"
#include "cloud/MQTTLogMessage.h"
#include "cloud/MQTTOutput.h"
#include "cloud/NimbaraLogger.h"
#include "core/Logger.h"
#include "core/Process.h"
#include "modes/IContext.h"
#include "outputs/CIM_Dispatcher.h"
#include "settings/BasicDataOutputSettings.h"
#include "settings/BasicNetworkSettings.h"
#include "settings/BasicSystemSettings.h"
#include "settings/NimbaraSystemSettings.h"

namespace {

// What reached the sinks, in order: "cloud:<text>" when a line was posted on the bus,
// "syslog:<level>:<text>" when the logger program was started.
class Journal {
public:
    // Entries come from the logger's thread while the test thread may be reading, so both sides
    // take the lock and get() hands out a copy.
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry);
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }

private:
    std::mutex mutex;
    std::vector<std::string> entries;
};

// Stands in for the logger program.
class RecordingRunner : public GLOBAL::IProcessRunner {
public:
    explicit RecordingRunner(Journal& journal) : journal(journal) {}
    GLOBAL::ProcessResult run(const std::vector<std::string>& argv, const std::string&, bool) override {
        // logger -t TN -p <level> -- <text>
        std::string level;
        // Takes the argument after "-p" as the level; stopping one short of the end keeps i + 1 in
        // range. The arguments logger -t TN -p 3 -- Disconnected become "syslog:3:Disconnected".
        for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
            if (argv[i] == "-p") level = argv[i + 1];
        }
        journal.add("syslog:" + level + ":" + (argv.empty() ? "" : argv.back()));
        GLOBAL::ProcessResult result;
        // Reports a program that started and ended well, so the caller sees a successful write
        // although nothing was run.
        result.started = true;
        result.exitCode = 0;
        return result;
    }

private:
    Journal& journal;
};

// The manager's bus: notes every cloud line sent on it, then delivers it as usual.
class RecordingBus : public INTERFACES::Dispatcher {
public:
    explicit RecordingBus(Journal& journal) : journal(journal) {}
    void notify(const std::shared_ptr<GLOBAL::Object>& message, std::size_t hash, bool directed) override {
        // Noted before delivery, so the journal keeps the order of sending. Messages of other
        // types fail the cast and are passed on without an entry.
        if (auto line = std::dynamic_pointer_cast<CIM_Subsystem::MQTTLogMessage>(message)) {
            journal.add("cloud:" + line->getLogMessage());
        }
        INTERFACES::Dispatcher::notify(message, hash, directed);
    }

private:
    Journal& journal;
};

// Sits on the same bus as the hub and counts whatever reaches it, which shows whether a line was
// directed or sent to everybody.
struct Bystander : INTERFACES::IObserver {
    std::mutex mutex;
    int seen = 0;
    void update(const std::shared_ptr<GLOBAL::Object>&) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++seen;
    }
};

// The least a context can be: the overrides do nothing, and a new one has no settings until
// makeContext puts them in. Tests also use it bare, to stand for a context with sections absent.
class LogContext : public INTERFACES::IContext {
public:
    std::shared_ptr<INTERFACES::IContext> clone() const override { return nullptr; }
    int load(const tinyxml2::XMLDocument*) override { return 0; }
    std::string toXML() override { return {}; }
};

// With cloudPart false the system settings carry no cloud section at all, and cloudEnabled is not
// looked at by makeContext.
struct LogSetup {
    bool cloudPart;
    bool cloudEnabled;
    bool syslogEnabled;
    int level;
};

// The context gets the bus as a plain pointer, so the bus must outlive the use made of the
// context.
std::shared_ptr<LogContext> makeContext(const LogSetup& setup, INTERFACES::Dispatcher* bus) {
    auto context = std::make_shared<LogContext>();
    auto system = std::make_shared<GLOBAL::BasicSystemSettings>();
    system->setEnableSyslog(setup.syslogEnabled);
    system->setSyslogLevel(setup.level);
    if (setup.cloudPart) {
        auto cloud = std::make_shared<GLOBAL::NimbaraSystemSettings>();
        cloud->setEnableNimbara(setup.cloudEnabled);
        system->setNimbaraSettings(cloud);
    } else {
        // Set to null outright, so the case does not depend on what new system settings start
        // with.
        system->setNimbaraSettings(nullptr);
    }
    context->setSystemSettings(system);
    auto network = std::make_shared<GLOBAL::BasicNetworkSettings>();
    network->setNetworkIp("192.168.10.20");
    context->setNetworkSettings(network);
    auto output = std::make_shared<GLOBAL::BasicDataOutputSettings>();
    output->setReaderName("Dock 4");
    context->setDataOutputSettings(output);
    context->setDispatcher(bus);
    return context;
}

// Waits until the logger has taken every queued line, then stops its thread (joining it),
// so every line taken has been through the whole chain.
void drain(GLOBAL::Logger& logger) {
    // Bounds the wait for the queue to 20 seconds. An empty queue only means the last line was
    // taken, perhaps not yet written; that is why stop() must follow before results are read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (logger.queuedLines() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    logger.stop();
}

// The wiring of the running system, reduced to what a cloud log line passes through.
class LoggerConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The runner is shared by the whole process, so the one in force is kept here first and
        // put back in TearDown.
        previousRunner = GLOBAL::defaultProcessRunner();
        GLOBAL::setDefaultProcessRunner(std::make_shared<RecordingRunner>(journal));
        bus.attach(&bystander);
        bus.attach(&hub);
        hub.attach(&mqtt);
    }
    void TearDown() override {
        // Stopped first, so that no line is still being written when the runner is exchanged and
        // the members are destroyed.
        logger.stop();
        GLOBAL::setDefaultProcessRunner(previousRunner);
    }

    // Empties the output's pending lines as it collects them, so a second call returns only later
    // ones. An entry of another type comes back as a null pointer, which callers must check before
    // use.
    std::vector<std::shared_ptr<CIM_Subsystem::MQTTLogMessage>> cloudLines() {
        std::vector<std::shared_ptr<CIM_Subsystem::MQTTLogMessage>> lines;
        while (mqtt.getPendingLogCount() > 0) {
            lines.push_back(std::dynamic_pointer_cast<CIM_Subsystem::MQTTLogMessage>(mqtt.takeLogMessage()));
        }
        return lines;
    }

    // Declared first and so destroyed last: the bus and the runner hold references to it. For the
    // same reason the logger comes after the bus, hub and output that its lines pass through.
    Journal journal;
    RecordingBus bus{journal};
    std::shared_ptr<GLOBAL::LogRoute> route = std::make_shared<GLOBAL::LogRoute>(&bus);
    Bystander bystander;
    CIM_Subsystem::CIM_Dispatcher hub;
    CIM_Subsystem::MQTTOutput mqtt;
    // Starts with a sink that writes nowhere, so nothing reaches the host's system log.
    GLOBAL::Logger logger{std::make_unique<GLOBAL::DummyLogger>(), GLOBAL::ERROR};
    std::shared_ptr<GLOBAL::IProcessRunner> previousRunner;
};

TEST_F(LoggerConfigurationTest, SinkChainFollowsTheSystemSettings) {
    struct Case {
        const char* name;
        LogSetup setup;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"cloud and syslog", {true, true, true, 3}, {"cloud:Disconnected", "syslog:3:Disconnected"}},
        {"cloud alone", {true, true, false, 3}, {"cloud:Disconnected"}},
        {"cloud disabled, syslog", {true, false, true, 3}, {"syslog:3:Disconnected"}},
        {"no cloud part, syslog", {false, false, true, 3}, {"syslog:3:Disconnected"}},
        {"nothing", {true, false, false, 3}, {}},
    };
    for (const Case& c : cases) {
        // Each case has its own journal, bus and logger, but shares the fixture's hub and MQTT
        // output.
        Journal local;
        GLOBAL::setDefaultProcessRunner(std::make_shared<RecordingRunner>(local));
        // The system-log sink writes through syslog(3); the journal stands in for it.
        const auto previousWriter = GLOBAL::setSystemLogWriter(
            [&local](const std::string&, int level, const std::string& text) {
                local.add("syslog:" + std::to_string(level) + ":" + text);
                return true;
            });
        RecordingBus caseBus(local);
        caseBus.attach(&hub);
        GLOBAL::Logger caseLogger(std::make_unique<GLOBAL::DummyLogger>(), GLOBAL::ERROR);
        GLOBAL::configureLogger(makeContext(c.setup, &caseBus), std::make_shared<GLOBAL::LogRoute>(&caseBus), caseLogger);
        caseLogger.log("Disconnected", GLOBAL::ERROR);
        drain(caseLogger);
        // Compares the order as well: with both sinks on, the cloud entry comes before the
        // system-log entry.
        EXPECT_EQ(local.get(), c.expected) << c.name;
        EXPECT_EQ(mqtt.getPendingLogCount(), c.setup.cloudEnabled ? 1u : 0u) << c.name;
        // Takes the line off the shared output; left there, it would be counted in the next case.
        cloudLines();
        GLOBAL::setSystemLogWriter(previousWriter);
    }
}

TEST_F(LoggerConfigurationTest, CloudLineCarriesAddressNameTextAndLevel) {
    // Level 6 lets an INFO line pass, and syslog is off, so the cloud sink alone is exercised.
    GLOBAL::configureLogger(makeContext({true, true, false, 6}, &bus), route, logger);
    logger.log("RFID: reader connected", GLOBAL::INFO);
    drain(logger);
    auto lines = cloudLines();
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(lines[0]);
    EXPECT_EQ(lines[0]->getIpAddress(), "192.168.10.20");
    EXPECT_EQ(lines[0]->getReaderName(), "Dock 4");
    EXPECT_EQ(lines[0]->getLogMessage(), "RFID: reader connected");
    EXPECT_EQ(lines[0]->getLevel(), GLOBAL::INFO);
    // Directed to the hub: no other component of the manager's bus sees it.
    EXPECT_EQ(bystander.seen, 0);
}

TEST_F(LoggerConfigurationTest, LevelFollowsTheSyslogLevel) {
    struct Case {
        int level;
        std::vector<std::string> passed;
    };
    const Case cases[] = {
        {7, {"error", "warning", "debug"}},
        {4, {"error", "warning"}},
        {3, {"error"}},
    };
    // The configured number is the highest level that still passes: 4 admits the error and the
    // warning and drops the debug line, and 3 leaves the error alone.
    for (const Case& c : cases) {
        GLOBAL::Logger caseLogger(std::make_unique<GLOBAL::DummyLogger>(), GLOBAL::ERROR);
        GLOBAL::configureLogger(makeContext({true, true, false, c.level}, &bus), route, caseLogger);
        EXPECT_EQ(caseLogger.getLevel(), static_cast<unsigned>(c.level));
        caseLogger.log("error", GLOBAL::ERROR);
        caseLogger.log("warning", GLOBAL::WARNING);
        caseLogger.log("debug", GLOBAL::DEBUG);
        drain(caseLogger);
        std::vector<std::string> passed;
        for (const auto& line : cloudLines()) passed.push_back(line->getLogMessage());
        EXPECT_EQ(passed, c.passed) << "level " << c.level;
    }
}

TEST_F(LoggerConfigurationTest, LinesQueuedDuringReconfigurationLeaveThroughTheNewChain) {
    // Starts with the system log alone, so a line that left by this first chain would be missing
    // from the cloud entries expected at the end.
    GLOBAL::configureLogger(makeContext({false, false, true, 3}, &bus), route, logger);
    logger.stop();
    for (const char* text : {"one", "two", "three"}) logger.log(text, GLOBAL::ERROR);
    ASSERT_TRUE(journal.get().empty());  // they wait while the thread is stopped

    // The thread is stopped at this point and drain() only waits and stops, so this call has to
    // set the waiting lines moving again, in their old order.
    GLOBAL::configureLogger(makeContext({true, true, false, 3}, &bus), route, logger);
    drain(logger);
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"cloud:one", "cloud:two", "cloud:three"}));
    EXPECT_EQ(cloudLines().size(), 3u);
}

TEST_F(LoggerConfigurationTest, ContextWithoutSystemSettingsKeepsTheConfigurationInForce) {
    // Level 7 differs from the ERROR the logger was built with, so a reset by either of the next
    // two calls would show in the level and would hold back the DEBUG line.
    GLOBAL::configureLogger(makeContext({true, true, false, 7}, &bus), route, logger);
    GLOBAL::configureLogger(nullptr, route, logger);
    GLOBAL::configureLogger(std::make_shared<LogContext>(), route, logger);
    EXPECT_EQ(logger.getLevel(), 7u);
    logger.log("still here", GLOBAL::DEBUG);
    drain(logger);
    EXPECT_EQ(journal.get(), std::vector<std::string>{"cloud:still here"});
}

// The manager's bus with a hub and the MQTT output on it, and the sink's route onto it.
struct SinkWiring {
    SinkWiring() {
        hub.attach(&mqtt);
        bus.attach(&hub);
    }
    std::vector<std::string> texts() {
        std::vector<std::string> lines;
        while (mqtt.getPendingLogCount() > 0) {
            auto line = std::dynamic_pointer_cast<CIM_Subsystem::MQTTLogMessage>(mqtt.takeLogMessage());
            // A message of another type becomes "?", so the comparison fails with readable text
            // instead of a null pointer being followed.
            lines.push_back(line ? line->getLogMessage() : "?");
        }
        return lines;
    }
    CIM_Subsystem::CIM_Dispatcher hub;
    CIM_Subsystem::MQTTOutput mqtt;
    INTERFACES::Dispatcher bus;
    std::shared_ptr<GLOBAL::LogRoute> route = std::make_shared<GLOBAL::LogRoute>(&bus);
};

TEST(NimbaraLogger, WritesWithoutRouteContextOrSectionsNeverFail) {
    SinkWiring wiring;
    auto context = std::make_shared<LogContext>();
    // One sink lacks the route and the other the context; each has to drop its line quietly, and
    // the pending count shows that nothing got through.
    GLOBAL::NimbaraLogger noRoute(context, nullptr, GLOBAL::ERROR);
    noRoute.log("lost", GLOBAL::ERROR);
    GLOBAL::NimbaraLogger noContext(nullptr, wiring.route, GLOBAL::ERROR);
    noContext.log("lost", GLOBAL::ERROR);
    EXPECT_EQ(wiring.mqtt.getPendingLogCount(), 0u);

    // Without network or data-output sections the line still goes, with empty texts.
    GLOBAL::NimbaraLogger sink(context, wiring.route, GLOBAL::ERROR);
    // The ERROR given to the constructor does not hold this WARNING back: the line is expected to
    // go out, carrying its own level.
    sink.log("bare", GLOBAL::WARNING);
    ASSERT_EQ(wiring.mqtt.getPendingLogCount(), 1u);
    auto line = std::dynamic_pointer_cast<CIM_Subsystem::MQTTLogMessage>(wiring.mqtt.takeLogMessage());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->getIpAddress(), "");
    EXPECT_EQ(line->getReaderName(), "");
    EXPECT_EQ(line->getLogMessage(), "bare");
    EXPECT_EQ(line->getLevel(), GLOBAL::WARNING);
}

TEST(NimbaraLogger, ADetachedRouteDropsEveryLaterLine) {
    SinkWiring wiring;
    GLOBAL::NimbaraLogger sink(std::make_shared<LogContext>(), wiring.route, GLOBAL::ERROR);
    sink.log("before", GLOBAL::ERROR);
    // The sink keeps its share of the route and can still be called; detaching only cuts the route
    // off from the bus.
    wiring.route->detach();
    EXPECT_FALSE(wiring.route->isAttached());
    sink.log("after", GLOBAL::ERROR);
    EXPECT_EQ(wiring.texts(), std::vector<std::string>{"before"});
}

// A bus whose delivery holds until the test lets it go.
class HeldBus : public INTERFACES::Dispatcher {
public:
    // Announces its arrival, then blocks the writing thread. Waiting gives up the mutex, so the
    // test can take it to set released, and the predicate covers a release made before the wait
    // begins.
    void notify(const std::shared_ptr<GLOBAL::Object>&, std::size_t, bool) override {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
        order.push_back("delivered");
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::vector<std::string> order;
};

TEST(NimbaraLogger, DetachingWaitsForTheLineUnderWay) {
    HeldBus bus;
    auto route = std::make_shared<GLOBAL::LogRoute>(&bus);
    GLOBAL::NimbaraLogger sink(std::make_shared<LogContext>(), route, GLOBAL::ERROR);
    // Needs its own thread, because log() does not return while the bus holds the delivery.
    std::thread writer([&] { sink.log("in flight", GLOBAL::ERROR); });
    {
        std::unique_lock<std::mutex> lock(bus.mutex);
        // Goes on only once the line is inside the bus; otherwise detach() could come first and
        // the line would be dropped, not under way.
        ASSERT_TRUE(bus.changed.wait_for(lock, std::chrono::seconds(10), [&] { return bus.entered; }));
    }
    // On a thread of its own as well: detach() has to wait for the delivery, which this test
    // thread has yet to release.
    std::thread detacher([&] {
        route->detach();
        std::lock_guard<std::mutex> lock(bus.mutex);
        bus.order.push_back("detached");
    });
    {
        std::lock_guard<std::mutex> lock(bus.mutex);
        bus.released = true;
    }
    bus.changed.notify_all();
    // Both threads must have ended before order is read, since the check takes no lock.
    writer.join();
    detacher.join();
    EXPECT_EQ(bus.order, (std::vector<std::string>{"delivered", "detached"}));
}

TEST(NimbaraLogger, TheCloudLinksOwnLinesAreNeverSent) {
    SinkWiring wiring;
    GLOBAL::NimbaraLogger sink(std::make_shared<LogContext>(), wiring.route, GLOBAL::DEBUG);
    // All four go out at the same level to a sink at DEBUG, so the text alone decides. Sending the
    // link's own troubles over that link could give rise to further such lines.
    for (const char* text : {"MQTT: Can not publish to x: The client is not currently connected.",
                             "MQTT: Unexpected disconnect: Connection lost", "MQTT QUEUE: skipping EPCs",
                             "Reader connected"}) {
        sink.log(text, GLOBAL::WARNING);
    }
    EXPECT_EQ(wiring.texts(), std::vector<std::string>{"Reader connected"});
}

TEST(NimbaraLogger, RepeatedLinesAreFoldedIntoOneWithACount) {
    SinkWiring wiring;
    GLOBAL::NimbaraLogger sink(std::make_shared<LogContext>(), wiring.route, GLOBAL::DEBUG);
    // The first "same" goes out at once and the other four are only counted. The ERROR line then
    // releases "last message repeated 4 times" before itself.
    for (int i = 0; i < 5; ++i) sink.log("same", GLOBAL::INFO);
    sink.log("same", GLOBAL::ERROR);  // another level is another line
    sink.log("other", GLOBAL::INFO);
    sink.log("other", GLOBAL::INFO);
    // A count goes out when a different line arrives, so this one brings out the "repeated 1
    // times" of "other".
    sink.log("last", GLOBAL::INFO);
    EXPECT_EQ(wiring.texts(), (std::vector<std::string>{"same", "last message repeated 4 times", "same", "other",
                                                        "last message repeated 1 times", "last"}));
}

}  // namespace
