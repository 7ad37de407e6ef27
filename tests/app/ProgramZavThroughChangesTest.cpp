// A ZAV OdodazUvez crossing, or the wait for one, with a change inside: it ends as it would
// without the change, and what is said of reading is what the portal does.

#include "tests/app/ReadingThroughChanges.h"

namespace through_changes {
namespace {

// ---- ZAV OdodazUvez ----------------------------------------------------------------------
// A crossing, or the wait for one, with a change inside. The crossing sensors are the
// simulator's inputs (GPI 1 side A, GPI 2 side B, low while covered; GPI 4 high: the link is
// up); the crossing reads from side A's edge until the crossing time again divided by 1.4
// after side B's. The rows use `Case` thus: `before` READING is a crossing under way (side A
// covered, side B not yet), WAITING the portal ready with both sides clear; `change` is JSON
// for the web API, or, starting with '<', an element and the value an upload of the
// configuration in force gives it ("<portalplus_pause>1"); `namesTriggers`: the change is of
// the portal's own triggers. `triggers` is what the set-up posts besides.

const char* const kZavSetUp = R"({"data_output":{"reading_activity_messages":true},"data_filtering":{"lock_code_mode":0}})";

const Case kZavCases[] = {
    {"crossing_other_change", 5, kZavSetUp, Before::READING, kReaderName, false},
    {"crossing_other_change_by_upload", 5, kZavSetUp, Before::READING, "<reader_name>dock 7", false},
    {"waiting_other_change", 5, kZavSetUp, Before::WAITING, kReaderName, false},
    // The pause after a crossing and the time a crossing may take are the portal's triggers.
    {"crossing_pause_change", 5, kZavSetUp, Before::READING, "<portalplus_pause>1", true},
    {"crossing_no_exit_timeout_change", 5, kZavSetUp, Before::READING, "<portalplus_no_exit_timeout>8000", true},
};

bool isEpc(const std::string& line) {
    return line.size() == 24 && line.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class ProgramZavThroughChangesTest : public ProgramReadingThroughChangesTest {
protected:
    // The GPO writes the reader received, in order: "1=0", "2=1", ...
    std::vector<std::string> gpoWrites() const {
        std::vector<std::string> out;
        for (const auto& bytes : reader->receivedFrames()) {
            LLRP::DecodeResult d = LLRP::decodeFrame(bytes, false);
            if (!d || d.message->getType() != LLRP::SET_READER_CONFIG) continue;
            for (const auto& g : static_cast<const LLRP::CSET_READER_CONFIG&>(*d.message).GPOWriteData) {
                out.push_back(std::to_string(g.GPOPortNumber) + "=" + (g.GPOData ? "1" : "0"));
            }
        }
        return out;
    }
    // The level last written to GPO `port` ('1', '0'; ' ' for none).
    char lastLevel(int port) const {
        const auto writes = gpoWrites();
        const std::string prefix = std::to_string(port) + "=";
        for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
            if (it->rfind(prefix, 0) == 0) return it->back();
        }
        return ' ';
    }
    bool showsReady() { return lastLevel(1) == '1' && lastLevel(2) == '0'; }
    // The portal's outcome of a crossing that reached the far side and still covers it: GPO 1
    // off, 2 and 3 on, as the crossing's end and the pause after it write it.
    bool showsOutcome() {
        const auto writes = gpoWrites();
        const std::vector<std::string> outcome{"1=0", "2=1", "3=1", "1=0", "2=1", "3=1"};
        return writes.size() >= outcome.size() && std::equal(outcome.begin(), outcome.end(), writes.end() - 6);
    }
    // Where in the conversation since frame `from` the program first sent a frame of `type`
    // (the end when it sent none).
    std::size_t sentAt(std::uint16_t type, std::size_t from) const {
        const auto frames = reader->conversation();
        for (std::size_t i = from; i < frames.size(); ++i) {
            const auto& bytes = frames[i].bytes;
            if (frames[i].fromClient && bytes.size() >= 2 && (((bytes[0] & 0x03) << 8) | bytes[1]) == type) return i;
        }
        return frames.size();
    }
    std::string story() {
        std::string text = "GPO writes:";
        for (const auto& g : gpoWrites()) text += " " + g;
        text += "\nraw lines:";
        std::size_t epcs = 0;
        for (const auto& line : rawSeen()) {
            if (isEpc(line)) {
                ++epcs;
                continue;
            }
            if (epcs != 0) text += " (" + std::to_string(epcs) + " tags)";
            epcs = 0;
            text += " " + line;
        }
        if (epcs != 0) text += " (" + std::to_string(epcs) + " tags)";
        return text + "\nreader:" + e2e::conversationTypes(*reader) + "\nprogram:\n" + program->output();
    }
    // The change of `c`, by the web API or by an upload of the configuration in force, held
    // in the reader shell (its NTP step) while the status's "reading" is looked at, which
    // says `reading` then. Returns where the reader's conversation stood before it.
    std::size_t changeHeld(const Case& c, bool reading) {
        std::string xml;
        if (c.change[0] == '<') {
            const Answer download = request("GET", "/api/v1/config/download");
            EXPECT_EQ(download.status, 200) << download.body;
            xml = download.body;
            const char* value = std::strchr(c.change, '>') + 1;
            const std::string element(c.change + 1, value - 1);
            EXPECT_TRUE(e2e::setElement(xml, element, value)) << element;
        }
        shell->forgetCalls();
        EXPECT_TRUE(shell->hold("config network ntp"));
        const std::size_t from = reader->conversation().size();
        auto answered =
            std::async(std::launch::async, [&] { return xml.empty() ? postConfig(c.change) : upload(xml); });
        const auto heldThere = [&] {
            const auto commands = shell->commands();
            return std::any_of(commands.begin(), commands.end(),
                               [](const std::string& command) { return command.rfind("config network ntp", 0) == 0; });
        };
        EXPECT_TRUE(eventually(heldThere, test_support::kHangBoundMs)) << program->output();
        EXPECT_EQ(statusReading(), reading) << "while the change is applied: " << request("GET", "/api/v1/status").body;
        shell->release();
        const Answer answer = answered.get();
        EXPECT_EQ(answer.status, 201) << c.change << ": " << answer.body;
        return from;
    }
    // A whole crossing from side A to side B, `middle` done once reads flow: every read the
    // reader reported reaches the raw TCP client inside one window, framed by "<START>",
    // "<SIDE_A>" and "<STOP>"; the status socket says "<START>" and "<STOP>"; the portal
    // shows the outcome, then ready once side B is clear; the cloud heard ACTIVE (checked
    // here) and hears IDLE (left to the caller).
    // `beforeEdge` is done once the portal shows ready, just before side A is covered.
    void crossWith(const std::function<void()>& middle, const std::function<void()>& beforeEdge = {}) {
        ASSERT_TRUE(eventually([&] { return showsReady(); }, test_support::kHangBoundMs)) << story();
        windowTexts->forget();
        const std::size_t rawFrom = rawSeen().size();
        const std::uint64_t readsFrom = reader->readsReported();
        if (beforeEdge) beforeEdge();
        if (HasFatalFailure()) return;
        reader->setGpi(1, false);
        ASSERT_TRUE(readsFlow()) << story();
        EXPECT_EQ(nextReadingEvent(), "ACTIVE");
        EXPECT_TRUE(statusReading());
        middle();
        if (HasFatalFailure()) return;
        reader->setGpi(1, true);
        reader->setGpi(2, false);
        const auto windowEnded = [&] {
            const auto lines = rawSeen();
            return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(rawFrom), lines.end(),
                               [](const std::string& line) { return line == "<STOP>" || line == "<ABORT>"; });
        };
        ASSERT_TRUE(eventually(windowEnded, test_support::kHangBoundMs)) << story();
        EXPECT_TRUE(eventually([&] { return e2e::readerDone(*reader); }, test_support::kHangBoundMs)) << story();
        EXPECT_TRUE(eventually([&] { return showsOutcome(); }, test_support::kHangBoundMs)) << story();
        reader->setGpi(2, true);
        EXPECT_TRUE(eventually([&] { return showsReady(); }, test_support::kHangBoundMs)) << story();

        // The reads are all out once the window's end is: they come before it.
        const auto lines = rawSeen();
        std::vector<std::string> markers;
        std::uint64_t epcs = 0;
        for (auto line = lines.begin() + static_cast<std::ptrdiff_t>(rawFrom); line != lines.end(); ++line) {
            if (isEpc(*line)) {
                ++epcs;
            } else if (*line != "<KEEPALIVE>") {
                markers.push_back(*line);
            }
        }
        EXPECT_EQ(joined(markers), "[<START> <SIDE_A> <STOP>]") << story();
        EXPECT_EQ(epcs, reader->readsReported() - readsFrom) << "reads lost or doubled\n" << story();
        EXPECT_EQ(joined(windowTextsOnceThere(2)), "[<START> <STOP>]") << "the status socket's window texts";
        EXPECT_FALSE(statusReading());
    }

    // Both sides clear and the link up; then the portal, with the reading-activity lines on
    // and every read a line, and the longest time a crossing may take (10 s), so that the far
    // side, not that time, ends a crossing with a change inside. The portal waits, ready.
    void setUpPortal(const char* settings = kZavSetUp) {
        readRawLines();
        for (const std::uint16_t port : {1, 2, 4}) reader->setGpi(port, true);
        ASSERT_EQ(request("GET", "/api/v1/operating/mode?param=5").status, 200);
        ASSERT_NO_FATAL_FAILURE(change(settings));
        std::string xml = request("GET", "/api/v1/config/download").body;
        ASSERT_TRUE(e2e::setElement(xml, "portalplus_no_exit_timeout", "10000")) << xml;
        const std::size_t from = reader->conversation().size();
        ASSERT_EQ(upload(xml).status, 201);
        ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));
        ASSERT_TRUE(e2e::readerIdle(*reader)) << story();
        ASSERT_TRUE(eventually([&] { return showsReady(); }, test_support::kHangBoundMs)) << story();
        ASSERT_FALSE(statusReading());
        windowTexts->forget();
    }
};

TEST_P(ProgramZavThroughChangesTest, ACrossingEndsAsItWouldAndWhatIsSaidIsWhatThePortalDoes) {
    const Case& c = GetParam();
    ASSERT_EQ(c.mode, 5);
    ASSERT_NO_FATAL_FAILURE(setUpPortal(c.triggers));
    std::size_t from = 0;

    if (c.before == Before::WAITING) {
        // A change while the portal waits leaves it waiting: nothing reads, nothing is said.
        from = changeHeld(c, false);
        ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));
        EXPECT_TRUE(e2e::readerIdle(*reader)) << story();
        EXPECT_EQ(sentByProgram(LLRP::START_ROSPEC, from), 0u) << "the program started reading after the change";
        EXPECT_FALSE(statusReading());
        EXPECT_EQ(joined(windowTexts->seen()), "[]");
    } else if (!c.namesTriggers) {
        // The change comes while the person is in the portal; reading goes on through it.
        ASSERT_NO_FATAL_FAILURE(crossWith([&] {
            const std::size_t writesBefore = gpoWrites().size();
            from = changeHeld(c, true);
            ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));
            EXPECT_TRUE(readsFlow()) << "reading did not go on after the change\n" << story();
            EXPECT_TRUE(statusReading());
            // The portal never showed ready (GPO 1 on) with a person in it.
            const auto writes = gpoWrites();
            EXPECT_EQ(std::count(writes.begin() + static_cast<std::ptrdiff_t>(writesBefore), writes.end(), "1=1"), 0)
                << story();
            // The cloud's reading state, said again on asking, is still ACTIVE, and was all
            // through: the reading events come in order.
            ASSERT_NE(cloudCommand("START_LIVEREAD", "{}").find("\"success\":true"), std::string::npos);
            EXPECT_EQ(nextReadingEvent(), "ACTIVE") << "the cloud heard reading stop during the crossing";
        }));
        EXPECT_EQ(nextReadingEvent(), "IDLE");
    } else {
        // A change of the portal's triggers ends the crossing under way: reading stops and its
        // window ends, said so everywhere.
        windowTexts->forget();
        const std::size_t rawFrom = rawSeen().size();
        reader->setGpi(1, false);
        ASSERT_TRUE(readsFlow()) << story();
        EXPECT_EQ(nextReadingEvent(), "ACTIVE");
        from = changeHeld(c, true);
        ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));
        EXPECT_TRUE(eventually([&] { return e2e::readerDone(*reader); }, test_support::kHangBoundMs)) << story();
        EXPECT_EQ(sentByProgram(LLRP::START_ROSPEC, sentAt(LLRP::ADD_ROSPEC, from)), 0u)
            << "the program started reading again";
        EXPECT_TRUE(eventually([&] { return !statusReading(); }, test_support::kHangBoundMs));
        EXPECT_EQ(nextReadingEvent(), "IDLE");
        EXPECT_EQ(joined(windowTextsOnceThere(2)), "[<START> <STOP>]") << "the status socket's window texts";
        const auto lines = rawSeen();
        std::vector<std::string> markers;
        for (auto line = lines.begin() + static_cast<std::ptrdiff_t>(rawFrom); line != lines.end(); ++line) {
            if (!isEpc(*line) && *line != "<KEEPALIVE>") markers.push_back(*line);
        }
        EXPECT_EQ(joined(markers), "[<START> <SIDE_A> <STOP>]") << story();
        // The person leaves by side A again; the portal is ready.
        reader->setGpi(1, true);
    }
    // The next crossing is whole, and up to its start the cloud heard nothing more.
    ASSERT_NO_FATAL_FAILURE(crossWith([] {}));
    EXPECT_EQ(nextReadingEvent(), "IDLE");
    if (HasFailure()) std::fprintf(stderr, "%s\n", story().c_str());
}

// The portal shows ready while a change is configured; a crossing that begins then, before
// the reader answered the new ROSpec, is taken as one a moment later would be. The reader
// answers each request 300 ms late, so the side's edge comes while the answer is due.
class ProgramZavEdgeWhileConfiguringTest : public ProgramZavThroughChangesTest {};

TEST_F(ProgramZavEdgeWhileConfiguringTest, ACrossingBegunWhileAChangeIsConfiguredIsTaken) {
    ASSERT_NO_FATAL_FAILURE(setUpPortal());
    std::future<Answer> answered;
    ASSERT_NO_FATAL_FAILURE(crossWith(
        [&] {
            ASSERT_EQ(answered.get().status, 201);
            reader->setResponseDelay(0);
        },
        [&] {
            reader->setResponseDelay(300);
            const std::size_t from = reader->conversation().size();
            answered = std::async(std::launch::async, [&] { return postConfig(kReaderName); });
            ASSERT_TRUE(eventually([&] { return sentByProgram(LLRP::ADD_ROSPEC, from) > 0; },
                                   test_support::kHangBoundMs))
                << story();
            EXPECT_TRUE(showsReady());
        }));
    EXPECT_EQ(nextReadingEvent(), "IDLE");
    if (HasFailure()) std::fprintf(stderr, "%s\n", story().c_str());
}

INSTANTIATE_TEST_SUITE_P(ZavOdodazUvez, ProgramZavThroughChangesTest, ::testing::ValuesIn(kZavCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });


}  // namespace
}  // namespace through_changes
