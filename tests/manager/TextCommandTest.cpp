/*
 * Checks how typed text becomes commands, in two stages. Whole texts go through parseTextCommand,
 * and the resulting commands are executed on the recorders, whose logs are compared with the
 * expected effects; a text that is no command must have none. Single bytes go through
 * TextCommandLines, which must cut out the command lines, drop overlong ones and report them once
 * until it is reset.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/CommandString.h"
#include "core/TextCommand.h"
#include "tests/manager/RecordingExecutors.h"

namespace {

using tavelin_test::Executors;

// What a parsed command does: its kind and the one call it makes on its executor.
struct Effect {
    int kind;
    // In the format of CallLog, such as "setupGPO(1,true)".
    std::string call;
};

// EXPECT_EQ on vectors of effects needs this comparison, and uses the stream operator below to
// print them on a mismatch.
bool operator==(const Effect& a, const Effect& b) { return a.kind == b.kind && a.call == b.call; }

std::ostream& operator<<(std::ostream& out, const Effect& effect) {
    return out << "kind " << effect.kind << " -> " << effect.call;
}

// Runs the command on all five executors and reports what it did.
std::vector<Effect> effectsOf(const std::vector<std::shared_ptr<INTERFACES::ICommand>>& commands) {
    std::vector<Effect> effects;
    for (const auto& command : commands) {
        // Fresh recorders for each command, because the logs only grow: with shared ones the calls
        // of the first command would be reported again for the second.
        Executors executors;
        for (const auto& executor : executors.all()) {
            // The command is given to the executors of the other kinds as well, so a call it
            // wrongly makes on one of them shows up as an extra effect.
            command->execute(executor.dispatcher);
            for (const auto& call : executor.log->calls) {
                effects.push_back({command->getType(), call});
            }
        }
    }
    return effects;
}

struct TextCase {
    std::string text;
    std::vector<Effect> expected;  // empty: no command
};

std::ostream& operator<<(std::ostream& out, const TextCase& row) {
    out << '"';
    // The bytes must be unsigned: where char is signed, \xC4 would become a negative int and print
    // as ffffffc4 instead of c4.
    for (unsigned char c : row.text) {
        if (c >= 0x20 && c < 0x7F) {
            out << c;
        } else {
            // Back to decimal afterwards, as std::hex stays set on the stream and would change
            // later numbers in the same message.
            out << "\\x" << std::hex << static_cast<int>(c) << std::dec;
        }
    }
    return out << '"';
}

const Effect START{GLOBAL::COMMAND_RORA, "startReadingEPC"};
const Effect STOP{GLOBAL::COMMAND_RORA, "stopReadingEPC"};
const Effect REREAD{GLOBAL::COMMAND_RORA, "readConfigFile"};
const Effect ACK{GLOBAL::COMMAND_DM, "keepaliveAckClearance"};
// Builds the text that RecordingRORA logs, so both must spell the state the same way: gpo(4,
// false) gives "setupGPO(4,false)".
Effect gpo(int port, bool state) {
    return {GLOBAL::COMMAND_RORA, "setupGPO(" + std::to_string(port) + "," + (state ? "true" : "false") + ")"};
}

class ParseTextCommand : public ::testing::TestWithParam<TextCase> {};

TEST_P(ParseTextCommand, GivesTheCommandOfTheText) {
    const std::string text = GetParam().text;
    const auto commands = GLOBAL::parseTextCommand(text);
    EXPECT_EQ(effectsOf(commands), GetParam().expected);
    // A further command that made no call would leave no trace in the effects, so the number of
    // commands is checked as well.
    EXPECT_LE(commands.size(), 1u);
    EXPECT_EQ(text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Commands, ParseTextCommand,
                         ::testing::Values(
                             // Every command, in lower case and in any mix of cases.
                             TextCase{"*d", {START}}, TextCase{"*D", {START}},
                             TextCase{"*i", {STOP}}, TextCase{"*I", {STOP}},
                             TextCase{"*rr", {REREAD}}, TextCase{"*RR", {REREAD}}, TextCase{"*rR", {REREAD}},
                             TextCase{"<ack>", {ACK}}, TextCase{"<ACK>", {ACK}}, TextCase{"<aCk>", {ACK}},
                             // GPO: each port and both states.
                             TextCase{"*go11", {gpo(1, true)}}, TextCase{"*go40", {gpo(4, false)}},
                             TextCase{"*go20", {gpo(2, false)}}, TextCase{"*go31", {gpo(3, true)}},
                             TextCase{"*GO21", {gpo(2, true)}}, TextCase{"*gO30", {gpo(3, false)}}));

// The expected list is empty for each of these texts. The one with a NUL byte is built with its
// length of 3, since a plain literal would end at the NUL and become "*d", which is a command.
INSTANTIATE_TEST_SUITE_P(
    NoCommands, ParseTextCommand,
    ::testing::Values(
        // Nothing around the command is tolerated.
        TextCase{"", {}}, TextCase{"*d ", {}}, TextCase{" *d", {}}, TextCase{"*d\r", {}}, TextCase{"*d\n", {}},
        TextCase{"*d\r\n", {}}, TextCase{"*dd", {}}, TextCase{"<ack>\n", {}}, TextCase{" <ack>", {}},
        TextCase{"*rr\r", {}}, TextCase{"*i\t", {}}, TextCase{std::string("*d\0", 3), {}},
        // Near misses.
        TextCase{"*", {}}, TextCase{"*r", {}}, TextCase{"*rrr", {}}, TextCase{"d", {}}, TextCase{"<ack", {}},
        TextCase{"ack", {}}, TextCase{"*x", {}},
        // GPO: port outside 1..4, state outside 0..1, wrong length, not digits.
        TextCase{"*go01", {}}, TextCase{"*go51", {}}, TextCase{"*go91", {}}, TextCase{"*go12", {}},
        TextCase{"*go19", {}}, TextCase{"*go", {}}, TextCase{"*go1", {}}, TextCase{"*go111", {}},
        TextCase{"*go11\n", {}}, TextCase{"*go11 ", {}}, TextCase{" *go11", {}}, TextCase{"*goab", {}},
        TextCase{"*go1a", {}}, TextCase{"*goa1", {}}, TextCase{"*go-1", {}}, TextCase{"*go 1", {}},
        // Bytes outside ASCII are data like any other, never a crash.
        TextCase{"\xC3\x84", {}}, TextCase{"*\xC4", {}}, TextCase{"*go\xB9\xB1", {}}));

TEST(CommandString, KeepsTheTextAsReceivedAndTakesItFromTheSender) {
    std::string received = " *GO11\r\n";
    const GLOBAL::CommandString message(std::move(received));
    // The blank in front and the line end stay in the message, although parseTextCommand accepts
    // neither around a command.
    EXPECT_EQ(message.getString(), " *GO11\r\n");
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(message.getType(), GLOBAL::COMMAND_STRING);
}

// The command lines one client's bytes hold, fed one byte at a time.
std::vector<std::string> linesOf(GLOBAL::TextCommandLines& lines, const std::string& typed) {
    std::vector<std::string> found;
    std::string command;
    for (const char c : typed) {
        // Must be asked before take, which consumes the byte and moves the splitter on.
        const bool expected = lines.wouldComplete(c);
        const bool completed = lines.take(c, command);
        EXPECT_EQ(completed, expected) << "wouldComplete must foretell take";
        if (completed) found.push_back(command);
    }
    return found;
}

TEST(TextCommandLines, FindsCommandsAtLineEndsWhereverTheyFall) {
    using Lines = std::vector<std::string>;
    // The limit counts the bytes before the line end, including those ahead of the star. With
    // limit - 2 fillers, "*d" fills the line exactly and is found; with limit - 1 it is one byte
    // too long and is dropped, while the "*i" on the next line is still found.
    const std::size_t limit = GLOBAL::TextCommandLines::kMaxLineBytes;
    // CR and LF each end a line, and the empty line between them gives no command. Text ahead of
    // the first star is cut off, so "x*d" gives "*d", but a second star starts nothing new: "*d*i"
    // comes out whole.
    const struct {
        std::string typed;
        Lines commands;
    } cases[] = {
        {"*d\r\n", {"*d"}},
        {"*d\r*i\n<ack>\r\n", {"*d", "*i", "<ack>"}},
        {"x*d\n", {"*d"}},
        {"no command\r\n\r\n", {}},
        {"*d", {}},  // no line end yet
        {"*d*i\n", {"*d*i"}},
        {std::string(limit - 2, 'x') + "*d\n", {"*d"}},
        {std::string(limit - 1, 'x') + "*d\n*i\n", {"*i"}},
        {"*" + std::string(limit, 'd') + "\n*i\n", {"*i"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.typed));
        // A new splitter for each case, or the unfinished "*d" of one would run into the text of
        // the next.
        GLOBAL::TextCommandLines lines;
        EXPECT_EQ(linesOf(lines, c.typed), c.commands);
    }
}

TEST(TextCommandLines, TellsOfTheFirstOverlongLineOnceUntilReset) {
    GLOBAL::TextCommandLines lines;
    const std::string overlong(GLOBAL::TextCommandLines::kMaxLineBytes + 1, 'z');
    EXPECT_TRUE(linesOf(lines, overlong + "\n").empty());
    EXPECT_TRUE(lines.takeOverlongNotice());
    // Taking the notice clears it, so the second question gets a no.
    EXPECT_FALSE(lines.takeOverlongNotice());
    EXPECT_TRUE(linesOf(lines, overlong + "\n").empty());
    // A second overlong line raises no new notice before a reset, yet the "*d" after it is still
    // found.
    EXPECT_FALSE(lines.takeOverlongNotice());
    EXPECT_EQ(linesOf(lines, "*d\n"), std::vector<std::string>{"*d"});
    lines.reset();
    // No line end is sent this time: the notice is due as soon as the line passes the limit.
    EXPECT_TRUE(linesOf(lines, overlong).empty());
    EXPECT_TRUE(lines.takeOverlongNotice());
}

}  // namespace
