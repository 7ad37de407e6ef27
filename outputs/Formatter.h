#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/Response.h"

namespace INTERFACES {
class IDataOutputSettings;
class IEPC;
}  // namespace INTERFACES

namespace Formatter_Subsystem {

using Batch = std::vector<std::shared_ptr<GLOBAL::Response>>;

// Turns records into the payload a report output sends: one record at a time (websocket
// outputs, keep-alives of the HTTP POST output) or a whole batch (FTP and HTTP POST
// reports). A formatter is built by its output for one context and never changes, so one
// object may be used by several threads at once. Formatters write no logs and report no
// errors: what they cannot format comes out as the empty text.
class Formatter {
public:
    virtual ~Formatter() = default;
    virtual std::string formatBatch(Batch batch) = 0;
    virtual std::string contentType() = 0;
    virtual bool needsUrlEncoding() = 0;
    // Kind 8 (a tag read), kind 13 (a marker line) and kind 15 (a keep-alive).
    virtual std::string formatResponseEPC(std::shared_ptr<GLOBAL::Response> record) = 0;
    virtual std::string formatResponseLogger(std::shared_ptr<GLOBAL::Response> record) = 0;
    virtual std::string formatResponseKeepalive(std::shared_ptr<GLOBAL::Response> record) = 0;
};

// Picks the per-record operation by the record's kind (8, 13, 15); any other kind, or no
// record, gives the empty text.
std::string formatResponse(Formatter& formatter, const std::shared_ptr<GLOBAL::Response>& record);

// The records' own texts, run together.
class FormatterRaw : public Formatter {
public:
    std::string formatBatch(Batch batch) override;
    std::string contentType() override { return "text/plain"; }
    bool needsUrlEncoding() override { return false; }
    std::string formatResponseEPC(std::shared_ptr<GLOBAL::Response> record) override;
    std::string formatResponseLogger(std::shared_ptr<GLOBAL::Response> record) override;
    std::string formatResponseKeepalive(std::shared_ptr<GLOBAL::Response> record) override;
};

// Placeholder text for an output type the settings do not know.
class FormatterDummy : public Formatter {
public:
    std::string formatBatch(Batch) override { return "dummy"; }
    std::string contentType() override { return "text/plain"; }
    bool needsUrlEncoding() override { return false; }
    std::string formatResponseEPC(std::shared_ptr<GLOBAL::Response>) override { return "dum"; }
    std::string formatResponseLogger(std::shared_ptr<GLOBAL::Response>) override { return "dum"; }
    std::string formatResponseKeepalive(std::shared_ptr<GLOBAL::Response>) override { return "dum"; }
};

// The time stamp of a tag read as the JSON and XML reports write it, by the data-output
// timestamp format: 0 the local time as "%d.%m.%Y %H:%M:%S", 1 as "%FT%T", any other value
// the first-seen time in whole milliseconds since the epoch. The read is shared with other
// outputs, so its own time format is never changed: the pattern is passed instead.
std::string timestampText(const INTERFACES::IEPC& read, int timestampFormat);

// A record's text, or the empty text for no record.
std::string recordText(const std::shared_ptr<GLOBAL::Response>& record);

}  // namespace Formatter_Subsystem
