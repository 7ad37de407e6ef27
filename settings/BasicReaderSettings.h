/*
 * Declares a value object for reader settings that loads from and writes to XML and is checked
 * against a reader's capabilities. Its members are values, so the default copy used by clone is
 * independent of the source. The order matters for channels: setFrequencyChannel supplies the
 * list, and load or selectFrequencyChannels then reduces it. Nothing here locks, so sharing one
 * object between threads needs a lock outside it.
 */
#pragma once

#include <memory>
#include <string>

#include "settings/IReaderSettings.h"
#include "settings/SettingsField.h"

namespace GLOBAL {

// The standard reader settings. The channel list starts with four channels and is
// replaced by the reader's full list by the configuration services; a stored
// frequency_channel element then selects the channels in use from that list.
class BasicReaderSettings : public INTERFACES::IReaderSettings {
public:
    // Fills only the channel list; the other members start from their initialisers below.
    BasicReaderSettings();
    BasicReaderSettings(const BasicReaderSettings& other) = default;
    BasicReaderSettings& operator=(const BasicReaderSettings&) = default;
    ~BasicReaderSettings() override = default;

    int load(const tinyxml2::XMLDocument* doc) override;
    std::string toXML() override;
    std::string getText(const std::string& tag, const tinyxml2::XMLDocument* doc) override;
    // Asks about the document alone and does not touch the stored values.
    bool holdsSection(const tinyxml2::XMLDocument* doc) override;

    std::shared_ptr<INTERFACES::IReaderSettings> clone() override;
    int getReaderMode() const override { return readerMode; }
    // Stored as given, since the valid modes are known only from the reader; check looks the
    // number up in its mode table.
    void setReaderMode(int value) override { readerMode = value; }
    int getSearchMode() const override { return searchMode; }
    void setSearchMode(int value) override { searchMode = value; }
    int getTagReportSize() const override { return tagReportSize; }
    void setTagReportSize(int value) override;
    int getSession() const override { return session; }
    void setSession(int value) override;
    int getPopulationEstimate() const override { return populationEstimate; }
    void setPopulationEstimate(int value) override;
    bool getTagPopulationEstimationAlgorithm() const override { return tagPopulationEstimationAlgorithm; }
    void setTagPopulationEstimationAlgorithm(bool value) override { tagPopulationEstimationAlgorithm = value; }
    bool getEnableLowDuty() const override { return enableLowDuty; }
    void setEnableLowDuty(bool value) override { enableLowDuty = value; }
    int getEmptyFieldTimeout() const override { return emptyFieldTimeout; }
    void setEmptyFieldTimeout(int value) override;
    int getFieldPingPeriod() const override { return fieldPingPeriod; }
    void setFieldPingPeriod(int value) override;
    int getFrequencyMode() const override { return frequencyMode; }
    void setFrequencyMode(int value) override { frequencyMode = value; }
    // Returns a copy, so editing the result does not change the channels in use.
    ChannelList getFrequencyChannel() const override { return frequencyChannel; }
    void setFrequencyChannel(const ChannelList& channels) override;
    void selectFrequencyChannels(const std::string& frequencies) override;
    bool getIntAntMgmt() const override { return intAntMgmt; }
    void setIntAntMgmt(bool value) override { intAntMgmt = value; }
    // The standard reader has no encoder: -1.0, and the setters do nothing.
    float getEncPulsesPerMeter() const override { return -1.0f; }
    void setEncPulsesPerMeter(float) override {}
    float getDataOutputPoint() const override { return -1.0f; }
    void setDataOutputPoint(float) override {}
    bool getToggleSession() const override { return toggleSessionEnabled; }
    void setToggleSession(bool value) override { toggleSessionEnabled = value; }
    // Changes the session number itself, whereas setToggleSession only stores the flag.
    void toggleSession() override;

    std::shared_ptr<ResponseError> check(const std::shared_ptr<ContextCapabilities>& capabilities) override;

private:
    static const SettingsFields<BasicReaderSettings>& fields();
    // The frequencies of the channels in use, in list order, separated by blanks.
    std::string frequencyChannelText() const;

    // This default has to pass check like any other number: a reader that does not list 1002 needs
    // another mode set first.
    int readerMode = 1002;
    int searchMode = 2;
    int tagReportSize = 1;
    // With this default toggleSession has no effect; it acts only once the session is 2 or 3.
    int session = 0;
    int populationEstimate = 32;
    bool enableLowDuty = false;
    int emptyFieldTimeout = 200;
    int fieldPingPeriod = 200;
    // The initial mode does not require any channels; check asks for a non-empty list only in mode
    // 2.
    int frequencyMode = 1;
    ChannelList frequencyChannel;
    bool intAntMgmt = true;
    // Off in a new object, although the table in fields() marks the element as on when it is
    // absent from a stored configuration.
    bool toggleSessionEnabled = false;
    bool tagPopulationEstimationAlgorithm = true;
};

}  // namespace GLOBAL
