#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Dispatcher.h"
#include "core/Receivers.h"
#include "core/Response.h"

// This program links only core: no receiving component is in it, so every role stands for
// a class that no observer can have.

namespace {

class Recorder : public INTERFACES::IObserver {
public:
    explicit Recorder(std::vector<std::string>* seen) : seen(seen) {}
    void update(const GLOBAL::ObjectPtr& message) override {
        seen->push_back(static_cast<GLOBAL::Response*>(message.get())->toString());
    }
    std::vector<std::string>* seen;
};

const INTERFACES::Receiver ROLES[] = {
    INTERFACES::Receiver::ReaderManager, INTERFACES::Receiver::LLRPManager,
    INTERFACES::Receiver::DataProcessing, INTERFACES::Receiver::ReaderShell,
    INTERFACES::Receiver::OutputHub,     INTERFACES::Receiver::CloudOutput,
};

TEST(ReceiverRoles, AnAbsentRoleAddressesNobodyDirectedAndEverybodyUndirected) {
    std::vector<std::string> seen;
    Recorder first(&seen), second(&seen);
    INTERFACES::Dispatcher bus;
    bus.attach(&first);
    bus.attach(&second);
    for (INTERFACES::Receiver role : ROLES) {
        const std::size_t hash = INTERFACES::receiverHash(role);
        // 0 would address every observer.
        EXPECT_NE(hash, 0u);
        EXPECT_NE(hash, INTERFACES::typeHash<Recorder>());
        seen.clear();
        bus.send(std::make_shared<GLOBAL::ResponseStatus>("directed"), hash, true);
        EXPECT_TRUE(seen.empty());
        bus.send(std::make_shared<GLOBAL::ResponseStatus>("undirected"), hash, false);
        EXPECT_EQ(seen, (std::vector<std::string>{"undirected", "undirected"}));
    }
}

TEST(ReceiverRoles, AbsentRolesStayApart) {
    for (INTERFACES::Receiver a : ROLES) {
        for (INTERFACES::Receiver b : ROLES) {
            if (a != b) {
                EXPECT_NE(INTERFACES::receiverHash(a), INTERFACES::receiverHash(b));
            }
        }
    }
}

// A role's class registers itself; from then on senders reach exactly that class, and an
// observer of a class derived from it does not match.
class Registered : public Recorder { using Recorder::Recorder; };
class DerivedFromRegistered : public Registered { using Registered::Registered; };

TEST(ReceiverRoles, ARegisteredClassIsAddressedByItsRole) {
    // CloudOutput's class is not in this program, so the test may take its place.
    INTERFACES::registerReceiverClass(INTERFACES::Receiver::CloudOutput, INTERFACES::typeHash<Registered>());
    std::vector<std::string> seen;
    DerivedFromRegistered derived(&seen);
    Registered one(&seen), two(&seen);
    INTERFACES::Dispatcher bus;
    bus.attach(&derived);
    bus.attach(&one);
    bus.attach(&two);
    const std::size_t hash = INTERFACES::receiverHash(INTERFACES::Receiver::CloudOutput);
    EXPECT_EQ(hash, INTERFACES::typeHash<Registered>());
    bus.send(std::make_shared<GLOBAL::ResponseStatus>("m"), hash, true);
    ASSERT_EQ(seen.size(), 1u);
    seen.clear();
    bus.send(std::make_shared<GLOBAL::ResponseStatus>("u"), hash, false);
    EXPECT_EQ(seen.size(), 1u);  // only the derived observer
}

}  // namespace
