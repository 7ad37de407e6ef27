#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/Dispatcher.h"
#include "core/ResponseEPC.h"
#include "dm/DM_Dispatcher.h"
#include "settings/IGPOSettings.h"
#include "tests/dm/DMTestSupport.h"

namespace DM_Subsystem {

class DM_DispatcherTestPeer {
public:
    // Returns once nobody holds the handling turn: with nothing queued, the data thread then
    // waits for an item and a report delivered now finds the turn free.
    static void waitForFreeTurn(DM_Dispatcher& dm) { std::lock_guard<std::mutex> turn(dm.turnMutex); }
};

}  // namespace DM_Subsystem

namespace {

using dmtest::makeRead;
using Batch = std::vector<std::shared_ptr<GLOBAL::Object>>;

// The output hub as the direct path cares about it: each tag read's EPC with the thread it
// arrived on. `onRead` runs for every read, outside the lock, on the delivering thread.
class ThreadRecorder : public INTERFACES::IObserver {
public:
    struct Arrival {
        std::string epc;
        std::thread::id thread;
    };

    void update(const std::shared_ptr<GLOBAL::Object>& message) override {
        auto read = std::dynamic_pointer_cast<GLOBAL::ResponseEPC>(message);
        if (!read) {
            std::lock_guard<std::mutex> lock(mutex);
            others.push_back(message.get());
            return;
        }
        if (onRead) {
            onRead(read->getEpc());
        }
        std::lock_guard<std::mutex> lock(mutex);
        arrivals.push_back({read->getEpc(), std::this_thread::get_id()});
        changed.notify_all();
    }

    bool waitFor(const std::string& epc) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const Arrival& arrival : arrivals) {
                if (arrival.epc == epc) return true;
            }
            return false;
        });
    }
    std::vector<std::string> epcs() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const Arrival& arrival : arrivals) out.push_back(arrival.epc);
        return out;
    }
    std::thread::id threadOf(const std::string& epc) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Arrival& arrival : arrivals) {
            if (arrival.epc == epc) return arrival.thread;
        }
        return {};
    }

    bool received(const GLOBAL::Object* message) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(others.begin(), others.end(), message) != others.end();
    }

    std::function<void(const std::string&)> onRead;

private:
    std::vector<const GLOBAL::Object*> others;  // every message that is not a tag read
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Arrival> arrivals;
};

class DirectPath : public ::testing::Test {
protected:
    void SetUp() override {
        bus.attach(&dm);
        dm.attach(&recorder);
    }
    void TearDown() override { bus.detach(&dm); }

    // Applies the context and waits until the data thread has handled a read under it and
    // let go of the turn: from then on it is idle until something is queued.
    void applyAndSettle(const std::shared_ptr<dmtest::TestContext>& ctx) {
        dm.update(ctx);
        const std::string warmUp = "warm" + std::to_string(++settles);
        dm.update(makeRead(warmUp));
        ASSERT_TRUE(recorder.waitFor(warmUp));
        DM_Subsystem::DM_DispatcherTestPeer::waitForFreeTurn(dm);
    }

    int settles = 0;
    INTERFACES::Dispatcher bus;  // the reader manager's bus, on which the markers come back
    ThreadRecorder recorder;
    // Pauses between lines cost no time here.
    DM_Subsystem::DM_Dispatcher dm{nullptr, [](std::uint32_t) {}};
    std::shared_ptr<dmtest::TestContext> context = dmtest::makeContext(&bus);
};

// A report's reads that find the data thread idle are handled by the thread that delivers
// them: they have reached the outputs when updateAll returns.
TEST_F(DirectPath, AReportThatFindsTheDataThreadIdleIsHandledOnTheDeliveringThread) {
    applyAndSettle(context);
    dm.updateAll(Batch{makeRead("a1"), makeRead("a2"), makeRead("a3")});
    EXPECT_EQ(recorder.epcs(), (std::vector<std::string>{"warm1", "a1", "a2", "a3"}));
    EXPECT_EQ(recorder.threadOf("a1"), std::this_thread::get_id());
    EXPECT_EQ(recorder.threadOf("a3"), std::this_thread::get_id());
    // A single read (the web API's simulated reads, a combo code) keeps the queued way.
    dm.update(makeRead("single"));
    ASSERT_TRUE(recorder.waitFor("single"));
    EXPECT_NE(recorder.threadOf("single"), std::this_thread::get_id());
}

// A message that claims the kind of a tag read without being one reaches no output, and
// the reads around it are handled as ever.
TEST_F(DirectPath, AMessageThatOnlyClaimsToBeATagReadIsLeftOut) {
    struct Impostor : GLOBAL::Object {
        int getType() const override { return GLOBAL::RESPONSE_EPC; }
    };
    applyAndSettle(context);
    const auto impostor = std::make_shared<Impostor>();
    dm.updateAll(Batch{makeRead("b1"), impostor, makeRead("b2")});
    EXPECT_EQ(recorder.epcs(), (std::vector<std::string>{"warm1", "b1", "b2"}));
    EXPECT_FALSE(recorder.received(impostor.get()));
}

// While the data thread handles records, a report delivered meanwhile queues behind them and
// never overtakes them, nor does the delivering thread wait for the data thread.
TEST_F(DirectPath, AReportDeliveredWhileTheDataThreadIsBusyQueuesBehindWhatItHandles) {
    applyAndSettle(context);
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool held = false;
    bool open = false;
    recorder.onRead = [&](const std::string& epc) {
        if (epc != "held") return;
        std::unique_lock<std::mutex> lock(gateMutex);
        held = true;
        gateChanged.notify_all();
        gateChanged.wait(lock, [&] { return open; });
    };
    dm.update(makeRead("held"));
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        ASSERT_TRUE(gateChanged.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
    }
    // The data thread is held inside its send, with the turn: these queue and return.
    dm.updateAll(Batch{makeRead("b1"), makeRead("b2")});
    dm.updateAll(Batch{makeRead("c1")});
    EXPECT_EQ(recorder.epcs(), (std::vector<std::string>{"warm1"}));
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        open = true;
    }
    gateChanged.notify_all();
    ASSERT_TRUE(recorder.waitFor("c1"));
    EXPECT_EQ(recorder.epcs(), (std::vector<std::string>{"warm1", "held", "b1", "b2", "c1"}));
    EXPECT_NE(recorder.threadOf("b1"), std::this_thread::get_id());
    EXPECT_NE(recorder.threadOf("c1"), std::this_thread::get_id());
}

// An output that, on the delivering thread, leads to a further report into data processing
// (as a marker comes back through the reader manager) neither deadlocks nor lets the new
// report overtake: it queues and follows.
TEST_F(DirectPath, AReportDeliveredFromWithinADirectSendQueuesAndFollows) {
    applyAndSettle(context);
    recorder.onRead = [&](const std::string& epc) {
        if (epc == "outer") dm.updateAll(Batch{makeRead("inner")});
    };
    dm.updateAll(Batch{makeRead("outer"), makeRead("outer2")});
    ASSERT_TRUE(recorder.waitFor("inner"));
    EXPECT_EQ(recorder.epcs(), (std::vector<std::string>{"warm1", "outer", "outer2", "inner"}));
    EXPECT_EQ(recorder.threadOf("outer"), std::this_thread::get_id());
    EXPECT_NE(recorder.threadOf("inner"), std::this_thread::get_id());
}

// What waits stays on the data thread: a pause between lines and the GPO command of each
// read (which goes to the reader before the line).
struct WaitingCase {
    const char* name;
    std::function<void(dmtest::TestContext&)> configure;
};

void PrintTo(const WaitingCase& waiting, std::ostream* out) { *out << waiting.name; }

class DirectPathWaits : public DirectPath, public ::testing::WithParamInterface<WaitingCase> {};

TEST_P(DirectPathWaits, ReadsThatWaitStayOnTheDataThread) {
    GetParam().configure(*context);
    applyAndSettle(context);
    dm.updateAll(Batch{makeRead("w1")});
    ASSERT_TRUE(recorder.waitFor("w1"));
    EXPECT_NE(recorder.threadOf("w1"), std::this_thread::get_id());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectPathWaits,
    ::testing::Values(WaitingCase{"PauseBetweenLines",
                                  [](dmtest::TestContext& ctx) {
                                      ctx.getDataOutputSettings()->setDelayBetweenTagCodes(5);
                                  }},
                      WaitingCase{"GpoOnRead",
                                  [](dmtest::TestContext& ctx) {
                                      auto gpo = std::make_shared<GLOBAL::BasicGPOSettings>();
                                      gpo->setGPOItems({dmtest::makeGPOItem(1, 1)});
                                      ctx.setGPOSettings(gpo);
                                  }}),
    [](const ::testing::TestParamInfo<WaitingCase>& info) { return std::string(info.param.name); });

}  // namespace
