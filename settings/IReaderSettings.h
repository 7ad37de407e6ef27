#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "settings/ISettings.h"
#include "settings/ISettingsChecker.h"

namespace INTERFACES {

// Inventory parameters given to the reader for every reading set-up: RF mode, search mode,
// Gen2 session and population, low duty cycle, frequency plan, antenna management and
// report size. The channel list holds pairs of 1-based channel index and frequency (kHz).
class IReaderSettings : public ISettings, public ISettingsChecker {
public:
    using ChannelList = std::vector<std::pair<int, int>>;

    virtual std::shared_ptr<IReaderSettings> clone() = 0;
    virtual int getReaderMode() const = 0;
    virtual void setReaderMode(int value) = 0;
    virtual int getSearchMode() const = 0;
    virtual void setSearchMode(int value) = 0;
    virtual int getTagReportSize() const = 0;
    virtual void setTagReportSize(int value) = 0;
    virtual int getSession() const = 0;
    virtual void setSession(int value) = 0;
    virtual int getPopulationEstimate() const = 0;
    virtual void setPopulationEstimate(int value) = 0;
    virtual bool getTagPopulationEstimationAlgorithm() const = 0;
    virtual void setTagPopulationEstimationAlgorithm(bool value) = 0;
    virtual bool getEnableLowDuty() const = 0;
    virtual void setEnableLowDuty(bool value) = 0;
    virtual int getEmptyFieldTimeout() const = 0;
    virtual void setEmptyFieldTimeout(int value) = 0;
    virtual int getFieldPingPeriod() const = 0;
    virtual void setFieldPingPeriod(int value) = 0;
    virtual int getFrequencyMode() const = 0;
    virtual void setFrequencyMode(int value) = 0;
    virtual ChannelList getFrequencyChannel() const = 0;
    virtual void setFrequencyChannel(const ChannelList& channels) = 0;
    // Keeps only the listed channels whose frequency the text names.
    virtual void selectFrequencyChannels(const std::string& frequencies) = 0;
    virtual bool getIntAntMgmt() const = 0;
    virtual void setIntAntMgmt(bool value) = 0;
    virtual float getEncPulsesPerMeter() const = 0;
    virtual void setEncPulsesPerMeter(float value) = 0;
    virtual float getDataOutputPoint() const = 0;
    virtual void setDataOutputPoint(float value) = 0;
    virtual bool getToggleSession() const = 0;
    virtual void setToggleSession(bool value) = 0;
    // Alternates session 2 and 3 between reading windows; other sessions stay.
    virtual void toggleSession() = 0;
};

}  // namespace INTERFACES
