// The reader manager started against a simulated reader: the components and their wiring,
// and the configuration that the reader's capabilities set off.

#include "tests/manager/ReaderManagerTestSupport.h"

#include "core/CommandsRORA.h"
#include "llrp/LLRPMessage.h"
#include "settings/INetworkSettings.h"
#include "settings/IRFIDSettings.h"
#include "settings/IUHFSettings.h"
#include "settings/OperationMode.h"

#include <condition_variable>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace ReaderManagerTest;

namespace {

using StringList = std::vector<std::string>;

// The simulator answers with its own reader; which contexts the manager built is read back.
TEST_F(StartedManager, ComponentsAreWiredInTheOrderOfTheBus) {
    startManager();
    // The whole list is compared, in order, so a component that is missing, attached twice or
    // attached in another order fails the test.
    EXPECT_EQ(observerNames(*manager), (StringList{"RLLM", "LLRPM", "CIM", "DM"}));
    EXPECT_EQ(observerNames(*manager->getLLRPManager()), (StringList{"DM", "RORA"}));
    EXPECT_EQ(observerNames(*manager->getDataManager()), (StringList{"CIM"}));
    EXPECT_EQ(observerNames(*manager->getReaderShell()), (StringList{"RORA"}));
    // The manager observes the hub once; the outputs that the context in force enables are
    // attached by the hub itself, after the manager.
    const StringList hub = observerNames(*manager->getOutputHub());
    // Counting the name instead of comparing the list keeps the test independent of which outputs
    // the context enables.
    EXPECT_EQ(std::count(hub.begin(), hub.end(), "RORA"), 1);
}

TEST_F(StartedManager, FailedConnectCreatesNothingElse) {
    // The simulator goes away before the manager is made, so nothing answers on the port that the
    // manager is given.
    sim->stop();
    manager = makeManager(sim->getPort());
    // A negative result stands for the failed start; the other tests that call start() themselves
    // expect exactly 1.
    EXPECT_LT(manager->start(), 0);
    // The LLRP manager outlives the failed connect, while the hub, the data manager and the shell
    // are still null. Code that runs after a failed start must therefore check these before using
    // them.
    EXPECT_NE(manager->getLLRPManager(), nullptr);
    EXPECT_EQ(manager->getOutputHub(), nullptr);
    EXPECT_EQ(manager->getDataManager(), nullptr);
    EXPECT_EQ(manager->getReaderShell(), nullptr);
    EXPECT_TRUE(manager->getObservers().empty());
    EXPECT_EQ(manager->getContext(), nullptr);
}

TEST_F(StartedManager, WithoutFilesTheExpertDefaultsAreAppliedAndSavedToBoth) {
    startManager();
    // Falling back to the defaults is logged at error level, although the manager then starts
    // normally.
    EXPECT_EQ(log.countExact("default config is loaded", GLOBAL::ERROR), 1);
    EXPECT_EQ(log.countExact("New configuration applied", GLOBAL::INFO), 1);
    // The fake reader shell's address, as the reader reports it, in upper case.
    EXPECT_EQ(recorder.macLines(), (StringList{"Mac: 0A:1B:2C:3D:4E:5F"}));
    // A fatal check, because the lines below go through the context without testing it again.
    ASSERT_NE(manager->getContext(), nullptr);
    EXPECT_EQ(manager->getContext()->getOperationMode(), GLOBAL::EXPERT);
    EXPECT_EQ(manager->getCapabilities()->getModelNumber(), 2001002);
    const std::string saved = readFile(mainPath);
    EXPECT_NE(saved.find("<current_operation_mode>1</current_operation_mode>"), std::string::npos);
    // The shadow is compared with the text of the main file as a whole, so the two copies must
    // agree to the byte and not just in the mode.
    EXPECT_EQ(readFile(shadowPath), saved);
    EXPECT_GE(recorder.loggerConfigurations(), 1);
    // The reader was configured for the mode: its ROSpec arrived and the context left the
    // configuring state when the reader confirmed it.
    EXPECT_TRUE(eventually([&] { return !sim->rospecStates().empty(); }, 5000));
    // The confirmation comes from the reader after the start has been logged, so the state is
    // polled for up to five seconds instead of being read once.
    EXPECT_TRUE(eventually([&] { return !manager->getContext()->isStateConfigure(); }, 5000));
    // Every component got the capabilities and then the context.
    const auto contexts = recorder.sentOfClass<INTERFACES::IContext>("all");
    // Calling back() on an empty vector is undefined, so the test stops here if no context was
    // sent.
    ASSERT_FALSE(contexts.empty());
    // Shared pointers compare by identity: the last context handed round, the manager's own and
    // those of the components below must be one and the same object, not equal copies.
    EXPECT_EQ(contexts.back(), manager->getContext());
    EXPECT_EQ(manager->getReaderShell()->getContext(), manager->getContext());
    EXPECT_EQ(manager->getLLRPManager()->getContext(), manager->getContext());
    EXPECT_EQ(manager->getDataManager()->getContext(), manager->getContext());
}

TEST_F(StartedManager, AtStartTheReaderShellFillsInTheAddressesAndTheSyslogIsConfigured) {
    startManager();
    const std::string shellFolder = SIM::FakeReaderShell::stateFolderFor(folder.path + "/usr/bin/rshell");
    const auto commands = SIM::FakeReaderShell::commands(shellFolder);
    // The next check builds a range up to begin() + 3, which is valid only if at least three
    // commands were recorded.
    ASSERT_GE(commands.size(), 3u);
    // Only the first three commands are fixed, in this order. Later ones, such as the syslog query
    // awaited at the end, may follow at their own time.
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 3),
              (std::vector<std::string>{"show system platform", "show network summary", "show network dns"}));
    // What the reader reported is in the context that every component holds.
    const auto network = manager->getContext()->getNetworkSettings();
    ASSERT_NE(network, nullptr);
    EXPECT_EQ(network->getNetworkMacAddress(), "0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(network->getNetworkIp(), "192.168.1.50");
    EXPECT_EQ(network->getNetworkHostname(), "reader-sim");
    EXPECT_EQ(manager->getContext()->getSystemSettings()->getInformationMacAddress(), "0A:1B:2C:3D:4E:5F");
    // Configuring the mode brings the reader's syslog in line with the settings.
    EXPECT_TRUE(eventually(
        [&] {
            // The record is read afresh on every poll, since the command may be added after the
            // test has begun to wait.
            const auto now = SIM::FakeReaderShell::commands(shellFolder);
            return std::find(now.begin(), now.end(), "show logging summary") != now.end();
        },
        5000));
}

TEST_F(StartedManager, OnlyTheShadowCopyIsLoadedAndTheMainFileWrittenAgain) {
    // No main file is written, so the name "from-shadow" can reach the context and the main file
    // only by way of the shadow copy.
    writeFile(shadowPath, configurationText(GLOBAL::EXPERT, readerNamed("from-shadow")));
    startManager();
    EXPECT_EQ(log.countExact("shadow config file is loaded", GLOBAL::ERROR), 1);
    EXPECT_EQ(log.countExact("default config is loaded"), 0);
    EXPECT_EQ(readerNameOf(manager->getContext()), "from-shadow");
    // The search shows whose settings were written; the comparison after it shows that both files
    // were left with the same text.
    EXPECT_NE(readFile(mainPath).find("from-shadow"), std::string::npos);
    EXPECT_EQ(readFile(mainPath), readFile(shadowPath));
}

TEST_F(StartedManager, AValidMainFileIsAppliedInItsOwnMode) {
    // Only the main file exists, so the shadow checked at the end must have been created by the
    // start itself, and in the mode that was loaded (7), not in the default one (1).
    writeFile(mainPath, configurationText(GLOBAL::UHF_ARCH, readerNamed("arch-reader")));
    startManager();
    EXPECT_EQ(log.countExact("shadow config file is loaded"), 0);
    EXPECT_EQ(log.countExact("default config is loaded"), 0);
    EXPECT_EQ(manager->getContext()->getOperationMode(), GLOBAL::UHF_ARCH);
    EXPECT_EQ(manager->getCapabilities()->getModelNumber(), 2001002);
    EXPECT_EQ(readerNameOf(manager->getContext()), "arch-reader");
    EXPECT_NE(readFile(shadowPath).find("<current_operation_mode>7</current_operation_mode>"), std::string::npos);
}

// The simulated reader does not offer UHF Portal201.
TEST_F(StartedManager, AStoredModeTheReaderDoesNotOfferIsLoadedIntoExpertAndSavedSo) {
    // The text is made for the Expert mode and only its mode number is changed, from 1 to 10, so
    // all the other settings are valid and can be told from the defaults by the reader's name.
    std::string text = configurationText(GLOBAL::EXPERT, readerNamed("portal-reader"));
    const std::string expertMode = "<current_operation_mode>1</current_operation_mode>";
    // If the element were not found, replace() would be given npos and throw, so the test ends
    // here with a readable failure.
    ASSERT_NE(text.find(expertMode), std::string::npos);
    text.replace(text.find(expertMode), expertMode.size(), "<current_operation_mode>10</current_operation_mode>");
    writeFile(mainPath, text);
    startManager();
    EXPECT_EQ(manager->getContext()->getOperationMode(), GLOBAL::EXPERT);
    // The stored name survives, which tells this case from a fall back to the defaults: only the
    // mode is exchanged, the rest of the file is kept.
    EXPECT_EQ(readerNameOf(manager->getContext()), "portal-reader");
    EXPECT_NE(readFile(mainPath).find("<current_operation_mode>1</current_operation_mode>"), std::string::npos);
}

// A damaged main file must not cost the settings that the shadow copy still holds.
TEST_F(StartedManager, ATruncatedMainFileGivesWayToAGoodShadowCopy) {
    const std::string good = configurationText(GLOBAL::UHF_ARCH, readerNamed("kept-in-shadow"));
    writeFile(shadowPath, good);
    // Half of the text has no closing root tag, so it fails while being parsed, before its values
    // can be checked.
    writeFile(mainPath, good.substr(0, good.size() / 2));
    startManager();
    EXPECT_EQ(log.countExact("shadow config file is loaded", GLOBAL::ERROR), 1);
    EXPECT_EQ(log.countExact("XML loading error", GLOBAL::ERROR), 1);
    EXPECT_EQ(log.countExact("default config is loaded"), 0);
    EXPECT_EQ(manager->getContext()->getOperationMode(), GLOBAL::UHF_ARCH);
    EXPECT_EQ(readerNameOf(manager->getContext()), "kept-in-shadow");
    // Both files now hold the shadow's settings; the main file is whole again, and what it
    // held before is kept beside it.
    EXPECT_NE(readFile(shadowPath).find("kept-in-shadow"), std::string::npos);
    EXPECT_EQ(readFile(mainPath), readFile(shadowPath));
    // The rejected copy must equal the damaged text exactly; it is what the file held, not a
    // repaired version.
    EXPECT_EQ(readFile(mainPath + ".rejected"), good.substr(0, good.size() / 2));
}

TEST_F(StartedManager, DamagedMainFileAndShadowGiveTheDefaults) {
    // The two files fail in different ways: this one is cut off inside an element, the shadow
    // holds no markup at all. Neither leaves settings to fall back on.
    writeFile(mainPath, "<?xml version=\"1.0\" ?><TavelinSettings><current_operation_mode>4");
    writeFile(shadowPath, "not xml at all");
    startManager();
    EXPECT_EQ(log.countExact("default config is loaded", GLOBAL::ERROR), 1);
    EXPECT_EQ(manager->getContext()->getOperationMode(), GLOBAL::EXPERT);
    EXPECT_NE(readFile(mainPath).find("<current_operation_mode>1</current_operation_mode>"), std::string::npos);
    EXPECT_EQ(readFile(mainPath), readFile(shadowPath));
}

// A main file that reads well but fails the checks, with a good shadow copy: the shadow's
// settings are applied, and the main file is kept beside before it is written again.
struct RefusedMain {
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // letters and digits.
    const char* name;
    // Gets the complete text of a valid configuration and returns the text to be written as the
    // main file.
    std::function<std::string(const std::string& good)> spoil;
    const char* logged;  // the reason logged, at error level
};

// Replaces what stands between the first opening and the first closing tag of the element, and
// keeps the tags. With "<a>12</a>" and the value "5", from is 0, the opening tag is 3 long and to
// is 5, so two characters from position 3 are replaced and "<a>5</a>" results. A tag with
// attributes is not matched.
std::string replaceElement(std::string text, const std::string& element, const std::string& value) {
    const std::string open = "<" + element + ">";
    const std::size_t from = text.find(open);
    const std::size_t to = text.find("</" + element + ">");
    // A missing element is reported through the returned text, not by an exception. Without a
    // check for "not found", that text would be taken for a damaged file and the test would pass
    // for the wrong reason.
    if (from == std::string::npos || to == std::string::npos) return "element " + element + " not found";
    return text.replace(from + open.size(), to - from - open.size(), value);
}

// The fixture supplies the simulated reader and the folder, the interface supplies the parameter;
// googletest runs the body once for each entry of the list below.
class RefusedMainFile : public StartedManager, public ::testing::WithParamInterface<RefusedMain> {};

TEST_P(RefusedMainFile, GivesWayToTheShadowCopyAndIsKeptBeside) {
    const std::string good = configurationText(GLOBAL::UHF_ARCH, readerNamed("kept-in-shadow"));
    // The two texts differ in mode and in name, so the mode and the name of the context each tell
    // which file was loaded.
    const std::string bad = GetParam().spoil(configurationText(GLOBAL::EXPERT, readerNamed("refused")));
    // Catches replaceElement's message for a missing element, which would otherwise be written as
    // the main file.
    ASSERT_EQ(bad.find("not found"), std::string::npos) << bad;
    writeFile(shadowPath, good);
    writeFile(mainPath, bad);
    startManager();
    // Exactly one such line: the reason belongs to the main file, and the good shadow must not
    // raise it again.
    EXPECT_EQ(log.countExact(GetParam().logged, GLOBAL::ERROR), 1) << logText();
    EXPECT_EQ(log.countExact("config file " + mainPath + " failed to load; kept as " + mainPath + ".rejected",
                             GLOBAL::ERROR),
              1);
    EXPECT_EQ(log.countExact("shadow config file is loaded", GLOBAL::ERROR), 1);
    EXPECT_EQ(log.countExact("default config is loaded"), 0);
    EXPECT_EQ(manager->getContext()->getOperationMode(), GLOBAL::UHF_ARCH);
    EXPECT_EQ(readerNameOf(manager->getContext()), "kept-in-shadow");
    // The main file has been written again by now, so the refused text can only be found beside
    // it, unchanged.
    EXPECT_EQ(readFile(mainPath + ".rejected"), bad);
    EXPECT_EQ(readFile(mainPath), readFile(shadowPath));
    EXPECT_NE(readFile(mainPath).find("kept-in-shadow"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    StartedManager, RefusedMainFile,
    ::testing::Values(
        RefusedMain{"AntennaPower",
                    [](const std::string& good) { return replaceElement(good, "TX_power_antenna_1", "-99999"); },
                    "Antenna tx power error"},
        RefusedMain{"SyslogAddress",
                    [](const std::string& good) { return replaceElement(good, "syslog_address", "no address at all!"); },
                    "Syslog address format error (an IPv4 address or a host name)"},
        RefusedMain{"WrongRoot",
                    [](const std::string& good) {
                        std::string text = replaceElement(good, "reader_name", "refused");
                        // Renames the root in its opening and its closing tag, so the text stays
                        // well-formed and only the check of the root's name can refuse it. The
                        // loop ends because the new name does not contain the old one; 15 is the
                        // length of "TavelinSettings".
                        for (std::size_t at; (at = text.find("TavelinSettings")) != std::string::npos;) {
                            text.replace(at, 15, "OtherSettings");
                        }
                        return text;
                    },
                    "XML root element error"}),
    [](const ::testing::TestParamInfo<RefusedMain>& info) { return std::string(info.param.name); });

TEST_F(StartedManager, WhenNeitherFilePassesTheFirstLoadGivesTheDefaultsAndKeepsBothFilesBeside) {
    // This file is well-formed and fails only on a value, 5 where 0 to 2 is allowed, while the
    // shadow below is cut off. So one test covers a refusal by the checks and one by the parser.
    const std::string main = replaceElement(configurationText(GLOBAL::UHF_ARCH), "system_ntp_mode", "5");
    writeFile(mainPath, main);
    writeFile(shadowPath, "<TavelinSettings>cut sho");
    startManager();
    EXPECT_EQ(log.countExact("default config is loaded", GLOBAL::ERROR), 1);
    EXPECT_EQ(log.countExact("NTP mode error (0 to 2)", GLOBAL::ERROR), 1);
    EXPECT_EQ(manager->getContext()->getOperationMode(), GLOBAL::EXPERT);
    // Each file gets a rejected copy under its own name, so the shadow's does not replace that of
    // the main file.
    EXPECT_EQ(readFile(mainPath + ".rejected"), main);
    EXPECT_EQ(readFile(shadowPath + ".rejected"), "<TavelinSettings>cut sho");
    EXPECT_EQ(log.countExact("config file " + shadowPath + " failed to load; kept as " + shadowPath + ".rejected",
                             GLOBAL::ERROR),
              1);
    EXPECT_NE(readFile(mainPath).find("<current_operation_mode>1</current_operation_mode>"), std::string::npos);
    EXPECT_EQ(readFile(mainPath), readFile(shadowPath));
    // Why a file was refused is said with that file, before the defaults take its place.
    std::vector<std::string> said;
    // Only error lines are gathered, in the order in which they were logged, so that their places
    // can be compared below.
    for (const auto& line : log.all()) {
        if (line.level == GLOBAL::ERROR) said.push_back(line.text);
    }
    // Gives the index of the first line with this text, or the number of lines if there is none.
    // With four lines, a missing text gives 4, which is below no other place, so a missing earlier
    // line fails the comparison.
    const auto place = [&](const std::string& text) { return std::find(said.begin(), said.end(), text) - said.begin(); };
    EXPECT_LT(place("NTP mode error (0 to 2)"),
              place("config file " + mainPath + " failed to load; kept as " + mainPath + ".rejected"))
        << logText();
    EXPECT_LT(place("config file " + shadowPath + " failed to load; kept as " + shadowPath + ".rejected"),
              place("default config is loaded"))
        << logText();
    // A missing line would count as the last one and pass the comparison above as the later of the
    // two, so its presence is checked separately.
    EXPECT_LT(place("default config is loaded"), static_cast<std::ptrdiff_t>(said.size())) << logText();
}

bool isSymbolicLink(const std::string& path) {
    struct stat info {};
    // lstat describes the link itself; stat would follow it and report on the target. A path that
    // does not exist gives false.
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Reading it fails with an I/O error, like a flash page gone bad.
void makeUnreadable(const std::string& path) { ASSERT_EQ(::symlink("/proc/self/mem", path.c_str()), 0); }

TEST_F(StartedManager, FilesThatCannotBeReadAreNeverWrittenOver) {
    // The link's target can be opened, but reading it from the start fails because address 0 is
    // not mapped. So the file exists and yields an error, which is not the same as a missing or a
    // damaged file.
    makeUnreadable(mainPath);
    makeUnreadable(shadowPath);
    startManager();
    EXPECT_EQ(manager->getContext()->getOperationMode(), GLOBAL::EXPERT);
    EXPECT_EQ(log.countExact("default config is loaded", GLOBAL::ERROR), 1);
    for (const std::string& path : {mainPath, shadowPath}) {
        // A save that put a regular file in place of the path would remove the link, so a link
        // that is still there shows that the path was not replaced.
        EXPECT_TRUE(isSymbolicLink(path)) << path << " was written over";
        // A file that could not be read gets no rejected copy: there is no known content to keep,
        // and the original stays in place.
        EXPECT_FALSE(GLOBAL::fileExists(path + ".rejected"));
        EXPECT_EQ(log.countExact("config file " + path + " cannot be read; it is left as it is", GLOBAL::ERROR), 1);
        // The refusal to save is a second message, apart from the failed load: the defaults are in
        // force, but only in memory.
        EXPECT_EQ(log.countExact("config file " + path + " is not saved: it failed to load and is left as it is",
                                 GLOBAL::ERROR),
                  1);
    }
}

TEST_F(StartedManager, AnUnreadableMainFileGivesWayToTheShadowCopyAndStaysAsItIs) {
    const std::string good = configurationText(GLOBAL::UHF_ARCH, readerNamed("kept-in-shadow"));
    writeFile(shadowPath, good);
    makeUnreadable(mainPath);
    startManager();
    EXPECT_EQ(readerNameOf(manager->getContext()), "kept-in-shadow");
    // Here the two files part: the settings come from the shadow, but the main file is not brought
    // in line with it as it is after damaged content.
    EXPECT_TRUE(isSymbolicLink(mainPath));
    EXPECT_NE(readFile(shadowPath).find("kept-in-shadow"), std::string::npos);
}

// After a failed reload the context in force goes on as it was, with its connected
// antennas listed once.
TEST_F(StartedManager, AReloadThatNeitherFilePassesKeepsTheContextInForceAsItWas) {
    writeFile(mainPath, configurationText(GLOBAL::UHF_ARCH, readerNamed("in-force")));
    startManager();
    // Set by hand so that there is a list to preserve. If the reload added the antennas again, the
    // list would read 1, 2, 1, 2.
    manager->getContext()->setConnectedAntennas({1, 2});
    // Taken after the antennas are set, so that the snapshot shows the context exactly as it
    // stands when the reload begins.
    const std::string inForce = manager->getContext()->toXML();
    writeFile(mainPath, "<TavelinSettings><current_operation_mode>4");
    writeFile(shadowPath, "not xml");
    manager->update(std::make_shared<GLOBAL::CommandReadConfigFile>());
    // The last argument is the number of lines to wait for: the start logged the first one, so
    // only the second shows that the reload is through.
    ASSERT_TRUE(log.waitFor("New configuration applied", GLOBAL::INFO, 3000, 2));
    EXPECT_EQ(log.countExact("default config is loaded"), 0);
    EXPECT_EQ(manager->getContext()->toXML(), inForce);
    EXPECT_EQ(manager->getContext()->getConnectedAntennas(), (std::vector<int>{1, 2}));
    EXPECT_EQ(readFile(mainPath + ".rejected"), "<TavelinSettings><current_operation_mode>4");
    // The damaged main file is written again from the context in force, since neither file could
    // supply the settings.
    EXPECT_NE(readFile(mainPath).find("in-force"), std::string::npos);
}

// A file that is replaced by a new one under the same name gets another inode, even if the text is
// the same. Comparing contents could not show such a write. Gives 0 if the path cannot be
// examined.
ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Each save is a synced write to flash; a re-read that changes nothing writes nothing.
TEST_F(StartedManager, AReReadWithNothingChangedWritesNeitherFile) {
    startManager();
    const ino_t main = inodeOf(mainPath);
    const ino_t shadow = inodeOf(shadowPath);
    // Two failed lookups would both give 0 and compare as equal, so the main file must exist
    // before the comparison means anything.
    ASSERT_NE(main, 0u);
    for (int i = 0; i < 3; ++i) manager->update(std::make_shared<GLOBAL::CommandReadConfigFile>());
    // Four lines are the one from the start and one for each of the three re-reads, so the inodes
    // are read only after the last of them.
    EXPECT_TRUE(log.waitFor("New configuration applied", GLOBAL::INFO, 3000, 4));
    EXPECT_EQ(inodeOf(mainPath), main);
    EXPECT_EQ(inodeOf(shadowPath), shadow);
}

TEST_F(StartedManager, TemporaryFilesLeftByAKillDuringASaveAreRemovedAtStart) {
    // The names are a dot, the name of the configuration file, ".tmp" and six characters. The
    // shadow's own name begins with a dot, so its temporary file begins with two.
    const std::vector<std::string> stale = {folder.file(".TavelinConfig.xml.tmpQ1w2E3"),
                                            folder.file("..TavelinConfigShadow.xml.tmpR4t5Y6")};
    for (const auto& path : stale) writeFile(path, "<TavelinSettings><current_op");
    // Has the same ending but not the name of a configuration file. The clean-up must go by the
    // whole pattern, not by the suffix alone.
    writeFile(folder.file("unrelated.tmpQ1w2E3"), "not ours");
    startManager();
    for (const auto& path : stale) {
        EXPECT_FALSE(GLOBAL::fileExists(path)) << path;
        EXPECT_EQ(log.countExact("Settings: removed " + path + ", left by an interrupted save", GLOBAL::WARNING), 1);
    }
    EXPECT_TRUE(GLOBAL::fileExists(folder.file("unrelated.tmpQ1w2E3")));
}

TEST_F(StartedManager, AStoredModeThatIsNoModeIsNamedInTheLog) {
    // Unlike 10 in the test above, which is a mode that this reader does not offer, 999 is no mode
    // at all. The other settings are still loaded.
    writeFile(mainPath, replaceElement(configurationText(GLOBAL::EXPERT, readerNamed("kept")), "current_operation_mode",
                                       "999"));
    startManager();
    EXPECT_EQ(manager->getContext()->getOperationMode(), GLOBAL::EXPERT);
    EXPECT_EQ(readerNameOf(manager->getContext()), "kept");
    EXPECT_EQ(log.countExact("Settings: value '999' of current_operation_mode is not an operation mode of this reader, "
                             "default 1 used",
                             GLOBAL::WARNING),
              1);
}

TEST_F(StartedManager, AFailedSaveIsLoggedAsAnErrorAndLeavesTheShadowCopyAlone) {
    // The manager is built here by hand because its options need another path for the main file,
    // in a folder that does not exist, so that the save must fail.
    auto options = recorder.options(sim->getPort(), folder.path);
    options.configPath = folder.file("no-such-folder/TavelinConfig.xml");
    manager = std::make_unique<RORA_Subsystem::RORA_Dispatcher>("127.0.0.1", options);
    ASSERT_EQ(manager->start(), 1);
    ASSERT_TRUE(log.waitFor("Tavelin started", GLOBAL::INFO, kStartUpWaitMs)) << logText();
    EXPECT_EQ(log.countExact("File can not be saved: " + options.configPath, GLOBAL::ERROR), 1);
    // The shadow must not be written when the main file could not be, so a failed save leaves no
    // shadow where there was none.
    EXPECT_FALSE(GLOBAL::fileExists(shadowPath));
}

// Gives an edit for configurationText that names the reader and sets an NTP mode outside 0 to 2.
// The name is captured by value, since the returned function is called after the parameter is
// gone.
std::function<void(INTERFACES::IContext&)> invalidNtpMode(const std::string& name) {
    return [name](INTERFACES::IContext& c) {
        c.getDataOutputSettings()->setReaderName(name);
        c.getSystemSettings()->setSystemNtpMode(5);
    };
}

TEST_F(StartedManager, AConfigurationFailingValidationOnTheFirstLoadGivesTheExpertDefaults) {
    writeFile(mainPath, configurationText(GLOBAL::UHF_PORTAL, invalidNtpMode("invalid")));
    startManager();
    EXPECT_EQ(log.countExact("NTP mode error (0 to 2)", GLOBAL::ERROR), 1);
    const auto errors = recorder.sentOfClass<GLOBAL::ResponseError>("CIM");
    // The next line reads errors[0], so the number is checked with a fatal assertion first.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->getText(), "NTP mode error (0 to 2)");
    EXPECT_EQ(manager->getContext()->getOperationMode(), GLOBAL::EXPERT);
    // The invalid 5 is gone together with the rest of the file: the defaults replace the whole
    // configuration, not just the value that failed.
    EXPECT_EQ(manager->getContext()->getSystemSettings()->getSystemNtpMode(), 0);
    EXPECT_EQ(readFile(mainPath).find("invalid"), std::string::npos);
    EXPECT_NE(readFile(mainPath).find("<current_operation_mode>1</current_operation_mode>"), std::string::npos);
}

// A reader in a country without cabinet inventory passes (region 13, country 32).
class StartedOnRegion13 : public StartedManager {
protected:
    test_support::SimulatorSetup readerSetup() const override {
        test_support::SimulatorSetup setup;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns one.
        EXPECT_TRUE(SIM::namedProfile("region13", setup.profile));
        return setup;
    }
};

// A stored configuration whose ROSpec cannot be built for the reader would be applied and
// never read; the check refuses it like any other invalid file.
TEST_F(StartedOnRegion13, AStoredConfigurationWhoseROSpecCannotBeBuiltIsRefused) {
    // The text is well-formed; the refusal comes from trying to build the ROSpec for this reader's
    // region, which finds no inventory passes.
    writeFile(mainPath, configurationText(GLOBAL::UHF_LITE_CAB, [](INTERFACES::IContext& c) {
                  c.getRFIDSettings()->getUHFSettings()->setLitecabReadingTimeMode(0);
              }));
    startManager();
    const auto errors = recorder.sentOfClass<GLOBAL::ResponseError>("CIM");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0]->getText().find("ROSpec error: UHF LiteCab: no inventory passes"), std::string::npos)
        << errors[0]->getText();
    EXPECT_EQ(manager->getContext()->getOperationMode(), GLOBAL::EXPERT);
    EXPECT_NE(readFile(mainPath).find("<current_operation_mode>1</current_operation_mode>"), std::string::npos);
}

TEST_F(StartedManager, AConfigurationFailingValidationLaterLeavesTheOneInForce) {
    writeFile(mainPath, configurationText(GLOBAL::UHF_ARCH, readerNamed("in-force")));
    startManager();
    // Differs from the configuration in force in mode and name as well as in the bad value, so a
    // partly applied file would show in the checks below.
    writeFile(mainPath, configurationText(GLOBAL::EXPERT, invalidNtpMode("rejected")));
    manager->update(std::make_shared<GLOBAL::CommandReadConfigFile>());
    EXPECT_TRUE(log.waitFor("NTP mode error (0 to 2)", GLOBAL::ERROR));
    EXPECT_EQ(manager->getContext()->getOperationMode(), GLOBAL::UHF_ARCH);
    EXPECT_EQ(readerNameOf(manager->getContext()), "in-force");
    // The refused text does not stay in the main file, which is written again from the
    // configuration in force. The next start would otherwise load it.
    EXPECT_NE(readFile(mainPath).find("in-force"), std::string::npos);
    EXPECT_EQ(recorder.sentOfClass<GLOBAL::ResponseError>("CIM").size(), 1u);
}

TEST_F(StartedManager, EveryCapabilitiesMessageRunsTheStartUpConfigurationAgain) {
    startManager();
    writeFile(mainPath, configurationText(GLOBAL::EXPERT, readerNamed("second-load")));
    // The same capabilities go in as a new message, so what is tested is the message's arrival,
    // not a change in its content.
    manager->update(std::make_shared<GLOBAL::ContextCapabilities>(*manager->getCapabilities()));
    EXPECT_TRUE(log.waitFor("Tavelin started", GLOBAL::INFO, kStartUpWaitMs, 2));
    EXPECT_EQ(readerNameOf(manager->getContext()), "second-load");
    // One address line for each run of the start-up configuration: the first from the start, the
    // second from the repeated message.
    EXPECT_EQ(recorder.macLines().size(), 2u);
}

// A change taken while the start-up configuration is being handed round reaches every
// component after it. The bus delivers on the sender's thread, one component after the
// other: the start-up's handing round is held just before its context leaves, and a change
// comes from the hub's side meanwhile. Once both are done, every component holds the change
// (the data manager had the start-up's older settings last, formatting every line by them).
class StartUpBesideAChange : public StartedManager {
protected:
    // Holds the first context the manager hands to every component once armed, until let go;
    // notes when the change's own context goes round.
    struct HeldHandOut {
        // Guards the flags and the pointer below, which the test and the sending threads both use;
        // the atomic flag can be read without it.
        std::mutex mutex;
        // Used in both directions: the held thread announces that it has stopped, and letGo()
        // tells it to go on.
        std::condition_variable wake;
        // Good for one context: it is cleared when a context is held, so later ones pass without
        // waiting.
        bool armed = false;
        bool holding = false;
        bool letGo = false;
        // Compared by identity to tell the change's own context from that of the start-up.
        std::shared_ptr<GLOBAL::Object> change;
        // Atomic because the test polls it without taking the mutex.
        std::atomic<bool> changeHandedOut{false};
    };
    HeldHandOut held;

    void startHoldingManager() {
        auto options = recorder.options(sim->getPort(), folder.path);
        // The recorder's own monitor is kept and called first, so that the messages are still
        // recorded for the checks at the end of the test.
        const auto recording = options.sendMonitor;
        options.sendMonitor = [this, recording](const std::shared_ptr<GLOBAL::Object>& m, std::size_t hash, bool d) {
            recording(m, hash, d);
            if (!m || m->getType() != GLOBAL::CONTEXT || hash != 0 || !d) return;
            // Taken after the recording and only for contexts sent to every component, so other
            // messages are not slowed down. The wait below gives the mutex up, which lets the test
            // and letGo() take it.
            std::unique_lock<std::mutex> lock(held.mutex);
            // Tested before the armed flag, so the change itself is noted and never held.
            if (m == held.change) {
                held.changeHandedOut = true;
            } else if (held.armed) {
                held.armed = false;
                held.holding = true;
                held.wake.notify_all();
                // Stops the thread that is sending, and with it the delivery. The predicate covers
                // both a wake-up without cause and a letGo() that came before the wait.
                held.wake.wait(lock, [this] { return held.letGo; });
            }
        };
        manager = std::make_unique<RORA_Subsystem::RORA_Dispatcher>("127.0.0.1", options);
        ASSERT_EQ(manager->start(), 1);
        ASSERT_TRUE(log.waitFor("Tavelin started", GLOBAL::INFO, kStartUpWaitMs)) << logText();
    }
    void letGo() {
        std::lock_guard<std::mutex> lock(held.mutex);
        // Set under the mutex, so it cannot slip in between the waiting thread's test of the flag
        // and its going to sleep. It stays set, so calling letGo() twice does no harm.
        held.letGo = true;
        held.wake.notify_all();
    }
    void TearDown() override {
        // Comes before the base class takes the manager down, so that no delivery is still being
        // held at that time.
        letGo();
        StartedManager::TearDown();
    }
};

int newLineOf(const std::shared_ptr<INTERFACES::IContext>& context) {
    // A component without a context gives -1, which fails the comparison with 3 instead of
    // following a null pointer.
    return context ? context->getDataOutputSettings()->getNewLine() : -1;
}

TEST_F(StartUpBesideAChange, AChangeWhileTheStartUpHandsItsConfigurationRoundReachesEveryComponentAfterIt) {
    // A fatal assertion inside the helper only leaves the helper; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(startHoldingManager());
    // The starting value is 0, so a 3 found in a component later can only have come from the
    // change.
    ASSERT_EQ(newLineOf(manager->getContext()), 0);
    auto change = hubCopy(GLOBAL::EXPERT);
    change->getDataOutputSettings()->setNewLine(3);
    {
        // Armed only now that the first start is over; otherwise its own context would have been
        // held.
        std::lock_guard<std::mutex> lock(held.mutex);
        held.change = change;
        held.armed = true;
    }
    // The start-up configuration again, as the reader's capabilities set it off.
    std::thread startUp([this] {
        // Runs on a thread of its own because the held delivery can keep this call from returning
        // until letGo().
        manager->update(std::make_shared<GLOBAL::ContextCapabilities>(*manager->getCapabilities()));
    });
    {
        std::unique_lock<std::mutex> lock(held.mutex);
        // The change is sent only after the start-up has really stopped, so the two overlap on
        // every run and not just by luck.
        ASSERT_TRUE(held.wake.wait_for(lock, std::chrono::milliseconds(kStartUpWaitMs), [this] { return held.holding; }))
            << logText();
    }
    std::thread applying([this, change] { manager->update(std::make_shared<GLOBAL::CommandApplyChange>(change, false)); });
    // Either the change went round at once, or it waits for the start-up's turn.
    const bool met = eventually(
        [&] {
            return held.changeHandedOut.load() ||
                   log.count("New configuration waits until the one being put in force is", GLOBAL::DEBUG) > 0;
        },
        test_support::kHangBoundMs);
    // Has to come before the joins: the start-up's delivery waits for this flag, and joining first
    // could wait for ever.
    letGo();
    startUp.join();
    applying.join();
    // Checked only after both joins, since leaving the test with a thread that is still joinable
    // would end the whole program.
    ASSERT_TRUE(met) << logText();

    EXPECT_EQ(newLineOf(manager->getContext()), 3) << "the reader manager";
    EXPECT_EQ(newLineOf(manager->getLLRPManager()->getContext()), 3) << "the LLRP manager";
    EXPECT_EQ(newLineOf(manager->getOutputHub()->getContext()), 3) << "the output hub";
    EXPECT_EQ(newLineOf(manager->getDataManager()->getContext()), 3) << "the data manager, which formats the lines";
    const auto handedOut = recorder.sentOfClass<INTERFACES::IContext>("all");
    ASSERT_FALSE(handedOut.empty());
    // The values above could match in equal copies; this also requires that the very object of the
    // change was handed round last.
    EXPECT_EQ(handedOut.back(), change) << "the last configuration handed to every component";
}

TEST_F(StartedManager, FactoryResetWritesTheExpertDefaultsToBothFiles) {
    writeFile(mainPath, configurationText(GLOBAL::UHF_PORTAL, readerNamed("before-reset")));
    startManager();
    manager->update(std::make_shared<GLOBAL::CommandResetConfigToDefault>());
    // Lets the log come to rest first, since the test below depends on which line is the last.
    log.settle();
    // The reader's answers arrive on their own thread; of the manager's lines the reset's
    // is the last.
    std::vector<std::string> managerLines;
    for (const auto& line : log.all()) {
        // Debug lines are left out, since they may still follow the reset's message and would hide
        // it.
        if (line.level != GLOBAL::DEBUG) managerLines.push_back(line.text);
    }
    ASSERT_FALSE(managerLines.empty());
    EXPECT_EQ(managerLines.back(), "Restore to factory default");
    EXPECT_EQ(log.countExact("Restore to factory default", GLOBAL::INFO), 1);
    EXPECT_EQ(manager->getContext()->getOperationMode(), GLOBAL::EXPERT);
    EXPECT_NE(readerNameOf(manager->getContext()), "before-reset");
    EXPECT_EQ(readFile(mainPath).find("before-reset"), std::string::npos);
    EXPECT_NE(readFile(mainPath).find("<current_operation_mode>1</current_operation_mode>"), std::string::npos);
    EXPECT_EQ(readFile(mainPath), readFile(shadowPath));
}

TEST_F(StartedManager, TheDisabledModeIsAppliedButNeverSaved) {
    startManager();
    // Closing the link waits for the reader's deletion answer; keep that wait short so a
    // slow (sanitized) run still sees the link closed in time.
    manager->getLLRPManager()->setDeleteWaitMs(200);
    const std::string before = readFile(mainPath);
    auto disabled = hubCopy(GLOBAL::DISABLED);
    ASSERT_EQ(disabled->getOperationMode(), GLOBAL::DISABLED);
    // Forgets the contexts sent during the start, so the count of one below covers only this
    // update.
    recorder.clearSent();
    manager->update(disabled);
    EXPECT_EQ(manager->getContext(), disabled);
    EXPECT_EQ(readFile(mainPath), before);
    // The shadow is compared with the earlier text of the main file, which works because the start
    // leaves both files the same.
    EXPECT_EQ(readFile(shadowPath), before);
    const auto toAll = recorder.sentOfClass<INTERFACES::IContext>("all");
    ASSERT_EQ(toAll.size(), 1u);
    EXPECT_EQ(toAll[0], disabled);
    // The Disabled mode closes the reader link.
    EXPECT_TRUE(eventually([&] { return !manager->getLLRPManager()->isConnected(); }, test_support::kHangBoundMs));
}

// Stands last among the manager's observers: when it receives the new context, every
// component already has it and the manager has not yet configured it. There the reader's
// answer to the previous mode's ADD_ROSPEC comes in.
class LateROSpecAnswer : public INTERFACES::IObserver {
public:
    // The dispatcher is held by reference and must outlive this observer; the awaited context is
    // shared and stays alive with it.
    LateROSpecAnswer(LLRPM_Subsystem::LLRPM_Dispatcher& llrp, std::shared_ptr<INTERFACES::IContext> awaited)
        : llrp(llrp), awaited(std::move(awaited)) {}
    void update(const std::shared_ptr<GLOBAL::Object>& message) override {
        // The exchange is reached only for the awaited context, so other messages do not use up
        // the single answer, and a second delivery of that context is ignored.
        if (message != awaited || answered.exchange(true)) return;
        LLRP::CADD_ROSPEC_RESPONSE answer;
        // In LLRP, status 0 means success: the reader accepts the ROSpec that it was sent for the
        // previous mode.
        answer.LLRPStatus.StatusCode = 0;
        // Handled on the delivering thread, so the answer is processed in the middle of the
        // manager's update, before that call goes on.
        llrp.processMessage(answer);
    }
    std::atomic<bool> answered{false};

private:
    LLRPM_Subsystem::LLRPM_Dispatcher& llrp;
    std::shared_ptr<INTERFACES::IContext> awaited;
};

// The answer belongs to the Expert mode's ROSpec, not to the Disabled context, which still
// closes the link before its delivery returns.
TEST_F(StartedManager, ALateROSpecAnswerOfThePreviousModeDoesNotKeepTheDisabledLinkOpen) {
    startManager();
    manager->getLLRPManager()->setDeleteWaitMs(200);
    auto disabled = hubCopy(GLOBAL::DISABLED);
    LateROSpecAnswer lateAnswer(*manager->getLLRPManager(), disabled);
    // Attached after the start, when the manager's own components are already in the list, which
    // puts this observer behind them.
    manager->attach(&lateAnswer);
    manager->update(disabled);
    // The manager was given a plain pointer to a local object, so it is detached before that
    // object goes out of scope.
    manager->detach(&lateAnswer);
    // If the answer had never been sent, the open link would not have been put to the test and the
    // checks below would prove nothing.
    ASSERT_TRUE(lateAnswer.answered.load());
    EXPECT_EQ(manager->getContext(), disabled);
    // Read at once and not polled: the link must already be closed when update() returns.
    EXPECT_FALSE(manager->getLLRPManager()->isConnected());
}

TEST_F(StartedManager, ANewContextIsDroppedAndLoggedWhileTheLinkStaysDown) {
    startManager();
    manager->getLLRPManager()->setDeleteWaitMs(200);
    auto disabled = hubCopy(GLOBAL::DISABLED);
    manager->update(disabled);
    ASSERT_TRUE(eventually([&] { return !manager->getLLRPManager()->isConnected(); }, 5000));
    // Stopped only after the link has closed, so that the attempt to go back to the Expert mode
    // finds no reader to connect to.
    sim->stop();
    const std::string before = readFile(mainPath);
    recorder.clearSent();
    auto expert = hubCopy(GLOBAL::EXPERT);
    manager->update(expert);
    EXPECT_TRUE(log.waitFor("New configuration dropped: the reader is not connected", GLOBAL::ERROR));
    EXPECT_EQ(manager->getContext(), disabled);
    const auto toAll = recorder.sentOfClass<INTERFACES::IContext>("all");
    ASSERT_EQ(toAll.size(), 1u);
    // What goes round is the old context again, not the new one, so the components stay in step
    // with the manager.
    EXPECT_EQ(toAll[0], disabled);
    EXPECT_EQ(readFile(mainPath), before);
}

TEST_F(StartedManager, ANewContextIsSavedAndHandedToEveryComponent) {
    startManager();
    // Another mode than the Expert one in force after the start, so the new context differs from
    // the old in mode as well as in name.
    auto portal = hubCopy(GLOBAL::UHF_ARCH);
    portal->getDataOutputSettings()->setReaderName("applied");
    manager->update(portal);
    // The first such line comes from the start; the second belongs to this update.
    EXPECT_TRUE(log.waitFor("New configuration applied", GLOBAL::INFO, 3000, 2));
    EXPECT_EQ(manager->getContext(), portal);
    EXPECT_EQ(manager->getCapabilities()->getModelNumber(), 2001002);
    EXPECT_NE(readFile(mainPath).find("applied"), std::string::npos);
    EXPECT_EQ(readFile(mainPath), readFile(shadowPath));
    // The components must hold the very object that was passed in, so a later change to it would
    // be seen by all of them.
    EXPECT_EQ(manager->getReaderShell()->getContext(), portal);
    EXPECT_EQ(manager->getDataManager()->getContext(), portal);
    EXPECT_EQ(manager->getLLRPManager()->getContext(), portal);
}

}  // namespace
