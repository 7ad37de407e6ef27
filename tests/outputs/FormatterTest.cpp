/*
 * Checks the exact text that each formatter makes from reader records, one at a time and in
 * batches, against settings a test can alter freely. The fixture supplies one tag read, one marker
 * line and one keepalive, and the expected JSON and XML texts are shared constants built from the
 * same EPC and MAC values. A test adjusts the settings, builds a formatter over them and compares
 * its output; form bodies are first decoded by a small helper, and one XML batch is parsed again
 * with tinyxml2. JSON and XML build a read from its fields, while raw and form output use the
 * record's own text, so the read carries both.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <tinyxml2.h>
#include <vector>

#include "core/Response.h"
#include "core/ResponseEPC.h"
#include "core/ResponseGPI.h"
#include "outputs/Formatter.h"
#include "outputs/FormatterFormEncoded.h"
#include "outputs/FormatterJson.h"
#include "outputs/FormatterXML.h"
#include "settings/BasicDataOutputSettings.h"

namespace {

using namespace Formatter_Subsystem;
using Record = std::shared_ptr<GLOBAL::Response>;

const std::string MAC = "0a:1b:2c:3d:4e:5f";
const std::string EPC = "3034257bf400b7c000001234";
const std::string T1 = EPC + ",2,-58\r\n";  // the read's own output line
const std::string T2 = "<START>\r\n";       // a start marker line

// Data-output settings whose output string format may be set to anything, the empty text
// included (the real setter keeps the old value for an empty one).
class Settings : public GLOBAL::BasicDataOutputSettings {
public:
    Settings() {
        setReaderName("DockDoor1");
        setOutputStringFormat("0123");
        setTimestampFormat(1);
        setNewLine(3);
        setSeparator(0);
    }
    std::string getOutputStringFormat() const override { return format; }
    void setOutputStringFormat(const std::string& value) override { format = value; }
    bool hasEpcInOutputFormat() const override { return has('0'); }
    bool hasAntennaInOutputFormat() const override { return has('1'); }
    bool hasRssiInOutputFormat() const override { return has('2'); }
    bool hasTimestampInOutputFormat() const override { return has('3'); }

private:
    // A code counts wherever it stands in the format, and repeats make no difference; with the
    // empty format no code is found, so all four queries answer false.
    bool has(char code) const { return format.find(code) != std::string::npos; }
    std::string format;
};

std::shared_ptr<GLOBAL::ResponseEPC> makeRead() {
    auto read = std::make_shared<GLOBAL::ResponseEPC>();
    read->setEpc(EPC);
    read->setAntenna(2);
    read->setPeakRssi(-58);
    // Microseconds since the epoch, 14:07:09.123456 UTC. The local time below is whole seconds and
    // 3600 larger, so a test can tell which of the two clocks a formatter used.
    read->setTimestamp(1709647629123456ULL);
    read->setLocalTime(1709651229);  // 2024-03-05 15:07:09 local
    // The text is set apart from the fields and holds no timestamp. Formatters that copy the text
    // therefore show a different result from those that read the fields.
    read->setText(T1);
    return read;
}

struct FormatterFixture : ::testing::Test {
    // GoogleTest builds a new fixture for each test, so settings or a read changed in one test do
    // not reach the next. Formatters get this same shared object, so a change must be made through
    // it.
    std::shared_ptr<Settings> settings = std::make_shared<Settings>();
    std::shared_ptr<GLOBAL::ResponseEPC> read = makeRead();
    Record marker = std::make_shared<GLOBAL::ResponseLogger>(T2);
    Record keepalive = std::make_shared<GLOBAL::ResponseKeepalive>("<KEEPALIVE>\r\n");
};

// Built from EPC during static initialisation, which runs in order of definition within a file;
// this constant must stay below EPC, as XML_READ must stay below EPC and MAC.
const std::string JSON_READ = "{\"timestamp\":\"2024-03-05T15:07:09\",\"antennaPort\":2,\"tid\":\"\",\"statusMessage\":\"\","
                              "\"peakRssi\":-58,\"epc\":\"" + EPC + "\"}";
// A text record fills only statusMessage, without its line end; the other keys stay present with
// an empty string or 0, so a receiver sees the same keys as for a tag read.
const std::string JSON_MARKER =
    "{\"timestamp\":\"\",\"antennaPort\":0,\"tid\":\"\",\"statusMessage\":\"<START>\",\"peakRssi\":0,\"epc\":\"\"}";
const std::string XML_DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string XML_READ = "<report><tagType>PASSIVE</tagType><tagId>" + EPC +
                             "</tagId><antennaPort>2</antennaPort><peakRssi>-58</peakRssi>"
                             "<timestamp>2024-03-05T15:07:09</timestamp><passiveLocation>DockDoor1</passiveLocation>"
                             "<prefix></prefix><suffix></suffix><macAddress>" + MAC + "</macAddress></report>";
// Unlike JSON, the XML report of a text record leaves out the tag elements altogether and keeps
// just the status text and the reader name.
const std::string XML_MARKER =
    "<report><statusMessage>&lt;START&gt;</statusMessage><passiveLocation>DockDoor1</passiveLocation></report>";

TEST_F(FormatterFixture, JsonDocumentsOfTheWorkedExample) {
    FormatterJson json(settings, MAC);
    EXPECT_EQ(json.formatResponseEPC(read), JSON_READ);
    EXPECT_EQ(json.formatResponseLogger(marker), JSON_MARKER);
    EXPECT_EQ(json.formatBatch({read, marker}),
              "{\"reader_name\":\"DockDoor1\",\"prefix\":\"\",\"suffix\":\"\",\"mac_address\":\"" + MAC +
                  "\",\"tag_reads\":[" + JSON_READ + "," + JSON_MARKER + "]}");
    // A keepalive sent alone has no batch envelope around it, so reader_name and mac_address
    // appear inside the record itself.
    EXPECT_EQ(json.formatResponseKeepalive(keepalive),
              "{\"timestamp\":\"\",\"reader_name\":\"DockDoor1\",\"antennaPort\":0,\"mac_address\":\"" + MAC +
                  "\",\"tid\":\"\",\"statusMessage\":\"<KEEPALIVE>\",\"peakRssi\":0,\"epc\":\"\"}");
    EXPECT_EQ(json.contentType(), "application/json");
    EXPECT_FALSE(json.needsUrlEncoding());
}

TEST_F(FormatterFixture, JsonTimestampFollowsTheTimestampFormatWithoutChangingTheSharedRead) {
    struct Case {
        int format;
        std::string text;
    };
    // Formats 0 and 1 print the read's local time; 2 prints the timestamp in milliseconds,
    // 1709647629123456 / 1000 = 1709647629123. The unknown format 7 gives the same result as 2.
    for (const Case& c : {Case{0, "05.03.2024 15:07:09"}, Case{1, "2024-03-05T15:07:09"},
                          Case{2, "1709647629123"}, Case{7, "1709647629123"}}) {
        settings->setTimestampFormat(c.format);
        const std::string out = FormatterJson(settings, MAC).formatResponseEPC(read);
        EXPECT_NE(out.find("\"timestamp\":\"" + c.text + "\""), std::string::npos) << c.format << ": " << out;
    }
    // Other outputs format the same record object; its own format stays as it was made.
    EXPECT_EQ(read->getTimeFormat(), GLOBAL::ResponseEPC().getTimeFormat());
}

TEST_F(FormatterFixture, JsonTagReadWithoutFieldCodesStillWritesEveryKey) {
    // Only the EPC code is left, so antenna and RSSI are written as 0 although the read holds 2
    // and -58.
    settings->setOutputStringFormat("0");
    EXPECT_EQ(FormatterJson(settings, MAC).formatResponseEPC(read),
              "{\"timestamp\":\"\",\"antennaPort\":0,\"tid\":\"\",\"statusMessage\":\"\",\"peakRssi\":0,\"epc\":\"" +
                  EPC + "\"}");
    // The opposite case: without code 0 the EPC itself becomes an empty string, while the key
    // stays.
    settings->setOutputStringFormat("12");
    EXPECT_EQ(FormatterJson(settings, MAC).formatResponseEPC(read),
              "{\"timestamp\":\"\",\"antennaPort\":2,\"tid\":\"\",\"statusMessage\":\"\",\"peakRssi\":-58,\"epc\":\"\"}");
}

TEST(FormatterJsonLineEnd, OnlyLineEndCharactersAreStripped) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"<STOP>\r\n", "<STOP>"}, {"<STOP>\n\r", "<STOP>"}, {"<STOP>\r", "<STOP>"},
        {"<STOP>\n", "<STOP>"},   {"<STOP>", "<STOP>"},
        // A line end before the last character is not the text's end: the letter stays.
        {"ab\nc", "ab\nc"},       {"a\n\n", "a"},         {"", ""}, {"\n", ""}, {"x", "x"},
    };
    for (const Case& c : cases) {
        // PrintToString shows line-end characters as escapes, so a failing input can be read in
        // the message.
        EXPECT_EQ(FormatterJson::stripLineEnd(c.in), c.out) << "input " << ::testing::PrintToString(c.in);
    }
}

TEST_F(FormatterFixture, JsonEscapesTextsThatWouldBreakTheDocument) {
    settings->setReaderName("Dock \"4\"\\");
    FormatterJson json(settings, MAC);
    // Stripping stops at the tab, which is no line-end character: "\r\n" goes, and the tab stays
    // and is written as the escape \t.
    auto text = std::make_shared<GLOBAL::ResponseLogger>("say \"hi\"\t\r\n");
    EXPECT_EQ(json.formatResponseLogger(text),
              "{\"timestamp\":\"\",\"antennaPort\":0,\"tid\":\"\",\"statusMessage\":\"say \\\"hi\\\"\\t\","
              "\"peakRssi\":0,\"epc\":\"\"}");
    EXPECT_NE(json.formatResponseKeepalive(keepalive).find("\"reader_name\":\"Dock \\\"4\\\"\\\\\""),
              std::string::npos);
}

TEST_F(FormatterFixture, XmlDocumentsOfTheWorkedExample) {
    FormatterXML xml(settings, MAC);
    // A single read is wrapped in the declaration and the reports element just like a batch, so a
    // receiver parses one document shape for both.
    EXPECT_EQ(xml.formatResponseEPC(read), XML_DECL + "<reports>" + XML_READ + "</reports>");
    EXPECT_EQ(xml.formatResponseLogger(marker), XML_DECL + "<reports>" + XML_MARKER + "</reports>");
    EXPECT_EQ(xml.formatBatch({read, marker}), XML_DECL + "<reports>" + XML_READ + XML_MARKER + "</reports>");
    EXPECT_EQ(xml.contentType(), "application/xml");
}

TEST_F(FormatterFixture, XmlTagReportWithoutOptionalCodesKeepsTheFixedElements) {
    // Dropping codes 1, 2 and 3 removes antennaPort, peakRssi and timestamp completely, where JSON
    // would keep the keys with empty values. Prefix and suffix are written even when empty.
    settings->setOutputStringFormat("0");
    EXPECT_EQ(FormatterXML(settings, MAC).formatResponseEPC(read),
              XML_DECL + "<reports><report><tagType>PASSIVE</tagType><tagId>" + EPC +
                  "</tagId><passiveLocation>DockDoor1</passiveLocation><prefix></prefix><suffix></suffix>"
                  "<macAddress>" + MAC + "</macAddress></report></reports>");
}

TEST_F(FormatterFixture, XmlStatusTextLosesLineEndsAnywhereAndIsEscaped) {
    // The inner "\r\n" goes as well as the last "\n", which joins "a" and "b"; JSON's stripLineEnd
    // would keep the inner one. The ampersand then becomes an entity.
    auto text = std::make_shared<GLOBAL::ResponseLogger>("a\r\nb & c\n");
    EXPECT_EQ(FormatterXML(settings, MAC).formatResponseLogger(text),
              XML_DECL + "<reports><report><statusMessage>ab &amp; c</statusMessage><passiveLocation>DockDoor1"
                         "</passiveLocation></report></reports>");
}

TEST_F(FormatterFixture, XmlEscapesEveryTextSoTheDocumentStaysWellFormed) {
    settings->setReaderName("Dock <1> & \"2\"");
    settings->setPrefix("<p>");
    settings->setSuffix("'s'");
    read->setEpc("30&<x>");
    // Written unescaped, this value would close its element early and the parse below would fail.
    const std::string mac = "aa</macAddress>";
    FormatterXML xml(settings, mac);
    const std::string out = xml.formatBatch({read, marker, keepalive});

    tinyxml2::XMLDocument doc;
    // Fatal on purpose: the lines after it follow pointers into the parsed tree. GetText returns
    // text with its entities resolved, so comparing with the original values shows that escaping
    // loses nothing and is not applied twice.
    ASSERT_EQ(doc.Parse(out.c_str()), tinyxml2::XML_SUCCESS) << out;
    const tinyxml2::XMLElement* report = doc.FirstChildElement("reports")->FirstChildElement("report");
    ASSERT_NE(report, nullptr);
    EXPECT_STREQ(report->FirstChildElement("tagId")->GetText(), "30&<x>");
    EXPECT_STREQ(report->FirstChildElement("passiveLocation")->GetText(), "Dock <1> & \"2\"");
    EXPECT_STREQ(report->FirstChildElement("prefix")->GetText(), "<p>");
    EXPECT_STREQ(report->FirstChildElement("suffix")->GetText(), "'s'");
    EXPECT_STREQ(report->FirstChildElement("macAddress")->GetText(), mac.c_str());
    // Reports follow batch order, so the second one belongs to the marker.
    const tinyxml2::XMLElement* text = report->NextSiblingElement("report");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->FirstChildElement("statusMessage")->GetText(), "<START>");
    EXPECT_STREQ(text->FirstChildElement("passiveLocation")->GetText(), "Dock <1> & \"2\"");
}

// The fields of a form body as a receiver decodes them, in order.
std::vector<std::pair<std::string, std::string>> decodeForm(const std::string& body) {
    const auto unescape = [](const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // An escape needs two more characters: "%22" at the very end still passes, since i + 2
            // is its last index, while a cut-off "%2" is copied as it stands.
            if (text[i] == '%' && i + 2 < text.size()) {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += text[i] == '+' ? ' ' : text[i];
            }
        }
        return out;
    };
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t start = 0;
    // The body is split before anything is unescaped, so an escaped "%26" inside a value cannot
    // start a new field. After the last pair start becomes size + 1 and ends the loop; the <=
    // keeps an empty field after a trailing '&', and turns an empty body into one empty pair.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string pair = body.substr(start, end - start);
        // Only the first '=' separates name from value. Without one the whole piece is the name
        // and the value is empty.
        const std::size_t equals = pair.find('=');
        fields.emplace_back(unescape(pair.substr(0, equals)),
                            equals == std::string::npos ? "" : unescape(pair.substr(equals + 1)));
        start = end + 1;
    }
    return fields;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST_F(FormatterFixture, FormBodyOfTheWorkedExample) {
    FormatterFormEncoded form(settings, MAC);
    // field_names comes from the settings and field_values from the record texts, which is why
    // timestamp is named although T1 has none. The line ending stands between entries only, so the
    // marker's own "\r\n" is gone at the end.
    const std::string body = form.formatBatch({read, marker});
    // Each value escaped on its own, the separators kept: ready to send as it is.
    EXPECT_EQ(body,
              "reader_name=%22DockDoor1%22&mac_address=%220a%3A1b%3A2c%3A3d%3A4e%3A5f%22&line_ending=%0D%0A"
              "&field_delim=%2C&field_names=epc%2Cantenna_port%2Cpeak_rssi%2Ctimestamp"
              "&field_values=" + EPC + "%2C2%2C-58%0D%0A%3CSTART%3E");
    EXPECT_EQ(decodeForm(body), (Fields{{"reader_name", "\"DockDoor1\""},
                                        {"mac_address", "\"" + MAC + "\""},
                                        {"line_ending", "\r\n"},
                                        {"field_delim", ","},
                                        {"field_names", "epc,antenna_port,peak_rssi,timestamp"},
                                        {"field_values", EPC + ",2,-58\r\n<START>"}}));
    EXPECT_EQ(form.contentType(), "application/x-www-form-urlencoded");
    EXPECT_FALSE(form.needsUrlEncoding());
    // Outside a batch the form formatter returns the record's text untouched, line end included.
    EXPECT_EQ(form.formatResponseEPC(read), T1);
    EXPECT_EQ(form.formatResponseKeepalive(keepalive), "<KEEPALIVE>\r\n");
}

TEST_F(FormatterFixture, FormValuesHoldingSeparatorsStayOneField) {
    settings->setReaderName("Dock&door=1 +%");
    settings->setSeparator(1);
    Record line = std::make_shared<GLOBAL::ResponseLogger>("a=b&c\r\n");
    const Fields fields = decodeForm(FormatterFormEncoded(settings, MAC).formatBatch({line}));
    // Stops the test before the indexes below; an unescaped '&' in the reader name or the line
    // would raise the count above 6.
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"reader_name", "\"Dock&door=1 +%\""}));
    EXPECT_EQ(fields[3], (std::pair<std::string, std::string>{"field_delim", ";"}));
    EXPECT_EQ(fields[5], (std::pair<std::string, std::string>{"field_values", "a=b&c"}));
}

TEST_F(FormatterFixture, FormFieldNamesFollowPrefixFormatAndSuffix) {
    struct Case {
        std::string prefix, format, suffix, names;
    };
    // Names follow the order of the format codes: "3x1" gives timestamp, then antenna_port, and
    // the unknown x adds nothing. A repeated code repeats its name, and a prefix or suffix adds
    // its fixed word only when it is not empty.
    const Case cases[] = {
        {"", "0123", "", "epc,antenna_port,peak_rssi,timestamp"},
        {"P", "0123", "S", "prefix,epc,antenna_port,peak_rssi,timestamp,suffix"},
        {"", "", "", ""},
        {"", "00", "", "epc,epc"},
        {"", "3x1", "S", "timestamp,antenna_port,suffix"},
    };
    for (const Case& c : cases) {
        settings->setPrefix(c.prefix);
        settings->setSuffix(c.suffix);
        settings->setOutputStringFormat(c.format);
        // The batch holds just a marker, which shows that the names do not depend on what kind of
        // record is sent.
        const std::string body = FormatterFormEncoded(settings, MAC).formatBatch({marker});
        const Fields fields = decodeForm(body);
        ASSERT_EQ(fields.size(), 6u) << body;
        EXPECT_EQ(fields[4], (std::pair<std::string, std::string>{"field_names", c.names})) << body;
    }
}

// The values split on the form's line ending give each read once, whatever line end the
// records' own texts carry; a record with no text of its own leaves no entry.
TEST_F(FormatterFixture, FormValuesSplitOnTheLineEndingGiveOneEntryPerRead) {
    // Each text ends differently, the last with no line end at all, so the formatter has to remove
    // what is there and put the configured ending between entries.
    const std::vector<std::string> texts{EPC + ",1,-60\r\n", EPC + ",2,-61\n", EPC + ",3,-62\r", EPC + ",4,-63\n\r",
                                         EPC + ",5,-64"};
    Record status = std::make_shared<GLOBAL::ResponseStatus>("<STOP>");
    for (int newLine = 0; newLine <= 3; ++newLine) {
        settings->setNewLine(newLine);
        const std::string lineEnd = settings->getNewLineString(newLine);
        Batch batch;
        for (const std::string& text : texts) batch.push_back(std::make_shared<GLOBAL::ResponseLogger>(text));
        // Placed between two reads, so that a separator written for the skipped record would show
        // up as an empty entry in the middle.
        batch.insert(batch.begin() + 2, status);
        batch.push_back(keepalive);
        const Fields fields = decodeForm(FormatterFormEncoded(settings, MAC).formatBatch(batch));
        ASSERT_EQ(fields.size(), 6u);
        EXPECT_EQ(fields[2].second, lineEnd);
        std::vector<std::string> entries;
        const std::string& values = fields[5].second;
        // Splits by hand and also keeps empty pieces, so a doubled or trailing line ending would
        // fail the comparison. It needs a non-empty lineEnd: with an empty one, find would return
        // start again and the loop would not advance.
        for (std::size_t start = 0;;) {
            const std::size_t end = values.find(lineEnd, start);
            entries.push_back(values.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + lineEnd.size();
        }
        std::vector<std::string> expected;
        // Cuts at the first line-end character; the fifth text has none, so find_first_of gives
        // npos and substr keeps it whole.
        for (const std::string& text : texts) expected.push_back(text.substr(0, text.find_first_of("\r\n")));
        expected.push_back("<KEEPALIVE>");
        EXPECT_EQ(entries, expected) << "new line " << newLine;
    }
}

TEST_F(FormatterFixture, RawRunsTheTextsTogether) {
    FormatterRaw raw;
    // No envelope and no separator are added: the entries stay apart only through the line ends in
    // their own texts.
    EXPECT_EQ(raw.formatBatch({read, marker}), T1 + T2);
    EXPECT_EQ(raw.formatResponseLogger(marker), T2);
    EXPECT_EQ(raw.contentType(), "text/plain");
}

TEST_F(FormatterFixture, EmptyBatchesAndMissingSettings) {
    FormatterRaw raw;
    FormatterJson json(settings, MAC);
    FormatterXML xml(settings, MAC);
    FormatterFormEncoded form(settings, MAC);
    FormatterDummy dummy;
    // An empty batch gives empty text even for JSON and XML, not an envelope with no records in
    // it.
    for (Formatter* f : std::vector<Formatter*>{&raw, &json, &xml, &form}) {
        EXPECT_EQ(f->formatBatch({}), "");
    }
    // The dummy ignores its input and answers "dummy" for a batch and "dum" for one read, which
    // lets a test tell the two calls apart.
    EXPECT_EQ(dummy.formatBatch({}), "dummy");
    EXPECT_EQ(dummy.formatBatch({read}), "dummy");
    EXPECT_EQ(dummy.formatResponseEPC(read), "dum");

    // Null settings are accepted at construction; the result is empty text even when there is a
    // read to format.
    FormatterJson jsonWithout(nullptr, MAC);
    FormatterXML xmlWithout(nullptr, MAC);
    FormatterFormEncoded formWithout(nullptr, MAC);
    for (Formatter* f : std::vector<Formatter*>{&jsonWithout, &xmlWithout, &formWithout}) {
        EXPECT_EQ(f->formatBatch({read}), "");
    }
    EXPECT_EQ(jsonWithout.formatResponseEPC(read), "");
}

TEST_F(FormatterFixture, FormatResponsePicksTheOperationByKind) {
    FormatterJson json(settings, MAC);
    EXPECT_EQ(formatResponse(json, read), JSON_READ);
    EXPECT_EQ(formatResponse(json, marker), JSON_MARKER);
    // Compared with the direct call, since the keepalive form carries reader_name and mac_address
    // and so differs from the marker's.
    EXPECT_EQ(formatResponse(json, keepalive), json.formatResponseKeepalive(keepalive));
    // The dummy's answer to a read is never empty, so the last check shows that an operation
    // really ran, while a null record gives an empty string instead of being followed.
    FormatterDummy dummy;
    // Status texts and GPI-like records have no per-record payload and call nothing.
    EXPECT_EQ(formatResponse(dummy, std::make_shared<GLOBAL::ResponseStatus>("<GPI1>")), "");
    EXPECT_EQ(formatResponse(dummy, std::make_shared<GLOBAL::ResponseGPI>(1u, 2, true)), "");
    EXPECT_EQ(formatResponse(dummy, nullptr), "");
    EXPECT_EQ(formatResponse(dummy, read), "dum");
}

}  // namespace
