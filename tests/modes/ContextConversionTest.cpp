/*
 * Checks what a context takes over and what it resets when its operating mode changes, and how
 * cloning, assigning and loading differ from that. For each pair of modes, changedContext builds a
 * source away from its defaults and notes in a Source which optional parts it had; the expect
 * functions derive the wanted result from that record and the target mode. Targets split at
 * renewsRfid: those that start from fresh RFID defaults go to expectRenewedRfid, the others to
 * expectKeptRfid. The later tests vary what the grid holds fixed, such as the session, the region,
 * the portal's crossing state and missing sections.
 */
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Dispatcher.h"
#include "modes/ContextDisabled.h"
#include "modes/ContextExpert.h"
#include "modes/ContextFactory.h"
#include "modes/ContextModeRules.h"
#include "modes/ContextROF.h"
#include "modes/ContextTabletop.h"
#include "modes/ContextTunnel2.h"
#include "modes/ContextUHFArch.h"
#include "modes/ContextUHFCab.h"
#include "modes/ContextUHFLiteCab.h"
#include "modes/ContextUHFPortal.h"
#include "modes/ContextUHFPortal201.h"
#include "modes/ContextUHFPortalPlus.h"
#include "settings/CapabilitiesFactory.h"
#include "tests/modes/ContextTestSupport.h"

namespace {

using context_test::ReaderFixture;
using INTERFACES::IContext;

const std::vector<bool> FLAGS_A{true, false, true, true};
// The exact opposite of FLAGS_A, so flags that ended up on the wrong code mask would fail the
// comparison.
const std::vector<bool> FLAGS_B{false, true, false, false};
// Cleared flags are four false entries, not an empty list; the two would not compare equal.
const std::vector<bool> NO_FLAGS(4, false);

bool in(int mode, std::initializer_list<int> modes) {
    for (int m : modes) {
        if (m == mode) return true;
    }
    return false;
}

// What the source context held before it was changed away from its defaults.
struct Source {
    // The flags below are read from the new context and not listed per mode, so the expectations
    // follow what the factory really put into the source.
    int mode;
    // Decides in expectKeptRfid whether the target shows the source's changed UHF values or the
    // defaults, for example a cabinet reading time of 1500 or 1000.
    bool uhf;
    bool mixedPopulation;
    bool combo;
    bool gpo;
};

// A context of `mode` with one value away from the defaults wherever the modes differ in
// what they keep, so the converted context shows what it took over and what it reset.
std::shared_ptr<IContext> changedContext(int mode, INTERFACES::Dispatcher* dispatcher, Source& source) {
    auto context = GLOBAL::createContext(context_test::reader(), mode);
    auto rfid = context->getRFIDSettings();
    // Taken before any change, straight from the factory's context. The optional parts may be
    // null, depending on the mode, and are guarded the same way further down.
    source = Source{mode, rfid->getUHFSettings() != nullptr, rfid->getMixedPopulationSettings() != nullptr,
                    context->getComboSettings() != nullptr, context->getGPOSettings() != nullptr};

    // The second antenna carries the marker values: enabled with power 2000. The reader of the
    // fixture must have at least two antennas, as at() throws otherwise.
    auto second = rfid->getAntennas().at(1);
    second->setEnabledAntenna(true);
    second->setTxPowerAntenna(2000.0f);
    auto reader = rfid->getReaderSettings();
    // Session 1 is neither the default 0 nor one of the sessions 2 and 3 that a conversion keeps,
    // so a target that insists on its own session has to replace it. The other reader values are
    // likewise set apart from the defaults in expectRenewedRfid.
    reader->setSession(1);
    reader->setPopulationEstimate(77);
    reader->setReaderMode(1004);
    reader->setSearchMode(3);
    reader->setTagReportSize(0);
    reader->setToggleSession(true);
    reader->setEnableLowDuty(true);
    auto startStop = rfid->getStartStopSettings();
    // Portal 201 turns the conditions 3 and 2 into 1 and 0 but keeps port 2 and duration 800, so
    // conditions and timing need separate markers.
    startStop->setStartCondition(3);
    startStop->setStartGpiPort(2);
    startStop->setStopCondition1(2);
    startStop->setStopDuration(800);
    if (auto uhf = rfid->getUHFSettings()) {
        uhf->setCabReadingTime(1500);
        uhf->setArchTxPower(2500.0f);
        // This power and the timeout below must not reach a Portal Plus target, which sets 3025
        // and 3000 itself; the pause of 5 has to survive there.
        uhf->setPortalplusTxPower(2000.0f);
        uhf->setPortalplusNoExitTimeout(6000);
        uhf->setPortalplusPause(5);
    }
    rfid->setEnableMultiMode(true);

    auto filter = context->getDataFilterSettings();
    filter->setPeakFilter(1);
    filter->setLockCodeMode(2);
    filter->setNumberOfReadingWindows(7);
    // expectDataFilter asserts exactly two masks, so whatever the mode starts with has to go
    // first.
    filter->clearSwCodemasks();
    GLOBAL::SwCodemask mask;
    mask.enable = true;
    mask.mask = "3034";
    mask.antennas = FLAGS_A;
    filter->addSwCodemask(mask);
    // The same object is reused, so the second mask stays enabled and differs in mode, text and
    // antennas.
    mask.mode = 0;
    mask.mask = "E2??";
    mask.antennas = FLAGS_B;
    filter->addSwCodemask(mask);

    auto output = context->getDataOutputSettings();
    output->setPrefix("pre");
    output->setEnableKeyboardWedge(true);
    output->setEnableSerialEpcPrint(true);
    output->setEnableGpiStatusMessage(true);
    output->setEnableReadingActivityMessage(true);
    output->setReaderName("dock-7");
    if (auto combo = context->getComboSettings()) {
        combo->setComboMode(2);
        combo->setComboStopUhf(true);
    }
    if (auto gpo = context->getGPOSettings()) gpo->getGPOItems().at(0)->setPulseWidth(250);
    // Portal 201 replaces this with 2; the other targets keep the 1.
    context->getSystemSettings()->setPower(1);
    context->getSystemSettings()->setNtpServer1("ntp.example.org");
    context->getNetworkSettings()->setNetworkIp("10.1.2.3");

    context->setGpi2State(true);
    context->setGpi4State(true);
    context->setDispatcher(dispatcher);
    // Reported twice on purpose: a conversion has to hand over the list with its duplicate.
    context->addConnectedAntenna(3);
    context->addConnectedAntenna(3);
    // Kind and first-start flag are set to what a conversion must not carry over: the result is
    // CONTEXT again, and the modes that keep the flag start with it true.
    context->setType(GLOBAL::CONTEXT_SUBMITTED);
    context->setFirstStart(false);
    return context;
}

// The modes whose conversion starts from their own RFID defaults.
bool renewsRfid(int to) { return in(to, {GLOBAL::EXPERT, GLOBAL::TABLETOP, GLOBAL::ROF, GLOBAL::TUNNEL2}); }

// Tells whether the per-antenna flags of the code masks survive, which depends on both modes.
// Disabled keeps them from any source. Expert, Tabletop and ROF keep them from one another but not
// from themselves, so Expert to ROF keeps them while Expert to Expert clears them. The other
// targets always clear them; the masks themselves stay in either case.
bool keepsCodemaskAntennas(int from, int to) {
    switch (to) {
        case GLOBAL::DISABLED: return true;
        case GLOBAL::EXPERT: return in(from, {GLOBAL::TABLETOP, GLOBAL::ROF});
        case GLOBAL::TABLETOP: return in(from, {GLOBAL::EXPERT, GLOBAL::ROF});
        case GLOBAL::ROF: return in(from, {GLOBAL::EXPERT, GLOBAL::TABLETOP});
        default: return false;
    }
}

// Nothing here depends on the source's mode, since changedContext gives each source the same base
// values.
void expectBaseTakenOver(IContext& converted, int to, INTERFACES::Dispatcher* dispatcher) {
    EXPECT_EQ(converted.getOperationMode(), to);
    EXPECT_TRUE(converted.isStateConfigure());
    EXPECT_EQ(converted.getType(), GLOBAL::CONTEXT);
    EXPECT_EQ(converted.getDispatcher(), dispatcher);
    EXPECT_FALSE(converted.getGpi1State());
    EXPECT_TRUE(converted.getGpi2State());
    EXPECT_TRUE(converted.getGpi4State());
    EXPECT_EQ(converted.getConnectedAntennas(), (std::vector<int>{3, 3}));
    // The source's flag was false, so true here means the flag was set anew. The modes outside
    // this list answer false because they do not keep it.
    EXPECT_EQ(converted.isFirstStart(), in(to, {GLOBAL::EXPERT, GLOBAL::UHF_LITE_CAB, GLOBAL::UHF_CAB,
                                                GLOBAL::UHF_PORTAL_PLUS}));
    EXPECT_EQ(converted.getNetworkSettings()->getNetworkIp(), "10.1.2.3");
    EXPECT_EQ(converted.getSystemSettings()->getNtpServer1(), "ntp.example.org");
    EXPECT_EQ(converted.getSystemSettings()->getPower(), to == GLOBAL::UHF_PORTAL_201 ? 2 : 1);
}

void expectDataOutput(IContext& converted, int to) {
    const auto output = converted.getDataOutputSettings();
    EXPECT_EQ(output->getPrefix(), "pre");
    // Portal 201 switches the four outputs off and sets its own reader name, yet leaves the prefix
    // alone.
    const bool switchedOff = to == GLOBAL::UHF_PORTAL_201;
    EXPECT_EQ(output->getEnableKeyboardWedge(), !switchedOff);
    EXPECT_EQ(output->getEnableSerialEpcPrint(), !switchedOff);
    EXPECT_EQ(output->getEnableGpiStatusMessage(), !switchedOff);
    EXPECT_EQ(output->getEnableReadingActivityMessage(), !switchedOff);
    EXPECT_EQ(output->getReaderName(), switchedOff ? GLOBAL::PORTAL201_READER_NAME : "dock-7");
}

void expectDataFilter(IContext& converted, const Source& from, int to) {
    const auto filter = converted.getDataFilterSettings();
    EXPECT_EQ(filter->getNumberOfReadingWindows(), 7);
    EXPECT_EQ(filter->getLockCodeMode(), to == GLOBAL::TABLETOP ? 0 : 2);
    // Only these two keep the peak filter on, which is also why expectRenewedRfid wants another
    // tag report size for Expert.
    EXPECT_EQ(filter->getPeakFilter(), in(to, {GLOBAL::DISABLED, GLOBAL::EXPERT}) ? 1 : 0);
    const auto masks = filter->getSwCodemasks();
    // Must be fatal, because the entries are indexed right after it.
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks[0].mask, "3034");
    EXPECT_EQ(masks[1].mask, "E2??");
    EXPECT_TRUE(masks[0].enable);
    EXPECT_EQ(masks[1].mode, 0);
    const bool kept = keepsCodemaskAntennas(from.mode, to);
    EXPECT_EQ(masks[0].antennas, kept ? FLAGS_A : NO_FLAGS);
    EXPECT_EQ(masks[1].antennas, kept ? FLAGS_B : NO_FLAGS);
}

void expectComboAndGpo(IContext& converted, const Source& from, int to) {
    const auto combo = converted.getComboSettings();
    const auto gpo = converted.getGPOSettings();
    if (to == GLOBAL::DISABLED) {
        // Disabled takes both sections as they are: what the source lacked stays missing and is
        // not filled with defaults.
        ASSERT_EQ(combo != nullptr, from.combo);
        ASSERT_EQ(gpo != nullptr, from.gpo);
        if (combo) {
            EXPECT_EQ(combo->getComboMode(), 2);
        }
        if (gpo) {
            EXPECT_EQ(gpo->getGPOItems().at(0)->getPulseWidth(), 250);
        }
        return;
    }
    if (renewsRfid(to)) {
        ASSERT_NE(combo, nullptr);
        // The condition reads as (from.combo and not Tabletop) ? 2 : 0. With a combo section in
        // the source, Tabletop resets the mode to 0 but keeps the stop flag, ROF keeps mode 2 but
        // clears the flag, and Expert and Tunnel2 keep both. Without one, all four get 0 and
        // false.
        EXPECT_EQ(combo->getComboMode(), from.combo && to != GLOBAL::TABLETOP ? 2 : 0);
        EXPECT_EQ(combo->getComboStopUhf(), from.combo && to != GLOBAL::ROF);
    } else {
        EXPECT_EQ(combo, nullptr);
    }
    if (in(to, {GLOBAL::UHF_LITE_CAB, GLOBAL::UHF_CAB, GLOBAL::UHF_PORTAL, GLOBAL::UHF_PORTAL_PLUS})) {
        EXPECT_EQ(gpo, nullptr);
    } else {
        ASSERT_NE(gpo, nullptr);
        // The pulse width is 250 only when the source had a GPO section and the target is not
        // Portal 201. Otherwise the section holds the default of 50, also where the source had
        // none.
        const bool kept = from.gpo && to != GLOBAL::UHF_PORTAL_201;
        EXPECT_EQ(gpo->getGPOItems().at(0)->getPulseWidth(), kept ? 250 : 50);
    }
}

// The modes that renew the RFID section hold the service's defaults for it.
void expectRenewedRfid(IContext& converted, int to) {
    const auto rfid = converted.getRFIDSettings();
    const auto second = rfid->getAntennas().at(1);
    EXPECT_FALSE(second->getEnabledAntenna());
    // The defaults for power, port and duration are not spelled out here; the check is that the
    // source's markers are gone.
    EXPECT_NE(second->getTxPowerAntenna(), 2000.0f);
    EXPECT_NE(rfid->getStartStopSettings()->getStartGpiPort(), 2);
    EXPECT_NE(rfid->getStartStopSettings()->getStopDuration(), 800);
    const auto reader = rfid->getReaderSettings();
    EXPECT_EQ(reader->getSession(), 0);
    EXPECT_EQ(reader->getPopulationEstimate(), 32);
    EXPECT_EQ(reader->getSearchMode(), 2);
    // The carried-over peak filter stays on only in Expert, and needs single reads there.
    EXPECT_EQ(reader->getTagReportSize(), to == GLOBAL::EXPERT ? 0 : 1);
    // As a start makes the mode of its file: Tabletop's defaults hold the UHF values.
    EXPECT_EQ(rfid->getUHFSettings() != nullptr, to == GLOBAL::TABLETOP);
    EXPECT_EQ(rfid->getROFRFIDSettings() != nullptr, to == GLOBAL::ROF);
    // Depends on the target alone: the part comes from the new defaults, whether or not the source
    // had one.
    EXPECT_EQ(rfid->getMixedPopulationSettings() != nullptr, in(to, {GLOBAL::EXPERT, GLOBAL::TABLETOP}));
}

// The reader values expected for one target mode that keeps its RFID section. One row per target
// is enough, because changedContext gives every source the same reader values. A number equal to
// the source's means kept: Portal keeps RF mode 1004, while the cabinets set 0.
struct KeptReaderRow {
    int to;
    int session;
    int population;
    int readerMode;
    int searchMode;
    int tagReportSize;
};

// Source values: session 1, population 77, RF mode 1004, search mode 3, tag report size 0.
const KeptReaderRow KEPT_READER[] = {
    {GLOBAL::DISABLED, 1, 77, 1004, 3, 0},       {GLOBAL::UHF_LITE_CAB, 2, 128, 0, 1, 1},
    {GLOBAL::UHF_CAB, 2, 128, 0, 1, 1},          {GLOBAL::UHF_PORTAL, 2, 64, 1004, 1, 1},
    {GLOBAL::UHF_PORTAL_PLUS, 3, 64, 1, 1, 1},   {GLOBAL::UHF_ARCH, 2, 32, 1004, 1, 1},
    {GLOBAL::UHF_PORTAL_201, 2, 128, 1, 1, 1},
};

void expectKeptRfid(IContext& converted, const Source& from, int to) {
    const auto rfid = converted.getRFIDSettings();
    const auto reader = rfid->getReaderSettings();
    // A target without a row would pass this loop unchecked, so a mode that newly keeps its RFID
    // section needs a row in the table.
    for (const KeptReaderRow& row : KEPT_READER) {
        if (row.to != to) continue;
        EXPECT_EQ(reader->getSession(), row.session);
        EXPECT_EQ(reader->getPopulationEstimate(), row.population);
        EXPECT_EQ(reader->getReaderMode(), row.readerMode);
        EXPECT_EQ(reader->getSearchMode(), row.searchMode);
        EXPECT_EQ(reader->getTagReportSize(), row.tagReportSize);
    }
    const bool portal201 = to == GLOBAL::UHF_PORTAL_201;
    EXPECT_EQ(reader->getToggleSession(), !portal201);
    EXPECT_EQ(reader->getEnableLowDuty(), !portal201);
    // ROF's own values stay only where the result is not what a start makes of the mode's file
    // (Disabled, never stored; a mode no start makes on this reader): no other mode's file
    // holds them.
    const bool started = to != GLOBAL::DISABLED &&
                         GLOBAL::createContext(GLOBAL::makeCapabilitiesForMode(context_test::reader(), to), to)
                                 ->getOperationMode() == to;
    // The factory may answer with a context of another mode than the one asked for, which is why
    // started compares the mode it got. From ROF, the part is expected for Disabled and for
    // targets where the factory falls back.
    EXPECT_EQ(rfid->getROFRFIDSettings() != nullptr, from.mode == GLOBAL::ROF && !started);

    const auto antennas = rfid->getAntennas();
    if (portal201) {
        // Portal 201 brings four antennas with its own power of 3150, whatever the source had. The
        // fatal size check protects the index below.
        ASSERT_EQ(antennas.size(), 4u);
        EXPECT_FLOAT_EQ(antennas[1]->getTxPowerAntenna(), 3150.0f);
    } else {
        ASSERT_GE(antennas.size(), 2u);
        EXPECT_TRUE(antennas[1]->getEnabledAntenna());
        EXPECT_FLOAT_EQ(antennas[1]->getTxPowerAntenna(), 2000.0f);
    }

    const auto startStop = rfid->getStartStopSettings();
    if (to == GLOBAL::UHF_ARCH && from.mode == GLOBAL::ROF) {
        // Conveyor triggers mean nothing to an arch: the plain defaults.
        EXPECT_EQ(startStop->getStartCondition(), 0);
        EXPECT_EQ(startStop->getStartGpiPort(), 1);
        EXPECT_EQ(startStop->getStopDuration(), 500);
    } else {
        // Port and duration survive in every remaining case; Portal 201 fixes only the two
        // conditions.
        EXPECT_EQ(startStop->getStartGpiPort(), 2);
        EXPECT_EQ(startStop->getStopDuration(), 800);
        EXPECT_EQ(startStop->getStartCondition(), portal201 ? 1 : 3);
        EXPECT_EQ(startStop->getStopCondition1(), portal201 ? 0 : 2);
    }

    // Disabled takes the part as it is and Portal 201 drops it. The other targets need one, so
    // they keep the source's or create it with defaults: pause 5 from a source with UHF settings,
    // 2 from one without.
    const auto uhf = rfid->getUHFSettings();
    if (to == GLOBAL::DISABLED) {
        EXPECT_EQ(uhf != nullptr, from.uhf);
    } else if (portal201) {
        EXPECT_EQ(uhf, nullptr);
    } else {
        ASSERT_NE(uhf, nullptr);
        EXPECT_EQ(uhf->getCabReadingTime(), from.uhf ? 1500 : 1000);
        EXPECT_FLOAT_EQ(uhf->getArchTxPower(), from.uhf ? 2500.0f : 3000.0f);
        EXPECT_EQ(uhf->getPortalplusPause(), from.uhf ? 5 : 2);
        if (to == GLOBAL::UHF_PORTAL_PLUS) {
            EXPECT_FLOAT_EQ(uhf->getPortalplusTxPower(), 3025.0f);  // the fixture's region 0
            EXPECT_EQ(uhf->getPortalplusNoExitTimeout(), 3000);
        }
    }

    // changedContext switches multi mode on in every source, yet it may read true afterwards only
    // where the mixed population part came along.
    const bool mixedKept = to == GLOBAL::DISABLED && from.mixedPopulation;
    EXPECT_EQ(rfid->getMixedPopulationSettings() != nullptr, mixedKept);
    EXPECT_EQ(rfid->getEnableMultiMode(), mixedKept);
}

TEST(ContextConversion, EveryModeIntoEveryModeKeepsAndResetsItsShare) {
    // The contexts hold only a raw pointer to it, so it is declared outside the loops and outlives
    // them all.
    INTERFACES::Dispatcher dispatcher;
    for (int from : context_test::ALL_MODES) {
        // The pairs include a mode with itself. That conversion is no plain copy: Expert to Expert
        // still renews the RFID section and clears the antenna flags.
        for (int to : context_test::ALL_MODES) {
            SCOPED_TRACE("from " + std::to_string(from) + " to " + std::to_string(to));
            Source source{};
            const auto original = changedContext(from, &dispatcher, source);
            // A conversion may only read its source, so the source must write the same document
            // afterwards.
            const std::string before = original->toXML();
            const auto converted = GLOBAL::changeOperatingMode(original, to);
            ASSERT_NE(converted, nullptr);
            EXPECT_EQ(original->toXML(), before);

            // A failed ASSERT inside one of these functions leaves only that function, so the
            // other checks for the pair still run.
            expectBaseTakenOver(*converted, to, &dispatcher);
            expectDataOutput(*converted, to);
            expectDataFilter(*converted, source, to);
            expectComboAndGpo(*converted, source, to);
            if (renewsRfid(to)) {
                expectRenewedRfid(*converted, to);
            } else {
                expectKeptRfid(*converted, source, to);
            }
        }
    }
}

TEST(ContextConversion, SessionsTwoAndThreeAreKept) {
    struct Case {
        int to;
        int session;
        int expected;
    };
    // Sessions 2 and 3 pass through for these targets, and session 0 gives way to the target's own
    // value: 3 for Portal Plus, 2 for the cabinet. The grid test cannot show this, as its sources
    // all use session 1.
    const std::vector<Case> cases{
        {GLOBAL::UHF_CAB, 3, 3},         {GLOBAL::UHF_LITE_CAB, 3, 3},    {GLOBAL::UHF_PORTAL, 3, 3},
        {GLOBAL::UHF_ARCH, 3, 3},        {GLOBAL::UHF_PORTAL_201, 3, 3},  {GLOBAL::UHF_PORTAL_PLUS, 2, 2},
        {GLOBAL::UHF_PORTAL_PLUS, 0, 3}, {GLOBAL::UHF_CAB, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("to " + std::to_string(c.to) + " from session " + std::to_string(c.session));
        const auto source = GLOBAL::createContext(context_test::reader(), GLOBAL::EXPERT);
        source->getRFIDSettings()->getReaderSettings()->setSession(c.session);
        const auto converted = GLOBAL::changeOperatingMode(source, c.to);
        EXPECT_EQ(converted->getRFIDSettings()->getReaderSettings()->getSession(), c.expected);
    }
}

TEST(ContextConversion, PortalPlusPowerFollowsTheReadersRegion) {
    struct Case {
        int region;
        int country;
        float power;
    };
    // Region 13 allows the higher power in country 76 alone; elsewhere it lies outside the
    // portal's power table.
    for (const Case& c : {Case{0, 840, 3025.0f}, Case{13, 76, 3025.0f}, Case{13, 840, 2950.0f},
                          Case{2, 840, 2950.0f}, Case{1, 840, 2950.0f}}) {
        SCOPED_TRACE("region " + std::to_string(c.region) + ", country " + std::to_string(c.country));
        ReaderFixture fixture;
        // The region has to be set before reader() builds the capabilities from the fixture,
        // whereas the country is set on the finished object. Both must be in place before the
        // conversion looks up the power.
        fixture.region = c.region;
        auto caps = context_test::reader(fixture);
        caps->setCountryCode(c.country);
        // A UHF Portal source carries UHF settings whose own values must not survive.
        const auto source = GLOBAL::createContext(caps, GLOBAL::UHF_PORTAL);
        // Neither the 8000 set here nor the default may decide the timeout: the conversion writes
        // 3000.
        source->getRFIDSettings()->getUHFSettings()->setPortalplusNoExitTimeout(8000);
        const auto converted = GLOBAL::changeOperatingMode(source, GLOBAL::UHF_PORTAL_PLUS);
        const auto uhf = converted->getRFIDSettings()->getUHFSettings();
        EXPECT_FLOAT_EQ(uhf->getPortalplusTxPower(), c.power);
        EXPECT_EQ(uhf->getPortalplusNoExitTimeout(), 3000);
    }
}

TEST(ContextConversion, PortalPlusCrossingStateStartsOverButClonesAndAssignmentsKeepIt) {
    const auto caps = context_test::reader();
    // The crossing state is reached through the concrete class. The cast gives null if the factory
    // made another class, hence the fatal check.
    const auto first = std::dynamic_pointer_cast<GLOBAL::ContextUHFPortalPlus>(
        GLOBAL::createContext(caps, GLOBAL::UHF_PORTAL_PLUS));
    ASSERT_NE(first, nullptr);
    // Side 2 and a finished crossing both differ from the starting state of side 1 and not done,
    // so keeping and starting over can be told apart.
    first->setPortalSide(2);
    first->setCrossingDone(true);

    const auto converted = std::dynamic_pointer_cast<GLOBAL::ContextUHFPortalPlus>(
        GLOBAL::changeOperatingMode(first, GLOBAL::UHF_PORTAL_PLUS));
    ASSERT_NE(converted, nullptr);
    // Even from Portal Plus to Portal Plus the crossing starts over, since the conversion makes a
    // new context.
    EXPECT_EQ(converted->getPortalSide(), 1);
    EXPECT_FALSE(converted->isCrossingDone());

    const auto clone = std::dynamic_pointer_cast<GLOBAL::ContextUHFPortalPlus>(first->clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->getPortalSide(), 2);
    EXPECT_TRUE(clone->isCrossingDone());
    // Only the crossing state is carried on: the clone still waits for its configuration and has
    // its first start ahead of it.
    EXPECT_TRUE(clone->isStateConfigure());
    EXPECT_TRUE(clone->isFirstStart());

    *converted = *first;
    // The target had started over at side 1, so these values can only come from the assignment.
    EXPECT_EQ(converted->getPortalSide(), 2);
    EXPECT_TRUE(converted->isCrossingDone());

    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(first->toXML().c_str()), tinyxml2::XML_SUCCESS);
    // Loading its own document leaves the crossing state alone, so a settings update does not
    // disturb a crossing under way.
    EXPECT_EQ(first->load(&doc), 0);
    EXPECT_EQ(first->getPortalSide(), 2);
    EXPECT_TRUE(first->isCrossingDone());
}

TEST(ContextConversion, ExpertCloneBringsTheTagReportSizeOfBothIntoLine) {
    const auto expert = GLOBAL::createContext(context_test::reader(), GLOBAL::EXPERT);
    expert->getDataFilterSettings()->setPeakFilter(1);
    expert->getRFIDSettings()->getReaderSettings()->setTagReportSize(5);
    const auto clone = expert->clone();
    EXPECT_EQ(clone->getRFIDSettings()->getReaderSettings()->getTagReportSize(), 0);
    // Cloning an Expert context also writes to its source. With the peak filter on, the tag report
    // size must be 0, and the 5 is corrected in both contexts. That clone() is const does not
    // prevent this, because the sections are held through pointers.
    EXPECT_EQ(expert->getRFIDSettings()->getReaderSettings()->getTagReportSize(), 0);
}

TEST(ContextConversion, OtherClonesChangeNothingOfTheirSource) {
    const auto caps = context_test::reader();
    for (int mode : context_test::ALL_MODES) {
        // Expert is left out because its clone adjusts the source, as the test before this one
        // shows.
        if (mode == GLOBAL::EXPERT) continue;
        SCOPED_TRACE("mode " + std::to_string(mode));
        const auto context = GLOBAL::createContext(caps, mode);
        context->getDataFilterSettings()->setPeakFilter(1);
        // The same combination that Expert corrects, peak filter on with size 5, has to stay as it
        // is in the other modes.
        context->getRFIDSettings()->getReaderSettings()->setTagReportSize(5);
        const std::string before = context->toXML();
        const auto clone = context->clone();
        EXPECT_EQ(context->toXML(), before);
        EXPECT_EQ(clone->toXML(), before);
        // typeid on the dereferenced pointers gives the dynamic class, so a clone() that returned
        // some other context class with the same document would fail here.
        EXPECT_EQ(std::string(typeid(*clone).name()), std::string(typeid(*context).name()));
    }
}

// A context of `mode` with a population estimate and a software code mask of its own.
std::shared_ptr<IContext> assignmentSource(int mode) {
    auto context = GLOBAL::createContext(context_test::reader(), mode);
    context->getRFIDSettings()->getReaderSettings()->setPopulationEstimate(77);
    GLOBAL::SwCodemask mask;
    mask.mask = "30";
    mask.antennas = FLAGS_A;
    // Removes what the mode starts with, so that index 0 in expectAssignment is the mask added
    // below.
    context->getDataFilterSettings()->clearSwCodemasks();
    context->getDataFilterSettings()->addSwCodemask(mask);
    return context;
}

// Assigns a changed context of the class to a fresh one and reports whether the target
// was adapted (its RFID section renewed and its code-mask antennas cleared) or copied.
template <class Context>
void expectAssignment(int mode, bool adapts) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    // The factory returns the interface type, so the target is built through the class's
    // constructor that takes an IContext.
    Context target(*GLOBAL::createContext(context_test::reader(), mode));
    // The cast succeeds only when the factory makes exactly this class, or one derived from it,
    // for the mode. A wrong pair of class and mode ends at the next check.
    const auto source = std::dynamic_pointer_cast<Context>(assignmentSource(mode));
    ASSERT_NE(source, nullptr);
    target = *source;
    EXPECT_TRUE(target.isStateConfigure());
    const int population = source->getRFIDSettings()->getReaderSettings()->getPopulationEstimate();
    // Compares two truths: a copying class shows the source's 77, so the left side is true and
    // adapts is false; an adapting class shows the renewed default instead, so both sides turn
    // around.
    EXPECT_EQ(target.getRFIDSettings()->getReaderSettings()->getPopulationEstimate() == population, !adapts);
    EXPECT_EQ(target.getDataFilterSettings()->getSwCodemasks().at(0).antennas, adapts ? NO_FLAGS : FLAGS_A);
    // The target keeps its own sections: a later change of the source does not reach it.
    source->getDataOutputSettings()->setPrefix("after");
    EXPECT_NE(target.getDataOutputSettings()->getPrefix(), "after");
}

// Expert, ROF, Tabletop and Tunnel2 run their conversion from their own mode on assignment;
// the other modes only copy.
TEST(ContextConversion, AssignmentAdaptsOnlyInTheModesThatRenewTheirRfidSection) {
    // The class is a template argument and cannot be chosen from a mode number at run time, so
    // each pair is written out and a new mode needs its own line.
    expectAssignment<GLOBAL::ContextDisabled>(GLOBAL::DISABLED, false);
    expectAssignment<GLOBAL::ContextExpert>(GLOBAL::EXPERT, true);
    expectAssignment<GLOBAL::ContextUHFLiteCab>(GLOBAL::UHF_LITE_CAB, false);
    expectAssignment<GLOBAL::ContextUHFCab>(GLOBAL::UHF_CAB, false);
    expectAssignment<GLOBAL::ContextUHFPortal>(GLOBAL::UHF_PORTAL, false);
    expectAssignment<GLOBAL::ContextUHFPortalPlus>(GLOBAL::UHF_PORTAL_PLUS, false);
    expectAssignment<GLOBAL::ContextTabletop>(GLOBAL::TABLETOP, true);
    expectAssignment<GLOBAL::ContextUHFArch>(GLOBAL::UHF_ARCH, false);
    expectAssignment<GLOBAL::ContextROF>(GLOBAL::ROF, true);
    expectAssignment<GLOBAL::ContextTunnel2>(GLOBAL::TUNNEL2, true);
    expectAssignment<GLOBAL::ContextUHFPortal201>(GLOBAL::UHF_PORTAL_201, false);
}

TEST(ContextConversion, CabinetAndPortalIgnoreComboAndGpoOfALoadedDocument) {
    const auto caps = context_test::reader();
    // An Expert document serves as input because it carries both sections that the modes below
    // have to ignore.
    const auto expert = GLOBAL::createContext(caps, GLOBAL::EXPERT);
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(expert->toXML().c_str()), tinyxml2::XML_SUCCESS);
    for (int mode : {GLOBAL::UHF_CAB, GLOBAL::UHF_LITE_CAB, GLOBAL::UHF_PORTAL, GLOBAL::UHF_PORTAL_PLUS}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const auto context = GLOBAL::createContext(caps, mode);
        EXPECT_EQ(context->load(&doc), 0);
        // These contexts have no such sections to begin with, and a load must not create them from
        // the document.
        EXPECT_EQ(context->getComboSettings(), nullptr);
        EXPECT_EQ(context->getGPOSettings(), nullptr);
    }
}

TEST(ContextConversion, Portal201LoadDoesNotReapplyItsFixedValues) {
    const auto caps = context_test::reader();
    const auto saved = GLOBAL::createContext(caps, GLOBAL::UHF_PORTAL_201);
    // The three values differ from what a conversion to Portal 201 sets up or leaves alone, so
    // each would show if load ran those steps again. The reader name, for one, would return to
    // PORTAL201_READER_NAME.
    saved->getDataOutputSettings()->setReaderName("gate-3");
    saved->getRFIDSettings()->getReaderSettings()->setSession(3);
    saved->getRFIDSettings()->getAntennas().at(2)->setEnabledAntenna(false);
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(saved->toXML().c_str()), tinyxml2::XML_SUCCESS);

    const auto loaded = GLOBAL::createContext(caps, GLOBAL::UHF_PORTAL_201);
    EXPECT_EQ(loaded->load(&doc), 0);
    EXPECT_EQ(loaded->getDataOutputSettings()->getReaderName(), "gate-3");
    EXPECT_EQ(loaded->getRFIDSettings()->getReaderSettings()->getSession(), 3);
    EXPECT_FALSE(loaded->getRFIDSettings()->getAntennas().at(2)->getEnabledAntenna());
}

// A hand-made context may lack sections or a service; converting it must not fail.
TEST(ContextConversion, ContextWithoutSectionsConvertsToEveryMode) {
    // Overrides just the three methods it needs to be created and sets nothing, so its sections,
    // service and dispatcher are whatever IContext starts with.
    class Bare : public IContext {
    public:
        // The null result means a conversion cannot build on a clone of its source; it has to read
        // the source's members and cope with missing ones.
        std::shared_ptr<IContext> clone() const override { return nullptr; }
        int load(const tinyxml2::XMLDocument*) override { return 0; }
        std::string toXML() override { return std::string(); }
    };
    const auto bare = std::make_shared<Bare>();
    for (int to : context_test::ALL_MODES) {
        SCOPED_TRACE("to " + std::to_string(to));
        const auto converted = GLOBAL::changeOperatingMode(bare, to);
        ASSERT_NE(converted, nullptr);
        // Without a service, ZAV OdodazUvez cannot learn the region and Expert stands in.
        EXPECT_EQ(converted->getOperationMode(), to == GLOBAL::UHF_PORTAL_PLUS ? GLOBAL::EXPERT : to);
        // Holds also for the modes that normally renew this section: without a service there are
        // no defaults to take, so it stays null.
        EXPECT_EQ(converted->getRFIDSettings(), nullptr);
    }
}

}  // namespace
