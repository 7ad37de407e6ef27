#pragma once

#include <memory>
#include <string>

#include "outputs/Formatter.h"

namespace Formatter_Subsystem {

// A form body: the reader's identification, the line ending, the field delimiter and the
// field names, then the records' own texts without their line ends, the line ending between
// them (a record with no text leaves no entry). Every value is
// percent-escaped here and the separators are not, so the body is ready to send as it is
// (needsUrlEncoding is false: escaping it again would hide the fields from the receiver).
class FormatterFormEncoded : public Formatter {
public:
    FormatterFormEncoded(std::shared_ptr<INTERFACES::IDataOutputSettings> settings, std::string macAddress);

    std::string formatBatch(Batch batch) override;
    std::string contentType() override { return "application/x-www-form-urlencoded"; }
    bool needsUrlEncoding() override { return false; }
    std::string formatResponseEPC(std::shared_ptr<GLOBAL::Response> record) override { return recordText(record); }
    std::string formatResponseLogger(std::shared_ptr<GLOBAL::Response> record) override { return recordText(record); }
    std::string formatResponseKeepalive(std::shared_ptr<GLOBAL::Response> record) override {
        return recordText(record);
    }

private:
    std::string fieldNames() const;

    const std::shared_ptr<INTERFACES::IDataOutputSettings> settings;
    const std::string macAddress;
};

}  // namespace Formatter_Subsystem
