// How the data thread's queue takes a burst that outruns it for a moment: the producer is
// held back instead of losing reads, a data thread that really stalls costs one wait and
// then a counted, logged loss, and nobody ever waits on the data thread from inside it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/ResponseEPC.h"
#include "dm/DMDefaultWorker.h"
#include "tests/dm/DMTestSupport.h"
#include "tests/support/LogRecorder.h"

namespace {

using DM_Subsystem::DMDefaultWorker;
using dmtest::makeRead;
using std::chrono::milliseconds;

std::string epcOf(const std::shared_ptr<GLOBAL::Object>& item) {
    auto read = std::dynamic_pointer_cast<GLOBAL::ResponseEPC>(item);
    return read ? read->getEpc() : std::string("?");
}

// Another thread that becomes the worker's data thread by taking the first item, as
// DMThread does, and stays alive (a thread's id may be reused once it has ended).
class IdleDataThread {
public:
    explicit IdleDataThread(DMDefaultWorker& worker) {
        worker.push(makeRead("first"));
        std::promise<void> taken;
        thread = std::thread([&, released = release.get_future()] {
            worker.pop();
            taken.set_value();
            released.wait();
        });
        taken.get_future().wait();
    }
    ~IdleDataThread() {
        release.set_value();
        thread.join();
    }

private:
    std::promise<void> release;
    std::thread thread;
};

TEST(DataQueueBurst, AReportLargerThanTheQueueReachesADataThreadThatWasBrieflyAway) {
    DMDefaultWorker worker(DMDefaultWorker::ADMISSION_LIMIT, DMDefaultWorker::QUEUE_CAPACITY, std::chrono::seconds(30));
    const int reads = 6000;  // three times what the queue admits
    std::vector<std::string> received;
    std::promise<void> taken;
    std::thread dataThread([&] {
        worker.pop();
        taken.set_value();
        std::this_thread::sleep_for(milliseconds(50));  // off its core while the burst comes in
        while (auto item = worker.pop()) received.push_back(epcOf(item));
    });
    worker.push(makeRead("first"));
    taken.get_future().wait();
    for (int i = 0; i < reads; ++i) worker.push(makeRead("r" + std::to_string(i)));
    worker.push(nullptr);
    dataThread.join();

    ASSERT_EQ(received.size(), static_cast<std::size_t>(reads));
    for (int i = 0; i < reads; ++i) ASSERT_EQ(received[i], "r" + std::to_string(i));
}

TEST(DataQueueBurst, AStalledDataThreadCostsOneWaitThenSkippedRecordsAreLoggedAndCounted) {
    LogRecorder logs;
    DMDefaultWorker worker(8, 20, milliseconds(300));
    IdleDataThread dataThread(worker);
    for (int i = 0; i < 9; ++i) worker.push(makeRead("kept" + std::to_string(i)));
    ASSERT_EQ(worker.queued(), 9u);

    worker.push(makeRead("lost0"));  // waits its patience out, then is dropped
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i < 5; ++i) worker.push(makeRead("lost" + std::to_string(i)));
    // Had each of them waited, this would take four times the patience.
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(300));
    EXPECT_EQ(worker.queued(), 9u);
    EXPECT_TRUE(logs.waitFor("DM QUEUE: skipping records", GLOBAL::ERROR));

    // Admitted again below the limit, but the episode ends only at three quarters (6).
    for (int i = 0; i < 2; ++i) worker.pop();
    worker.push(makeRead("kept9"));  // 7 were waiting
    for (int i = 0; i < 3; ++i) worker.pop();
    worker.push(makeRead("kept10"));  // 5 were waiting: the episode ends
    EXPECT_EQ(worker.queued(), 6u);
    EXPECT_TRUE(logs.waitFor("DM QUEUE: ", GLOBAL::ERROR, 3000, 2));
    logs.settle();
    EXPECT_EQ(logs.countExact("DM QUEUE: skipping records"), 1);
    EXPECT_EQ(logs.countExact("DM QUEUE: 5 records skipped (5 read(s))", GLOBAL::ERROR), 1);
}

TEST(DataQueueBurst, NobodyWaitsBeforeAnyDataThreadNorOnTheDataThreadItself) {
    const auto patience = std::chrono::hours(1);
    {
        DMDefaultWorker worker(2, 10, patience);
        auto producer = std::async(std::launch::async, [&] {
            for (int i = 0; i < 6; ++i) worker.push(makeRead("r"));
        });
        ASSERT_EQ(producer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(worker.queued(), 3u);
    }
    {
        DMDefaultWorker worker(2, 10, patience);
        worker.push(makeRead("first"));
        auto dataThread = std::async(std::launch::async, [&] {
            worker.pop();
            for (int i = 0; i < 6; ++i) worker.push(makeRead("r"));
        });
        ASSERT_EQ(dataThread.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(worker.queued(), 3u);
    }
}

// A record that counts how often anyone asks what kind it is.
class CountedRecord : public GLOBAL::Object {
public:
    explicit CountedRecord(std::size_t& asked) : asked(asked) {}
    int getType() const override {
        ++asked;
        return GLOBAL::RESPONSE_STATUS;
    }

private:
    std::size_t& asked;
};

TEST(DataQueueBurst, AnOverloadedQueueRefusesAReportInTimeThatGrowsWithItsSize) {
    LogRecorder logs;
    DMDefaultWorker worker(8, 20, std::chrono::hours(1));  // no data thread: nobody waits
    std::size_t asked = 0;
    const std::size_t reads = 20000;
    std::vector<std::shared_ptr<GLOBAL::Object>> report;
    for (std::size_t i = 0; i < reads; ++i) report.push_back(std::make_shared<CountedRecord>(asked));

    worker.pushAll(report);

    EXPECT_EQ(worker.queued(), 9u);
    // Each refused record was looked at a bounded number of times, not once for every
    // record behind it (which would be some 200 million).
    EXPECT_LE(asked, 3 * reads);
    EXPECT_TRUE(logs.waitFor("DM QUEUE: skipping records", GLOBAL::ERROR));
}

TEST(DataQueueBurst, AProducerWaitingDuringAHandOverDeliversToTheSuccessor) {
    DMDefaultWorker worker(2, 10, std::chrono::hours(1));
    IdleDataThread dataThread(worker);
    for (const char* epc : {"a", "b", "c"}) worker.push(makeRead(epc));
    auto producer = std::async(std::launch::async, [&] { worker.push(makeRead("d")); });
    ASSERT_EQ(producer.wait_for(milliseconds(100)), std::future_status::timeout);  // held back

    auto successor = std::make_shared<DMDefaultWorker>();
    worker.handOverTo(successor);
    ASSERT_EQ(producer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(successor->queued(), 4u);
    for (const char* epc : {"a", "b", "c", "d"}) EXPECT_EQ(epcOf(successor->pop()), epc);
    EXPECT_EQ(worker.queued(), 0u);
}

}  // namespace
