// What an output is given reaches it or is counted, and the communication error says the
// truth whatever else happens: the program as shipped against the reader simulator, a real
// HTTP peer, vsftpd (plain, implicit and explicit FTPS) and sshd (SFTP), changed through
// the web API. One table; each row is a trouble a user meets, and each ends where every read
// the raw TCP client got is at a server or counted in the log at its default level.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Constants.h"
#include "core/Process.h"
#include "llrp/LLRPFrame.h"
#include "llrp/LLRPMessage.h"
#include "tests/app/ReportDelivery.h"
#include "tests/support/FakeKeyboard.h"

using delivery::Counts;
using delivery::total;
using outputs_test::FtpServer;
using test_support::eventually;

namespace {

class OutputTruthTest;

// The tag reads of one file or report, in the rows that do not send every read alone.
constexpr int kReadsPerFile = 5;

struct TruthCase {
    const char* name;
    int tags;              // the population, each tag read five times a second
    bool needsFileServer;  // FTP or SFTP: the test account of scripts/setup-file-servers.sh
    std::function<void(OutputTruthTest&)> run;
};

void PrintTo(const TruthCase& c, std::ostream* out) { *out << c.name; }

// The level the program last wrote to GPO `port` of the reader; -1 when it wrote none.
int lastGpoLevel(const SIM::ReaderSimulator& sim, int port) {
    int level = -1;
    for (const auto& bytes : sim.receivedFrames()) {
        LLRP::DecodeResult decoded = LLRP::decodeFrame(bytes, false);
        if (!decoded || decoded.message->getType() != LLRP::SET_READER_CONFIG) continue;
        for (const auto& write : static_cast<const LLRP::CSET_READER_CONFIG&>(*decoded.message).GPOWriteData) {
            if (write.GPOPortNumber == port) level = write.GPOData ? 1 : 0;
        }
    }
    return level;
}

// "%Y%m%d%H%M%S" of `when` in UTC, as the FTP output names its files without a zone set.
std::string utcStamp(std::time_t when) {
    std::tm fields{};
    gmtime_r(&when, &fields);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &fields);
    return buffer;
}

class OutputTruthTest : public delivery::DeliveryProgramTest, public ::testing::WithParamInterface<TruthCase> {
public:
    int tagCount() const override { return GetParam().tags; }
    bool needsFileServer() const override { return GetParam().needsFileServer; }
    // For the rows, which are functions of their own.
    using e2e::ProgramWithCloudTest::folder;
    using e2e::ProgramWithCloudTest::reader;

    void TearDown() override {
        DeliveryProgramTest::TearDown();
        if (!shadowCopy.empty()) ::umount2("/etc/shadow", MNT_DETACH);
        if (!zoneMount.empty()) ::umount2(zoneMount.c_str(), MNT_DETACH);
    }

    // The FTP output to a file server's folder "reports", or the HTTP POST output to a
    // recording server, with `reads` tag reads to a report.
    void outputTo(bool ftp, int reads) {
        if (ftp) {
            this->ftp = fileServer();
            this->ftp->makeFolder("reports");
            ASSERT_NO_FATAL_FAILURE(webChange(ftpTo(this->ftp->port, account.password, "/reports", reads)));
        } else {
            ASSERT_NO_FATAL_FAILURE(postServerUp());
            ASSERT_NO_FATAL_FAILURE(webChange(postTo(posts->url(), reads)));
        }
    }
    // A raw TCP client that got the reads from the first on, and the reader reading.
    void startReading() {
        auto raw = e2e::connectRaw(20000);
        ASSERT_TRUE(raw);
        reads = std::make_unique<delivery::RawReads>(std::move(raw));
        ASSERT_TRUE(e2e::startReading(reads->raw(), *reader)) << program->output();
    }
    // Reading stops, the servers take what is queued, and the program stops (what it still
    // collected goes at its stop): every read the raw TCP client got is at the servers (each
    // of `outputs` got every one) or counted in the log, and none arrived more often than it
    // was read.
    // `waitForServers`: the program stops once the servers took all they can (all but the
    // collection in progress, fewer reads than a file's count); otherwise at once.
    void expectEveryReadDeliveredOrCounted(int outputs, bool drops, bool waitForServers = true) {
        Counts reference;
        ASSERT_NO_FATAL_FAILURE(stopReading(reference));
        if (waitForServers) {
            EXPECT_TRUE(eventually(
                [&] { return total(delivered()) + droppedReads() + kReadsPerFile > outputs * total(reference); },
                3 * test_support::kHangBoundMs))
                << total(delivered()) << " reads delivered and " << droppedReads() << " counted as dropped, "
                << total(reference) << " at the raw TCP client\n" << saidText();
        }
        ASSERT_NO_FATAL_FAILURE(stopProgram());
        expectAccountedFor(reference, outputs, drops);
    }

    // The error is shown every way there is, and the status socket said no clearance since
    // position `shown`: the web API's status, the status socket, the error GPO (3) and the
    // next status the cloud gets.
    void expectErrorShown(std::size_t shown, const std::string& when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(communicationError()) << statusShown();
        EXPECT_FALSE(feedClearedSince(shown)) << "the status socket said a clearance that did not happen";
        EXPECT_EQ(lastGpoLevel(*reader, 3), 1) << "the error GPO was released";
        // The first status the cloud gets after this look (one made before may still be on its
        // way): its stamp is later.
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        const std::string topic = "nimbara/events/status/" + uid;
        static const std::regex stamp(R"re("timestamp":"(\d+)")re");
        std::string status;
        for (;;) {
            ASSERT_TRUE(watcher->received(topic, status, 20000)) << "no cloud status came";
            std::smatch match;
            ASSERT_TRUE(std::regex_search(status, match, stamp)) << status;
            if (std::stoll(match[1].str()) > since) break;
        }
        EXPECT_NE(status.find("\"communication_error\":true"), std::string::npos) << status;
    }
    void expectErrorOver() {
        EXPECT_TRUE(eventually([&] { return !communicationError(); }, test_support::kHangBoundMs)) << statusShown();
        EXPECT_TRUE(eventually(
            [&] {
                const auto said = feed->said();
                return !said.empty() && said.back() == "OK";
            },
            test_support::kHangBoundMs));
        EXPECT_TRUE(eventually([&] { return lastGpoLevel(*reader, 3) == 0; }, test_support::kHangBoundMs));
    }
    // Waits until the raw TCP client has answered `count` more keep-alives.
    void acknowledgeKeepalives(std::size_t count) {
        const std::size_t before = reads->acksSent();
        ASSERT_TRUE(eventually([&] { return reads->acksSent() >= before + count; }, test_support::kHangBoundMs))
            << reads->keepalivesSeen() << " keep-alives seen";
    }

    // Names the FTP output will give the first file of each of the seconds [from, to) from
    // now that `keep` says, made unwritable on the server: a link to a folder that does not
    // exist, which the server cannot follow to write. Each of those files is refused alone.
    void refuseFirstFilesOfSeconds(const outputs_test::ServerFolder& server, int from, int to,
                                   const std::function<bool(std::time_t)>& keep) {
        const std::time_t now = std::time(nullptr);
        for (int second = from; second < to; ++second) {
            if (!keep(now + second)) continue;
            const std::string path = server.dataRoot() + "/reports/reads_" + utcStamp(now + second) + ".csv";
            ASSERT_EQ(::symlink("/nonexistent/refused", path.c_str()), 0) << path;
        }
    }

    // Only where the test launcher gave the test a mount namespace of its own (its /dev is
    // one of them) may it lay its own files over the machine's: they are seen by the test and
    // the programs it starts alone, and go with it.
    static void expectOwnMounts() {
        std::ifstream mounts("/proc/self/mountinfo");
        const std::string table((std::istreambuf_iterator<char>(mounts)), std::istreambuf_iterator<char>());
        ASSERT_NE(table.find(" tmpfs tavelin-dev "), std::string::npos)
            << "not in a mount namespace of its own: the machine's files stay as they are";
    }

    // Europe/Berlin, as the program finds it in the zone database, becomes a zone of the
    // test's own: summer time (20 s ahead of UTC) that ends `inSeconds` from now, so local
    // time goes back by 20 s then (at `end`, UTC). Compiled with zic into the test's folder.
    void summerTimeEndsIn(int inSeconds, std::time_t& end) {
        ASSERT_NO_FATAL_FAILURE(expectOwnMounts());
        end = std::time(nullptr) + inSeconds;
        std::tm fields{};
        gmtime_r(&end, &fields);
        char at[64];
        std::strftime(at, sizeof at, "%Y\tonly\t-\t%b\t%d\t%H:%M:%Su", &fields);
        const std::string source = folder.file("fold.zi");
        std::ofstream(source) << "Rule\tFold\t2000\tonly\t-\tJan\t1\t0:00u\t0:00:20\tS\n"
                              << "Rule\tFold\t" << at << "\t0\t-\n"
                              << "Zone\tEurope/Berlin\t0:00\tFold\tCE%sT\n";
        const auto compiled =
            GLOBAL::PosixProcessRunner().run({"/usr/sbin/zic", "-d", folder.file("zones"), source}, "", true);
        ASSERT_TRUE(compiled.started && compiled.exitCode == 0) << compiled.output;
        zoneMount = "/usr/share/zoneinfo/Europe/Berlin";
        ASSERT_EQ(::mount(folder.file("zones/Europe/Berlin").c_str(), zoneMount.c_str(), nullptr, MS_BIND, nullptr), 0);
    }

    // The server's own password for the test account changes to `password` (its shadow
    // entry, in this test's mount namespace only).
    void serverPasswordBecomes(const std::string& password) {
        ASSERT_NO_FATAL_FAILURE(expectOwnMounts());
        const auto hashed = GLOBAL::PosixProcessRunner().run({"openssl", "passwd", "-6", password}, "", true);
        ASSERT_TRUE(hashed.started && hashed.exitCode == 0);
        std::string hash = hashed.output;
        while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
        std::ifstream in("/etc/shadow");
        std::ostringstream out;
        std::string line;
        bool found = false;
        while (std::getline(in, line)) {
            if (line.rfind(account.user + ":", 0) == 0) {
                const std::size_t rest = line.find(':', account.user.size() + 1);
                line = account.user + ":" + hash + line.substr(rest);
                found = true;
            }
            out << line << "\n";
        }
        ASSERT_TRUE(found);
        shadowCopy = folder.file("shadow");
        std::ofstream(shadowCopy) << out.str();
        ::chmod(shadowCopy.c_str(), 0640);
        ASSERT_EQ(::mount(shadowCopy.c_str(), "/etc/shadow", nullptr, MS_BIND, nullptr), 0);
    }


    std::string shadowCopy;  // the server's changed accounts, while bound over /etc/shadow
    std::string zoneMount;   // the zone file the test's own zone lies over
};

TEST_P(OutputTruthTest, EveryReadIsAtAServerOrCountedAndTheErrorSaysTheTruth) {
    ASSERT_NO_FATAL_FAILURE(openStatusFeed());
    GetParam().run(*this);
}

// ---- the communication error

// The output's server goes down while a client answers every keep-alive: the output's error
// stands through each acknowledgement and through changes, on every way it is shown, until
// the server is back.
void acknowledgedWhileTheOutputFails(OutputTruthTest& t, bool ftp) {
    ASSERT_NO_FATAL_FAILURE(t.outputTo(ftp, kReadsPerFile));
    ASSERT_NO_FATAL_FAILURE(t.webChange(delivery::DeliveryProgramTest::keepalivesAndErrorGpo()));
    ASSERT_NO_FATAL_FAILURE(t.startReading());
    t.reads->answerKeepalives(true);
    ASSERT_NO_FATAL_FAILURE(t.acknowledgeKeepalives(2));
    const std::uint16_t postPort = ftp ? 0 : t.posts->getPort();
    if (ftp) {
        ASSERT_TRUE(eventually([&] { return t.filesIn(*t.ftp, "reports") >= 5; }, test_support::kHangBoundMs));
        t.ftp->stop();
    } else {
        ASSERT_TRUE(t.posts->waitForRequests(10, test_support::kHangBoundMs));
        t.postServerDown();
    }
    ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid(std::string(ftp ? "FTP" : "POST") + ": Tried to send 5 times"));
    const std::size_t shown = t.errorOnFeed();
    ASSERT_NO_FATAL_FAILURE(t.acknowledgeKeepalives(3));
    ASSERT_NO_FATAL_FAILURE(t.expectErrorShown(shown, "keep-alives acknowledged while the output fails"));
    // A change meanwhile, and the acknowledgements after it.
    const int failed = t.failureLines();
    ASSERT_NO_FATAL_FAILURE(t.webChange(R"({"data_output":{"reader_name":"meanwhile"}})"));
    ASSERT_TRUE(e2e::startReading(t.reads->raw(), *t.reader)) << t.programOutput();
    ASSERT_TRUE(eventually([&] { return t.failureLines() > failed; }, test_support::kHangBoundMs));
    ASSERT_NO_FATAL_FAILURE(t.acknowledgeKeepalives(2));
    ASSERT_NO_FATAL_FAILURE(t.expectErrorShown(shown, "after a change"));

    if (ftp) {
        ASSERT_TRUE(t.ftp->start()) << t.ftp->serverLog();
    } else {
        ASSERT_NO_FATAL_FAILURE(t.postServerUp(postPort));
    }
    ASSERT_NO_FATAL_FAILURE(t.expectErrorOver());
    ASSERT_NO_FATAL_FAILURE(t.expectEveryReadDeliveredOrCounted(1, false));
}

// The reverse: keep-alives go unanswered while the output fails and then delivers again.
// Its deliveries clear its own part only; the missed acknowledgement stands until answered.
void deliveredWhileAKeepaliveGoesUnanswered(OutputTruthTest& t) {
    ASSERT_NO_FATAL_FAILURE(t.postServerUp());
    ASSERT_NO_FATAL_FAILURE(t.webChange(delivery::DeliveryProgramTest::postTo(t.posts->url(), kReadsPerFile)));
    ASSERT_NO_FATAL_FAILURE(t.webChange(delivery::DeliveryProgramTest::keepalivesAndErrorGpo()));
    ASSERT_NO_FATAL_FAILURE(t.startReading());
    ASSERT_TRUE(t.posts->waitForRequests(10, test_support::kHangBoundMs));
    const std::size_t shown = t.errorOnFeed();  // nobody answers the keep-alives
    const std::uint16_t port = t.posts->getPort();
    t.postServerDown();
    ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("POST: Tried to send 5 times"));
    ASSERT_NO_FATAL_FAILURE(t.postServerUp(port));
    ASSERT_TRUE(t.posts->waitForRequests(20, test_support::kHangBoundMs));
    ASSERT_NO_FATAL_FAILURE(t.expectErrorShown(shown, "the output delivers again, the keep-alives still unanswered"));

    t.reads->answerKeepalives(true);
    ASSERT_NO_FATAL_FAILURE(t.acknowledgeKeepalives(2));
    ASSERT_NO_FATAL_FAILURE(t.expectErrorOver());
    ASSERT_NO_FATAL_FAILURE(t.expectEveryReadDeliveredOrCounted(1, false));
}

// ---- what the server refuses

// A file server that refuses the first file of every other second alone (it cannot write
// that name): each of them is set aside, counted, and the files behind go through.
void filesRefusedAlone(OutputTruthTest& t, int mode, FtpServer::Tls tls) {
    const int encryption = tls == FtpServer::Tls::Implicit ? 1 : tls == FtpServer::Tls::Explicit ? 2 : 0;
    const outputs_test::ServerFolder* server = nullptr;
    std::uint16_t port = 0;
    if (mode == 1) {
        t.sftp = std::make_unique<outputs_test::SftpServer>(t.account);
        ASSERT_TRUE(t.sftp->running) << t.sftp->serverLog();
        server = t.sftp.get();
        port = t.sftp->port;
    } else {
        t.ftp = t.fileServer(tls);
        server = t.ftp.get();
        port = t.ftp->port;
    }
    server->makeFolder("reports");
    ASSERT_NO_FATAL_FAILURE(
        t.refuseFirstFilesOfSeconds(*server, 3, 40, [](std::time_t second) { return second % 2 == 0; }));
    ASSERT_NO_FATAL_FAILURE(t.webChange(t.fileServerTo(mode, encryption, port, t.account.password,
                                                       mode == 1 ? "reports" : "/reports", kReadsPerFile)));
    // Keep-alives: the ".keepalive" file behind the last refused file tells about it too.
    ASSERT_NO_FATAL_FAILURE(t.webChange(R"({"data_output":{"keepalive":2}})"));
    ASSERT_NO_FATAL_FAILURE(t.startReading());
    ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("is set aside and dropped", 3));
    // Files behind them still arrive.
    const int before = total(t.delivered());
    ASSERT_TRUE(eventually([&] { return total(t.delivered()) > before + 20; }, test_support::kHangBoundMs))
        << t.programOutput();
    EXPECT_EQ(t.linesSaying("the server refuses every file"), 0);
    ASSERT_NO_FATAL_FAILURE(t.expectEveryReadDeliveredOrCounted(1, true));
}

// ---- what is dropped

// The server goes down with reads coming at a hundred reports a second, past the queue's
// bound, and the program stops before it is back: every report the bound dropped is counted
// as it goes and at the stop, with its reads, and so is what the stop leaves.
void stoppedPastTheBound(OutputTruthTest& t, bool ftp) {
    ASSERT_NO_FATAL_FAILURE(t.outputTo(ftp, 1));
    ASSERT_NO_FATAL_FAILURE(t.startReading());
    if (ftp) {
        ASSERT_TRUE(eventually([&] { return t.filesIn(*t.ftp, "reports") >= 10; }, test_support::kHangBoundMs));
        t.ftp->stop();
    } else {
        ASSERT_TRUE(t.posts->waitForRequests(10, test_support::kHangBoundMs));
        t.postServerDown();
    }
    const std::string prefix = ftp ? "FTP: " : "POST: ";
    ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid(prefix + "report queue full, dropping the oldest reports"));
    ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("report(s) were dropped while the queue was full"));
    ASSERT_NO_FATAL_FAILURE(t.expectEveryReadDeliveredOrCounted(1, true, false));
}

// A pause of 100 ms after every tag line, the keyboard wedge off, 200 reads a second: the
// pause holds every output to ten lines a second, and the data queue, once full, drops reads
// and counts them in the log at its default level. Every read the reader reported reached
// the raw TCP client or is counted there.
void pausedAfterEveryLine(OutputTruthTest& t) {
    ASSERT_NO_FATAL_FAILURE(t.webChange(R"({"data_output":{"delay_between_tag_codes":100,"delay_first_tag":false}})"));
    ASSERT_NO_FATAL_FAILURE(t.startReading());
    ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("DM QUEUE: skipping records"));
    ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("records skipped"));
    t.reads->raw().write("*i\r\n");
    ASSERT_TRUE(eventually([&] { return e2e::readerDone(*t.reader); }, test_support::kHangBoundMs));
    const auto reported = static_cast<int>(t.reader->readsReported());
    ASSERT_NO_FATAL_FAILURE(t.stopProgram());
    // What the client got until the program closed its connection is all it gets.
    ASSERT_TRUE(eventually([&] { return t.reads->closed(); }, test_support::kHangBoundMs));
    // Data processing counts the reads among the records it dropped; the LLRP link's and the
    // raw TCP server's records at the stop are reads.
    static const std::regex dataLoss(R"(DM( QUEUE|: stopping): \d+ records (skipped|not handed on) \((\d+) read\(s\)\))");
    static const std::regex linkLoss(R"((LLRP|RAW): stopping: (\d+) records not (handed on|delivered))");
    int counted = 0;
    for (const auto& line : t.said()) {
        std::smatch match;
        if (std::regex_search(line, match, dataLoss)) {
            counted += std::stoi(match[3].str());
        } else if (std::regex_search(line, match, linkLoss)) {
            counted += std::stoi(match[2].str());
        }
    }
    EXPECT_GT(counted, 0);
    EXPECT_EQ(total(t.reads->seen()) + counted, reported)
        << total(t.reads->seen()) << " reads at the raw TCP client and " << counted << " counted, of " << reported
        << "\n" << t.saidText();
}

// ---- a change of server

// The POST URL changes six times while both servers answer, ten reports a second, each
// answered 50 ms after the server took it: a report the old server is taking when the
// change comes is let finish there, so no read reaches both servers (a change used to cut
// the try under way, which the old server had taken, and send the report again to the new
// one).
void urlChangedWhileBothServersAnswer(OutputTruthTest& t) {
    t.oldPosts = std::make_unique<test_support::RecordingHttpServer>();
    ASSERT_TRUE(t.oldPosts->isListening());
    ASSERT_NO_FATAL_FAILURE(t.postServerUp());
    for (auto* server : {t.oldPosts.get(), t.posts.get()}) server->answerAfter(std::chrono::milliseconds(50));
    ASSERT_NO_FATAL_FAILURE(t.webChange(delivery::DeliveryProgramTest::postTo(t.oldPosts->url())));
    ASSERT_NO_FATAL_FAILURE(t.startReading());
    ASSERT_TRUE(t.oldPosts->waitForRequests(10, test_support::kHangBoundMs));
    for (int change = 0; change < 6; ++change) {
        test_support::RecordingHttpServer& to = change % 2 == 0 ? *t.posts : *t.oldPosts;
        const std::size_t before = to.count();
        ASSERT_NO_FATAL_FAILURE(t.webChange(delivery::DeliveryProgramTest::postTo(to.url())));
        ASSERT_TRUE(to.waitForRequests(before + 5, test_support::kHangBoundMs));
    }
    ASSERT_NO_FATAL_FAILURE(t.expectEveryReadDeliveredOrCounted(1, false));
}

// ---- the keyboard wedge

// The keyboard tool ends after three lines, as one whose USB host went away: the program
// notices it at the next line, says so at the default level and starts it again, and every
// read the raw TCP client got is typed, once (a new configuration was needed before, and
// the lines after the end vanished unsaid).
void keyboardToolEnds(OutputTruthTest& t) {
    test_support::FakeKeyboard keyboard(GLOBAL::HIDKEY_PATH);
    ASSERT_TRUE(keyboard.installed()) << keyboard.error();
    keyboard.exitAfter(3);
    ASSERT_NO_FATAL_FAILURE(
        t.webChange(R"({"data_output":{"keyboard_wedge":{"keyboard_wedge_enable":true,"keyboard_layout":0}}})"));
    ASSERT_NO_FATAL_FAILURE(t.startReading());
    // The first tool has read its limit once it typed its lines: the next one types on.
    ASSERT_TRUE(eventually([&] { return keyboard.lines().size() >= 3; }, test_support::kHangBoundMs));
    keyboard.exitAfter(-1);
    ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("KW: the keyboard tool ended (exit status 0); it is started again"));
    ASSERT_TRUE(eventually([&] { return keyboard.starts().size() >= 2 && keyboard.lines().size() > 3; },
                           test_support::kHangBoundMs));
    Counts reference;
    ASSERT_NO_FATAL_FAILURE(t.stopReading(reference));
    Counts typed;
    ASSERT_TRUE(eventually(
        [&] {
            typed.clear();
            delivery::countEpcs(keyboard.typed(), typed);
            return total(typed) >= total(reference);
        },
        test_support::kHangBoundMs))
        << total(typed) << " reads typed of " << total(reference) << "\n" << t.saidText();
    EXPECT_EQ(typed, reference);
}

// ---- file names

// Summer time ends while files are made several a second, in the zone the docs name: local
// time goes back, yet no file name comes twice, so none replaces a file on the server and
// every read is there.
void summerTimeEnds(OutputTruthTest& t) {
    t.ftp = t.fileServer();
    t.ftp->makeFolder("reports");
    std::time_t end = 0;
    ASSERT_NO_FATAL_FAILURE(t.summerTimeEndsIn(12, end));
    ASSERT_NO_FATAL_FAILURE(t.webChange(R"({"system":{"local_timezone":"Europe/Berlin"}})"));
    ASSERT_NO_FATAL_FAILURE(t.webChange(t.ftpTo(t.ftp->port, t.account.password, "/reports")));
    ASSERT_NO_FATAL_FAILURE(t.startReading());
    ASSERT_LT(std::time(nullptr), end) << "reading began after the end of summer time";
    // Reading goes on through the end of summer time and the 20 s of local time it repeats.
    ASSERT_TRUE(eventually([&] { return std::time(nullptr) > end + 22; }, test_support::kHangBoundMs));
    ASSERT_NO_FATAL_FAILURE(t.expectEveryReadDeliveredOrCounted(1, false));
}

// ---- a settings mistake

// A wrong password, over FTP or SFTP, mended by the web API: the server refuses the login,
// which every file meets, so the files wait within the queue's bound, with the error shown
// and no clearance pushed, and every one arrives once the password is right (they used to be
// set aside and dropped after five tries).
void wrongPasswordMended(OutputTruthTest& t, int mode) {
    std::uint16_t port = 0;
    const std::string folder = mode == 1 ? "reports" : "/reports";
    if (mode == 1) {
        t.sftp = std::make_unique<outputs_test::SftpServer>(t.account);
        ASSERT_TRUE(t.sftp->running) << t.sftp->serverLog();
        t.sftp->makeFolder("reports");
        port = t.sftp->port;
    } else {
        t.ftp = t.fileServer();
        t.ftp->makeFolder("reports");
        port = t.ftp->port;
    }
    ASSERT_NO_FATAL_FAILURE(t.webChange(t.fileServerTo(mode, 0, port, "not the password", folder, kReadsPerFile)));
    ASSERT_NO_FATAL_FAILURE(t.startReading());
    ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid(mode == 1 ? "FTP: the server refuses every file (Login denied)"
                                                      : "FTP: the server refuses every file (FTP 530)"));
    const std::size_t shown = t.errorOnFeed();
    EXPECT_TRUE(t.communicationError());
    EXPECT_FALSE(t.feedClearedSince(shown));
    ASSERT_NO_FATAL_FAILURE(t.webChange(t.fileServerTo(mode, 0, port, t.account.password, folder, kReadsPerFile)));
    const int before = total(t.delivered());
    ASSERT_TRUE(eventually([&] { return total(t.delivered()) > before + 20; }, test_support::kHangBoundMs));
    ASSERT_NO_FATAL_FAILURE(t.expectErrorOver());
    ASSERT_NO_FATAL_FAILURE(t.expectEveryReadDeliveredOrCounted(1, false));
}

// The server's password changes, then the reader's follows: the files wait, within the
// queue's bound, and every one arrives once the reader has the new password.
void passwordChangedOnTheServerThenOnTheReader(OutputTruthTest& t) {
    t.ftp = t.fileServer();
    t.ftp->makeFolder("reports");
    ASSERT_NO_FATAL_FAILURE(t.webChange(t.ftpTo(t.ftp->port, t.account.password, "/reports", kReadsPerFile)));
    ASSERT_NO_FATAL_FAILURE(t.startReading());
    ASSERT_TRUE(eventually([&] { return t.filesIn(*t.ftp, "reports") >= 3; }, test_support::kHangBoundMs));
    const std::string changed = "changed-" + std::to_string(::getpid());
    ASSERT_NO_FATAL_FAILURE(t.serverPasswordBecomes(changed));
    // The session open keeps its login: the server's restart ends it, and the next login
    // meets the new password.
    t.ftp->stop();
    ASSERT_TRUE(t.ftp->start()) << t.ftp->serverLog();
    ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("FTP: the server refuses every file (FTP 530)"));
    const std::size_t shown = t.errorOnFeed();
    EXPECT_TRUE(t.communicationError());
    EXPECT_FALSE(t.feedClearedSince(shown));
    const int files = static_cast<int>(t.filesIn(*t.ftp, "reports"));
    ASSERT_NO_FATAL_FAILURE(t.webChange(t.ftpTo(t.ftp->port, changed, "/reports", kReadsPerFile)));
    ASSERT_TRUE(eventually([&] { return static_cast<int>(t.filesIn(*t.ftp, "reports")) > files + 5; },
                           test_support::kHangBoundMs));
    ASSERT_NO_FATAL_FAILURE(t.expectErrorOver());
    ASSERT_NO_FATAL_FAILURE(t.expectEveryReadDeliveredOrCounted(1, false));
}

const TruthCase kCases[] = {
    {"keepalives_acknowledged_while_post_fails", 2, false,
     [](OutputTruthTest& t) { acknowledgedWhileTheOutputFails(t, false); }},
    {"keepalives_acknowledged_while_ftp_fails", 2, true,
     [](OutputTruthTest& t) { acknowledgedWhileTheOutputFails(t, true); }},
    {"post_delivers_again_while_a_keepalive_goes_unanswered", 2, false, deliveredWhileAKeepaliveGoesUnanswered},
    {"ftp_files_refused_alone", 2, true, [](OutputTruthTest& t) { filesRefusedAlone(t, 0, FtpServer::Tls::None); }},
    {"explicit_ftps_files_refused_alone", 2, true,
     [](OutputTruthTest& t) { filesRefusedAlone(t, 0, FtpServer::Tls::Explicit); }},
    {"implicit_ftps_files_refused_alone", 2, true,
     [](OutputTruthTest& t) { filesRefusedAlone(t, 0, FtpServer::Tls::Implicit); }},
    {"sftp_files_refused_alone", 2, true, [](OutputTruthTest& t) { filesRefusedAlone(t, 1, FtpServer::Tls::None); }},
    {"ftp_wrong_password_mended", 2, true, [](OutputTruthTest& t) { wrongPasswordMended(t, 0); }},
    {"sftp_wrong_password_mended", 2, true, [](OutputTruthTest& t) { wrongPasswordMended(t, 1); }},
    {"ftp_password_changed_on_the_server_then_on_the_reader", 2, true, passwordChangedOnTheServerThenOnTheReader},
    {"summer_time_ends_while_ftp_files_are_made", 2, true, summerTimeEnds},
    {"stopped_while_post_is_past_the_queue_bound", 20, false, [](OutputTruthTest& t) { stoppedPastTheBound(t, false); }},
    {"stopped_while_ftp_is_past_the_queue_bound", 20, true, [](OutputTruthTest& t) { stoppedPastTheBound(t, true); }},
    {"a_pause_after_every_line_at_200_reads_a_second", 40, false, pausedAfterEveryLine},
    {"the_keyboard_tool_ends", 1, false, keyboardToolEnds},
    {"post_url_changed_six_times_while_both_servers_answer", 2, false, urlChangedWhileBothServersAnswer},
};

INSTANTIATE_TEST_SUITE_P(Troubles, OutputTruthTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
