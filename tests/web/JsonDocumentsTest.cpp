// The JSON document model: lenient reading, exact writing, presence of what a read named,
// and the golden texts of every document that peers read.
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "web/json/Capabilities.h"
#include "web/json/Configuration.h"
#include "web/json/DocsDocuments.h"
#include "web/json/StatusDocuments.h"
#include "web/json/TagReportDocuments.h"

namespace {

// Parses the text and builds the document type S from the result. The rapidjson document lives
// only until this function returns, so what fromJson hands back must own its texts and lists and
// keep no pointer into the parsed tree. Text that cannot be parsed is not reported here; it shows
// only in the members that come out.
template <class S>
S readText(const std::string& text) {
    rapidjson::Document document;
    JsonModel::parse(document, text);
    return S::fromJson(document);
}

// Reads and writes in one go, so one expected text checks both directions. A value that the read
// refuses shows up as the member's default in the written text, or as a missing key when the
// member is a nested object.
template <class S>
std::string roundTrip(const std::string& text) {
    return readText<S>(text).toJson();
}

const std::string EMPTY_CONFIGURATION = R"({"operating_mode":0,"gpo":[]})";

// Each input passes through Configuration. The empty form, operating_mode 0 and an empty gpo list,
// therefore means that nothing was taken, which is why the accepted values in the table are chosen
// to differ from those defaults.
TEST(JsonReading, IsLenientAndKeepsOnlyValuesOfTheMembersKind) {
    struct Case {
        const char* input;
        const char* written;
    };
    // rapidjson stores a number with a fraction or an exponent as a double, so 3.0 and 1e2 are
    // refused although their values are whole. 3000000000 lies above 2147483647 and is refused,
    // while -2147483648 is the lowest 32-bit integer and is taken. In the tunnel2 case duration
    // and session vanish because that section has no such members, not because their values are
    // wrong.
    const Case cases[] = {
        {"{}", R"({"operating_mode":0,"gpo":[]})"},
        {"null", R"({"operating_mode":0,"gpo":[]})"},
        // Not an object where a document is expected: read like an empty one.
        {"[1,2]", R"({"operating_mode":0,"gpo":[]})"},
        {"\"text\"", R"({"operating_mode":0,"gpo":[]})"},
        {"7", R"({"operating_mode":0,"gpo":[]})"},
        // Text that is not JSON leaves a null root.
        {R"({"operating_mode":3,})", R"({"operating_mode":0,"gpo":[]})"},
        {R"({"operating_mode":3} x)", R"({"operating_mode":0,"gpo":[]})"},
        // Integers only from integers in the 32-bit range.
        {R"({"operating_mode":3})", R"({"operating_mode":3,"gpo":[]})"},
        {R"({"operating_mode":3.0})", R"({"operating_mode":0,"gpo":[]})"},
        {R"({"operating_mode":1e2})", R"({"operating_mode":0,"gpo":[]})"},
        {R"({"operating_mode":3000000000})", R"({"operating_mode":0,"gpo":[]})"},
        {R"({"operating_mode":-2147483648})", R"({"operating_mode":-2147483648,"gpo":[]})"},
        {R"({"operating_mode":"3"})", R"({"operating_mode":0,"gpo":[]})"},
        // The first of a repeated key wins; names are case-sensitive.
        {R"({"operating_mode":1,"operating_mode":2})", R"({"operating_mode":1,"gpo":[]})"},
        {R"({"Operating_mode":4,"unknown":{"a":1}})", R"({"operating_mode":0,"gpo":[]})"},
        // Lists: non-arrays leave them empty, elements of another kind are skipped.
        {R"({"gpo":[{"mode":1},2,null,[]]})",
         R"({"operating_mode":0,"gpo":[{"mode":1,"active_level":0,"pulse_width":0,"antennas":[]}]})"},
        {R"({"gpo":{"mode":1}})", R"({"operating_mode":0,"gpo":[]})"},
        {R"({"gpo":[{"antennas":[1,"2",3.5,4,true,null]}]})",
         R"({"operating_mode":0,"gpo":[{"mode":0,"active_level":0,"pulse_width":0,"antennas":[1,4]}]})"},
        // Nested objects only from objects.
        {R"({"rfid_settings":[]})", R"({"operating_mode":0,"gpo":[]})"},
        {R"({"rfid_settings":5,"combo":null,"network":"x"})", R"({"operating_mode":0,"gpo":[]})"},
        {R"({"rfid_settings":{"expert":null,"portal":[],"duration":5}})",
         R"({"operating_mode":0,"gpo":[],"rfid_settings":{}})"},
        {R"({"rfid_settings":{"tunnel2":{"frequency_channel":[3],"duration":5,"session":2}}})",
         R"({"operating_mode":0,"gpo":[],"rfid_settings":{"tunnel2":{"frequency_channel":[3],"operating_frequency_mode":0}}})"},
        // Booleans only from true and false; texts only from strings, up to a NUL.
        {R"({"combo":{"pass_through":1,"discard_outside_window":"true","combo_code_stops_UHF":true,"prefix":7}})",
         R"({"operating_mode":0,"gpo":[],"combo":{"prefix":"","prefix_mode":0,"codes_timeout":0,)"
         R"("discard_outside_window":false,"pass_through":false,"combo_length_filter":0,"mode":0,)"
         R"("combo_code_stops_UHF":true,"policy":0}})"},
        {R"({"combo":{"prefix":"ab\u0000cd"}})",
         R"({"operating_mode":0,"gpo":[],"combo":{"prefix":"ab","prefix_mode":0,"codes_timeout":0,)"
         R"("discard_outside_window":false,"pass_through":false,"combo_length_filter":0,"mode":0,)"
         R"("combo_code_stops_UHF":false,"policy":0}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(roundTrip<Configuration>(c.input), c.written) << "input " << c.input;
    }
}

// The C++ type of the member decides what is accepted, not the look of the number. tx_power is a
// double and takes both 30 and 25.5; sensitivity is an int, so -70 is taken and -70.5 leaves it at
// 0.
TEST(JsonReading, DecimalsTakeAnyNumberAndListsKeepTheirKinds) {
    const Rfid_expert expert = readText<Rfid_expert>(
        R"({"antenna":[{"enabled":true,"tx_power":30,"sensitivity":-70},{"tx_power":25.5,"sensitivity":-70.5},null,5],)"
        R"("non_matching_mode_antenna":[true,0,false,"true"],"non_matching_mode_tx_power":30.5,)"
        R"("mixed_population":[{},null,5],"frequency_channel":[1,"2",3.5,4]})");
    // Two of the four elements are objects; null and 5 are dropped and leave no gap, so the second
    // object sits at index 1. The assertion must stop the test on another size, because the lines
    // below index the list.
    ASSERT_EQ(expert.antenna.size(), 2u);
    EXPECT_TRUE(expert.antenna[0]->enabled);
    EXPECT_EQ(expert.antenna[0]->tx_power, 30.0);
    EXPECT_EQ(expert.antenna[0]->sensitivity, -70);
    EXPECT_EQ(expert.antenna[1]->tx_power, 25.5);
    EXPECT_EQ(expert.antenna[1]->sensitivity, 0);
    // The input said 30 without a fraction. The decimal point comes from the member being a
    // double, so the written form does not depend on how the sender spelled the number.
    EXPECT_EQ(expert.antenna[0]->toJson(), R"({"enabled":true,"tx_power":30.0,"sensitivity":-70})");
    EXPECT_EQ(expert.non_matching_mode_antenna, (std::vector<bool>{true, false}));
    // Despite its similar name this power is an integer member, unlike tx_power of an antenna, so
    // 30.5 is refused as a whole and not cut to 30.
    EXPECT_EQ(expert.non_matching_mode_tx_power, 0);
    // An empty object is still an object and gives an element with default values; only null and 5
    // are skipped.
    EXPECT_EQ(expert.mixed_population.size(), 1u);
    EXPECT_EQ(expert.frequency_channel, (std::vector<int>{1, 4}));
    EXPECT_EQ(readText<Capabilities>(R"({"sessions":[2,"3",3.0,4]})").sessions, (std::vector<int>{2, 4}));
    EXPECT_EQ(readText<System>(R"({"baudrate":4})").baudrate, 4);
    EXPECT_EQ(readText<System>(R"({"baudrate":4.0})").baudrate, 0);
    // No conversion takes place between kinds: the text "1" does not become the number 1, and the
    // number 8 does not become the text "8". Both members keep their defaults and are still
    // written.
    EXPECT_EQ(readText<Network>(R"({"address_mode":"1","dns1":8})").toJson(),
              R"({"hostname":"","dns1":"","netmask":"","broadcast_address":"","gateway":"","mac_address":"",)"
              R"("ip_address":"","address_mode":0,"dns2":""})");
    EXPECT_TRUE(readText<Data_filtering>(R"({"sw":{"enable":true}})").sw.empty());
    EXPECT_EQ(readText<Data_output_format>(R"({"output_string_format":[0,1,"2",3]})").output_string_format,
              (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(readText<CommunicationStatus>(R"({"gpi":[true,1,false,null]})").gpi, (std::vector<bool>{true, false}));
}

// A decimal is read to the last bit: the configuration written from what was read reads
// as itself again, so one shown, sent back and shown again does not drift.
TEST(JsonReading, ADecimalWrittenBackReadsAsItself) {
    // These values are sensitive to the last bit. 3.0000000000000004 is the double right after 3,
    // the first two differ only near the end of their digits, and the last one lies near 2 to the
    // power 1023, close to the top of the range. A parser that rounds slightly wrong would move
    // them to a neighbouring double.
    const char* const values[] = {"2.03e27", "2.0300000000000003e27", "123456789.12345679", "3.0000000000000004",
                                  "1e23", "8.98846567431158e307"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        // The first writing is compared with the second, not with the input, because the writer
        // may spell the same number in another way. What has to hold is that the spelling stays
        // the same from then on.
        const std::string first =
            roundTrip<Configuration>(std::string(R"({"rfid_settings":{"expert":{"antenna":[{"tx_power":)") + value +
                                     "}]}}}");
        // Without this check the test could pass on nothing: if the antenna list were dropped by
        // the read, the shorter text would also read back as itself.
        ASSERT_NE(first.find("tx_power"), std::string::npos) << first;
        EXPECT_EQ(roundTrip<Configuration>(first), first);
    }
}

TEST(JsonWriting, TextsAreEscapedAndEndAtTheFirstNul) {
    Combo combo;
    // The explicit length 7 counts the NUL and the six letters after it. Built from the pointer
    // alone, that second string would end at its first character and the input would hold no NUL
    // at all.
    combo.prefix = std::string("q\"b\\s/n\nt\tr\rf\fb\bc\x01\x1f\xc3\xa9") + std::string("\0hidden", 7);
    // Finding the text at position 0 means that the output starts with it; the members after
    // prefix_mode are left open. The slash and the two bytes of the UTF-8 letter are written as
    // they are. Those two bytes stand in an ordinary literal because a raw one would take the
    // escapes as plain characters.
    EXPECT_EQ(combo.toJson().find(std::string(R"({"prefix":"q\"b\\s/n\nt\tr\rf\fb\bc\u0001\u001F)") + "\xc3\xa9" +
                                  R"(","prefix_mode":0,)"),
              0u)
        << combo.toJson();
    Status status;
    status.status = "say \"hi\"\x02";
    EXPECT_EQ(status.toJson(), R"({"error":"","status":"say \"hi\"\u0002","communication_status":"","mqttStatus":""})");
}

// A text kept before received texts were checked may hold bytes that are no UTF-8; what is
// written is still JSON a strict parser takes, with U+FFFD for each bad byte, in texts and
// in keys alike.
TEST(JsonWriting, TextsThatAreNoUtf8AreWrittenAsStrictJson) {
    Status status;
    // Seven bytes here are not valid UTF-8: FF and FE can never occur, C0 AF is an overlong form,
    // and ED A0 80 encodes a surrogate. C3 A9 at the end is a proper letter and has to pass
    // unchanged.
    status.status = "dock \xFF\xFE 3 \xC0\xAF \xED\xA0\x80 \xC3\xA9";
    const std::string text = status.toJson();
    rapidjson::Document strict;
    // By default rapidjson does not check the encoding of the strings it parses. The flag makes it
    // refuse bad bytes, so without it the next assertion would say nothing about UTF-8.
    strict.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
    ASSERT_FALSE(strict.HasParseError()) << text;
    const std::string R = "\xEF\xBF\xBD";
    // Replacement goes byte by byte, not sequence by sequence: two marks for FF FE, two for C0 AF
    // and three for ED A0 80.
    EXPECT_EQ(std::string(strict["status"].GetString()), "dock " + R + R + " 3 " + R + R + " " + R + R + R + " \xC3\xA9");

    // Driving the Writer by hand allows a bad byte in a key as well as in a text, and shows that
    // the replacement is done by the Writer itself and not by the document types above it.
    rapidjson::StringBuffer buffer;
    JsonModel::Writer writer(buffer);
    writer.StartObject();
    writer.Key("k\xFF");
    writer.String("v\xFE");
    writer.EndObject();
    EXPECT_EQ(std::string(buffer.GetString(), buffer.GetSize()), "{\"k" + R + "\":\"v" + R + "\"}");
}

TEST(JsonWriting, DecimalsAlwaysShowTheyAreDecimalsAndStayValidJson) {
    struct Case {
        double value;
        const char* written;
    };
    // Whole values get ".0" added, so 30 becomes 30.0, and negative zero keeps its sign. 1e300
    // needs no such addition, because its exponent already marks it as a decimal.
    const Case cases[] = {
        {30, "30.0"},
        {0, "0.0"},
        {-0.0, "-0.0"},
        {25.5, "25.5"},
        {0.1, "0.1"},
        {1e300, "1e300"},
        {-1.5e-300, "-1.5e-300"},
        // JSON has no NaN or infinity: such a value is written as 0.0.
        {std::numeric_limits<double>::quiet_NaN(), "0.0"},
        {std::numeric_limits<double>::infinity(), "0.0"},
        {-std::numeric_limits<double>::infinity(), "0.0"},
    };
    for (const Case& c : cases) {
        Rfid_antenna antenna;
        antenna.tx_power = c.value;
        const std::string text = antenna.toJson();
        EXPECT_EQ(text, std::string(R"({"enabled":false,"tx_power":)") + c.written + R"(,"sensitivity":0})") << c.value;
        // The text is parsed again as an independent check, since matching the expected text alone
        // would not prove that a spelling such as -1.5e-300 is valid JSON.
        rapidjson::Document parsed;
        parsed.Parse(text.c_str());
        EXPECT_FALSE(parsed.HasParseError()) << text;
    }
}

TEST(JsonWriting, PlainMembersAndListsAlwaysAppearAbsentNestedObjectsNever) {
    EXPECT_EQ(Configuration().toJson(), EMPTY_CONFIGURATION);
    Configuration configuration;
    // A nested object is written as soon as its pointer is set, even if nothing inside it was
    // changed. Setting only rfid_settings and expert therefore adds those two levels, while the
    // start_gpi pointer inside expert stays null and its key stays out.
    configuration.rfid_settings = std::make_shared<Rfid>();
    configuration.rfid_settings->expert = std::make_shared<Rfid_expert>();
    const std::string text = configuration.toJson();
    EXPECT_EQ(text.find(R"({"operating_mode":0,"gpo":[],"rfid_settings":{"expert":{"antenna":[],)"), 0u) << text;
    EXPECT_EQ(text.find("start_gpi"), std::string::npos);
    EXPECT_EQ(System().toJson(),
              R"({"local_timezone":"","ntp_server1":"","ntp_mode":0,"tcpip_enable":false,"syslog_enable":false,)"
              R"("system_date":"","power":0,"password":"","system_time":"","serial_port_enable":false,"baudrate":0,)"
              R"("ntp_server2":""})");
    // Only the first keys are compared, which pins the order in which they are written; the golden
    // texts further down cover the whole section.
    Rfid_portal201 portal201;
    EXPECT_EQ(portal201.toJson().find(R"({"antenna":[],"stop_condition_group_b":0,"toggle_session":false,)"
                                      R"("stop_condition_group_a":0,)"),
              0u);
}

TEST(JsonPresence, AReadNamesOnlyTheMembersItTook) {
    // The text mixes the ways a member can arrive: taken (operating_mode, session), sent with the
    // wrong kind (combo, reader_mode) and not sent (period, system). The has() method must answer
    // true only for the first way, because a default value alone cannot tell the three apart.
    const Configuration configuration = readText<Configuration>(
        R"({"operating_mode":3,"gpo":[7],"combo":"x",)"
        R"("rfid_settings":{"expert":{"session":2,"reader_mode":1.5,"antenna":[{"tx_power":20}],"start_gpi":{}}}})");
    EXPECT_TRUE(configuration.has(&Configuration::operating_mode));
    // A list that was sent counts, even when none of its elements could be taken.
    EXPECT_TRUE(configuration.has(&Configuration::gpo));
    EXPECT_TRUE(configuration.gpo.empty());
    EXPECT_TRUE(configuration.has(&Configuration::rfid_settings));
    // Here objects differ from lists. A wrong kind where an object is expected leaves the pointer
    // null and the member unnamed, whereas gpo counts as named even though its one element was
    // dropped.
    EXPECT_FALSE(configuration.has(&Configuration::combo));
    EXPECT_FALSE(configuration.has(&Configuration::system));

    const Rfid_expert& expert = *configuration.rfid_settings->expert;
    EXPECT_TRUE(expert.has(&Rfid_expert::session));
    EXPECT_FALSE(expert.has(&Rfid_expert::reader_mode));  // wrong kind
    EXPECT_FALSE(expert.has(&Rfid_expert::period));       // not sent
    // An empty object counts as sent and creates the nested document. Presence is kept for each
    // object on its own, so start_gpi is named in expert while port is not named in start_gpi.
    EXPECT_TRUE(expert.has(&Rfid_expert::start_gpi));
    EXPECT_FALSE(expert.has(&Rfid_expert::stop_gpi));
    EXPECT_FALSE(expert.start_gpi->has(&Rfid_GPI::port));
    ASSERT_EQ(expert.antenna.size(), 1u);
    EXPECT_TRUE(expert.antenna[0]->has(&Rfid_antenna::tx_power));
    EXPECT_FALSE(expert.antenna[0]->has(&Rfid_antenna::enabled));
    EXPECT_FALSE(configuration.rfid_settings->has(&Rfid::portal));

    // Read from null or from something that is not an object: nothing named.
    EXPECT_FALSE(readText<Configuration>("null").has(&Configuration::operating_mode));
    EXPECT_FALSE(readText<Configuration>("[]").has(&Configuration::gpo));
}

TEST(JsonPresence, ADocumentBuiltInCodeNamesEveryMemberAsItsTextDoes) {
    // A document that was never read has no record of sent keys, yet it reports its plain members
    // and lists as present, in line with its text, which writes them with their defaults. Code
    // that fills a document by hand therefore need not mark what it sets.
    Configuration built;
    EXPECT_TRUE(built.has(&Configuration::operating_mode));
    EXPECT_TRUE(built.has(&Configuration::gpo));
    Data_output output;
    EXPECT_TRUE(output.has(&Data_output::keepalive));
    // Writing and reading back keeps what the text names.
    const Data_output back = readText<Data_output>(output.toJson());
    EXPECT_TRUE(back.has(&Data_output::keepalive));
    EXPECT_TRUE(back.has(&Data_output::ftp_enabled));
    EXPECT_FALSE(back.has(&Data_output::ftp));  // absent objects are not written
    // A copy keeps what the original named.
    const Configuration read = readText<Configuration>(R"({"operating_mode":2})");
    const Configuration copy = read;
    EXPECT_TRUE(copy.has(&Configuration::operating_mode));
    EXPECT_FALSE(copy.has(&Configuration::gpo));
}

TEST(StatusDocuments, EachPushCarriesItsOneMember) {
    Status push;
    push.mqttStatus = "Connected";
    EXPECT_EQ(push.toJson(), R"({"error":"","status":"","communication_status":"","mqttStatus":"Connected"})");
    Status configurationPush;
    configurationPush.configuration = std::make_shared<Configuration>();
    // The text fixes the place of the nested object too: configuration stands between status and
    // communication_status, while network, checked below, comes first of all.
    EXPECT_EQ(configurationPush.toJson(),
              R"({"error":"","status":"","configuration":{"operating_mode":0,"gpo":[]},"communication_status":"","mqttStatus":""})");
    Status networkPush;
    networkPush.network = std::make_shared<Network>();
    networkPush.network->hostname = "reader";
    EXPECT_EQ(networkPush.toJson().find(R"({"network":{"hostname":"reader",)"), 0u);
    const Status back = readText<Status>(configurationPush.toJson());
    ASSERT_TRUE(back.configuration);
    EXPECT_FALSE(back.network);
}

TEST(TagReportDocuments, ABatchReadsBackOnlyItsObjectElements) {
    const TagReport report = readText<TagReport>(
        R"({"reader_name":"Dock","tag_reads":[{"epc":"3034","peakRssi":-61,"antennaPort":2},"x",null,{"statusMessage":"<START>"}]})");
    // Four elements were sent and two were objects. The second object was the fourth element sent
    // but is now at index 1, so positions in the list do not match positions in the received text.
    ASSERT_EQ(report.tag_reads.size(), 2u);
    EXPECT_EQ(report.tag_reads[0]->peakRssi, -61);
    EXPECT_EQ(report.tag_reads[1]->statusMessage, "<START>");
    // Keys are written in the order of the type, not in the order received: epc was sent first in
    // its element and is written last.
    EXPECT_EQ(report.toJson(),
              R"({"reader_name":"Dock","prefix":"","suffix":"","mac_address":"","tag_reads":[)"
              R"({"timestamp":"","antennaPort":2,"tid":"","statusMessage":"","peakRssi":-61,"epc":"3034"},)"
              R"({"timestamp":"","antennaPort":0,"tid":"","statusMessage":"<START>","peakRssi":0,"epc":""}]})");
}

TEST(DocsDocuments, ReadsTheTreeAndSkipsWhatIsNotAnObject) {
    const Docs docs = readText<Docs>(
        R"({"sections":[{"id":"a","chapters":[{"title":"t","fields":[{"title":"f","definitions":[{"title":"d"},3]}]}]}]})");
    ASSERT_EQ(docs.sections.size(), 1u);
    EXPECT_EQ(docs.sections[0]->id, "a");
    ASSERT_EQ(docs.sections[0]->chapters.size(), 1u);
    // The reference points into the tree owned by docs through shared pointers, so docs has to
    // outlive it.
    const Docs_chapter& chapter = *docs.sections[0]->chapters[0];
    EXPECT_EQ(chapter.title, "t");
    EXPECT_EQ(chapter.body, "");
    ASSERT_EQ(chapter.fields.size(), 1u);
    EXPECT_EQ(chapter.fields[0]->definitions.size(), 1u);
    EXPECT_EQ(Docs_chapter().toJson(), R"({"title":"","fields":[],"body":""})");
    EXPECT_EQ(Docs_definition().toJson(), R"({"title":"","definition":""})");
}

// Golden texts. A filler gives every member of a document a value of its own, so a key
// written in the wrong place, twice, or under another kind changes the text.
class Filler {
public:
    // S::members calls the visitor once for each member with its key, and the member's C++ type
    // picks the overload. The counter rises before each use, so no two numbers taken from it are
    // equal. For a new kind of member this class needs another overload.
    void operator()(const char*, int& member) { member = ++counter; }
    // A quarter is exact in binary, so the value prints without rounding digits and cannot be
    // taken for an integer.
    void operator()(const char*, double& member) { member = ++counter + 0.25; }
    // Odd counts give true and even counts false, so neighbouring booleans can differ.
    void operator()(const char*, bool& member) { member = (++counter % 2) == 1; }
    void operator()(const char* key, std::string& member) { member = std::string(key) + "-" + std::to_string(++counter); }
    // A braced list is evaluated from left to right, which makes the double increment well
    // defined: with the counter at 4 the member becomes 5 and -6.
    void operator()(const char*, std::vector<int>& member) { member = {++counter, -(++counter)}; }
    // The pattern is fixed and leaves the counter alone, so lists of booleans do not shift the
    // values of the members after them.
    void operator()(const char*, std::vector<bool>& member) { member = {true, false, true}; }
    void operator()(const char* key, std::vector<std::string>& member) {
        member = {std::string(key) + "-" + std::to_string(++counter), std::string(key) + "-" + std::to_string(++counter)};
    }
    // Creates the nested document and fills it with this same visitor, so the numbering runs on
    // across levels instead of starting again. A type whose members led back to itself would
    // recurse without end.
    template <class S>
    void operator()(const char*, std::shared_ptr<S>& member) {
        member = std::make_shared<S>();
        S::members(*member, *this);
    }
    // Two elements are made so that the golden text also shows the separator and the order of
    // elements. The second one continues the count, which makes it differ from the first.
    template <class S>
    void operator()(const char*, std::vector<std::shared_ptr<S>>& member) {
        member.clear();
        for (int i = 0; i < 2; ++i) {
            member.push_back(std::make_shared<S>());
            S::members(*member.back(), *this);
        }
    }

private:
    int counter = 0;
};

template <class S>
S filled() {
    S document;
    Filler filler;
    S::members(document, filler);
    return document;
}

// Strips newlines at the end, so a golden file may end with a line break although toJson writes
// none. Differences elsewhere, spaces included, still count.
std::string golden(const std::string& name) {
    std::ifstream file(std::string(TAVELIN_TEST_DATA_DIR) + "/golden/" + name);
    // This function returns a string, and the ASSERT macros need a function returning void. A
    // missing file is therefore recorded as a failure and the reading goes on with an empty text.
    EXPECT_TRUE(file) << "missing golden file " << name;
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a string.
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Compares a type with two files, one for the untouched document and one for the filled document.
// A member added, renamed or moved in S changes both or at least the full one, so the files have
// to change together with the type.
template <class S>
void expectGolden(const std::string& name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(S().toJson(), golden(name + ".default.json"));
    const std::string full = filled<S>().toJson();
    EXPECT_EQ(full, golden(name + ".full.json"));
    // Reading the full text back takes every member again.
    EXPECT_EQ(roundTrip<S>(full), full);
}

TEST(JsonGolden, EveryDocumentByteForByte) {
    expectGolden<Configuration>("Configuration");
    expectGolden<Capabilities>("Capabilities");
    expectGolden<Status>("Status");
    expectGolden<CommunicationStatus>("CommunicationStatus");
    expectGolden<ConnectionStatus>("ConnectionStatus");
    expectGolden<CommandResult>("CommandResult");
    expectGolden<ResponseEPC>("ResponseEPC");
    expectGolden<ResponseKeepalive>("ResponseKeepalive");
    expectGolden<TagReport>("TagReport");
    expectGolden<Docs>("Docs");
}

// Covers what the other golden texts do not: sections that exist but hold defaults. In the default
// text they are absent, and in the full text each carries filled values, so neither shows which
// keys an untouched section writes.
TEST(JsonGolden, EverySectionWhenPresentButEmpty) {
    Configuration configuration;
    configuration.gpo = {std::make_shared<Gpo>()};
    configuration.rfid_settings = std::make_shared<Rfid>();
    // The reference stays valid because rfid_settings is not assigned again before the text is
    // built.
    Rfid& rfid = *configuration.rfid_settings;
    rfid.tunnel2 = std::make_shared<Rfid_tunnel2>();
    rfid.portalplus = std::make_shared<Rfid_portalplus>();
    rfid.portal = std::make_shared<Rfid_portal>();
    rfid.portal201 = std::make_shared<Rfid_portal201>();
    rfid.expert = std::make_shared<Rfid_expert>();
    rfid.tabletop = std::make_shared<Rfid_tabletop>();
    rfid.cab = std::make_shared<Rfid_cab>();
    rfid.arch = std::make_shared<Rfid_arch>();
    rfid.litecab = std::make_shared<Rfid_litecab>();
    rfid.rof = std::make_shared<Rfid_rof>();
    configuration.combo = std::make_shared<Combo>();
    configuration.network = std::make_shared<Network>();
    configuration.data_filtering = std::make_shared<Data_filtering>();
    configuration.system = std::make_shared<System>();
    configuration.data_output = std::make_shared<Data_output>();
    EXPECT_EQ(configuration.toJson(), golden("Configuration.sections.json"));
}

}  // namespace
