#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "settings/IDataFilterSettings.h"
#include "settings/SettingsField.h"

namespace GLOBAL {

// The plain data filter section: lock-code filter, Gen2 select filters, software code
// masks; no peak filter (getPeakFilter is always 0, see DualDataFilterSettings).
// No locks: shared between threads only through the context that holds it.
class BasicDataFilterSettings : public INTERFACES::IDataFilterSettings {
public:
    static const std::string SECTION_NAME;  // "DataFilterSettings"
    // Limits shared with the check and the setters.
    static constexpr int MAX_READING_WINDOWS = 500;
    static constexpr int MAX_TIME_WINDOW = 86400;
    static constexpr std::size_t MAX_HEX_MASK = 124;     // 496 bits
    static constexpr std::size_t MAX_BINARY_MASK = 128;
    static constexpr int MAX_BIT_POINTER = 495;

    // Lock-code mode 0, one reading window, one second, two default Gen2 entries and one
    // default software entry.
    BasicDataFilterSettings();
    BasicDataFilterSettings(const BasicDataFilterSettings& other) = default;
    BasicDataFilterSettings& operator=(const BasicDataFilterSettings& other) = default;
    ~BasicDataFilterSettings() override = default;

    int load(const tinyxml2::XMLDocument* doc) override;
    std::string toXML() override;
    std::string getText(const std::string& tag, const tinyxml2::XMLDocument* doc) override;

    std::shared_ptr<INTERFACES::IDataFilterSettings> clone() override;

    int getLockCodeMode() const override { return LockCodeMode; }
    void setLockCodeMode(int value) override { LockCodeMode = value; }
    int getNumberOfReadingWindows() const override { return NumberOfReadingWindows; }
    void setNumberOfReadingWindows(int value) override;
    int getTimeWindowDuration() const override { return TimeWindowDuration; }
    void setTimeWindowDuration(int value) override;

    bool getEnableGen2Codemask1() const override { return gen2(0).enable; }
    void setEnableGen2Codemask1(bool value) override { setGen2Enable(0, value); }
    int getGen2CodemaskEncoding1() const override { return gen2(0).encoding; }
    void setGen2CodemaskEncoding1(int value) override { setGen2Encoding(0, value); }
    std::string getGen2Codemask1() const override { return gen2(0).mask; }
    void setGen2Codemask1(const std::string& value) override { setGen2Mask(0, value); }
    int getGen2CodemaskBitPointer1() const override { return gen2(0).bitPointer; }
    void setGen2CodemaskBitPointer1(int value) override { setGen2BitPointer(0, value); }
    int getGen2CodemaskMode1() const override { return gen2(0).mode; }
    void setGen2CodemaskMode1(int value) override { setGen2Mode(0, value); }

    bool getEnableGen2Codemask2() const override { return gen2(1).enable; }
    void setEnableGen2Codemask2(bool value) override { setGen2Enable(1, value); }
    int getGen2CodemaskEncoding2() const override { return gen2(1).encoding; }
    void setGen2CodemaskEncoding2(int value) override { setGen2Encoding(1, value); }
    std::string getGen2Codemask2() const override { return gen2(1).mask; }
    void setGen2Codemask2(const std::string& value) override { setGen2Mask(1, value); }
    int getGen2CodemaskBitPointer2() const override { return gen2(1).bitPointer; }
    void setGen2CodemaskBitPointer2(int value) override { setGen2BitPointer(1, value); }
    int getGen2CodemaskMode2() const override { return gen2(1).mode; }
    void setGen2CodemaskMode2(int value) override { setGen2Mode(1, value); }

    std::vector<SwCodemask> getSwCodemasks() const override { return SwCodemasks; }
    void addSwCodemask(const SwCodemask& codemask) override { SwCodemasks.push_back(codemask); }
    void clearSwCodemasks() override { SwCodemasks.clear(); }
    std::vector<Gen2Codemask> getGen2Codemasks() const override { return Gen2Codemasks; }
    void addGen2Codemask(const Gen2Codemask& codemask) override { Gen2Codemasks.push_back(codemask); }
    void clearGen2Codemasks() override { Gen2Codemasks.clear(); }

    // The plain section has no peak filter.
    int getPeakFilter() const override { return 0; }
    void setPeakFilter(int) override {}

    std::shared_ptr<ResponseError> check(const std::shared_ptr<ContextCapabilities>& capabilities) override;

private:
    // Tests reach values the setters never let in, to prove the check still catches them.
    friend class BasicDataFilterSettingsTestPeer;

    static const SettingsFields<BasicDataFilterSettings>& fields();

    // Entry `index` of the Gen2 list, or a default (disabled) entry when the list is
    // shorter: the reader may offer fewer select filters than the numbered operations name.
    const Gen2Codemask& gen2(std::size_t index) const;
    // The entry to change, or null when the list has no such entry (the change is dropped).
    Gen2Codemask* gen2Entry(std::size_t index);
    void setGen2Enable(std::size_t index, bool value);
    void setGen2Encoding(std::size_t index, int value);
    void setGen2Mask(std::size_t index, const std::string& value);
    void setGen2BitPointer(std::size_t index, int value);
    void setGen2Mode(std::size_t index, int value);

    void loadGen2Codemasks(const tinyxml2::XMLDocument* doc);
    void loadSwCodemasks(const tinyxml2::XMLDocument* doc);
    std::string codemasksToXML() const;

    int LockCodeMode = 0;
    int NumberOfReadingWindows = 1;
    int TimeWindowDuration = 1;
    std::vector<SwCodemask> SwCodemasks;
    std::vector<Gen2Codemask> Gen2Codemasks;
};

}  // namespace GLOBAL
