/*
 * Checks the worker that queues data-processing output, and the filtering stage that can stand in
 * front of it. The queue tests push reads, status records and empty wake-up items, then compare
 * the count or the popped order with the two limits given to the worker. Further tests open and
 * close the reading window and hand a worker's records and window over to a successor. The last
 * ones put stages before a recording end or a real worker and follow calls down the chain.
 * Everything runs on the test's own thread, so an item must be queued before it is popped.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ResponseGPI.h"
#include "dm/DMDefaultWorker.h"
#include "dm/FilteredDMWorker.h"
#include "tests/dm/DMTestSupport.h"

namespace {

using DM_Subsystem::DMDefaultWorker;
using dmtest::makeRead;

// Gives "?" for a wake-up item or another kind, since the cast then yields null. A wrong item so
// shows up as a failed comparison instead of a null dereference.
std::string epcOf(const std::shared_ptr<GLOBAL::Object>& item) {
    auto read = std::dynamic_pointer_cast<GLOBAL::ResponseEPC>(item);
    return read ? read->getEpc() : std::string("?");
}

// Pushes reads named r0, r1 and so on. They pass through normal admission, so a count above the
// worker's limits would not be reached in full.
void fill(DMDefaultWorker& worker, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        worker.push(makeRead("r" + std::to_string(i)));
    }
}

TEST(DefaultWorkerAdmission, ReadsBeyondTheLimitAreDroppedWakeUpsAreNot) {
    DMDefaultWorker worker;
    fill(worker, DMDefaultWorker::ADMISSION_LIMIT);
    // The limit is compared with what already waits, before the new item is added: a read is
    // refused only once more than 2000 wait. The queue can therefore hold 2001 admitted records.
    EXPECT_EQ(worker.queued(), 2000u);
    worker.push(makeRead("at-limit"));  // 2000 waiting: still admitted
    EXPECT_EQ(worker.queued(), 2001u);
    worker.push(makeRead("over"));
    // Status records fall under the same limit as reads, so with 2001 waiting this one is dropped
    // too.
    worker.push(std::make_shared<GLOBAL::ResponseStatus>("<STOP>\n\r"));
    EXPECT_EQ(worker.queued(), 2001u);
    worker.push(nullptr);
    EXPECT_EQ(worker.queued(), 2002u);
}

TEST(DefaultWorkerAdmission, QueueCapacityBoundsEvenWakeUps) {
    // Limit 2, capacity 4: the three reads find 0, 1 and 2 waiting and are all admitted. The first
    // wake-up passes the limit and makes 4, the second meets the full queue and is dropped.
    DMDefaultWorker worker(2, 4);
    fill(worker, 3);
    worker.push(nullptr);
    worker.push(nullptr);
    EXPECT_EQ(worker.queued(), 4u);
}

TEST(DefaultWorkerAdmission, OnlyOutputKindsAreQueued) {
    DMDefaultWorker worker;
    GLOBAL::ResponseComboEPC comboSource;
    worker.push(std::make_shared<GLOBAL::ResponseComboEPC>(comboSource));
    worker.push(std::make_shared<GLOBAL::ResponseInputEPC>());
    worker.push(std::make_shared<GLOBAL::ResponseGPI>(std::int64_t{5}, 1, true));
    worker.push(std::make_shared<GLOBAL::ResponseKeepalive>("<KEEPALIVE>"));
    EXPECT_EQ(worker.queued(), 0u);

    worker.push(makeRead("a"));
    worker.push(std::make_shared<GLOBAL::ResponseStatus>("s"));
    worker.push(std::make_shared<GLOBAL::ResponseLogger>("l"));
    worker.push(std::make_shared<GLOBAL::ResponseCommunicationStatus>("NOK"));
    worker.push(nullptr);
    // Kinds in the order they were pushed. The wake-up item, pushed last, is left out here because
    // it has no type to ask for.
    const int expected[] = {GLOBAL::RESPONSE_EPC, GLOBAL::RESPONSE_STATUS, GLOBAL::RESPONSE_LOGGER,
                            GLOBAL::RESPONSE_COMMUNICATION_STATUS};
    for (int kind : expected) {
        auto item = worker.pop();
        // Must be fatal: the next line dereferences the item.
        ASSERT_TRUE(item);
        EXPECT_EQ(item->getType(), kind);
    }
    // The fifth pop takes the queued wake-up item, which comes out as a null pointer.
    EXPECT_EQ(worker.pop(), nullptr);
}

// What a worker holds, in order: the EPC of a read, the kind of anything else, "-" for a
// wake-up item. Taken on this thread, so nothing waits on it.
std::vector<std::string> drain(DMDefaultWorker& worker) {
    std::vector<std::string> items;
    // The count is read once, before the first pop, so exactly that many items are taken and no
    // pop meets an empty queue.
    for (unsigned waiting = worker.queued(); waiting > 0; --waiting) {
        auto item = worker.pop();
        items.push_back(!item ? "-" : item->getType() == GLOBAL::RESPONSE_EPC ? epcOf(item)
                                                                              : std::to_string(item->getType()));
    }
    return items;
}

// A batch handed on at once is admitted, dropped and ordered exactly as the same items
// pushed one by one: across the admission limit, a full queue, wake-up items and kinds the
// worker does not queue.
TEST(DefaultWorkerBatch, ABatchIsTakenAsOnePushPerItemWouldTakeIt) {
    const auto status = [] { return std::make_shared<GLOBAL::ResponseStatus>("<START>\n"); };
    const auto gpi = [] { return std::make_shared<GLOBAL::ResponseGPI>(std::int64_t{5}, 1, true); };
    struct Case {
        const char* name;
        unsigned limit;
        unsigned capacity;
        unsigned prefill;
        std::vector<std::shared_ptr<GLOBAL::Object>> batch;
    };
    // In the second case r0 waits first; a, b and c find 1, 2 and 3 waiting and enter, d finds 4
    // and is dropped, the wake-up enters, and the status and e are dropped, leaving r0, a, b, c,
    // "-". In the last case r0, a and b fill the capacity of 3, so c and even the wake-up are lost
    // although the limit is 10.
    const std::vector<Case> cases = {
        {"reads and markers within the limit", 10, 20, 0,
         {makeRead("a"), status(), makeRead("b"), nullptr, makeRead("c")}},
        {"reads beyond the limit are dropped, a wake-up is not", 3, 20, 1,
         {makeRead("a"), makeRead("b"), makeRead("c"), makeRead("d"), nullptr, status(), makeRead("e")}},
        {"kinds not queued are left out between runs", 10, 20, 0,
         {makeRead("a"), gpi(), std::make_shared<GLOBAL::ResponseKeepalive>("<KEEPALIVE>"), makeRead("b")}},
        {"a full queue drops below the limit", 10, 3, 1, {makeRead("a"), makeRead("b"), makeRead("c"), nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DMDefaultWorker oneByOne(c.limit, c.capacity);
        DMDefaultWorker batched(c.limit, c.capacity);
        fill(oneByOne, c.prefill);
        fill(batched, c.prefill);
        // Both workers get the same message objects from the same starting state, so a difference
        // can only come from the way they were handed in.
        for (const auto& item : c.batch) oneByOne.push(item);
        batched.pushAll(c.batch);
        const std::vector<std::string> expected = drain(oneByOne);
        EXPECT_EQ(drain(batched), expected);
        // Two empty queues would also compare equal; this makes sure that each case really queued
        // something.
        EXPECT_FALSE(expected.empty());
    }
}

// A batch that reaches a worker after its hand-over goes on to the successor, whole and in order.
TEST(DefaultWorkerBatch, ABatchAfterAHandOverReachesTheSuccessor) {
    auto old = std::make_shared<DMDefaultWorker>();
    auto successor = std::make_shared<DMDefaultWorker>();
    old->push(makeRead("before"));
    // "before" moves during this call, while the batch below arrives later and must line up behind
    // it in the successor.
    old->handOverTo(successor);
    old->pushAll({makeRead("a"), std::make_shared<GLOBAL::ResponseStatus>("<STOP>\n"), makeRead("b")});
    EXPECT_EQ(old->queued(), 0u);
    EXPECT_EQ(drain(*successor),
              (std::vector<std::string>{"before", "a", std::to_string(GLOBAL::RESPONSE_STATUS), "b"}));
}

TEST(DefaultWorkerWindow, StateFollowsStartStopAndAbort) {
    enum Op { START, STOP, ABORT };
    struct Case {
        std::vector<Op> ops;
        bool open;
    };
    // Covers repeated and unmatched operations too: a second start leaves the window open, and a
    // stop or abort without a start leaves it closed.
    const Case cases[] = {
        {{}, false},
        {{START}, true},
        {{START, START}, true},
        {{STOP}, false},
        {{ABORT}, false},
        {{START, STOP}, false},
        {{START, ABORT}, false},
        {{START, STOP, ABORT, START}, true},
    };
    for (const Case& c : cases) {
        DMDefaultWorker worker;  // no context: the window changes, no marker can be sent
        for (Op op : c.ops) {
            if (op == START) worker.startReading();
            if (op == STOP) worker.stopReading();
            if (op == ABORT) worker.abortReading();
        }
        EXPECT_EQ(worker.isRunning(), c.open) << "after " << c.ops.size() << " operations";
        EXPECT_EQ(worker.queued(), 0u);
    }
}

TEST(DefaultWorkerHandOver, WaitingRecordsAndOpenWindowMoveInOrder) {
    auto before = std::make_shared<DMDefaultWorker>();
    auto after = std::make_shared<DMDefaultWorker>();
    before->push(makeRead("a"));
    before->push(nullptr);
    before->push(makeRead("b"));
    before->push(makeRead("c"));
    // Without a context no start marker is queued, so the count after the hand-over consists of
    // the moved reads alone.
    before->startReading();

    before->handOverTo(after);
    EXPECT_EQ(before->queued(), 0u);
    EXPECT_EQ(after->queued(), 3u);  // the wake-up item is not carried over
    EXPECT_TRUE(after->isRunning());

    // Work still under way on the old chain lands in the new worker, behind what moved.
    before->push(makeRead("d"));
    EXPECT_EQ(before->queued(), 0u);
    for (const char* epc : {"a", "b", "c", "d"}) {
        EXPECT_EQ(epcOf(after->pop()), epc);
    }
    // Stopping the old worker closes the successor's window, and the old worker reports the closed
    // state as well.
    before->stopReading();
    EXPECT_FALSE(after->isRunning());
    EXPECT_FALSE(before->isRunning());
}

TEST(DefaultWorkerHandOver, ClosedWindowStaysClosedAndAdmissionStillApplies) {
    auto before = std::make_shared<DMDefaultWorker>(1, 10);
    auto after = std::make_shared<DMDefaultWorker>(1, 10);
    before->push(makeRead("a"));
    // Finds one read waiting, which is not over the limit of 1, so both reads are there to move.
    before->push(makeRead("b"));
    before->handOverTo(after);
    EXPECT_FALSE(after->isRunning());
    before->push(makeRead("c"));  // two wait in the successor: over its limit of 1
    EXPECT_EQ(after->queued(), 2u);
}

// Records every operation that reaches it, to prove a stage hands each on unchanged.
class RecordingWorker : public INTERFACES::IDMWorker {
public:
    bool isRunning() override {
        calls.push_back("isRunning");
        // Answers true so that the stage's own answer can be recognised as this one passed back.
        return true;
    }
    void setContext(std::shared_ptr<INTERFACES::IContext> context) override {
        calls.push_back(context ? "setContext" : "setContext(empty)");
    }
    void push(const std::shared_ptr<GLOBAL::Object>& message) override {
        calls.push_back(message ? "push" : "push(empty)");
    }
    void startReading() override { calls.push_back("startReading"); }
    void rofStop(std::uint64_t t) override { calls.push_back("rofStop " + std::to_string(t)); }
    void stopReading() override { calls.push_back("stopReading"); }
    void abortReading() override { calls.push_back("abortReading"); }
    void stopAcquisition(std::uint64_t t) override { calls.push_back("stopAcquisition " + std::to_string(t)); }
    std::shared_ptr<GLOBAL::Object> pop() override {
        calls.push_back("pop");
        // Hands out the same object each time, which lets a test compare pointers and see that a
        // stage returned it untouched.
        return popped;
    }
    std::vector<std::string> calls;
    std::shared_ptr<GLOBAL::Object> popped = std::make_shared<GLOBAL::ResponseStatus>("x");
};

// A stage that acts on push only: it drops reads of antenna 9.
class DropAntenna9 : public DM_Subsystem::FilteredDMWorker {
public:
    using FilteredDMWorker::FilteredDMWorker;
    void push(const std::shared_ptr<GLOBAL::Object>& message) override {
        // A wake-up item or another kind gives null here and so goes on to the next stage.
        auto read = std::dynamic_pointer_cast<GLOBAL::ResponseEPC>(message);
        if (read && read->getAntenna() == 9) {
            return;
        }
        // The qualified call is what passes the message on; an unqualified one would call this
        // override again without end.
        FilteredDMWorker::push(message);
    }
};

TEST(FilteredWorker, PassesEveryOperationItDoesNotOverride) {
    auto end = std::make_shared<RecordingWorker>();
    DropAntenna9 stage(end);
    EXPECT_TRUE(stage.isRunning());
    stage.setContext(std::make_shared<dmtest::TestContext>());
    stage.startReading();
    stage.rofStop(17);
    stage.stopReading();
    stage.abortReading();
    stage.stopAcquisition(42);
    EXPECT_EQ(stage.pop(), end->popped);
    stage.push(nullptr);
    // Leaves no entry in the record: eleven calls are made on the stage, but ten are expected at
    // the end.
    stage.push(makeRead("a", 9));
    stage.push(makeRead("b", 1));
    const std::vector<std::string> expected = {"isRunning",    "setContext",         "startReading", "rofStop 17",
                                               "stopReading",  "abortReading",       "stopAcquisition 42",
                                               "pop",          "push(empty)",        "push"};
    EXPECT_EQ(end->calls, expected);
}

TEST(FilteredWorker, ChainOfStagesReachesTheDefaultWorker) {
    auto last = std::make_shared<DMDefaultWorker>();
    auto middle = std::make_shared<DropAntenna9>(last);
    // Each stage is given the next one, so the chain is built from its end. A push enters at the
    // first stage and a pop reaches back through both.
    auto first = std::make_shared<DropAntenna9>(middle);
    first->push(nullptr);
    first->push(makeRead("kept", 1));
    first->push(makeRead("dropped", 9));
    first->startReading();
    EXPECT_TRUE(first->isRunning());
    // The wake-up item and "kept" are queued; the read of antenna 9 stopped at the first stage,
    // and starting to read without a context added no marker.
    EXPECT_EQ(last->queued(), 2u);
    EXPECT_EQ(first->pop(), nullptr);
    EXPECT_EQ(epcOf(first->pop()), "kept");
}

}  // namespace
