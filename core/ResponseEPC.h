#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Constants.h"
#include "core/InlineText.h"
#include "core/Response.h"

namespace INTERFACES {

// One tag read. Records carry no lock: the producer fills a record completely before it
// posts it, and receivers only read it afterwards.
class IEPC : public GLOBAL::Response {
public:
    virtual void setText(const std::string& text) = 0;
    virtual void setPeakRssi(int value) = 0;
    virtual int getPeakRssi() const = 0;
    virtual void setTimestamp(std::uint64_t microseconds) = 0;
    virtual std::uint64_t getTimestamp() const = 0;
    virtual std::string getTimestampText() const = 0;
    virtual void setLocalTime(std::int64_t seconds) = 0;
    virtual std::int64_t getLocalTime() const = 0;
    virtual std::string getLocalTimeText() const = 0;
    virtual void setAntenna(int value) = 0;
    virtual int getAntenna() const = 0;
    virtual void setReadingWindow(std::uint64_t value) = 0;
    virtual std::uint64_t getReadingWindow() const = 0;
    virtual std::string getEpc() const = 0;
    virtual void setEpc(const std::string& value) = 0;
    virtual int getTxPower() const = 0;
    virtual void setTxPower(int value) = 0;
    virtual int getAuxValue1() const = 0;
    virtual void setAuxValue1(int value) = 0;
    virtual int getPhase() const = 0;
    virtual void setPhase(int value) = 0;
    virtual int getAuxValue2() const = 0;
    virtual void setAuxValue2(int value) = 0;
    virtual bool isCombo() const = 0;
    virtual std::string getTimeFormat() const = 0;
    virtual void setTimeFormat(const std::string& format) = 0;

    // Time texts with a pattern of the caller's, so a consumer that wants another format
    // never changes a record other threads are reading.
    std::string getTimestampText(const std::string& pattern) const;
    std::string getLocalTimeText(const std::string& pattern) const;

    // The EPC text appended to `out`; a record that holds it as a text gives it without a
    // copy of its own.
    virtual void appendEpc(std::string& out) const { out += getEpc(); }

    IEPC* asTagRead() final { return this; }
};

}  // namespace INTERFACES

namespace GLOBAL {

// Fields and behaviour shared by the three tag-read records.
template <int Kind>
class EPCRecord : public INTERFACES::IEPC {
public:
    using IEPC::getLocalTimeText;
    using IEPC::getTimestampText;

    int getType() const override { return Kind; }
    std::string toString() const override { return text.str(); }
    void appendTo(std::string& out) const override { text.appendTo(out); }
    void setText(const std::string& value) override { text.assign(value); }
    void setPeakRssi(int value) override { peakRssi = value; }
    int getPeakRssi() const override { return peakRssi; }
    void setTimestamp(std::uint64_t value) override { timestamp = value; }
    std::uint64_t getTimestamp() const override { return timestamp; }
    std::string getTimestampText() const override { return IEPC::getTimestampText(timeFormat.str()); }
    void setLocalTime(std::int64_t value) override { localTime = value; }
    std::int64_t getLocalTime() const override { return localTime; }
    std::string getLocalTimeText() const override { return IEPC::getLocalTimeText(timeFormat.str()); }
    void setAntenna(int value) override { antenna = value; }
    int getAntenna() const override { return antenna; }
    void setReadingWindow(std::uint64_t value) override { readingWindow = value; }
    std::uint64_t getReadingWindow() const override { return readingWindow; }
    std::string getEpc() const override { return epc.str(); }
    void setEpc(const std::string& value) override { epc.assign(value); }
    void appendEpc(std::string& out) const override { epc.appendTo(out); }
    // The EPC as lower-case hexadecimal of `count` bytes, written straight into the record.
    void setEpcHex(const std::uint8_t* bytes, std::size_t count) {
        static const char digits[] = "0123456789abcdef";
        char* out = epc.overwrite(2 * count);
        for (std::size_t i = 0; i < count; ++i) {
            out[2 * i] = digits[bytes[i] >> 4];
            out[2 * i + 1] = digits[bytes[i] & 0x0f];
        }
    }
    int getTxPower() const override { return txPower; }
    void setTxPower(int value) override { txPower = value; }
    int getAuxValue1() const override { return auxValue1; }
    void setAuxValue1(int value) override { auxValue1 = value; }
    int getPhase() const override { return phase; }
    void setPhase(int value) override { phase = value; }
    int getAuxValue2() const override { return auxValue2; }
    void setAuxValue2(int value) override { auxValue2 = value; }
    bool isCombo() const override { return combo; }
    std::string getTimeFormat() const override { return timeFormat.str(); }
    void setTimeFormat(const std::string& value) override { timeFormat.assign(value); }

    // Access for the hot path (no copy); valid until the text is set again.
    std::string_view epcRef() const { return epc.view(); }
    std::string_view textRef() const { return text.view(); }
    std::string_view timeFormatRef() const { return timeFormat.view(); }

protected:
    // Converting copy: everything through the source's getters except the local time.
    void copyFrom(const INTERFACES::IEPC& source) {
        text = source.toString();
        epc = source.getEpc();
        peakRssi = source.getPeakRssi();
        timestamp = source.getTimestamp();
        antenna = source.getAntenna();
        readingWindow = source.getReadingWindow();
        txPower = source.getTxPower();
        auxValue1 = source.getAuxValue1();
        phase = source.getPhase();
        auxValue2 = source.getAuxValue2();
        timeFormat = source.getTimeFormat();
    }

    // In place up to the sizes of all but the rarest EPCs (256 bits) and lines, so a read
    // needs no allocation besides its record's recycled block.
    InlineText<96> text;
    InlineText<64> epc;
    bool combo = false;
    int peakRssi = 0;
    int antenna = 0;
    std::uint64_t timestamp = 0;
    std::int64_t localTime = 0;
    std::uint64_t readingWindow = 0;
    InlineText<24> timeFormat{TIME_FORMAT_ISO};
    int txPower = 0;
    int auxValue1 = 0;
    int phase = 0;
    int auxValue2 = 0;
};

class ResponseInputEPC;
class ResponseComboEPC;

// A read from the reader.
class ResponseEPC : public EPCRecord<RESPONSE_EPC> {
public:
    ResponseEPC() = default;
    explicit ResponseEPC(const INTERFACES::IEPC& source);
    explicit ResponseEPC(const ResponseInputEPC& source);
    explicit ResponseEPC(const ResponseComboEPC& source);
};

// A simulated read parsed from an input line.
class ResponseInputEPC : public EPCRecord<RESPONSE_INPUT_EPC> {
public:
    ResponseInputEPC() = default;
};

// A combo code assembled from the serial input: no RSSI and no reading window.
class ResponseComboEPC : public EPCRecord<RESPONSE_COMBO_EPC> {
public:
    ResponseComboEPC() { combo = true; }
    void setPeakRssi(int) override {}
    int getPeakRssi() const override { return 0; }
    void setReadingWindow(std::uint64_t) override {}
    std::uint64_t getReadingWindow() const override { return 0; }
};

}  // namespace GLOBAL
