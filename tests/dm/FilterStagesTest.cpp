// The stages that act on single tag reads: the EPC cut and the software code masks.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ResponseGPI.h"
#include "dm/DMEPCLength.h"
#include "dm/DataFilterCodemask.h"
#include "settings/BasicDataFilterSettings.h"
#include "tests/dm/DMTestSupport.h"

namespace {

using dmtest::makeRead;
using Entries = std::vector<std::string>;

// Each character is its own index in a base-36 manner, so a wrong cut shows in the failure text
// where it began and ended. In EPC124 the fifth copy ends at index 119 and "wxyz" takes 120 to
// 123.
const std::string EPC24 = "0123456789abcdefghijklmn";  // 24 characters, each telling its position
// 124 characters (a 496-bit EPC), longer than a record holds in place.
const std::string EPC124 = EPC24 + EPC24 + EPC24 + EPC24 + EPC24 + "wxyz";

// Pointer and length count characters of the EPC text, not bits. Pointer 4 with length 8 takes the
// indexes 4 to 11 of EPC24, which are "456789ab".
struct CutCase {
    const char* name;
    std::string epc;
    int pointer;
    int length;
    std::string expected;
};

// The cases fix the edges of the cut. A cut that runs over the end gives what is left: pointer 118
// and length 8 on 124 characters leave six, "mnwxyz". Length 0 means everything from the pointer
// on. A pointer at or past the end, 24 or 40 on 24 characters, leaves the EPC whole instead of
// emptying it.
TEST(EpcLength, CutsTheEpcByPointerAndLength) {
    const CutCase cases[] = {
        {"middle", EPC24, 4, 8, "456789ab"},
        {"runs past the end", EPC24, 20, 8, "klmn"},
        {"last two", EPC24, 22, 8, "mn"},
        {"pointer at the end", EPC24, 24, 8, EPC24},
        {"pointer past the end", EPC24, 40, 4, EPC24},
        {"whole", EPC24, 0, 0, EPC24},
        {"length 0 keeps the rest", EPC24, 4, 0, "456789abcdefghijklmn"},
        {"short EPC", "e2", 0, 8, "e2"},
        {"empty EPC", "", 0, 0, ""},
        {"long EPC, long cut", EPC124, 2, 100, EPC124.substr(2, 100)},
        {"long EPC, short cut", EPC124, 118, 8, "mnwxyz"},
        {"long EPC, rest", EPC124, 60, 0, EPC124.substr(60)},
    };
    // Every case builds its own bus, context, recorder and stage, so no pointer, length or
    // recorded entry is carried over. The bus is declared before the context that gets its
    // address, and so is destroyed after it.
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        INTERFACES::Dispatcher bus;
        auto context = dmtest::makeContext(&bus);
        auto output = context->getDataOutputSettings();
        output->setEpcPointer(c.pointer);
        output->setEpcLength(c.length);
        // Reading the values back proves that the settings took them unchanged, since a case run
        // with other numbers would say nothing about the cut. A failing ASSERT returns from the
        // whole test, so the later cases do not run either.
        ASSERT_EQ(output->getEpcPointer(), c.pointer);
        ASSERT_EQ(output->getEpcLength(), c.length);
        auto end = std::make_shared<dmtest::RecordingWorker>();
        DM_Subsystem::DMEPCLength stage(end);
        // The context is handed over after pointer and length are set, so the case holds whether a
        // stage reads them here or at each push.
        stage.setContext(context);
        auto read = makeRead(c.epc);
        stage.push(read);
        // The record itself is cut: every later holder sees the cut EPC.
        EXPECT_EQ(read->getEpc(), c.expected);
        // Comparing the whole list also shows that the read was handed on exactly once. The empty
        // EPC is no exception: it arrives as a bare "tag:" and is not dropped.
        EXPECT_EQ(end->entries(), Entries({"tag:" + c.expected}));
    }
}

// Two different gaps must both mean "do not cut": a stage that never got a context, and a context
// whose data-output section is absent. The same record goes through twice, so a cut in either push
// would show in the final EPC.
TEST(EpcLength, LeavesTheReadAloneWithoutContextOrSection) {
    auto end = std::make_shared<dmtest::RecordingWorker>();
    DM_Subsystem::DMEPCLength stage(end);
    auto read = makeRead(EPC24);
    stage.push(read);  // no context yet
    // The context is constructed directly because one from makeContext already has a data-output
    // section, which the other tests fill in.
    auto bare = std::make_shared<dmtest::TestContext>();
    stage.setContext(bare);  // no data-output section
    stage.push(read);
    EXPECT_EQ(read->getEpc(), EPC24);
    EXPECT_EQ(end->entries(), Entries({"tag:" + EPC24, "tag:" + EPC24}));
    // A stage passes its context on to the next worker, even one it can take no settings from
    // itself.
    EXPECT_EQ(end->getContext(), bare);
}

// Everything but tag reads, the wake-up item included, passes both stages unchanged.
TEST(FilterStages, OtherMessagesPassUnchanged) {
    // The settings are chosen so that both stages would act on a tag read: length 2 would shorten
    // it and the mask would drop it. A message that comes out untouched was therefore left alone
    // on purpose, not for want of settings.
    INTERFACES::Dispatcher bus;
    auto context = dmtest::makeContext(&bus);
    context->getDataOutputSettings()->setEpcLength(2);
    auto filter = std::make_shared<GLOBAL::BasicDataFilterSettings>();
    // The list is emptied first, so that the rule added next is the only one, whatever the
    // settings object starts with.
    filter->clearSwCodemasks();
    filter->addSwCodemask({true, 1, "zz", {true, true, true, true}});  // drops every tag read
    context->setDataFilterSettings(filter);

    auto end = std::make_shared<dmtest::RecordingWorker>();
    auto codemask = std::make_shared<DM_Subsystem::DataFilterCodemask>(end);
    DM_Subsystem::DMEPCLength head(codemask);
    // Only the head gets the context. The code mask stage receives it through the chain, as do the
    // start, stop and abort calls below.
    head.setContext(context);
    // This message has an EPC too, but is not a single tag read. It must be neither cut to "12"
    // nor dropped for lacking "zz".
    auto combo = std::make_shared<GLOBAL::ResponseComboEPC>();
    combo->setEpc("12345678");
    head.push(std::make_shared<GLOBAL::ResponseStatus>("<START>"));
    head.push(nullptr);
    head.push(combo);
    head.push(std::make_shared<GLOBAL::ResponseGPI>());
    head.push(makeRead("e2801160"));
    head.startReading();
    head.stopReading();
    head.abortReading();
    // Six of the seven entries come from what was let through in order, the null item showing as
    // "wake". The missing one is the tag read "e2801160": it has no "zz" at its start, so no
    // "tag:" entry appears.
    EXPECT_EQ(end->entries(), Entries({"status:<START>", "wake", "other:9", "other:11", "start", "stop", "abort"}));
    EXPECT_EQ(combo->getEpc(), "12345678");
}

// ---- software code masks --------------------------------------------------------------------

using Flags = std::vector<bool>;

// The antenna is a port number counted from 1, while the flags of a rule are indexed from 0.
struct Read {
    std::string epc;
    int antenna;
    bool passes;
};

// Rules are tried in their order and the first enabled one that selects the antenna and matches
// the EPC decides. Mode 1 includes; modes 0 and 2 in these cases exclude. A read that no rule
// matches passes.
struct CodemaskCase {
    const char* name;
    std::vector<GLOBAL::SwCodemask> rules;
    std::vector<Read> reads;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CodemaskCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const CodemaskCase& c, std::ostream* os) { *os << c.name; }

// The parameterized cases run under "DataFilterCodemask/Codemask". The plain TESTs further down
// share the name Codemask but do not use this fixture.
class Codemask : public ::testing::TestWithParam<CodemaskCase> {};

TEST_P(Codemask, PassesOrDropsEachRead) {
    const CodemaskCase& c = GetParam();
    INTERFACES::Dispatcher bus;
    auto context = dmtest::makeContext(&bus, 1);
    auto filter = std::make_shared<GLOBAL::BasicDataFilterSettings>();
    filter->clearSwCodemasks();
    for (const auto& rule : c.rules) {
        filter->addSwCodemask(rule);
    }
    context->setDataFilterSettings(filter);
    auto end = std::make_shared<dmtest::RecordingWorker>();
    DM_Subsystem::DataFilterCodemask stage(end);
    stage.setContext(context);

    // Only passing reads are added, so the last comparison catches a dropped read that leaked
    // through as well as a lost or reordered one.
    Entries expected;
    for (const Read& read : c.reads) {
        SCOPED_TRACE(read.epc + " on antenna " + std::to_string(read.antenna));
        // The decision is asked for directly and then seen through push, each with a fresh record,
        // so neither call works on one the other has handled.
        EXPECT_EQ(stage.passes(makeRead(read.epc, read.antenna)), read.passes);
        stage.push(makeRead(read.epc, read.antenna));
        if (read.passes) {
            expected.push_back("tag:" + read.epc);
        }
    }
    EXPECT_EQ(end->entries(), expected);
}

// Index 0 stands for antenna 1, so A2 selects port 2. Four flags are given, hence port 5 is beyond
// them and is not selected even by ALL.
const Flags A1{true, false, false, false};
const Flags A2{false, true, false, false};
const Flags A3{false, false, true, false};
const Flags A12{true, true, false, false};
const Flags ALL{true, true, true, true};

INSTANTIATE_TEST_SUITE_P(
    DataFilterCodemask, Codemask,
    ::testing::Values(
        // Include 30?? on antennas 1 and 2, exclude e2 on antenna 3, and the closing rule.
        CodemaskCase{"WorkedExample",
                     {{true, 1, "30??", A12}, {true, 0, "e2", A3}},
                     {{"3008aa", 1, true},
                      {"3108aa", 2, false},
                      {"e280aa", 3, false},
                      {"3108aa", 3, true},
                      {"3108aa", 4, true},
                      {"30ffff", 2, true}}},
        CodemaskCase{"AllRulesDisabledPassEverything",
                     {{false, 1, "30", ALL}, {false, 0, "e2", ALL}},
                     {{"e280", 1, true}, {"3000", 2, true}}},
        CodemaskCase{"OnlyExcludeRules",
                     {{true, 0, "e2", ALL}, {true, 2, "ab", ALL}},
                     {{"e280", 1, false}, {"ab12", 4, false}, {"3000", 1, true}, {"e3", 2, true}}},
        CodemaskCase{"IncludeRulesPerAntenna",
                     {{true, 1, "aa", A1}, {true, 1, "bb", A2}},
                     {{"aa01", 1, true},
                      {"bb01", 1, false},
                      {"bb01", 2, true},
                      {"aa01", 2, false},
                      {"cc01", 3, true}}},
        CodemaskCase{"FirstMatchWins", {{true, 0, "e2", ALL}, {true, 1, "e2", ALL}}, {{"e280", 1, false}}},
        CodemaskCase{"OnlyTheShorterLengthIsCompared",
                     {{true, 0, "e2801160", ALL}},
                     {{"e2", 1, false}, {"e3", 1, true}}},
        CodemaskCase{"EmptyMaskDecidesEveryReadOfItsAntenna",
                     {{true, 0, "", A2}},
                     {{"e2", 2, false}, {"30", 2, false}, {"e2", 1, true}}},
        CodemaskCase{"QuestionMarkMatchesAnyCharacter",
                     {{true, 1, "e?8?", ALL}},
                     {{"e280", 1, true}, {"e789", 1, true}, {"e29a", 1, false}}},
        // Masks match on their hex digits whatever the case in which they were typed.
        CodemaskCase{"UpperCaseIncludeMatchesLowerCaseEpcs",
                     {{true, 1, "E2A", ALL}},
                     {{"e2a0", 1, true}, {"E2A0", 1, true}, {"e3a0", 1, false}}},
        CodemaskCase{"UpperCaseExcludeExcludesLowerCaseEpcs",
                     {{true, 0, "E2?f", ALL}},
                     {{"e2af", 1, false}, {"e20F", 2, false}, {"e2a0", 1, true}}},
        CodemaskCase{"PortZeroAndPortsBeyondTheFlagsAreNeverSelected",
                     {{true, 0, "", A1}},
                     {{"e2", 0, true}, {"e2", 5, true}, {"e2", -1, true}, {"e2", 1, false}}}),
    [](const ::testing::TestParamInfo<CodemaskCase>& info) { return std::string(info.param.name); });

// Ignoring case must not be achieved by rewriting the user's settings: the mask is checked after
// the stage has taken the context and matched a read.
TEST(Codemask, AMaskIsKeptAsTypedWhileItMatchesInAnyCase) {
    INTERFACES::Dispatcher bus;
    auto context = dmtest::makeContext(&bus, 1);
    auto filter = std::make_shared<GLOBAL::BasicDataFilterSettings>();
    filter->clearSwCodemasks();
    filter->addSwCodemask({true, 1, "E2", ALL});
    context->setDataFilterSettings(filter);
    auto end = std::make_shared<dmtest::RecordingWorker>();
    DM_Subsystem::DataFilterCodemask stage(end);
    stage.setContext(context);
    EXPECT_TRUE(stage.passes(makeRead("e280", 1)));
    EXPECT_EQ(filter->getSwCodemasks().at(0).mask, "E2");
}

// The closing rule is the OR of the flags of all enabled include rules, whose lists may differ in
// length. Here {1,0} and {0,0,0,0,0,1} give six flags with the first and the last set; the shorter
// list counts as false beyond its end.
TEST(Codemask, TheClosingRuleCoversTheAntennasOfEveryIncludeRule) {
    INTERFACES::Dispatcher bus;
    auto context = dmtest::makeContext(&bus, 1);
    auto filter = std::make_shared<GLOBAL::BasicDataFilterSettings>();
    filter->clearSwCodemasks();
    filter->addSwCodemask({true, 1, "aa", {true, false}});
    filter->addSwCodemask({false, 1, "bb", {false, true, true, true, true, true}});  // disabled: no part
    filter->addSwCodemask({true, 0, "cc", {false, true}});                             // exclude: no part
    filter->addSwCodemask({true, 1, "dd", {false, false, false, false, false, true}});
    context->setDataFilterSettings(filter);
    DM_Subsystem::DataFilterCodemask stage(std::make_shared<dmtest::RecordingWorker>());
    stage.setContext(context);

    const auto& rules = stage.getRules();
    // Four configured rules and the closing one. The ASSERT guards the indexed accesses that
    // follow.
    ASSERT_EQ(rules.size(), 5u);
    EXPECT_EQ(rules[1].mask, "bb");  // disabled rules stay in their place
    const GLOBAL::SwCodemask& closing = rules.back();
    EXPECT_TRUE(closing.enable);
    EXPECT_EQ(closing.mode, 0);
    // One "?" fits whatever character an EPC starts with, so this rule catches every read on its
    // antennas that the rules before it left undecided. That is why it must come last.
    EXPECT_EQ(closing.mask, "?");
    EXPECT_EQ(closing.antennas, Flags({true, false, false, false, false, true}));
}

// With exclusions alone, a closing rule would drop the very reads that the list means to let
// through.
TEST(Codemask, WithoutIncludeRulesThereIsNoClosingRule) {
    INTERFACES::Dispatcher bus;
    auto context = dmtest::makeContext(&bus, 1);
    auto filter = std::make_shared<GLOBAL::BasicDataFilterSettings>();
    filter->clearSwCodemasks();
    filter->addSwCodemask({true, 0, "cc", ALL});
    context->setDataFilterSettings(filter);
    DM_Subsystem::DataFilterCodemask stage(std::make_shared<dmtest::RecordingWorker>());
    stage.setContext(context);
    EXPECT_EQ(stage.getRules().size(), 1u);
}

}  // namespace
