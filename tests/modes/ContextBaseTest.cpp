/*
 * Checks how a mode context holds, clones, assigns, writes and loads its settings sections, one
 * operation mode at a time. Most tests fill a context with giveDefaultSections, move it off the
 * defaults with changeEverySection and compare the texts from sectionTexts, so equality there
 * means equal document content, not the same objects. LAYOUT_ROWS holds the expected result per
 * mode: the writing test reads its W flags and the loading test its L flags. The network section
 * is no document section, so the tests look at it separately.
 */
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modes/ContextDocument.h"
#include "settings/BasicComboSettings.h"
#include "settings/BasicConfigurationService.h"
#include "settings/BasicDataFilterSettings.h"
#include "settings/BasicDataOutputSettings.h"
#include "settings/BasicGPOItem.h"
#include "settings/BasicGPOSettings.h"
#include "settings/BasicNetworkSettings.h"
#include "settings/BasicSystemSettings.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/DualDataFilterSettings.h"
#include "settings/DualRFIDSettings.h"
#include "settings/IStartStopSettings.h"
#include "settings/OperationMode.h"
#include "tests/modes/ModesTestSupport.h"

namespace {

using modes_test::BusLog;
using modes_test::ModeContext;
using modes_test::RecordingManager;

// Every section a context can hold, with its defaults.
void giveDefaultSections(INTERFACES::IContext& context, int mode) {
    // The mode passed here may differ from the context's own. LoadOfEachMode passes EXPERT for
    // every row, so that all its contexts start from the same RFID defaults as the writer and
    // their texts can be compared.
    auto rfid = std::make_shared<GLOBAL::DualRFIDSettings>(mode);
    // Only the ROF mode has a ROF part.
    if (mode != GLOBAL::ROF) rfid->setROFRFIDSettings(nullptr);
    context.setRFIDSettings(rfid);
    context.setDataFilterSettings(
        std::make_shared<GLOBAL::DualDataFilterSettings>(std::make_shared<GLOBAL::BasicDataFilterSettings>()));
    context.setDataOutputSettings(std::make_shared<GLOBAL::BasicDataOutputSettings>());
    context.setComboSettings(std::make_shared<GLOBAL::BasicComboSettings>());
    context.setGPOSettings(std::make_shared<GLOBAL::BasicGPOSettings>());
    context.setSystemSettings(std::make_shared<GLOBAL::BasicSystemSettings>());
    // sectionTexts leaves this section out, so the clone and load tests check it by pointer.
    context.setNetworkSettings(std::make_shared<GLOBAL::BasicNetworkSettings>());
}

// One value away from the defaults in each document section.
void changeEverySection(INTERFACES::IContext& context) {
    // The getters' results are used without a null check, so giveDefaultSections has to run first.
    // Each value set here must differ from its default, or LoadOfEachMode stops at its ASSERT_NE.
    context.getRFIDSettings()->getStartStopSettings()->setStopDuration(4321);
    context.getDataFilterSettings()->setNumberOfReadingWindows(7);
    context.getDataOutputSettings()->setReaderName("dock-7");
    context.getComboSettings()->setComboMode(2);
    context.getGPOSettings()->getGPOItems().at(0)->setMode(1);
    context.getSystemSettings()->setNtpServer1("ntp.example.org");
}

// The document text of each section, in document order.
std::array<std::string, GLOBAL::DOCUMENT_SECTION_COUNT> sectionTexts(INTERFACES::IContext& context) {
    // The order is a contract: LayoutRow::sections and SECTION_NAMES use the same indexes, from 0
    // for RFID to 5 for system. Moving one entry here alone would check a section against another
    // section's flags. All six sections must be set, as each is dereferenced.
    return {context.getRFIDSettings()->toXML(),       context.getDataFilterSettings()->toXML(),
            context.getDataOutputSettings()->toXML(), context.getComboSettings()->toXML(),
            context.getGPOSettings()->toXML(),        context.getSystemSettings()->toXML()};
}

const char* const SECTION_NAMES[] = {"RFID", "data filter", "data output", "combo", "GPO", "system"};

// Which sections each operation mode writes (W) and loads (L).
struct LayoutRow {
    // Also the number expected in the document's mode element.
    int mode;
    // One flag string per section. "WL" is written and loaded, "L" is loaded from a document but
    // left out when writing, and an empty string is neither.
    std::array<const char*, GLOBAL::DOCUMENT_SECTION_COUNT> sections;
};
// Modes 2 and 3 are the uneven ones: they load a combo section but do not write it. A mode 2
// context holding all sections therefore writes RFID, data filter, data output and system, and
// nothing for indexes 3 and 4.
const LayoutRow LAYOUT_ROWS[] = {
    {0, {"WL", "WL", "WL", "WL", "WL", "WL"}},  {1, {"WL", "WL", "WL", "WL", "WL", "WL"}},
    {2, {"WL", "WL", "WL", "L", "", "WL"}},     {3, {"WL", "WL", "WL", "L", "", "WL"}},
    {4, {"WL", "WL", "WL", "", "", "WL"}},      {5, {"WL", "WL", "WL", "", "", "WL"}},
    {6, {"WL", "WL", "WL", "WL", "WL", "WL"}},  {7, {"WL", "WL", "WL", "", "WL", "WL"}},
    {8, {"WL", "WL", "WL", "WL", "WL", "WL"}},  {9, {"WL", "WL", "WL", "WL", "WL", "WL"}},
    {10, {"WL", "WL", "WL", "", "WL", "WL"}},
};

// An empty flag string gives npos for either flag and so counts as neither written nor loaded.
bool has(const char* flags, char flag) { return std::string(flags).find(flag) != std::string::npos; }

// Ends inside the open mode element; the tests append the number and the closing tag. Documents
// are compared as exact text, so even the blank before the closing mark of the XML declaration
// counts.
const std::string HEADER = "<?xml version=\"1.0\" ?><TavelinSettings><current_operation_mode>";

TEST(ContextBase, FreshContext) {
    ModeContext context(GLOBAL::EXPERT);
    EXPECT_TRUE(context.isStateInit());
    EXPECT_FALSE(context.isStateConfigure() || context.isStateIdle() || context.isStateRequestReading() ||
                 context.isStateReading() || context.isStateRequestStopReading());
    EXPECT_EQ(context.getType(), GLOBAL::CONTEXT);
    EXPECT_EQ(context.getDispatcher(), nullptr);
    EXPECT_TRUE(context.getConnectedAntennas().empty());
    EXPECT_FALSE(context.getGpi1State() || context.getGpi2State() || context.getGpi3State() || context.getGpi4State());
    EXPECT_FALSE(context.isFirstStart()) << "only four modes keep the first-start flag";
    // The setter accepts the flag, but this context does not keep it, so the getter still answers
    // false.
    context.setFirstStart(true);
    EXPECT_FALSE(context.isFirstStart());
    // Sections and service start out null, so whoever uses a fresh context has to set them before
    // dereferencing what the getters return.
    EXPECT_EQ(context.getRFIDSettings(), nullptr);
    EXPECT_EQ(context.getConfigurationService(), nullptr);
}

TEST(ContextBase, KindIsSettable) {
    ModeContext context(GLOBAL::EXPERT);
    context.setType(GLOBAL::CONTEXT_SUBMITTED);
    // The literal pins the number behind CONTEXT_SUBMITTED, so renumbering the constant fails
    // here.
    EXPECT_EQ(context.getType(), 1);
}

TEST(ContextBase, TextLookupsGiveNothing) {
    ModeContext context(GLOBAL::ROF);
    tinyxml2::XMLDocument doc;
    // The element is present and holds 8, so the empty text and the -1 below are the lookups'
    // fixed answers and not the result of a missing element.
    ASSERT_EQ(doc.Parse("<TavelinSettings><current_operation_mode>8</current_operation_mode></TavelinSettings>"),
              tinyxml2::XML_SUCCESS);
    EXPECT_EQ(context.getText("current_operation_mode", &doc), "");
    EXPECT_EQ(context.getInt("current_operation_mode", &doc), -1);
}

TEST(ContextBase, SectionsAreSharedNotCopied) {
    ModeContext context(GLOBAL::EXPERT);
    auto combo = std::make_shared<GLOBAL::BasicComboSettings>();
    context.setComboSettings(combo);
    EXPECT_EQ(context.getComboSettings(), combo);
    // Changed through the caller's own pointer after it was handed over; the context must show the
    // new value.
    combo->setComboMode(2);
    EXPECT_EQ(context.getComboSettings()->getComboMode(), 2);
}

TEST(ContextBase, AntennaReportedTwiceIsListedTwice) {
    ModeContext context(GLOBAL::EXPERT);
    context.addConnectedAntenna(3);
    context.addConnectedAntenna(1);
    context.addConnectedAntenna(3);
    // The list keeps the order of the reports, neither sorted nor freed of duplicates.
    EXPECT_EQ(context.getConnectedAntennas(), (std::vector<int>{3, 1, 3}));
}

TEST(ContextBase, SwitchingStateSendsNothing) {
    BusLog log;
    RecordingManager manager(log);
    ModeContext context(GLOBAL::EXPERT);
    // Without a dispatcher a message would have nowhere to go, and the empty log below would prove
    // nothing.
    context.setDispatcher(&manager);
    context.setStateReading();
    EXPECT_TRUE(context.isStateReading());
    EXPECT_TRUE(log.take().empty());
}

// A clone never continues its source: it waits for its own configuration.
TEST(ContextBase, CloneOfAReadingSubmittedContext) {
    BusLog log;
    RecordingManager manager(log);
    ModeContext source(GLOBAL::EXPERT);
    giveDefaultSections(source, GLOBAL::EXPERT);
    source.setDispatcher(&manager);
    source.setType(GLOBAL::CONTEXT_SUBMITTED);
    source.setGpi2State(true);
    source.setGpi4State(true);
    source.addConnectedAntenna(2);
    source.addConnectedAntenna(4);
    source.setStateReading();
    const auto service = std::make_shared<GLOBAL::BasicConfigurationService>(GLOBAL::makeCapabilities());
    source.setConfigurationService(service);

    // Three rules meet in a clone. The dispatcher and the service are shared with the source, the
    // sections are copied into new objects, and state and kind start over: the source is reading
    // and submitted, the copy is in the configure state with kind CONTEXT.
    const auto copy = source.clone();
    EXPECT_EQ(copy->getConfigurationService(), service) << "copies share the service";
    EXPECT_TRUE(copy->isStateConfigure());
    EXPECT_TRUE(source.isStateReading());
    EXPECT_EQ(copy->getType(), GLOBAL::CONTEXT);
    EXPECT_EQ(copy->getDispatcher(), &manager);
    EXPECT_FALSE(copy->getGpi1State());
    EXPECT_TRUE(copy->getGpi2State());
    EXPECT_FALSE(copy->getGpi3State());
    EXPECT_TRUE(copy->getGpi4State());
    EXPECT_EQ(copy->getConnectedAntennas(), (std::vector<int>{2, 4}));

    // Equal texts and different pointers prove a deep copy only together: equal texts alone would
    // also fit shared sections, and different pointers alone would fit sections with other
    // contents.
    EXPECT_EQ(sectionTexts(*copy), sectionTexts(source)) << "equal contents";
    EXPECT_NE(copy->getRFIDSettings(), source.getRFIDSettings());
    EXPECT_NE(copy->getDataFilterSettings(), source.getDataFilterSettings());
    EXPECT_NE(copy->getDataOutputSettings(), source.getDataOutputSettings());
    EXPECT_NE(copy->getComboSettings(), source.getComboSettings());
    EXPECT_NE(copy->getGPOSettings(), source.getGPOSettings());
    EXPECT_NE(copy->getSystemSettings(), source.getSystemSettings());
    // A missing network section would also differ from the source's pointer, and sectionTexts does
    // not cover it, so null has to be ruled out first.
    ASSERT_NE(copy->getNetworkSettings(), nullptr);
    EXPECT_NE(copy->getNetworkSettings(), source.getNetworkSettings());

    changeEverySection(*copy);
    EXPECT_EQ(source.getComboSettings()->getComboMode(), 0);
    EXPECT_EQ(source.getDataOutputSettings()->getReaderName(), GLOBAL::BasicDataOutputSettings().getReaderName());

    // The copy is driven on its own: configuring it leaves the source reading.
    copy->configure();
    // The copy inherited the source's manager, so its configure call shows up in the same log.
    EXPECT_FALSE(log.take().empty());
    EXPECT_TRUE(source.isStateReading());
}

TEST(ContextBase, CopyOfAContextWithoutComboHasNone) {
    ModeContext source(GLOBAL::UHF_PORTAL);
    source.setDataOutputSettings(std::make_shared<GLOBAL::BasicDataOutputSettings>());
    // Only the data output section was set. The other sections must stay null in the copy instead
    // of being filled with defaults.
    const auto copy = source.clone();
    EXPECT_EQ(copy->getComboSettings(), nullptr);
    EXPECT_EQ(copy->getRFIDSettings(), nullptr);
    EXPECT_NE(copy->getDataOutputSettings(), nullptr);
}

TEST(ContextBase, Assignment) {
    BusLog log;
    RecordingManager managerA(log);
    RecordingManager managerB(log);
    ModeContext a(GLOBAL::EXPERT);
    giveDefaultSections(a, GLOBAL::EXPERT);
    a.setDispatcher(&managerA);
    a.setType(GLOBAL::CONTEXT_SUBMITTED);
    a.setStateIdle();
    // Kept to show later that the assignment leaves this very object in place, and not just an
    // equal one.
    const auto ownCombo = a.getComboSettings();
    const auto ownService = std::make_shared<GLOBAL::BasicConfigurationService>(GLOBAL::makeCapabilities());
    a.setConfigurationService(ownService);

    // Apart from data output, b holds no section and also no service, so one assignment shows both
    // what replaces and what is left alone.
    ModeContext b(GLOBAL::EXPERT);
    b.setDataOutputSettings(std::make_shared<GLOBAL::BasicDataOutputSettings>());
    b.getDataOutputSettings()->setReaderName("from-b");
    b.setDispatcher(&managerB);
    b.setGpi3State(true);
    b.addConnectedAntenna(1);

    // Before this, a is idle and b is fresh. The result is the configure state, so neither side's
    // state is carried over.
    a = b;
    EXPECT_TRUE(a.isStateConfigure());
    EXPECT_EQ(a.getType(), GLOBAL::CONTEXT_SUBMITTED) << "the kind stays";
    EXPECT_EQ(a.getDispatcher(), &managerA) << "the dispatcher stays";
    EXPECT_TRUE(a.getGpi3State());
    EXPECT_EQ(a.getConnectedAntennas(), (std::vector<int>{1}));
    EXPECT_EQ(a.getDataOutputSettings()->getReaderName(), "from-b");
    EXPECT_NE(a.getDataOutputSettings(), b.getDataOutputSettings()) << "a deep copy";
    EXPECT_EQ(a.getComboSettings(), ownCombo) << "what b lacks stays in place";
    EXPECT_EQ(a.getConfigurationService(), ownService);
    // The service follows the same rule as the sections: null in the source leaves the target's
    // own, a present one takes its place. Unlike a section, it is taken over as the same object.
    const auto serviceOfB = std::make_shared<GLOBAL::BasicConfigurationService>(GLOBAL::makeCapabilities());
    b.setConfigurationService(serviceOfB);
    a = b;
    EXPECT_EQ(a.getConfigurationService(), serviceOfB);

    // Events still reach a's own states after the assignment.
    a.configure();
    // The assignment left a in the configure state; these two events take it from there to idle.
    a.configured();
    EXPECT_TRUE(a.isStateIdle());

    // Any other assignment would put a into the configure state, as seen above, so still reading
    // afterwards shows that the self-assignment did no work.
    a.setStateReading();
    const ModeContext& self = a;
    a = self;
    EXPECT_TRUE(a.isStateReading()) << "self-assignment does nothing";
}

TEST(ContextBase, DocumentWithoutSections) {
    // No section is set, so even the modes that write all six must skip the null ones. Mode 4 then
    // yields the header, 4 and the closing tags, nothing else.
    for (const LayoutRow& row : LAYOUT_ROWS) {
        ModeContext context(row.mode);
        EXPECT_EQ(context.toXML(),
                  HEADER + std::to_string(row.mode) + "</current_operation_mode></TavelinSettings>");
    }
}

// Each mode writes its own number and its sections in document order, on one line.
TEST(ContextBase, DocumentOfEachMode) {
    for (const LayoutRow& row : LAYOUT_ROWS) {
        SCOPED_TRACE("mode " + std::to_string(row.mode));
        ModeContext context(row.mode);
        giveDefaultSections(context, row.mode);
        changeEverySection(context);
        const auto texts = sectionTexts(context);

        // The expected text is put together from the sections' own toXML, so this comparison
        // checks the choice and order of sections, not what they write about themselves.
        std::string expected = HEADER + std::to_string(row.mode) + "</current_operation_mode>";
        for (int i = 0; i < GLOBAL::DOCUMENT_SECTION_COUNT; ++i) {
            if (has(row.sections[i], 'W')) expected += texts[i];
        }
        expected += "</TavelinSettings>";
        const std::string document = context.toXML();
        EXPECT_EQ(document, expected);
        EXPECT_EQ(document.find("\n"), std::string::npos);
        EXPECT_NE(document.find("<RFIDSettings>"), std::string::npos);
        // The comparison above would also pass if a section's toXML gave an empty text; looking
        // for the tags rules that out.
        EXPECT_EQ(document.find("<ComboSettings>") != std::string::npos, has(row.sections[3], 'W'));
        EXPECT_EQ(document.find("<GPOSettings>") != std::string::npos, has(row.sections[4], 'W'));
    }
}

// Each mode loads exactly its sections from a document holding all six; the network
// section never changes.
TEST(ContextBase, LoadOfEachMode) {
    // The writer's mode must write all six sections, or an L flag would have no element to load.
    // Its RFID defaults are made for EXPERT, like those of the contexts below.
    ModeContext writer(GLOBAL::DISABLED);
    giveDefaultSections(writer, GLOBAL::EXPERT);
    changeEverySection(writer);
    const auto changed = sectionTexts(writer);
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(writer.toXML().c_str()), tinyxml2::XML_SUCCESS);

    for (const LayoutRow& row : LAYOUT_ROWS) {
        SCOPED_TRACE("mode " + std::to_string(row.mode));
        ModeContext context(row.mode);
        giveDefaultSections(context, GLOBAL::EXPERT);
        const auto defaults = sectionTexts(context);
        const auto network = context.getNetworkSettings();

        EXPECT_EQ(context.load(&document), 0);
        const auto loaded = sectionTexts(context);
        for (int i = 0; i < GLOBAL::DOCUMENT_SECTION_COUNT; ++i) {
            // Were a changed value equal to its default, a loaded and an ignored section would
            // look the same and the flag would go untested.
            ASSERT_NE(changed[i], defaults[i]) << SECTION_NAMES[i] << ": the test must change every section";
            // For mode 2 the combo section must take the document's combo mode 2, while the GPO
            // section keeps its default although the document holds a changed one.
            EXPECT_EQ(loaded[i], has(row.sections[i], 'L') ? changed[i] : defaults[i]) << SECTION_NAMES[i];
        }
        EXPECT_EQ(context.getNetworkSettings(), network);
    }
}

// The context reads neither the root nor the mode element: a document without sections
// returns 0 and leaves the context holding the same section objects (what a section makes
// of its own missing elements is the section's rule), and no document changes nothing.
TEST(ContextBase, LoadWithoutSectionElements) {
    ModeContext context(GLOBAL::EXPERT);
    giveDefaultSections(context, GLOBAL::EXPERT);
    changeEverySection(context);
    const auto rfid = context.getRFIDSettings();
    const auto combo = context.getComboSettings();
    const auto before = sectionTexts(context);

    // A null document gives 0 as well, so the return value does not tell a caller whether anything
    // was loaded.
    EXPECT_EQ(context.load(nullptr), 0);
    EXPECT_EQ(sectionTexts(context), before);

    tinyxml2::XMLDocument rootOnly;
    ASSERT_EQ(rootOnly.Parse("<TavelinSettings><current_operation_mode>4</current_operation_mode></TavelinSettings>"),
              tinyxml2::XML_SUCCESS);
    // The document names mode 4, but the context stays EXPERT: choosing the mode is not load's
    // task.
    EXPECT_EQ(context.load(&rootOnly), 0);
    EXPECT_EQ(context.getRFIDSettings(), rfid);
    EXPECT_EQ(context.getComboSettings(), combo);
    EXPECT_EQ(context.getComboSettings()->getComboMode(), 2);
    EXPECT_EQ(context.getOperationMode(), GLOBAL::EXPERT);

    // Loading fills sections that exist and creates none, so a context without sections still has
    // none afterwards.
    ModeContext empty(GLOBAL::EXPERT);
    EXPECT_EQ(empty.load(&rootOnly), 0);
    EXPECT_EQ(empty.getRFIDSettings(), nullptr);
}

// A cabinet context loads a combo section only when one was set on it.
TEST(ContextBase, CabinetWithoutComboLoadsNone) {
    ModeContext writer(GLOBAL::DISABLED);
    giveDefaultSections(writer, GLOBAL::EXPERT);
    changeEverySection(writer);
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(writer.toXML().c_str()), tinyxml2::XML_SUCCESS);

    ModeContext cabinet(GLOBAL::UHF_CAB);
    cabinet.setDataOutputSettings(std::make_shared<GLOBAL::BasicDataOutputSettings>());
    EXPECT_EQ(cabinet.load(&document), 0);
    EXPECT_EQ(cabinet.getComboSettings(), nullptr);
    // Shows that the load did read the document, so the null combo section above is not the result
    // of a load that did nothing.
    EXPECT_EQ(cabinet.getDataOutputSettings()->getReaderName(), "dock-7");
}

}  // namespace
