/*
 * Checks which observers a dispatcher reaches, in what order, and that its observer list may
 * change while deliveries run. Observers on the test's stack are attached by address, messages go
 * out with a target hash and a directed flag, and each receiver writes "name:text" into a journal
 * it shares with the others. Comparing the whole journal pins receivers, order and number of
 * deliveries in one step. The last test counts deliveries instead, because its sends come from
 * several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Dispatcher.h"
#include "core/Response.h"

namespace {

using GLOBAL::ObjectPtr;

// Records who received what, in order, across all observers of a test.
struct Journal {
    std::mutex mutex;
    // Read directly, without the mutex, once the sends have returned on the test's own thread.
    std::vector<std::string> entries;
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry);
    }
};

class Recorder : public INTERFACES::IObserver {
public:
    // The journal is borrowed, so it has to outlive the recorder; the tests declare it first.
    Recorder(std::string name, Journal* journal) : name(std::move(name)), journal(journal) {}
    void update(const ObjectPtr& message) override {
        // The cast is unchecked: a recorder may only be sent messages that are a Response, as
        // those from msg() are.
        journal->add(name + ":" + static_cast<GLOBAL::Response*>(message.get())->toString());
    }
    std::string name;
    Journal* journal;
};

// Distinct classes so that they have distinct type hashes.
class RecorderA : public Recorder { using Recorder::Recorder; };
class RecorderB : public Recorder { using Recorder::Recorder; };
class RecorderC : public Recorder { using Recorder::Recorder; };
// Is an A by inheritance but has a type hash of its own, which also serves the tables as the hash
// of a class nobody attached.
class DerivedFromA : public RecorderA { using RecorderA::RecorderA; };

ObjectPtr msg(const std::string& text) { return std::make_shared<GLOBAL::ResponseStatus>(text); }

struct DeliveryCase {
    const char* name;
    // With directed set, the class to reach, where 0 means everyone; without it, the class to
    // leave out.
    std::size_t hash;
    bool directed;
    // Complete journal entries in the single-message test, but only receiver names in the batch
    // test, which adds the texts itself.
    std::vector<std::string> expected;
};

TEST(DispatcherTest, DeliversByTargetHashAndDirectedness) {
    const std::vector<DeliveryCase> cases = {
        {"directed to A: first A only", INTERFACES::typeHash<RecorderA>(), true, {"a1:m"}},
        {"directed hash 0: everyone in attach order", 0, true, {"a1:m", "b:m", "a2:m", "c:m"}},
        {"undirected skipping A", INTERFACES::typeHash<RecorderA>(), false, {"b:m", "c:m"}},
        {"undirected with unknown hash: everyone", 12345, false, {"a1:m", "b:m", "a2:m", "c:m"}},
        {"directed to an absent class: nobody", INTERFACES::typeHash<DerivedFromA>(), true, {}},
        {"directed to C", INTERFACES::typeHash<RecorderC>(), true, {"c:m"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Journal journal;
        // Two observers of one class with another between them tell attach order (a1, b, a2, c)
        // from an order grouped by class (a1, a2, b, c).
        RecorderA a1("a1", &journal), a2("a2", &journal);
        RecorderB b("b", &journal);
        RecorderC c1("c", &journal);
        INTERFACES::Dispatcher dispatcher;
        for (INTERFACES::IObserver* o : std::vector<INTERFACES::IObserver*>{&a1, &b, &a2, &c1}) dispatcher.attach(o);
        dispatcher.send(msg("m"), c.hash, c.directed);
        EXPECT_EQ(journal.entries, c.expected);
    }
}

// A batch goes by the same rule as a single message; each receiver gets all of it, in order,
// before the next receiver gets any.
TEST(DispatcherTest, ABatchGoesByTheSameRuleWholeAndInOrderToEachReceiver) {
    const std::vector<DeliveryCase> cases = {
        {"directed to A: first A only", INTERFACES::typeHash<RecorderA>(), true, {"a1"}},
        {"directed hash 0: everyone in attach order", 0, true, {"a1", "b", "a2", "c"}},
        {"undirected skipping A", INTERFACES::typeHash<RecorderA>(), false, {"b", "c"}},
        {"directed to an absent class: nobody", INTERFACES::typeHash<DerivedFromA>(), true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Journal journal;
        RecorderA a1("a1", &journal), a2("a2", &journal);
        RecorderB b("b", &journal);
        RecorderC c1("c", &journal);
        INTERFACES::Dispatcher dispatcher;
        for (INTERFACES::IObserver* o : std::vector<INTERFACES::IObserver*>{&a1, &b, &a2, &c1}) dispatcher.attach(o);
        dispatcher.sendAll({msg("1"), msg("2"), msg("3")}, c.hash, c.directed);
        // Expands the names by receiver first: {"b", "c"} becomes b:1, b:2, b:3, c:1, c:2, c:3. A
        // batch sent message by message would give b:1, c:1, b:2 and fail.
        std::vector<std::string> expected;
        for (const std::string& name : c.expected) {
            for (const char* text : {"1", "2", "3"}) expected.push_back(name + ":" + text);
        }
        EXPECT_EQ(journal.entries, expected);
    }
}

TEST(DispatcherTest, DerivedClassDoesNotMatchItsBaseHash) {
    Journal journal;
    DerivedFromA derived("d", &journal);
    INTERFACES::Dispatcher dispatcher;
    dispatcher.attach(&derived);
    dispatcher.send(msg("m"), INTERFACES::typeHash<RecorderA>(), true);
    EXPECT_TRUE(journal.entries.empty());
    // Leaving out A goes by the exact class as well, so the derived observer still gets this one.
    dispatcher.send(msg("m"), INTERFACES::typeHash<RecorderA>(), false);
    EXPECT_EQ(journal.entries, std::vector<std::string>{"d:m"});
}

TEST(DispatcherTest, AttachIsIdempotentAndDetachKeepsOrder) {
    Journal journal;
    RecorderA a("a", &journal);
    RecorderB b("b", &journal);
    RecorderC c("c", &journal);
    INTERFACES::Dispatcher dispatcher;
    dispatcher.send(msg("nobody"), 0, true);  // no observers: nothing happens
    dispatcher.attach(&a);
    // The second attach of the same pointer adds nothing, so four calls leave three observers.
    dispatcher.attach(&a);
    dispatcher.attach(&b);
    dispatcher.attach(&c);
    EXPECT_EQ(dispatcher.getObservers().size(), 3u);
    dispatcher.detach(&b);
    RecorderB stranger("x", &journal);
    // Same class as the detached b but never attached: detach goes by address and leaves the list
    // as it is.
    dispatcher.detach(&stranger);
    dispatcher.send(msg("m"), 0, true);
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"a:m", "c:m"}));
    dispatcher.detach(&a);
    EXPECT_EQ(dispatcher.getObservers(), std::vector<INTERFACES::IObserver*>{&c});
}

// Detaches itself and sends again through the delivering dispatcher from inside update.
class SelfDetacher : public INTERFACES::IObserver {
public:
    SelfDetacher(INTERFACES::Dispatcher* dispatcher, Journal* journal) : dispatcher(dispatcher), journal(journal) {}
    void update(const ObjectPtr& message) override {
        const std::string text = static_cast<GLOBAL::Response*>(message.get())->toString();
        journal->add("self:" + text);
        // Only "first" starts the nested send, so the observer could not recurse without end even
        // if "second" came back to it.
        if (text == "first") {
            // Both calls re-enter the dispatcher from within its own delivery, so a plain mutex
            // held across update would hang here. Detaching comes first so that the nested send
            // starts from a list without this observer.
            dispatcher->detach(this);
            dispatcher->send(msg("second"), 0, true);
        }
    }
    INTERFACES::Dispatcher* dispatcher;
    Journal* journal;
};

TEST(DispatcherTest, ObserverMayDetachItselfAndSendInsideUpdate) {
    Journal journal;
    INTERFACES::Dispatcher dispatcher;
    SelfDetacher self(&dispatcher, &journal);
    RecorderB after("b", &journal);
    // Attached ahead of b, so the nested send happens before b has had its turn with "first".
    dispatcher.attach(&self);
    dispatcher.attach(&after);
    dispatcher.send(msg("first"), 0, true);
    // The nested send no longer reaches the detached observer; the running delivery still
    // completes over the old list, so b receives "first" after the nested "second".
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"self:first", "b:second", "b:first"}));
}

class Counter : public INTERFACES::IObserver {
public:
    // Relaxed order is enough because the count is read after the sending threads are joined, and
    // the join makes their additions visible.
    void update(const ObjectPtr&) override { count.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<long> count{0};
};

TEST(DispatcherTest, ConcurrentSendAttachDetachIsSafe) {
    INTERFACES::Dispatcher dispatcher;
    Counter stable;
    dispatcher.attach(&stable);
    // Sized once and never grown, so the addresses given to the dispatcher stay valid.
    std::vector<Counter> churn(4);
    std::atomic<bool> stop{false};
    constexpr int kSendsPerThread = 5000;

    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
        senders.emplace_back([&] {
            auto m = msg("x");
            for (int i = 0; i < kSendsPerThread; ++i) dispatcher.send(m, 0, true);
        });
    }
    std::thread churner([&] {
        while (!stop.load()) {
            for (auto& c : churn) dispatcher.attach(&c);
            // Every pass detaches what it attached before stop is looked at again, so only the
            // stable observer is left at the end.
            for (auto& c : churn) dispatcher.detach(&c);
        }
    });
    for (auto& t : senders) t.join();
    // Set after the senders are done, which keeps the list changing for as long as they send.
    stop = true;
    churner.join();
    // The stable observer is attached throughout, so none of the 3 * 5000 = 15000 sends may miss
    // it or reach it twice.
    EXPECT_EQ(stable.count.load(), 3L * kSendsPerThread);
    EXPECT_EQ(dispatcher.getObservers().size(), 1u);
}

}  // namespace
