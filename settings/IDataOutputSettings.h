/*
 * Fixes the vocabulary for the tag output line and the interface through which the output channels
 * are configured. The format string is made of OutputFieldCode characters, and a group of queries
 * tells which fields it asks for. Separator and line ending are set as numbers, with lookups that
 * turn a number into text. The FTP part hangs below the section as a shared object with an
 * interface of its own. Most of the rest are plain getter and setter pairs, one set for each
 * channel.
 */
#pragma once

#include <memory>
#include <string>

#include "settings/IAdvancedOutputSettings.h"
#include "settings/ISettings.h"
#include "settings/ISettingsChecker.h"

namespace GLOBAL {

// The characters of output_string_format; each names one field of the tag output line.
enum class OutputFieldCode : char {
    // The values are digit characters, not numbers: '0' is 48 in ASCII, so comparing a format
    // character with the integer 0 does not find the EPC field. A format of "013" names EPC,
    // antenna and timestamp.
    EPC = '0',
    ANTENNA = '1',
    RSSI = '2',
    // Format strings are persisted with the section, so renumbering these codes would change the
    // meaning of configurations already written. A new field needs an unused character.
    TIMESTAMP = '3',
};

}  // namespace GLOBAL

namespace INTERFACES {

// How a tag read becomes a text line and which outputs receive tag data, status texts and
// keep-alives, with the optional advanced (FTP) output part. Persisted as the section
// "DataOutputSettings". Passwords kept here are written to the configuration file only;
// they must never reach a log line.
class IDataOutputSettings : public ISettings, public ISettingsChecker {
public:
    ~IDataOutputSettings() override = default;

    // Declared with this section's own type, so the result can be used without a cast from a base
    // interface.
    virtual std::shared_ptr<IDataOutputSettings> clone() = 0;

    virtual int getAntennaOffset() const = 0;
    virtual void setAntennaOffset(int value) = 0;
    virtual std::string getPrefix() const = 0;
    virtual void setPrefix(const std::string& value) = 0;
    // One code covers both texts, so this interface offers no way to give prefix and suffix
    // different formats. Changing it for one also changes how the other is taken.
    virtual int getPrefixSuffixFormat() const = 0;
    virtual void setPrefixSuffixFormat(int value) = 0;
    virtual std::string getSuffix() const = 0;
    virtual void setSuffix(const std::string& value) = 0;
    virtual int getSeparator() const = 0;
    virtual void setSeparator(int value) = 0;
    // The index is an argument, so a text can be looked up without first changing the stored
    // separator.
    virtual std::string getSeparatorString(int index) const = 0;
    // Goes the opposite way, from text to index. The signature has no separate flag for "not
    // found", so a text without a match can show only through the returned number or an exception.
    virtual int findSeparatorIndex(const std::string& text) const = 0;
    virtual int getNewLine() const = 0;
    virtual void setNewLine(int value) = 0;
    virtual int getEpcLength() const = 0;
    virtual void setEpcLength(int value) = 0;
    virtual int getEpcPointer() const = 0;
    virtual void setEpcPointer(int value) = 0;
    virtual std::string getOutputStringFormat() const = 0;
    virtual void setOutputStringFormat(const std::string& value) = 0;
    // The four queries match the four OutputFieldCode characters. A new code needs a query here as
    // well if callers are to ask for it without parsing the format string themselves.
    virtual bool hasAntennaInOutputFormat() const = 0;
    virtual bool hasEpcInOutputFormat() const = 0;
    virtual bool hasTimestampInOutputFormat() const = 0;
    virtual bool hasRssiInOutputFormat() const = 0;
    virtual int getDelayBetweenTagCodes() const = 0;
    virtual void setDelayBetweenTagCodes(int value) = 0;
    virtual bool getDelayFirstTag() const = 0;
    virtual void setDelayFirstTag(bool value) = 0;
    virtual bool getEnableReadingActivityMessage() const = 0;
    virtual void setEnableReadingActivityMessage(bool value) = 0;
    virtual bool getEnableGpiStatusMessage() const = 0;
    virtual void setEnableGpiStatusMessage(bool value) = 0;
    virtual bool getEnableRawTcpEpcPrint() const = 0;
    virtual void setEnableRawTcpEpcPrint(bool value) = 0;
    virtual bool getTcpWelcomeMessage() const = 0;
    virtual void setTcpWelcomeMessage(bool value) = 0;
    virtual std::string getReaderName() const = 0;
    virtual void setReaderName(const std::string& value) = 0;
    virtual bool getEnableSerialEpcPrint() const = 0;
    virtual void setEnableSerialEpcPrint(bool value) = 0;
    virtual bool getEnableKeyboardWedge() const = 0;
    virtual void setEnableKeyboardWedge(bool value) = 0;
    virtual int getKeyboardWedgeLayout() const = 0;
    virtual void setKeyboardWedgeLayout(int value) = 0;
    virtual bool getEnableHttpPost() const = 0;
    virtual void setEnableHttpPost(bool value) = 0;
    // Has no setter in this interface, unlike the general reader name, so callers can only read it
    // here.
    virtual std::string getHttpPostReaderName() const = 0;
    virtual int getHttpPostPeriod() const = 0;
    virtual void setHttpPostPeriod(int value) = 0;
    virtual std::string getHttpPostUrl() const = 0;
    virtual void setHttpPostUrl(const std::string& value) = 0;
    virtual int getHttpPostOutputType() const = 0;
    virtual void setHttpPostOutputType(int value) = 0;
    virtual int getHttpPostAuthentication() const = 0;
    virtual void setHttpPostAuthentication(int value) = 0;
    virtual std::string getHttpPostUsername() const = 0;
    virtual void setHttpPostUsername(const std::string& value) = 0;
    virtual std::string getHttpPostPassword() const = 0;
    virtual void setHttpPostPassword(const std::string& value) = 0;
    virtual int getHttpPostTriggercondition() const = 0;
    virtual void setHttpPostTriggercondition(int value) = 0;
    virtual int getHttpPostNtagobservation() const = 0;
    virtual void setHttpPostNtagobservation(int value) = 0;
    // Peer and host verification are separate switches; code that means to change both must call
    // both setters.
    virtual bool getHttpPostVerifyPeer() const = 0;
    virtual void setHttpPostVerifyPeer(bool value) = 0;
    virtual bool getHttpPostVerifyHost() const = 0;
    virtual void setHttpPostVerifyHost(bool value) = 0;
    virtual bool getWebSocketEnabled() const = 0;
    virtual void setWebSocketEnabled(bool value) = 0;
    virtual std::string getWebSocketUrl() const = 0;
    virtual void setWebSocketUrl(const std::string& value) = 0;
    virtual int getWebSocketOutputType() const = 0;
    virtual void setWebSocketOutputType(int value) = 0;
    virtual bool getWebSocketServerEnabled() const = 0;
    virtual void setWebSocketServerEnabled(int value) = 0;
    virtual int getWebSocketServerOutputType() const = 0;
    virtual void setWebSocketServerOutputType(int value) = 0;
    virtual int getKeepAlivePeriod() const = 0;
    virtual void setKeepAlivePeriod(int value) = 0;
    virtual bool getKeepAliveAck() const = 0;
    virtual void setKeepAliveAck(bool value) = 0;
    virtual int getTimestampFormat() const = 0;
    virtual void setTimestampFormat(int value) = 0;
    // The method is const but the object it points to is not, so a const section does not stop a
    // caller from changing the FTP part. The part is optional, so test the pointer before using
    // it.
    virtual std::shared_ptr<IAdvancedOutputSettings> getAdvancedOutputSettings() const = 0;
    // The pointer is passed by value, so an implementation can share ownership with the caller,
    // who may go on holding the same object. The type also admits an empty pointer.
    virtual void setAdvancedOutputSettings(std::shared_ptr<IAdvancedOutputSettings> settings) = 0;
    // Works on the code passed in rather than on the stored one; pass getNewLine() to get the text
    // for the current setting.
    virtual std::string getNewLineString(int newLine) const = 0;
};

}  // namespace INTERFACES
