#pragma once

#include <memory>
#include <string>

#include "outputs/Formatter.h"
#include "web/json/TagReportDocuments.h"

namespace Formatter_Subsystem {

// JSON documents: a tag read or a text per record, a tag report per batch. Which tag
// fields are filled follows the output string format; the others keep 0 or "".
class FormatterJson : public Formatter {
public:
    FormatterJson(std::shared_ptr<INTERFACES::IDataOutputSettings> settings, std::string macAddress);

    std::string formatBatch(Batch batch) override;
    std::string contentType() override { return "application/json"; }
    bool needsUrlEncoding() override { return false; }
    // The per-record operations need the settings; without them they give the empty text.
    std::string formatResponseEPC(std::shared_ptr<GLOBAL::Response> record) override;
    std::string formatResponseLogger(std::shared_ptr<GLOBAL::Response> record) override;
    std::string formatResponseKeepalive(std::shared_ptr<GLOBAL::Response> record) override;

    // The text without its one line end: the last two characters when both are CR or LF,
    // else the last one when it is CR or LF.
    static std::string stripLineEnd(const std::string& text);

private:
    ResponseEPC buildTagRead(const GLOBAL::Response& record) const;
    ResponseEPC buildTextRead(const GLOBAL::Response& record) const;
    ResponseKeepalive buildKeepalive(const GLOBAL::Response& record) const;
    // Kind 8 a tag read, 13 and 15 a text; other kinds have no document.
    std::shared_ptr<ResponseEPC> buildRead(const GLOBAL::Response& record) const;

    const std::shared_ptr<INTERFACES::IDataOutputSettings> settings;
    const std::string macAddress;
};

}  // namespace Formatter_Subsystem
