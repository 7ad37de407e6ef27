#pragma once

// The machinery of the RFID section's mapping (RfidMapping.cpp): a mode's mapping is a list
// of steps, each saying how the builder fills some members of the mode's document from the
// settings and how the applier writes them back.

#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "settings/ContextCapabilities.h"
#include "settings/IRFIDSettings.h"
#include "settings/IStartStopSettings.h"
#include "web/json/RfidDocuments.h"
#include "web/json/RfidMapping.h"

namespace RfidSteps {

using INTERFACES::IRFIDSettings;

// One step of a mode's mapping: how the builder fills some members from the settings, and
// how the applier writes them back. A mode lists its steps in the order its applier sets
// them (a setter may judge its value by one set before it); the builder runs every `write`,
// whose order does not matter. Either function may be empty.
template <class D>
struct Step {
    std::function<void(D&, IRFIDSettings&)> write;
    std::function<void(const D&, IRFIDSettings&)> apply;
};

template <class D>
using Steps = std::vector<Step<D>>;

// The sub-sections, fetched anew for every key.
inline std::shared_ptr<INTERFACES::IReaderSettings> reader(IRFIDSettings& r) { return r.getReaderSettings(); }
inline std::shared_ptr<INTERFACES::IStartStopSettings> startStop(IRFIDSettings& r) { return r.getStartStopSettings(); }
inline std::shared_ptr<INTERFACES::IUHFSettings> uhf(IRFIDSettings& r) { return r.getUHFSettings(); }
inline std::shared_ptr<INTERFACES::IROFRFIDSettings> rof(IRFIDSettings& r) { return r.getROFRFIDSettings(); }

// Settings value to document value: copied, or widened to a decimal.
template <class M, class V>
M toDocument(V value) {
    return static_cast<M>(value);
}

// Document value to settings value. Integers and booleans are copied; a decimal is
// narrowed to the nearest float or truncated toward zero to an integer. A decimal that the
// target cannot hold at all (no float, no int near it) is not a value: the setting stays.
inline bool toSetting(int from, int& to) {
    to = from;
    return true;
}
inline bool toSetting(bool from, bool& to) {
    to = from;
    return true;
}
inline bool toSetting(double from, float& to) {
    if (!std::isfinite(from) || std::fabs(from) > static_cast<double>(FLT_MAX)) {
        return false;
    }
    to = static_cast<float>(from);
    return true;
}
inline bool toSetting(double from, int& to) {
    if (!std::isfinite(from) || std::trunc(from) < static_cast<double>(INT_MIN) ||
        std::trunc(from) > static_cast<double>(INT_MAX)) {
        return false;
    }
    to = static_cast<int>(from);
    return true;
}

// A plain key: one member, one getter and setter of one sub-section. A builder skips it when
// the sub-section is missing; an applier when the member was not named in the received
// JSON (an absent key leaves its setting as it was) or the sub-section is missing.
template <class D, class M, class Sec, class V>
Step<D> key(M D::*member, std::shared_ptr<Sec> (*section)(IRFIDSettings&), V (Sec::*get)() const,
            void (Sec::*set)(V)) {
    return {[=](D& d, IRFIDSettings& r) {
                if (auto s = section(r)) {
                    d.*member = toDocument<M>(((*s).*get)());
                }
            },
            [=](const D& d, IRFIDSettings& r) {
                if (!d.has(member)) {
                    return;
                }
                V value{};
                auto s = section(r);
                if (s && toSetting(d.*member, value)) {
                    ((*s).*set)(value);
                }
            }};
}

// A key the builder writes from the settings but the applier ignores.
template <class D>
Step<D> writtenOnly(Step<D> step) {
    step.apply = nullptr;
    return step;
}

// "frequency_channel": the channel indexes of the reader's list, in list order. The
// applier translates received indexes through the reader's frequency table; `emptyClears`
// says whether an empty list empties the channel list or keeps it.
template <class D>
Step<D> frequencyChannel(std::vector<int> D::*member, bool emptyClears,
                         const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    return {[=](D& d, IRFIDSettings& r) {
                if (auto s = reader(r)) {
                    (d.*member).clear();
                    for (const auto& channel : s->getFrequencyChannel()) {
                        (d.*member).push_back(channel.first);
                    }
                }
            },
            [=](const D& d, IRFIDSettings& r) {
                const auto& indexes = d.*member;
                if (!d.has(member) || (indexes.empty() && !emptyClears)) {
                    return;
                }
                if (auto s = reader(r)) {
                    s->setFrequencyChannel(frequencyChannelsFromIndexes(indexes, capabilities));
                }
            }};
}

// The four start/stop settings of one GPI trigger.
struct GpiAccess {
    int (INTERFACES::IStartStopSettings::*getPort)() const;
    void (INTERFACES::IStartStopSettings::*setPort)(int);
    int (INTERFACES::IStartStopSettings::*getEdge)() const;
    void (INTERFACES::IStartStopSettings::*setEdge)(int);
    int (INTERFACES::IStartStopSettings::*getDebounce)() const;
    void (INTERFACES::IStartStopSettings::*setDebounce)(int);
    int (INTERFACES::IStartStopSettings::*getDelay)() const;
    void (INTERFACES::IStartStopSettings::*setDelay)(int);
};

using IS = INTERFACES::IStartStopSettings;
inline const GpiAccess START_GPI{&IS::getStartGpiPort,     &IS::setStartGpiPort,     &IS::getStartActiveEdge,
                          &IS::setStartActiveEdge,  &IS::getStartGpiDebounce, &IS::setStartGpiDebounce,
                          &IS::getStartGpiDelay,    &IS::setStartGpiDelay};
inline const GpiAccess STOP_GPI{&IS::getStopGpiPort,     &IS::setStopGpiPort,     &IS::getStopActiveEdge,
                         &IS::setStopActiveEdge,  &IS::getStopGpiDebounce, &IS::setStopGpiDebounce,
                         &IS::getStopGpiDelay,    &IS::setStopGpiDelay};

// Whether a trigger's port is set before or after its edge, debounce and delay.
enum class PortOrder { FIRST, LAST };

// A GPI trigger: created by the builder whenever the start/stop sub-section exists, applied
// only when the received member holds it, each of its four keys only when named.
template <class D>
Step<D> gpiTrigger(std::shared_ptr<Rfid_GPI> D::*member, const GpiAccess& access, PortOrder order) {
    return {[=](D& d, IRFIDSettings& r) {
                if (auto s = startStop(r)) {
                    auto gpi = std::make_shared<Rfid_GPI>();
                    gpi->port = ((*s).*access.getPort)();
                    gpi->active_edge = ((*s).*access.getEdge)();
                    gpi->debounce = ((*s).*access.getDebounce)();
                    gpi->delay = ((*s).*access.getDelay)();
                    d.*member = gpi;
                }
            },
            [=](const D& d, IRFIDSettings& r) {
                const auto& gpi = d.*member;
                auto s = startStop(r);
                if (!d.has(member) || !gpi || !s) {
                    return;
                }
                auto port = [&] {
                    if (gpi->has(&Rfid_GPI::port)) ((*s).*access.setPort)(gpi->port);
                };
                if (order == PortOrder::FIRST) port();
                if (gpi->has(&Rfid_GPI::active_edge)) ((*s).*access.setEdge)(gpi->active_edge);
                if (gpi->has(&Rfid_GPI::debounce)) ((*s).*access.setDebounce)(gpi->debounce);
                if (gpi->has(&Rfid_GPI::delay)) ((*s).*access.setDelay)(gpi->delay);
                if (order == PortOrder::LAST) port();
            }};
}

// A step of the applier alone.
template <class D>
Step<D> applyOnly(std::function<void(const D&, IRFIDSettings&)> apply) {
    return {nullptr, std::move(apply)};
}

template <class D>
Step<D> buildOnly(std::function<void(D&, IRFIDSettings&)> write) {
    return {std::move(write), nullptr};
}

template <class D>
std::shared_ptr<Rfid> build(std::shared_ptr<D> Rfid::*member, const Steps<D>& steps, IRFIDSettings& settings) {
    auto rfid = std::make_shared<Rfid>();
    auto document = std::make_shared<D>();
    for (const auto& step : steps) {
        if (step.write) step.write(*document, settings);
    }
    (*rfid).*member = document;
    return rfid;
}

template <class D>
std::shared_ptr<IRFIDSettings> applySteps(const std::shared_ptr<Rfid>& rfid, std::shared_ptr<D> Rfid::*member,
                                          const Steps<D>& steps, std::shared_ptr<IRFIDSettings> settings) {
    if (!rfid || !settings || !rfid->has(member) || !(rfid.get()->*member)) {
        return settings;
    }
    const D& document = *(rfid.get()->*member);
    for (const auto& step : steps) {
        if (step.apply) step.apply(document, *settings);
    }
    return settings;
}

}  // namespace RfidSteps
