// The waits on a peer that every outside connection starts with: a name lookup that nobody
// has to wait for (NameLookup) and a libcurl transfer that another thread ends at once
// (CurlTransfer), against a name server that takes questions and answers none and an
// address whose packets go nowhere. Runs through tavelin-isolate, where the test is the
// name server and owns the routes.

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/CurlTransfer.h"
#include "core/NameLookup.h"
#include "core/PeerBounds.h"
#include "tests/support/DeadPeers.h"
#include "tests/support/Waiting.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

long msSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class PeerWaitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    void SetUp() override {
        ASSERT_TRUE(nameServer.ok()) << nameServer.error();
        ASSERT_TRUE(droppingAddress.ok()) << droppingAddress.error();
    }

    test_support::DeadNameServer nameServer;
    test_support::DroppingAddress droppingAddress;
};

TEST_F(PeerWaitTest, ANameLookupOfANumericAddressAnswersWithIt) {
    std::atomic<int> calls{0};
    const auto lookup = GLOBAL::NameLookup::start("127.0.0.1", "80", [&](const GLOBAL::NameLookup::Result&) { ++calls; });
    GLOBAL::NameLookup::Result found;
    ASSERT_TRUE(lookup->wait(10s, found));
    EXPECT_EQ(found.error, 0) << found.errorText();
    ASSERT_FALSE(found.addresses.empty());
    EXPECT_TRUE(test_support::eventually([&] { return calls.load() == 1; }, 5000));
}

// The asker's wait has its own bound and its leaving is at once; the lookup's thread is left
// to the C library, and the callback is never called after cancel().
TEST_F(PeerWaitTest, ADeadNameServerHoldsOnlyTheLookupsOwnThread) {
    std::atomic<int> calls{0};
    const auto start = Clock::now();
    const auto lookup =
        GLOBAL::NameLookup::start("reader.dead.example", "443", [&](const GLOBAL::NameLookup::Result&) { ++calls; });
    EXPECT_LT(msSince(start), 500);
    ASSERT_TRUE(test_support::eventually([&] { return nameServer.questions() > 0; }, 10000));
    GLOBAL::NameLookup::Result found;
    const auto waited = Clock::now();
    EXPECT_FALSE(lookup->wait(300ms, found));
    EXPECT_LT(msSince(waited), 2000);
    lookup->cancel();
    EXPECT_EQ(calls.load(), 0);
}

// Beyond kMaxUnderWay lookups waiting on the name server, another fails at once instead of
// starting one more thread.
TEST_F(PeerWaitTest, LookupsUnderWayAreBounded) {
    std::vector<std::shared_ptr<GLOBAL::NameLookup>> waiting;
    for (int i = 0; i < GLOBAL::NameLookup::kMaxUnderWay; ++i) {
        waiting.push_back(GLOBAL::NameLookup::start("host" + std::to_string(i) + ".dead.example", "80"));
    }
    const auto start = Clock::now();
    const auto refused = GLOBAL::NameLookup::start("one-more.dead.example", "80");
    GLOBAL::NameLookup::Result found;
    ASSERT_TRUE(refused->wait(1s, found));
    EXPECT_EQ(found.error, EAI_AGAIN);
    EXPECT_LT(msSince(start), 1000);
    for (const auto& lookup : waiting) lookup->cancel();
}

// The places are the owner's: a lookup whose asker left (cancel()) gives its place back at
// once, though its thread still waits on the name server, and one refused for want of a
// place never calls back on the asker's thread: it comes back ended, its answer there.
TEST_F(PeerWaitTest, ACancelGivesItsPlaceBackAndARefusalNeverCallsBack) {
    const auto places = std::make_shared<GLOBAL::NameLookup::Places>();
    std::vector<std::shared_ptr<GLOBAL::NameLookup>> waiting;
    for (int i = 0; i < GLOBAL::NameLookup::Places::kMaxUnderWay; ++i) {
        waiting.push_back(GLOBAL::NameLookup::start("place" + std::to_string(i) + ".dead.example", "80", {}, places));
        ASSERT_FALSE(waiting.back()->hasEnded());
    }
    std::atomic<int> calls{0};
    const auto refused = GLOBAL::NameLookup::start(
        "refused.dead.example", "80", [&](const GLOBAL::NameLookup::Result&) { ++calls; }, places);
    ASSERT_TRUE(refused->hasEnded());
    GLOBAL::NameLookup::Result found;
    ASSERT_TRUE(refused->wait(0ms, found));
    EXPECT_EQ(found.error, EAI_AGAIN);
    EXPECT_EQ(calls.load(), 0) << "the refusal called back on the asker's thread";

    waiting.front()->cancel();
    EXPECT_EQ(places->askersUnderWay(), GLOBAL::NameLookup::Places::kMaxUnderWay - 1);
    const auto taken = GLOBAL::NameLookup::start("taken.dead.example", "80", {}, places);
    EXPECT_FALSE(taken->hasEnded()) << "the place the cancel left was not given back";
    taken->cancel();
    for (const auto& lookup : waiting) lookup->cancel();
    EXPECT_EQ(places->askersUnderWay(), 0);
}

// end() from another thread ends a transfer at once in whatever step it waits: the name
// lookup (where libcurl's own abort would join its lookup thread, 10 s and more) or the
// connect to an address that drops every packet. After resume() a transfer runs again.
TEST_F(PeerWaitTest, EndEndsATransferAtOnceInItsLookupOrItsConnect) {
    struct Step {
        const char* name;
        std::string url;
        std::function<bool()> waiting;
    };
    const std::vector<Step> steps = {
        {"name lookup", "http://files.dead.example/image", [&] { return nameServer.questions() > 0; }},
        {"connect", std::string("http://") + test_support::DroppingAddress::kAddress + ":8080/image",
         [] { return test_support::DroppingAddress::connecting(8080); }},
    };
    GLOBAL::CurlTransfer transfer;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        transfer.resume();
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, step.url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        std::atomic<bool> done{false};
        CURLcode result = CURLE_OK;
        std::thread running([&] {
            result = transfer.perform(easy);
            done = true;
        });
        ASSERT_TRUE(test_support::eventually(step.waiting, 10000));
        EXPECT_FALSE(done.load());
        const auto ended = Clock::now();
        transfer.end();
        EXPECT_TRUE(test_support::eventually([&] { return done.load(); }, 5000));
        running.join();
        EXPECT_LT(msSince(ended), 500);
        EXPECT_EQ(result, CURLE_ABORTED_BY_CALLBACK);
        curl_easy_cleanup(easy);
    }
}

// Without an end the lookup and the connect are bounded together by PEER_LOOKUP_CONNECT_BOUND.
TEST_F(PeerWaitTest, ADeadNameServerFailsATransferAfterTheConnectBound) {
    GLOBAL::CurlTransfer transfer;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, "http://files.dead.example/image");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    const auto start = Clock::now();
    const CURLcode result = transfer.perform(easy);
    const long took = msSince(start);
    curl_easy_cleanup(easy);
    EXPECT_NE(result, CURLE_OK);
    EXPECT_GE(took, GLOBAL::PEER_LOOKUP_CONNECT_BOUND.count() - 100);
    EXPECT_LT(took, GLOBAL::PEER_LOOKUP_CONNECT_BOUND.count() + 2000);
}

}  // namespace
