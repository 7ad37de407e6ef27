#pragma once

#include <memory>
#include <string>
#include <vector>

#include "settings/IDataFilterSettings.h"
#include "settings/SettingsField.h"

namespace GLOBAL {

// A data filter section with a working peak filter: wraps another data filter section
// (in practice a BasicDataFilterSettings) and forwards every other operation to it.
// Wrappers built on the same section share it; copies and clones get their own.
// No locks: shared between threads only through the context that holds it.
class DualDataFilterSettings : public INTERFACES::IDataFilterSettings {
public:
    // A null `inner` is replaced by a default BasicDataFilterSettings, so the forwarding
    // operations always have a section to talk to.
    explicit DualDataFilterSettings(std::shared_ptr<INTERFACES::IDataFilterSettings> inner);
    // The copy gets a clone of the source's wrapped section.
    DualDataFilterSettings(const DualDataFilterSettings& other);
    DualDataFilterSettings& operator=(const DualDataFilterSettings& other);
    ~DualDataFilterSettings() override = default;

    int load(const tinyxml2::XMLDocument* doc) override;
    std::string toXML() override;
    std::string getText(const std::string& tag, const tinyxml2::XMLDocument* doc) override;

    std::shared_ptr<INTERFACES::IDataFilterSettings> clone() override;

    int getLockCodeMode() const override { return inner->getLockCodeMode(); }
    void setLockCodeMode(int value) override { inner->setLockCodeMode(value); }
    int getNumberOfReadingWindows() const override { return inner->getNumberOfReadingWindows(); }
    void setNumberOfReadingWindows(int value) override { inner->setNumberOfReadingWindows(value); }
    int getTimeWindowDuration() const override { return inner->getTimeWindowDuration(); }
    void setTimeWindowDuration(int value) override { inner->setTimeWindowDuration(value); }

    bool getEnableGen2Codemask1() const override { return inner->getEnableGen2Codemask1(); }
    void setEnableGen2Codemask1(bool value) override { inner->setEnableGen2Codemask1(value); }
    int getGen2CodemaskEncoding1() const override { return inner->getGen2CodemaskEncoding1(); }
    void setGen2CodemaskEncoding1(int value) override { inner->setGen2CodemaskEncoding1(value); }
    std::string getGen2Codemask1() const override { return inner->getGen2Codemask1(); }
    void setGen2Codemask1(const std::string& value) override { inner->setGen2Codemask1(value); }
    int getGen2CodemaskBitPointer1() const override { return inner->getGen2CodemaskBitPointer1(); }
    void setGen2CodemaskBitPointer1(int value) override { inner->setGen2CodemaskBitPointer1(value); }
    int getGen2CodemaskMode1() const override { return inner->getGen2CodemaskMode1(); }
    void setGen2CodemaskMode1(int value) override { inner->setGen2CodemaskMode1(value); }

    bool getEnableGen2Codemask2() const override { return inner->getEnableGen2Codemask2(); }
    void setEnableGen2Codemask2(bool value) override { inner->setEnableGen2Codemask2(value); }
    int getGen2CodemaskEncoding2() const override { return inner->getGen2CodemaskEncoding2(); }
    void setGen2CodemaskEncoding2(int value) override { inner->setGen2CodemaskEncoding2(value); }
    std::string getGen2Codemask2() const override { return inner->getGen2Codemask2(); }
    void setGen2Codemask2(const std::string& value) override { inner->setGen2Codemask2(value); }
    int getGen2CodemaskBitPointer2() const override { return inner->getGen2CodemaskBitPointer2(); }
    void setGen2CodemaskBitPointer2(int value) override { inner->setGen2CodemaskBitPointer2(value); }
    int getGen2CodemaskMode2() const override { return inner->getGen2CodemaskMode2(); }
    void setGen2CodemaskMode2(int value) override { inner->setGen2CodemaskMode2(value); }

    std::vector<SwCodemask> getSwCodemasks() const override { return inner->getSwCodemasks(); }
    void addSwCodemask(const SwCodemask& codemask) override { inner->addSwCodemask(codemask); }
    void clearSwCodemasks() override { inner->clearSwCodemasks(); }
    std::vector<Gen2Codemask> getGen2Codemasks() const override { return inner->getGen2Codemasks(); }
    void addGen2Codemask(const Gen2Codemask& codemask) override { inner->addGen2Codemask(codemask); }
    void clearGen2Codemasks() override { inner->clearGen2Codemasks(); }

    int getPeakFilter() const override { return PeakFilter; }
    // 0 off, 1 on; anything else switches the filter off.
    void setPeakFilter(int value) override { PeakFilter = (value == 1) ? 1 : 0; }

    // The wrapped section's result; the peak filter cannot be invalid.
    std::shared_ptr<ResponseError> check(const std::shared_ptr<ContextCapabilities>& capabilities) override;

private:
    static const SettingsFields<DualDataFilterSettings>& fields();

    std::shared_ptr<INTERFACES::IDataFilterSettings> inner;  // never null
    int PeakFilter = 0;
};

}  // namespace GLOBAL
