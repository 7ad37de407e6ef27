/*
 * Makes an operation mode's context, either from a configuration service or by converting a
 * context of another mode. Construction with a service tells it the mode, has it create the
 * sections, then writes the mode's presets over them. Conversion copies the base, then adapts the
 * RFID section, the data filter, combo and GPO, and the outputs and power; the tag report rule
 * comes last because it reads values the earlier steps set. The differences between modes come
 * from the rules row, held by reference, so the row must outlive the context.
 */
#include "modes/ContextOfMode.h"

#include <algorithm>

#include "modes/ModeTable.h"
#include "settings/BasicAntennaSettings.h"
#include "settings/BasicConfigurationService.h"
#include "settings/BasicStartStopSettings.h"
#include "settings/BasicUHFSettings.h"
#include "settings/ContextCapabilities.h"
#include "settings/IComboSettings.h"
#include "settings/IConfigurationService.h"
#include "settings/IDataFilterSettings.h"
#include "settings/IDataOutputSettings.h"
#include "settings/IGPOSettings.h"
#include "settings/IRFIDSettings.h"
#include "settings/IStartStopSettings.h"
#include "settings/ISystemSettings.h"
#include "settings/OperationMode.h"

namespace GLOBAL {

namespace {

using INTERFACES::IConfigurationService;
using INTERFACES::IDataFilterSettings;
using INTERFACES::IReaderSettings;

// The ZAV OdodazUvez transmit power by regulatory region: the regions that allow it get
// the higher power.
constexpr float PORTALPLUS_POWER_FULL = 3025.0f;
constexpr float PORTALPLUS_POWER_REDUCED = 2950.0f;
constexpr int PORTALPLUS_NO_EXIT_TIMEOUT = 3000;
// The one lock code mode that lockCodePerWindowOff resets; other values pass a conversion
// unchanged.
constexpr int LOCK_CODE_PER_WINDOW = 2;
constexpr int COMBO_ANALYSIS = 2;

// An empty list contains no mode, so a rule with an empty list treats every previous mode alike.
bool contains(const std::vector<int>& modes, int mode) {
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// Sessions 2 and 3 both suit a mode that fixes a session, so a conversion keeps them.
bool sessionFitsFixedMode(int session) { return session == 2 || session == 3; }

// An empty optional leaves the reader's own value. With a preset session of 2, a conversion turns
// session 1 into 2 but leaves 3 alone, while construction with defaults writes 2 in either case.
void applyReaderPreset(IReaderSettings& reader, const ReaderPreset& preset, bool converting) {
    if (preset.session && (!converting || !sessionFitsFixedMode(reader.getSession()))) {
        reader.setSession(*preset.session);
    }
    if (preset.toggleSession) reader.setToggleSession(*preset.toggleSession);
    if (preset.populationEstimate) reader.setPopulationEstimate(*preset.populationEstimate);
    if (preset.tagPopulationEstimationAlgorithm) {
        reader.setTagPopulationEstimationAlgorithm(*preset.tagPopulationEstimationAlgorithm);
    }
    if (preset.readerMode) reader.setReaderMode(*preset.readerMode);
    if (preset.searchMode) reader.setSearchMode(*preset.searchMode);
    // Written before the tag report rule runs, so the rule has the last word: a preset of 0 under
    // ZERO_TO_ONE ends as 1.
    if (preset.tagReportSize) reader.setTagReportSize(*preset.tagReportSize);
    if (preset.lowDuty) reader.setEnableLowDuty(*preset.lowDuty);
}

// Touches the four conditions only; ports, edges, delays and durations stay as the section has
// them.
void applyStartStopPreset(INTERFACES::IStartStopSettings& startStop, const StartStopPreset& preset) {
    if (preset.startCondition) startStop.setStartCondition(*preset.startCondition);
    if (preset.startCondition2) startStop.setStartCondition2(*preset.startCondition2);
    if (preset.stopCondition1) startStop.setStopCondition1(*preset.stopCondition1);
    if (preset.stopCondition2) startStop.setStopCondition2(*preset.stopCondition2);
}

// The peak filter needs every single read of a tag, so the reader must not aggregate reads
// into larger reports while it is on. The size is written only when it changes: a clone
// runs this on the current context, which other threads read, and that context is already
// in line unless someone changed it behind the context's back.
void applyTagReportRule(TagReportRule rule, IReaderSettings* reader, const IDataFilterSettings* dataFilter) {
    if (reader == nullptr || rule == TagReportRule::NONE) {
        return;
    }
    const int current = reader->getTagReportSize();
    int wanted = current;
    // Without a data filter section the peak filter counts as off, so PEAK_FILTER then turns 0
    // into 1 like ZERO_TO_ONE. With the filter on, a size of 5 becomes 0; with it off, 5 stays 5.
    if (rule == TagReportRule::ZERO ||
        (rule == TagReportRule::PEAK_FILTER && dataFilter != nullptr && dataFilter->getPeakFilter() != 0)) {
        wanted = 0;
    } else if (current == 0) {
        wanted = 1;
    }
    if (wanted != current) {
        reader->setTagReportSize(wanted);
    }
}

// The software code masks keep their order, texts and modes, and as many antenna flags as
// before, all cleared: the antenna numbers of another mode do not carry over.
void clearCodemaskAntennas(IDataFilterSettings& dataFilter) {
    // The list is copied first because the section is emptied before the masks go back in one by
    // one.
    std::vector<SwCodemask> masks = dataFilter.getSwCodemasks();
    dataFilter.clearSwCodemasks();
    for (SwCodemask& mask : masks) {
        mask.antennas.assign(mask.antennas.size(), false);
        dataFilter.addSwCodemask(mask);
    }
}

// The start/stop values of a section of another kind (ROF keeps its triggers in one of its
// own, whose file elements the other modes do not read), in the kind the other modes store.
std::shared_ptr<INTERFACES::IStartStopSettings> plainStartStop(const INTERFACES::IStartStopSettings& from) {
    using SS = INTERFACES::IStartStopSettings;
    // Pairs each getter with its setter, so one loop copies them all. A start/stop value without a
    // row here would silently fall back to the BasicStartStopSettings default when a context
    // leaves ROF.
    struct Value {
        int (SS::*get)() const;
        void (SS::*set)(int);
    };
    static const Value VALUES[] = {
        {&SS::getStartCondition, &SS::setStartCondition},     {&SS::getStartCondition2, &SS::setStartCondition2},
        {&SS::getStartGpiPort, &SS::setStartGpiPort},         {&SS::getStartActiveEdge, &SS::setStartActiveEdge},
        {&SS::getStartGpiDebounce, &SS::setStartGpiDebounce}, {&SS::getStartGpiDelay, &SS::setStartGpiDelay},
        {&SS::getStopCondition1, &SS::setStopCondition1},     {&SS::getStopCondition2, &SS::setStopCondition2},
        {&SS::getStopDuration, &SS::setStopDuration},         {&SS::getStopGpiPort, &SS::setStopGpiPort},
        {&SS::getStopActiveEdge, &SS::setStopActiveEdge},     {&SS::getStopGpiDebounce, &SS::setStopGpiDebounce},
        {&SS::getStopGpiDelay, &SS::setStopGpiDelay},         {&SS::getNAttempts, &SS::setNAttempts},
        {&SS::getNTagObservation, &SS::setNTagObservation},   {&SS::getNoTagObservationForTMs, &SS::setNoTagObservationForTMs},
        {&SS::getReadingPeriod, &SS::setReadingPeriod},
    };
    auto plain = std::make_shared<BasicStartStopSettings>();
    for (const Value& value : VALUES) {
        ((*plain).*value.set)((from.*value.get)());
    }
    return plain;
}

// A section as the rule leaves it. Without a service nothing can be made new, so what is
// there stays.
template <typename T>
std::shared_ptr<T> sectionByRule(PartRule rule, const std::shared_ptr<T>& current, IConfigurationService* service,
                                 std::shared_ptr<T> (IConfigurationService::*make)()) {
    // ENSURE without a current section and RENEW both leave the switch to make a new one; DROP and
    // KEEP return at once and need no service.
    switch (rule) {
        case PartRule::DROP:
            return nullptr;
        case PartRule::ENSURE:
            if (current) return current;
            break;
        case PartRule::RENEW:
            break;
        case PartRule::KEEP:
            return current;
    }
    return service != nullptr ? (service->*make)() : current;
}

}  // namespace

// Without a service the context has its mode and rules but gets no sections from this constructor.
ContextOfMode::ContextOfMode(int mode, std::shared_ptr<IConfigurationService> service)
    : mode(mode), rules(modeRowOrExpert(mode).context) {
    setConfigurationService(service);
    // The service must know the mode before applyDefaults asks it for sections.
    if (service) {
        service->setOperationMode(mode);
    }
    applyDefaults(service);
}

ContextOfMode::ContextOfMode(int mode, const INTERFACES::IContext& other)
    : INTERFACES::IContext(other), mode(mode), rules(modeRowOrExpert(mode).context) {
    // A Disabled context holds the settings of the mode it was switched off from, as they
    // were: switched back to that mode, it gives them back unchanged; switched to another,
    // it is converted as that mode's configuration would be.
    setSwitchNotes({});
    const int from = other.getOperationMode();
    const int held = from == DISABLED ? other.getHeldOperationMode() : -1;
    // Only a Disabled context holds a mode. Tunnel2 to Disabled stores TUNNEL2, Disabled to
    // Disabled passes on the mode already held, and a switch to any other mode stores -1.
    setHeldOperationMode(mode == DISABLED ? (from == DISABLED ? held : from) : -1);
    // Disabled holding TUNNEL2 and switched to Tunnel2 returns here with the copied settings
    // untouched. The shared service still has to be told, or it would go on reporting the mode it
    // was last given.
    if (held >= 0 && held == mode) {
        if (const auto service = getConfigurationService()) {
            service->setOperationMode(mode);
        }
        return;
    }
    // Disabled holding TUNNEL2 and switched to Tabletop is converted as if it came from Tunnel2. A
    // Disabled source that holds no mode is converted from DISABLED itself.
    adaptFromMode(held >= 0 ? held : from);
}

ContextOfMode::ContextOfMode(const ContextOfMode& other)
    : INTERFACES::IContext(other), mode(other.mode), rules(other.rules) {}

// The mode and its rules are not assigned: one is const, the other a reference. Only the base's
// content changes, and the context stays in its own mode.
ContextOfMode& ContextOfMode::operator=(const ContextOfMode& other) {
    if (this == &other) {
        return *this;
    }
    INTERFACES::IContext::operator=(other);
    if (rules.adaptOnAssignment) {
        // The own mode is passed as the previous one, so the lists of previous modes are searched
        // for this mode itself.
        adaptFromMode(mode);
    }
    return *this;
}

// A mode that does not expose the flag answers false whatever the base holds.
bool ContextOfMode::isFirstStart() { return rules.exposesFirstStart && firstStart.load(); }

// Ignored without notice where the mode does not expose the flag, so a caller cannot count on
// reading back what it set.
void ContextOfMode::setFirstStart(bool value) {
    if (rules.exposesFirstStart) {
        firstStart.store(value);
    }
}

// Hides the section from readers but does not remove it. Code that must reach the stored section
// has to call the base getter by name, as adaptComboAndGpo does.
std::shared_ptr<INTERFACES::IComboSettings> ContextOfMode::getComboSettings() {
    return rules.comboHidden ? nullptr : INTERFACES::IContext::getComboSettings();
}

int ContextOfMode::load(const tinyxml2::XMLDocument* doc) { return loadDocument(mode, doc); }

std::string ContextOfMode::toXML() { return writeDocument(mode); }

// Const, yet it can change the tag report size, because the section is reached through a shared
// pointer.
void ContextOfMode::prepareClone() const {
    if (!rules.peakRuleOnClone) {
        return;
    }
    std::shared_ptr<INTERFACES::IRFIDSettings> rfid;
    std::shared_ptr<IDataFilterSettings> dataFilter;
    {
        // The lock covers only the copying of the two pointers. The copies keep both sections
        // alive while the rule runs after the lock is released.
        std::lock_guard<std::mutex> guard(settingsMutex);
        rfid = rfidSettings;
        dataFilter = dataFilterSettings;
    }
    if (rfid) {
        applyTagReportRule(TagReportRule::PEAK_FILTER, rfid->getReaderSettings().get(), dataFilter.get());
    }
}

void ContextOfMode::applyDefaults(const std::shared_ptr<IConfigurationService>& service) {
    if (!service) {
        return;
    }
    const auto rfid = service->createRFIDSettings();
    setRFIDSettings(rfid);
    setDataFilterSettings(service->createDataFilterSettings());
    setDataOutputSettings(service->createDataOutputSettings());
    if (rules.defaultsCombo) setComboSettings(service->createComboSettings());
    if (rules.defaultsGpo) setGPOSettings(service->createGPOSettings());
    setSystemSettings(service->createSystemSettings());
    setNetworkSettings(service->createNetworkSettings());

    const auto dataFilter = getDataFilterSettings();
    // Must come before the tag report rule below, which reads the filter: switched off first,
    // PEAK_FILTER raises a size of 0 to 1; in the other order it would leave 0.
    if (rules.defaultsPeakFilterOff && dataFilter) {
        dataFilter->setPeakFilter(0);
    }
    if (rfid) {
        // Dropped before the pointer is fetched, so the arch power below is skipped for a mode
        // without UHF settings.
        if (rules.defaultsUhf == PartRule::DROP) {
            rfid->setUHFSettings(nullptr);
        }
        const auto uhf = rfid->getUHFSettings();
        if (rules.defaultsArchTxPower && uhf) {
            uhf->setArchTxPower(*rules.defaultsArchTxPower);
        }
        if (const auto startStop = rfid->getStartStopSettings()) {
            applyStartStopPreset(*startStop, rules.defaultsStartStop);
        }
        applyFixedAntennas(*rfid, service->getCapabilities().get());
        if (const auto reader = rfid->getReaderSettings()) {
            applyReaderPreset(*reader, rules.reader, false);
            applyTagReportRule(rules.defaultsTagReport, reader.get(), dataFilter.get());
        }
    }
    applyFixedOutputsAndPower();
}

// A conversion never fails: a context without some section or without a service (only a
// hand-made one lacks them) is converted as far as it goes.
void ContextOfMode::adaptFromMode(int previousMode) {
    const auto service = getConfigurationService();
    if (service) {
        service->setOperationMode(mode);
    }
    adaptRfid(service.get(), previousMode);
    adaptDataFilter(previousMode);
    adaptComboAndGpo(service.get());
    applyFixedOutputsAndPower();

    // Fetched anew, since adaptRfid may have replaced the section.
    const auto rfid = getRFIDSettings();
    if (rfid) {
        const auto dataFilter = getDataFilterSettings();
        applyTagReportRule(rules.convertTagReport, rfid->getReaderSettings().get(), dataFilter.get());
    }
}

void ContextOfMode::adaptRfid(IConfigurationService* service, int previousMode) {
    // Without a service the old section stays and still goes through all the steps below.
    if (rules.convertRfid == PartRule::RENEW && service != nullptr) {
        setRFIDSettings(service->createRFIDSettings());
    }
    const auto rfid = getRFIDSettings();
    if (!rfid) {
        return;
    }

    if (rules.convertUhf == PartRule::DROP) {
        rfid->setUHFSettings(nullptr);
    } else if (rules.convertUhf == PartRule::ENSURE && !rfid->getUHFSettings()) {
        // Made directly and not through the service, so ENSURE works here without one. The arch
        // power goes only to settings made here; existing ones keep theirs.
        auto uhf = std::make_shared<BasicUHFSettings>();
        if (rules.newUhfArchTxPower) {
            uhf->setArchTxPower(*rules.newUhfArchTxPower);
        }
        rfid->setUHFSettings(uhf);
    }
    // Fetched after the rule, which may have removed or made the settings.
    const auto uhf = rfid->getUHFSettings();
    if (rules.regionPortalPlusPower && uhf) {
        // Without known capabilities the region is unknown: the lower power is the one
        // every region allows.
        const auto capabilities = service != nullptr ? service->getCapabilities() : nullptr;
        const bool full = capabilities && BasicConfigurationService::portalPlusFullPower(*capabilities);
        uhf->setPortalplusTxPower(full ? PORTALPLUS_POWER_FULL : PORTALPLUS_POWER_REDUCED);
        uhf->setPortalplusNoExitTimeout(PORTALPLUS_NO_EXIT_TIMEOUT);
    }

    // The triggers are replaced before the preset is applied, so the preset lands in the section
    // that stays.
    if (contains(rules.renewStartStopFrom, previousMode)) {
        rfid->setStartStopSettings(std::make_shared<BasicStartStopSettings>());
    } else if (previousMode == ROF && mode != ROF && mode != DISABLED && rfid->getStartStopSettings()) {
        rfid->setStartStopSettings(plainStartStop(*rfid->getStartStopSettings()));
    }
    if (const auto startStop = rfid->getStartStopSettings()) {
        applyStartStopPreset(*startStop, rules.convertStartStop);
    }
    applyFixedAntennas(*rfid, service != nullptr ? service->getCapabilities().get() : nullptr);
    // Checked after the fixed antennas, so a mode that has just filled its ports does not get the
    // service's entries as well.
    if (rules.antennaEntriesIfNone && rfid->getAntennas().empty() && service != nullptr) {
        if (const auto fresh = service->createRFIDSettings()) {
            for (const auto& antenna : fresh->getAntennas()) rfid->addAntenna(antenna);
        }
    }
    if (const auto reader = rfid->getReaderSettings()) {
        applyReaderPreset(*reader, rules.reader, true);
    }

    // The multi mode flag goes off together with the settings, so it does not stay on with nothing
    // behind it.
    if (rules.convertMixedPopulation == PartRule::DROP) {
        rfid->setEnableMultiMode(false);
        rfid->setMixedPopulationSettings(nullptr);
    } else if (rules.convertMixedPopulation == PartRule::ENSURE && !rfid->getMixedPopulationSettings() &&
               service != nullptr) {
        rfid->setMixedPopulationSettings(service->createMixedPopulationSettings());
    }
}

void ContextOfMode::adaptDataFilter(int previousMode) {
    const auto dataFilter = getDataFilterSettings();
    if (!dataFilter) {
        return;
    }
    // Only mode 2 is reset; 1, for example, stays 1.
    if (rules.lockCodePerWindowOff && dataFilter->getLockCodeMode() == LOCK_CODE_PER_WINDOW) {
        dataFilter->setLockCodeMode(0);
    }
    if (rules.convertPeakFilterOff) {
        dataFilter->setPeakFilter(0);
    }
    // With an empty list of exceptions the antenna flags are cleared whichever mode the context
    // came from.
    if (rules.clearCodemaskAntennas && !contains(rules.codemaskAntennasKeptFrom, previousMode)) {
        clearCodemaskAntennas(*dataFilter);
    }
}

void ContextOfMode::adaptComboAndGpo(IConfigurationService* service) {
    // The stored combo section itself, also where this mode hides it.
    const auto combo = sectionByRule(rules.convertCombo, INTERFACES::IContext::getComboSettings(), service,
                                     &IConfigurationService::createComboSettings);
    // Stored even when null, which is how DROP takes effect.
    setComboSettings(combo);
    if (combo) {
        if (rules.comboAnalysisOff && combo->getComboMode() == COMBO_ANALYSIS) {
            combo->setComboMode(0);
        }
        if (rules.comboStopUhfOff) {
            combo->setComboStopUhf(false);
        }
    }
    setGPOSettings(
        sectionByRule(rules.convertGpo, getGPOSettings(), service, &IConfigurationService::createGPOSettings));
}

// Shared by construction and conversion. It only switches outputs off, so converting to a mode
// without outputsOff does not bring back those an earlier mode switched off. A reader name or
// power set by an earlier mode likewise stays when the new one fixes none.
void ContextOfMode::applyFixedOutputsAndPower() {
    const DataOutputPreset& preset = rules.dataOutput;
    const auto dataOutput = getDataOutputSettings();
    if (dataOutput && preset.outputsOff) {
        dataOutput->setEnableSerialEpcPrint(false);
        dataOutput->setEnableKeyboardWedge(false);
        dataOutput->setEnableGpiStatusMessage(false);
        dataOutput->setEnableReadingActivityMessage(false);
    }
    if (dataOutput && preset.readerName) {
        dataOutput->setReaderName(*preset.readerName);
    }
    const auto system = getSystemSettings();
    if (system && rules.systemPower) {
        system->setPower(*rules.systemPower);
    }
}

void ContextOfMode::applyFixedAntennas(INTERFACES::IRFIDSettings& rfid, const ContextCapabilities* capabilities) const {
    if (rules.antennas.count <= 0) {
        return;
    }
    // The mode's ports as far as the reader has them: a port it lacks would make it refuse
    // the ROSpec.
    int count = rules.antennas.count;
    // A maximum of 0 counts as unknown, like absent capabilities. With a count of 4, a reader with
    // 2 ports gets ports 1 and 2, one with 8 gets 1 to 4, and an unknown one also gets 1 to 4.
    if (capabilities != nullptr && capabilities->getMaxAntennas() > 0) {
        count = std::min(count, capabilities->getMaxAntennas());
    }
    // Entries from the source context or the service go first, so no port appears twice or keeps
    // another power.
    rfid.clearAntennas();
    for (int port = 1; port <= count; ++port) {
        auto antenna = std::make_shared<BasicAntennaSettings>();
        antenna->setAntennaPort(port);
        antenna->setEnabledAntenna(true);
        antenna->setTxPowerAntenna(rules.antennas.txPower);
        rfid.addAntenna(antenna);
    }
}

}  // namespace GLOBAL
