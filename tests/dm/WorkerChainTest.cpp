/*
 * Tests how DM_Dispatcher turns a context into a chain of workers: which stages it requests from
 * the factory, their order, and what each one is given. NamingFactory answers with NamedStage
 * objects that keep their arguments, so no real filtering runs. A test prepares a context, passes
 * it to update, then follows the chain from getHead with walk and compares names and recorded
 * arguments. Each stage is made with the one behind it, so a chain is built from its end but read
 * from its head.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dm/DMDefaultWorker.h"
#include "dm/DM_Dispatcher.h"
#include "dm/DataFilterStrategies.h"
#include "dm/FilteredDMWorker.h"
#include "settings/ContextCapabilities.h"
#include "settings/DualDataFilterSettings.h"
#include "tests/dm/DMTestSupport.h"

namespace {

using Names = std::vector<std::string>;
using Factory = DM_Subsystem::WorkerChainFactory;

// A transparent stage that only carries its name and what it was made with.
class NamedStage : public DM_Subsystem::FilteredDMWorker {
public:
    NamedStage(const std::shared_ptr<INTERFACES::IDMWorker>& next, std::string name)
        : FilteredDMWorker(next), name(std::move(name)) {}
    // The parameter is moved away in the last line, so both records have to be taken before it.
    // Holding the context in seen also keeps it alive for checks made after update.
    void setContext(std::shared_ptr<INTERFACES::IContext> context) override {
        sawContext = context != nullptr;
        seen = context;
        FilteredDMWorker::setContext(std::move(context));
    }
    std::string name;
    bool sawContext = false;
    std::shared_ptr<INTERFACES::IContext> seen;
    std::shared_ptr<Factory::LockedList> locked;
    std::size_t listLimit = 0;
    int value = 0;
    // Serves for comparing addresses only; it does not own the object, so nothing should be read
    // through it.
    const void* given = nullptr;
};

// The names tell the two sides of a lock pair apart, since both can stand in one chain. For rof
// and tunnel2 the address of the argument is recorded, which lets a test tell the very object from
// an equal copy.
class NamingFactory : public Factory {
public:
    Worker makeComboMixer(const Worker& next) override { return stage(next, "combo-mixer"); }
    Worker makeCombo(const Worker& next) override { return stage(next, "combo"); }
    Worker makeLockCodeTime(const Worker& next, LockSide side, const std::shared_ptr<LockedList>& locked,
                            std::size_t limit, int seconds) override {
        return lockStage(next, side == LockSide::PRE ? "time-pre" : "time-post", locked, limit, seconds);
    }
    Worker makeLockCodeWindow(const Worker& next, LockSide side, const std::shared_ptr<LockedList>& locked,
                              std::size_t limit, int windows) override {
        return lockStage(next, side == LockSide::PRE ? "window-pre" : "window-post", locked, limit, windows);
    }
    Worker makeRof(const Worker& next, const std::shared_ptr<INTERFACES::IContext>& context) override {
        auto made = stage(next, "rof");
        made->given = context.get();
        return made;
    }
    Worker makeTunnel2(const Worker& next, const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) override {
        auto made = stage(next, "tunnel2");
        made->given = capabilities.get();
        return made;
    }
    Worker makePeak(const Worker& next) override { return stage(next, "peak"); }
    Worker makeCodemask(const Worker& next) override { return stage(next, "codemask"); }
    Worker makeEpcLength(const Worker& next) override { return stage(next, "epc-length"); }

private:
    static std::shared_ptr<NamedStage> stage(const Worker& next, const std::string& name) {
        return std::make_shared<NamedStage>(next, name);
    }
    static std::shared_ptr<NamedStage> lockStage(const Worker& next, const std::string& name,
                                                 const std::shared_ptr<LockedList>& locked, std::size_t limit,
                                                 int value) {
        auto made = stage(next, name);
        made->locked = locked;
        made->listLimit = limit;
        made->value = value;
        return made;
    }
};

// The stages from the head to the end; the end must be a default worker.
std::vector<std::shared_ptr<NamedStage>> walk(const std::shared_ptr<INTERFACES::IDMWorker>& head) {
    std::vector<std::shared_ptr<NamedStage>> stages;
    std::shared_ptr<INTERFACES::IDMWorker> worker = head;
    // The cast gives null at the first worker that is not a NamedStage, which ends the loop and
    // leaves that worker for the check below. A null worker ends it too and fails that check.
    while (auto stage = std::dynamic_pointer_cast<NamedStage>(worker)) {
        stages.push_back(stage);
        worker = stage->getNext();
    }
    EXPECT_TRUE(std::dynamic_pointer_cast<DM_Subsystem::DMDefaultWorker>(worker)) << "chain does not end in the default worker";
    return stages;
}

Names namesOf(const std::vector<std::shared_ptr<NamedStage>>& stages) {
    Names names;
    for (const auto& stage : stages) {
        names.push_back(stage->name);
    }
    return names;
}

// expected runs from head to end and leaves out the default worker. name becomes part of the
// generated test name, so it must be unique and hold only letters, digits and underscores.
struct ChainCase {
    const char* name;
    int mode;
    int lockCodeMode;
    bool codemask;
    int peak;
    int comboMode;  // -1: no combo section
    int epcLength;
    Names expected;
};

// GoogleTest finds this function by its argument type and uses it in failure messages, where it
// would otherwise print the raw bytes of the struct.
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class ChainOrder : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainOrder, StagesForTheSettings) {
    const ChainCase& c = GetParam();
    INTERFACES::Dispatcher bus;
    auto context = dmtest::makeContext(&bus, c.mode);
    auto filter = std::make_shared<GLOBAL::DualDataFilterSettings>(std::make_shared<GLOBAL::BasicDataFilterSettings>());
    filter->setLockCodeMode(c.lockCodeMode);
    filter->setPeakFilter(c.peak);
    if (c.codemask) {
        GLOBAL::SwCodemask rule;
        rule.enable = true;
        rule.mask = "e2";
        filter->addSwCodemask(rule);
    }
    context->setDataFilterSettings(filter);
    if (c.comboMode >= 0) {
        auto combo = std::make_shared<GLOBAL::BasicComboSettings>();
        combo->setComboMode(c.comboMode);
        context->setComboSettings(combo);
    }
    context->getDataOutputSettings()->setEpcLength(c.epcLength);
    // Stops the case if the setting did not keep the length as given, since the chain would then
    // be judged against the wrong input.
    ASSERT_EQ(context->getDataOutputSettings()->getEpcLength(), c.epcLength);

    DM_Subsystem::DM_Dispatcher dm(std::make_shared<NamingFactory>());
    dm.update(context);
    const auto stages = walk(dm.getHead());
    EXPECT_EQ(namesOf(stages), c.expected);
    for (const auto& stage : stages) {
        EXPECT_TRUE(stage->sawContext) << stage->name;
    }
}

// Together the cases fix the order: EPC length, pre lock, code mask, the mode's own stage (peak,
// rof or tunnel2), post lock, combo. Lock mode 1 gives the time pair and 2 the window pair; combo
// mode 1 gives combo-mixer and 2 gives combo. A value of 3 for either adds no stage. The peak
// setting has an effect in mode 1 but not in mode 2.
INSTANTIATE_TEST_SUITE_P(
    WorkerChain, ChainOrder,
    ::testing::Values(
        ChainCase{"DisabledDefaults", 0, 0, false, 0, -1, 0, {}},
        ChainCase{"ExpertPeakOff", 1, 0, false, 0, 0, 0, {}},
        ChainCase{"ExpertPeakOn", 1, 0, false, 1, 0, 0, {"peak"}},
        ChainCase{"PeakOnlyInExpert", 2, 0, false, 1, 0, 0, {}},
        ChainCase{"EverythingInExpert", 1, 1, true, 1, 2, 8,
                  {"epc-length", "time-pre", "codemask", "peak", "time-post", "combo"}},
        ChainCase{"RofWithWindowLocks", 8, 2, false, 0, 1, 0, {"window-pre", "rof", "window-post", "combo-mixer"}},
        ChainCase{"Tunnel2WithCodemask", 9, 0, true, 0, -1, 0, {"codemask", "tunnel2"}},
        ChainCase{"UnknownComboMode", 3, 0, false, 0, 3, 0, {}},
        ChainCase{"UnknownLockCodeMode", 3, 3, false, 0, 0, 0, {}},
        ChainCase{"EpcLengthAlone", 6, 0, false, 0, 0, 12, {"epc-length"}}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

// The pre and post stages have to hold the same list, or a tag entered on one side would be
// unknown to the other. Only the post stage gets a limit other than 0. The lock mode also decides
// which setting becomes the stage's value: the duration of 30 in mode 1, the 7 reading windows in
// mode 2.
TEST(WorkerChain, LockStagesShareOneFreshListPerContext) {
    INTERFACES::Dispatcher bus;
    auto context = dmtest::makeContext(&bus, 1);
    auto filter = std::make_shared<GLOBAL::BasicDataFilterSettings>();
    filter->setLockCodeMode(1);
    filter->setTimeWindowDuration(30);
    context->setDataFilterSettings(filter);
    DM_Subsystem::DM_Dispatcher dm(std::make_shared<NamingFactory>());

    dm.update(context);
    auto first = walk(dm.getHead());
    ASSERT_EQ(namesOf(first), Names({"time-pre", "time-post"}));
    EXPECT_EQ(first[0]->locked, first[1]->locked);
    ASSERT_TRUE(first[0]->locked);
    EXPECT_EQ(first[0]->listLimit, 0u);
    EXPECT_EQ(first[1]->listLimit, DM_Subsystem::DM_Dispatcher::POST_LOCKED_LIST_LIMIT);
    EXPECT_EQ(first[0]->value, 30);
    DM_Subsystem::DataFilterTimePostStrategy lockIt(10);
    first[0]->locked->apply(lockIt, dmtest::makeRead("locked"), 0);
    ASSERT_EQ(first[1]->locked->size(), 1u);

    filter->setLockCodeMode(2);
    filter->setNumberOfReadingWindows(7);
    // The same context object, its filter changed in place, still leads to a new chain. first
    // keeps the old stages and their list alive, so the new list cannot reuse that address and the
    // inequality below is meaningful.
    dm.update(context);
    auto second = walk(dm.getHead());
    ASSERT_EQ(namesOf(second), Names({"window-pre", "window-post"}));
    EXPECT_EQ(second[1]->value, 7);
    EXPECT_NE(second[0]->locked, first[0]->locked);
    EXPECT_TRUE(second[0]->locked->empty());
}

TEST(WorkerChain, ModeStagesGetTheContextOrTheCapabilities) {
    INTERFACES::Dispatcher bus;
    auto capabilities = std::make_shared<GLOBAL::ContextCapabilities>();
    DM_Subsystem::DM_Dispatcher dm(std::make_shared<NamingFactory>());
    // Capabilities arrive in an update of their own and have to be remembered: the tunnel2 stage
    // made two updates later is expected to get this same object.
    dm.update(capabilities);

    auto rof = dmtest::makeContext(&bus, 8);
    dm.update(rof);
    auto stages = walk(dm.getHead());
    ASSERT_EQ(namesOf(stages), Names({"rof"}));
    EXPECT_EQ(stages[0]->given, rof.get());

    dm.update(dmtest::makeContext(&bus, 9));
    stages = walk(dm.getHead());
    ASSERT_EQ(namesOf(stages), Names({"tunnel2"}));
    EXPECT_EQ(stages[0]->given, capabilities.get());
}

// A factory that has none of the stages.
class EmptyFactory : public Factory {
public:
    // makeRof and makeTunnel2 stay with the base class; the test below uses mode 1, which asks for
    // neither.
    Worker makeComboMixer(const Worker&) override { return nullptr; }
    Worker makeCombo(const Worker&) override { return nullptr; }
    Worker makeLockCodeTime(const Worker&, LockSide, const std::shared_ptr<LockedList>&, std::size_t, int) override {
        return nullptr;
    }
    Worker makeLockCodeWindow(const Worker&, LockSide, const std::shared_ptr<LockedList>&, std::size_t, int) override {
        return nullptr;
    }
    Worker makePeak(const Worker&) override { return nullptr; }
    Worker makeCodemask(const Worker&) override { return nullptr; }
    Worker makeEpcLength(const Worker&) override { return nullptr; }
};

// Lock mode 2 calls for a window stage on both sides. A null from the factory means that the stage
// is left out, so the default worker itself becomes the head.
TEST(WorkerChain, WithoutStagesTheChainIsTheDefaultWorker) {
    INTERFACES::Dispatcher bus;
    auto context = dmtest::makeContext(&bus, 1);
    auto filter = std::make_shared<GLOBAL::BasicDataFilterSettings>();
    filter->setLockCodeMode(2);
    context->setDataFilterSettings(filter);
    DM_Subsystem::DM_Dispatcher dm(std::make_shared<EmptyFactory>());  // the stages are not available
    dm.update(context);
    EXPECT_TRUE(std::dynamic_pointer_cast<DM_Subsystem::DMDefaultWorker>(dm.getHead()));
}

// flags is the length of the antenna list an enabled rule ends up with, every entry true. With 2,
// for example, the flags {true, false, false, false} become {true, true}.
struct CodemaskCase {
    int mode;
    std::size_t flags;  // 0: the rules' own flags stay
};

// The rules the code-mask stage works from are adapted to the antennas of the mode, every
// rule kept; the context the chain was given, which is the configuration in force, keeps the
// rules as they were set.
TEST(WorkerChain, CodemaskRulesAreAdaptedAndAllKept) {
    const CodemaskCase cases[] = {{2, 4}, {3, 4}, {4, 4}, {5, 4}, {7, 2}, {9, 2}, {0, 0}, {1, 0}, {6, 0}, {8, 0}, {10, 0}};
    for (const CodemaskCase& c : cases) {
        SCOPED_TRACE(c.mode);
        INTERFACES::Dispatcher bus;
        auto context = dmtest::makeContext(&bus, c.mode);
        auto filter = std::make_shared<GLOBAL::BasicDataFilterSettings>();
        // A new filter already holds one disabled rule, which would upset the sizes and indexes
        // compared below.
        filter->clearSwCodemasks();
        // The rules differ in what adaptation must do: the first and third are enabled and take
        // the mode's length, even though the third starts with three flags. The second is disabled
        // and keeps its own flags in every mode.
        const std::vector<GLOBAL::SwCodemask> rules = {
            {true, 1, "e2", {true, false, false, false}},
            {false, 0, "30", {false, true, false, false}},
            {true, 0, "e28?", {false, false, true}},
        };
        for (const auto& rule : rules) {
            filter->addSwCodemask(rule);
        }
        context->setDataFilterSettings(filter);
        DM_Subsystem::DM_Dispatcher dm(std::make_shared<NamingFactory>());
        dm.update(context);
        const auto stages = walk(dm.getHead());
        ASSERT_FALSE(stages.empty());
        EXPECT_EQ(stages.front()->name, "codemask");
        ASSERT_TRUE(stages.front()->seen && stages.front()->seen->getDataFilterSettings());

        // Taken from the context the stage received, because the rules in filter are expected to
        // differ from these once any has been adapted.
        const std::vector<GLOBAL::SwCodemask> used = stages.front()->seen->getDataFilterSettings()->getSwCodemasks();
        ASSERT_EQ(used.size(), rules.size());
        for (std::size_t i = 0; i < rules.size(); ++i) {
            EXPECT_EQ(used[i].enable, rules[i].enable);
            EXPECT_EQ(used[i].mode, rules[i].mode);
            EXPECT_EQ(used[i].mask, rules[i].mask);
            const bool adapted = rules[i].enable && c.flags != 0;
            EXPECT_EQ(used[i].antennas, adapted ? std::vector<bool>(c.flags, true) : rules[i].antennas) << i;
        }
        // Adapted flags found here would mean that update had written into the configuration
        // itself, and a later change of mode would then start from altered rules.
        const std::vector<GLOBAL::SwCodemask> kept = filter->getSwCodemasks();
        ASSERT_EQ(kept.size(), rules.size());
        for (std::size_t i = 0; i < rules.size(); ++i) {
            EXPECT_EQ(kept[i].antennas, rules[i].antennas) << i;
        }
    }
}

// Mode 3 would give an enabled rule four true flags, so the unchanged flags show that a disabled
// rule is left alone. With no enabled rule the chain has no code-mask stage at all.
TEST(WorkerChain, DisabledCodemasksGiveNoStage) {
    INTERFACES::Dispatcher bus;
    auto context = dmtest::makeContext(&bus, 3);
    auto filter = std::make_shared<GLOBAL::BasicDataFilterSettings>();  // one disabled rule
    context->setDataFilterSettings(filter);
    const auto before = filter->getSwCodemasks();
    DM_Subsystem::DM_Dispatcher dm(std::make_shared<NamingFactory>());
    dm.update(context);
    EXPECT_TRUE(namesOf(walk(dm.getHead())).empty());
    ASSERT_EQ(filter->getSwCodemasks().size(), before.size());
    EXPECT_EQ(filter->getSwCodemasks()[0].antennas, before[0].antennas);
}

}  // namespace
