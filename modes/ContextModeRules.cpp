#include "modes/ContextModeRules.h"

#include "settings/OperationMode.h"

namespace GLOBAL {

const char* const PORTAL201_READER_NAME = "Portal201";

namespace {

// Disabled: the service's defaults, and a conversion takes everything over as it is.
ContextModeRules disabledRules() { return ContextModeRules{}; }

// Expert, ROF, Tunnel2 and Tabletop start every conversion from the mode's own RFID
// defaults and keep the rest of the configuration.
ContextModeRules freshRfidRules() {
    ContextModeRules r;
    r.defaultsUhf = PartRule::DROP;
    r.convertRfid = PartRule::RENEW;
    r.convertUhf = PartRule::DROP;
    r.convertMixedPopulation = PartRule::ENSURE;
    r.convertCombo = PartRule::ENSURE;
    r.convertGpo = PartRule::ENSURE;
    r.clearCodemaskAntennas = true;
    r.convertTagReport = TagReportRule::ZERO_TO_ONE;
    r.convertPeakFilterOff = true;
    r.adaptOnAssignment = true;
    return r;
}

ContextModeRules expertRules() {
    ContextModeRules r = freshRfidRules();
    r.defaultsTagReport = TagReportRule::PEAK_FILTER;
    r.convertTagReport = TagReportRule::PEAK_FILTER;
    r.convertPeakFilterOff = false;
    r.codemaskAntennasKeptFrom = {TABLETOP, ROF};
    r.peakRuleOnClone = true;
    r.exposesFirstStart = true;
    return r;
}

ContextModeRules rofRules() {
    ContextModeRules r = freshRfidRules();
    r.defaultsTagReport = TagReportRule::ZERO_TO_ONE;
    r.codemaskAntennasKeptFrom = {EXPERT, TABLETOP};
    r.comboStopUhfOff = true;
    return r;
}

ContextModeRules tunnel2Rules() {
    ContextModeRules r = freshRfidRules();
    r.defaultsPeakFilterOff = true;
    r.defaultsTagReport = TagReportRule::ZERO;
    return r;
}

ContextModeRules tabletopRules() {
    ContextModeRules r = freshRfidRules();
    r.defaultsUhf = PartRule::KEEP;
    r.defaultsTagReport = TagReportRule::PEAK_FILTER;
    r.codemaskAntennasKeptFrom = {EXPERT, ROF};
    r.lockCodePerWindowOff = true;
    r.comboAnalysisOff = true;
    return r;
}

// The reader-driven modes keep the antennas, triggers and UHF values of the context they
// come from and force the reader values their ROSpec relies on.
ContextModeRules readerModeRules(int session, int populationEstimate) {
    ContextModeRules r;
    r.reader.session = session;
    r.reader.populationEstimate = populationEstimate;
    r.reader.searchMode = 1;
    r.reader.tagReportSize = 1;
    r.defaultsCombo = false;
    r.defaultsGpo = false;
    r.convertUhf = PartRule::ENSURE;
    r.convertMixedPopulation = PartRule::DROP;
    r.convertPeakFilterOff = true;
    r.clearCodemaskAntennas = true;
    r.convertCombo = PartRule::DROP;
    r.convertGpo = PartRule::DROP;
    return r;
}

ContextModeRules cabinetRules() {
    ContextModeRules r = readerModeRules(2, 128);
    r.reader.readerMode = 0;
    r.exposesFirstStart = true;
    return r;
}

ContextModeRules portalRules() { return readerModeRules(2, 64); }

ContextModeRules portalPlusRules() {
    ContextModeRules r = readerModeRules(3, 64);
    r.reader.readerMode = 1;
    r.regionPortalPlusPower = true;
    r.exposesFirstStart = true;
    return r;
}

ContextModeRules archRules() {
    ContextModeRules r = readerModeRules(2, 32);
    r.defaultsGpo = true;
    r.defaultsArchTxPower = 3000.0f;
    r.defaultsStartStop.startCondition = 1;
    r.defaultsStartStop.startCondition2 = 0;
    r.newUhfArchTxPower = 3000.0f;
    // ROF triggers mean nothing to the arch ROSpec.
    r.renewStartStopFrom = {ROF};
    r.convertGpo = PartRule::ENSURE;
    r.comboHidden = true;
    return r;
}

ContextModeRules portal201Rules() {
    ContextModeRules r = readerModeRules(2, 128);
    r.reader.tagPopulationEstimationAlgorithm = true;
    r.reader.readerMode = 1;
    r.reader.toggleSession = false;
    r.reader.lowDuty = false;
    r.defaultsGpo = true;
    r.defaultsUhf = PartRule::DROP;
    r.convertUhf = PartRule::DROP;
    StartStopPreset immediateUntilStopped;
    immediateUntilStopped.startCondition = 1;
    immediateUntilStopped.stopCondition1 = 0;
    immediateUntilStopped.stopCondition2 = 3;
    r.defaultsStartStop = immediateUntilStopped;
    r.convertStartStop = immediateUntilStopped;
    r.antennas = FixedAntennas{4, 3150.0f};
    r.dataOutput.outputsOff = true;
    r.dataOutput.readerName = PORTAL201_READER_NAME;
    r.systemPower = 2;  // PoE+
    r.convertGpo = PartRule::RENEW;
    return r;
}

}  // namespace

const ContextModeRules& findContextModeRules(int operationMode) {
    // Built on first use, so a context made during another file's static set-up finds it.
    static const ContextModeRules RULES[] = {
        disabledRules(),    // DISABLED
        expertRules(),      // EXPERT
        cabinetRules(),     // UHF_LITE_CAB
        cabinetRules(),     // UHF_CAB
        portalRules(),      // UHF_PORTAL
        portalPlusRules(),  // UHF_PORTAL_PLUS
        tabletopRules(),    // TABLETOP
        archRules(),        // UHF_ARCH
        rofRules(),         // ROF
        tunnel2Rules(),     // TUNNEL2
        portal201Rules(),   // UHF_PORTAL_201
    };
    static_assert(sizeof(RULES) / sizeof(RULES[0]) == UHF_PORTAL_201 + 1, "one rule set per operation mode");

    if (operationMode < DISABLED || operationMode > UHF_PORTAL_201) {
        return RULES[EXPERT];
    }
    return RULES[operationMode];
}

}  // namespace GLOBAL
