#pragma once

#include <array>
#include <memory>
#include <string>

#include "settings/IDataOutputSettings.h"
#include "settings/SettingsField.h"

namespace GLOBAL {

// The data output section: the tag output line, the switches and parameters of every
// output, the keep-alive and the reader name, with an optional FTP part whose elements
// are written inside this section's element.
// No locks: shared between threads only through the context that holds it.
class BasicDataOutputSettings : public INTERFACES::IDataOutputSettings {
public:
    static const std::string SECTION_NAME;  // "DataOutputSettings"
    // Separator texts by index; an index outside the table gives entry 0.
    static const std::array<std::string, 8> SEPARATORS;

    // Defaults of every field, no advanced output part.
    BasicDataOutputSettings() = default;
    // The copy gets a clone of the source's advanced output part (if any).
    BasicDataOutputSettings(const BasicDataOutputSettings& other);
    BasicDataOutputSettings& operator=(const BasicDataOutputSettings& other);
    ~BasicDataOutputSettings() override = default;

    int load(const tinyxml2::XMLDocument* doc) override;
    std::string toXML() override;
    std::string getText(const std::string& tag, const tinyxml2::XMLDocument* doc) override;
    bool holdsSection(const tinyxml2::XMLDocument* doc) override;

    std::shared_ptr<INTERFACES::IDataOutputSettings> clone() override;

    // Any value; added to the antenna port number of every tag read.
    int getAntennaOffset() const override { return AntennaOffset; }
    void setAntennaOffset(int value) override { AntennaOffset = value; }
    // Prefix and suffix: at most 8 characters under format 0, 16 hexadecimal digits
    // under format 1; under any other format they cannot be changed.
    std::string getPrefix() const override { return Prefix; }
    void setPrefix(const std::string& value) override;
    int getPrefixSuffixFormat() const override { return PrefixSuffixFormat; }
    void setPrefixSuffixFormat(int value) override { PrefixSuffixFormat = value; }
    std::string getSuffix() const override { return Suffix; }
    void setSuffix(const std::string& value) override;
    int getSeparator() const override { return Separator; }
    void setSeparator(int value) override { Separator = value; }
    std::string getSeparatorString(int index) const override;
    // The first entry equal to `text`, 0 when none is.
    int findSeparatorIndex(const std::string& text) const override;
    int getNewLine() const override { return NewLine; }
    void setNewLine(int value) override { NewLine = value; }
    int getEpcLength() const override { return EpcLength; }
    void setEpcLength(int value) override;
    int getEpcPointer() const override { return EpcPointer; }
    void setEpcPointer(int value) override;
    std::string getOutputStringFormat() const override { return OutputStringFormat; }
    void setOutputStringFormat(const std::string& value) override;
    bool hasAntennaInOutputFormat() const override;
    bool hasEpcInOutputFormat() const override;
    bool hasTimestampInOutputFormat() const override;
    bool hasRssiInOutputFormat() const override;
    int getDelayBetweenTagCodes() const override { return DelayBetweenTagCodes; }
    void setDelayBetweenTagCodes(int value) override;
    bool getDelayFirstTag() const override { return DelayFirstTag; }
    void setDelayFirstTag(bool value) override { DelayFirstTag = value; }
    bool getEnableReadingActivityMessage() const override { return EnableReadingActivityMessage; }
    void setEnableReadingActivityMessage(bool value) override { EnableReadingActivityMessage = value; }
    bool getEnableGpiStatusMessage() const override { return EnableGpiStatusMessage; }
    void setEnableGpiStatusMessage(bool value) override { EnableGpiStatusMessage = value; }
    bool getEnableRawTcpEpcPrint() const override { return EnableRawTcpEpcPrint; }
    void setEnableRawTcpEpcPrint(bool value) override { EnableRawTcpEpcPrint = value; }
    bool getTcpWelcomeMessage() const override { return TcpWelcomeMessage; }
    void setTcpWelcomeMessage(bool value) override { TcpWelcomeMessage = value; }
    std::string getReaderName() const override { return ReaderName; }
    void setReaderName(const std::string& value) override { ReaderName = value; }
    bool getEnableSerialEpcPrint() const override { return EnableSerialEpcPrint; }
    void setEnableSerialEpcPrint(bool value) override { EnableSerialEpcPrint = value; }
    bool getEnableKeyboardWedge() const override { return EnableKeyboardWedge; }
    void setEnableKeyboardWedge(bool value) override { EnableKeyboardWedge = value; }
    int getKeyboardWedgeLayout() const override { return KeyboardWedgeLayout; }
    void setKeyboardWedgeLayout(int value) override { KeyboardWedgeLayout = value; }
    bool getEnableHttpPost() const override { return EnableHttpPost; }
    void setEnableHttpPost(bool value) override { EnableHttpPost = value; }
    // The reader name; the POST reports have no name of their own.
    std::string getHttpPostReaderName() const override { return ReaderName; }
    int getHttpPostPeriod() const override { return HttpPostPeriod; }
    void setHttpPostPeriod(int value) override;
    std::string getHttpPostUrl() const override { return HttpPostUrl; }
    void setHttpPostUrl(const std::string& value) override { HttpPostUrl = value; }
    int getHttpPostOutputType() const override { return HttpPostOutputType; }
    void setHttpPostOutputType(int value) override;
    int getHttpPostAuthentication() const override { return HttpPostAuthentication; }
    void setHttpPostAuthentication(int value) override { HttpPostAuthentication = value; }
    std::string getHttpPostUsername() const override { return HttpPostUsername; }
    void setHttpPostUsername(const std::string& value) override { HttpPostUsername = value; }
    std::string getHttpPostPassword() const override { return HttpPostPassword; }
    void setHttpPostPassword(const std::string& value) override { HttpPostPassword = value; }
    int getHttpPostTriggercondition() const override { return HttpPostTriggercondition; }
    // 0 to 2; any other value stores 0 (post at the end of a reading).
    void setHttpPostTriggercondition(int value) override;
    int getHttpPostNtagobservation() const override { return HttpPostNtagobservation; }
    // 1 to 5000; other values are ignored.
    void setHttpPostNtagobservation(int value) override;
    bool getHttpPostVerifyPeer() const override { return HttpPostVerifyPeer; }
    void setHttpPostVerifyPeer(bool value) override { HttpPostVerifyPeer = value; }
    bool getHttpPostVerifyHost() const override { return HttpPostVerifyHost; }
    void setHttpPostVerifyHost(bool value) override { HttpPostVerifyHost = value; }
    bool getWebSocketEnabled() const override { return WebSocketEnabled; }
    void setWebSocketEnabled(bool value) override { WebSocketEnabled = value; }
    std::string getWebSocketUrl() const override { return WebSocketUrl; }
    void setWebSocketUrl(const std::string& value) override { WebSocketUrl = value; }
    int getWebSocketOutputType() const override { return WebSocketOutputType; }
    void setWebSocketOutputType(int value) override;
    bool getWebSocketServerEnabled() const override { return WebSocketServerEnabled; }
    void setWebSocketServerEnabled(int value) override { WebSocketServerEnabled = value != 0; }
    int getWebSocketServerOutputType() const override { return WebSocketServerOutputType; }
    void setWebSocketServerOutputType(int value) override;
    int getKeepAlivePeriod() const override { return KeepAlivePeriod; }
    void setKeepAlivePeriod(int value) override;
    bool getKeepAliveAck() const override { return KeepAliveAck; }
    void setKeepAliveAck(bool value) override { KeepAliveAck = value; }
    int getTimestampFormat() const override { return TimestampFormat; }
    void setTimestampFormat(int value) override { TimestampFormat = value; }
    // The stored part itself, not a copy; empty when there is none.
    std::shared_ptr<INTERFACES::IAdvancedOutputSettings> getAdvancedOutputSettings() const override {
        return AdvancedOutputSettings;
    }
    void setAdvancedOutputSettings(std::shared_ptr<INTERFACES::IAdvancedOutputSettings> settings) override {
        AdvancedOutputSettings = std::move(settings);
    }
    // 1 "\n", 2 "\r", 3 "\r\n"; 0 and every other code "\n\r".
    std::string getNewLineString(int newLine) const override;

    std::shared_ptr<ResponseError> check(const std::shared_ptr<ContextCapabilities>& capabilities) override;

private:
    // Tests reach values the setters never let in, to prove the check still catches them.
    friend class BasicDataOutputSettingsTestPeer;

    static const SettingsFields<BasicDataOutputSettings>& fields();

    bool prefixSuffixFits(const std::string& value) const;
    bool hasFieldCode(OutputFieldCode code) const;

    int AntennaOffset = 0;
    std::string Prefix;
    std::string Suffix;
    int PrefixSuffixFormat = 0;
    int Separator = 0;
    int NewLine = 0;
    int EpcLength = 0;
    int EpcPointer = 0;
    std::string OutputStringFormat = "0";
    int DelayBetweenTagCodes = 0;
    bool DelayFirstTag = true;
    bool EnableReadingActivityMessage = false;
    bool EnableGpiStatusMessage = false;
    bool EnableRawTcpEpcPrint = true;
    bool TcpWelcomeMessage = false;
    bool EnableSerialEpcPrint = false;
    bool EnableKeyboardWedge = false;
    int KeyboardWedgeLayout = 0;
    bool EnableHttpPost = false;
    int HttpPostPeriod = 5;
    std::string HttpPostUrl;
    int HttpPostOutputType = 1;
    int HttpPostAuthentication = 0;
    std::string HttpPostUsername;
    std::string HttpPostPassword;
    int HttpPostTriggercondition = 1;
    int HttpPostNtagobservation = 1000;
    bool HttpPostVerifyPeer = true;
    bool HttpPostVerifyHost = true;
    bool WebSocketEnabled = false;
    std::string WebSocketUrl;
    int WebSocketOutputType = 1;
    bool WebSocketServerEnabled = false;
    int WebSocketServerOutputType = 1;
    int KeepAlivePeriod = 0;
    bool KeepAliveAck = false;
    std::string ReaderName;
    int TimestampFormat = 0;
    std::shared_ptr<INTERFACES::IAdvancedOutputSettings> AdvancedOutputSettings;
};

}  // namespace GLOBAL
