#pragma once

#include <memory>
#include <string>
#include <vector>

#include "settings/Codemasks.h"
#include "settings/ISettings.h"
#include "settings/ISettingsChecker.h"

namespace INTERFACES {

// Which tag reads are passed on and which the reader is told to ignore: the lock-code
// filter with its windows, the Gen2 select filters, the software code masks and the peak
// filter. Persisted as the section "DataFilterSettings".
//
// The numbered Gen2 operations address the first and second entry of the Gen2 list. The
// list is as long as the reader has select filters per query, so it may be shorter than
// two: a getter then answers the value of a default (disabled) entry and a setter does
// nothing. They never throw.
class IDataFilterSettings : public ISettings, public ISettingsChecker {
public:
    ~IDataFilterSettings() override = default;

    virtual std::shared_ptr<IDataFilterSettings> clone() = 0;

    virtual int getLockCodeMode() const = 0;
    virtual void setLockCodeMode(int value) = 0;
    virtual int getNumberOfReadingWindows() const = 0;
    virtual void setNumberOfReadingWindows(int value) = 0;
    virtual int getTimeWindowDuration() const = 0;
    virtual void setTimeWindowDuration(int value) = 0;

    virtual bool getEnableGen2Codemask1() const = 0;
    virtual void setEnableGen2Codemask1(bool value) = 0;
    virtual int getGen2CodemaskEncoding1() const = 0;
    virtual void setGen2CodemaskEncoding1(int value) = 0;
    virtual std::string getGen2Codemask1() const = 0;
    virtual void setGen2Codemask1(const std::string& value) = 0;
    virtual int getGen2CodemaskBitPointer1() const = 0;
    virtual void setGen2CodemaskBitPointer1(int value) = 0;
    virtual int getGen2CodemaskMode1() const = 0;
    virtual void setGen2CodemaskMode1(int value) = 0;

    virtual bool getEnableGen2Codemask2() const = 0;
    virtual void setEnableGen2Codemask2(bool value) = 0;
    virtual int getGen2CodemaskEncoding2() const = 0;
    virtual void setGen2CodemaskEncoding2(int value) = 0;
    virtual std::string getGen2Codemask2() const = 0;
    virtual void setGen2Codemask2(const std::string& value) = 0;
    virtual int getGen2CodemaskBitPointer2() const = 0;
    virtual void setGen2CodemaskBitPointer2(int value) = 0;
    virtual int getGen2CodemaskMode2() const = 0;
    virtual void setGen2CodemaskMode2(int value) = 0;

    virtual std::vector<GLOBAL::SwCodemask> getSwCodemasks() const = 0;
    virtual void addSwCodemask(const GLOBAL::SwCodemask& codemask) = 0;
    virtual void clearSwCodemasks() = 0;
    virtual std::vector<GLOBAL::Gen2Codemask> getGen2Codemasks() const = 0;
    virtual void addGen2Codemask(const GLOBAL::Gen2Codemask& codemask) = 0;
    virtual void clearGen2Codemasks() = 0;

    virtual int getPeakFilter() const = 0;
    virtual void setPeakFilter(int value) = 0;
};

}  // namespace INTERFACES
