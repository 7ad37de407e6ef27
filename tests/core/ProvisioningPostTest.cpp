// The provisioning and renewal posts of HTTPClient against a real HTTPS server on loopback
// that records what it receives and answers as scripted.

#include <gtest/gtest.h>

#include "core/HTTPClient.h"
#include "core/Logger.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/RecordingHttpServer.h"
#include "tests/support/TestCertificates.h"

namespace {

using test_support::RecordingHttpServer;
using test_support::TestCertificates;
using Answer = RecordingHttpServer::Answer;

// The token holds a double quote, so a body check shows whether it is escaped: tok"en has to
// arrive as tok\"en. The values all differ, so two members swapped on the way into the JSON would
// show.
GLOBAL::ProvisioningRequest sampleRequest() {
    GLOBAL::ProvisioningRequest request;
    request.authToken = "tok\"en";
    request.deviceUuid = "uid-1";
    request.macAddress = "00:11:22:33:44:55";
    request.currentIPAddress = "10.0.0.7";
    request.deviceModel = "Expert";
    request.readerName = "dock-3";
    request.serialNumber = "SN42";
    return request;
}

class ProvisioningPost : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() keeps the test body from running, so a test never talks to a
        // server that is not there.
        ASSERT_TRUE(certificates.ok) << certificates.problem;
        ASSERT_TRUE(server.isListening());
    }

    LogRecorder log;
    TestCertificates certificates;
    // Declared after certificates because its initializer takes the file paths from them; members
    // are built in declaration order and destroyed in reverse.
    RecordingHttpServer server{certificates.certificateFile(), certificates.keyFile()};
};

TEST_F(ProvisioningPost, PostsTheDescriptionAsJsonAndReadsTheAnswer) {
    // Besides the strings that are read back, the answer holds a number where a string is expected
    // and a member named extra; neither may make the post fail. The status is 201, so success is
    // not tied to 200.
    server.script({Answer(201, {"Content-Type: application/json"},
                          R"({"brokerUrl":"mqtts://broker","virtualHost":5,"caCertificate":"CA",)"
                          R"("clientCertificate":"CERT","clientPrivateKey":"KEY","extra":"x"})")});
    HTTPClient client(server.url("/provision"));
    client.setCaBundle(certificates.caFile());
    GLOBAL::ProvisioningResponse response;
    ASSERT_TRUE(client.postProvisioning(sampleRequest(), response));

    ASSERT_TRUE(server.waitForRequests(1));
    const auto request = server.all().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/provision");
    EXPECT_EQ(request.version, "HTTP/1.0");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // In a raw string the backslash stands for itself, so this is the escaped form of the token.
    // The comparison is on the exact text and therefore fixes the member order too, with
    // deviceModel ahead of currentIPAddress.
    EXPECT_EQ(request.body,
              R"({"authToken":"tok\"en","deviceUuid":"uid-1","macAddress":"00:11:22:33:44:55",)"
              R"("deviceModel":"Expert","currentIPAddress":"10.0.0.7","readerName":"dock-3","serialNumber":"SN42"})");
    EXPECT_EQ(response.brokerUrl, "mqtts://broker");
    // A member that is not a string counts as absent.
    EXPECT_EQ(response.virtualHost, "");
    EXPECT_EQ(response.caCertificate, "CA");
    EXPECT_EQ(response.clientCertificate, "CERT");
    EXPECT_EQ(response.clientPrivateKey, "KEY");
}

TEST_F(ProvisioningPost, TheRenewalPostsTokenAndUid) {
    server.script({Answer(200, {}, R"({"clientCertificate":"NEWCERT","clientPrivateKey":"NEWKEY"})")});
    HTTPClient client(server.url("/renew"));
    client.setCaBundle(certificates.caFile());
    GLOBAL::RenewCertRequest request{"renew-token", "uid-1"};
    GLOBAL::RenewCertResponse response;
    ASSERT_TRUE(client.postRenewCert(request, response));
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(server.all().front().body, R"({"authToken":"renew-token","deviceUuid":"uid-1"})");
    EXPECT_EQ(response.clientCertificate, "NEWCERT");
    EXPECT_EQ(response.clientPrivateKey, "NEWKEY");
}

TEST_F(ProvisioningPost, AnswersThatAreNotUsableFail) {
    struct Case {
        Answer answer;
        std::string logLine;  // empty: no line of its own
    };
    // The redirect counts as a failure with its own code, 302. An answer of null or an empty body
    // fails without an error line, while an array is valid JSON of the wrong kind and is logged.
    const std::vector<Case> cases = {
        {Answer(302, {"Location: https://127.0.0.1/elsewhere"}, "{}"), "Provisioning POST error with code: 302"},
        {Answer(400, {}, "{}"), "Provisioning POST error with code: 400"},
        {Answer(200, {}, "null"), ""},
        {Answer(200, {}, ""), ""},
        {Answer(200, {}, "[\"brokerUrl\"]"), "Provisioning POST error: the answer is not a JSON object"},
    };
    for (const Case& c : cases) {
        // Three cases share status 200, so the trace needs the body as well to tell them apart.
        SCOPED_TRACE(c.answer.status);
        SCOPED_TRACE(c.answer.body);
        // The recorder lives through the whole loop. Without this the "null" case would still
        // count the two lines left by 302 and 400 where it expects none.
        log.clear();
        server.script({c.answer});
        HTTPClient client(server.url("/provision"));
        client.setCaBundle(certificates.caFile());
        GLOBAL::ProvisioningResponse response;
        EXPECT_FALSE(client.postProvisioning(sampleRequest(), response));
        log.settle();
        if (c.logLine.empty()) {
            // This is the start of each line in the table, so a count of zero rules out all of
            // them.
            EXPECT_EQ(log.count("Provisioning POST error"), 0);
        } else {
            EXPECT_EQ(log.count(c.logLine, GLOBAL::ERROR), 1);
        }
    }
}

TEST_F(ProvisioningPost, TheTokenNeverGoesToAnUntrustedOrPlainServer) {
    // Signed by a CA the bundle does not hold.
    HTTPClient untrusted(server.url("/provision"));
    untrusted.setCaBundle(certificates.otherCaFile());
    GLOBAL::ProvisioningResponse response;
    EXPECT_FALSE(untrusted.postProvisioning(sampleRequest(), response));
    EXPECT_TRUE(log.waitFor("Provisioning POST error: ", GLOBAL::ERROR));

    RecordingHttpServer plain;
    ASSERT_TRUE(plain.isListening());
    HTTPClient client(plain.url("/renew"));
    GLOBAL::RenewCertResponse renewal;
    EXPECT_FALSE(client.postRenewCert(GLOBAL::RenewCertRequest{"renew-token", "uid-1"}, renewal));
    EXPECT_TRUE(log.waitFor("Renew cert POST error: ", GLOBAL::ERROR));
    // A false return alone would not show that the token stayed here; zero recorded requests on
    // both servers does.
    EXPECT_EQ(plain.count(), 0u);
    EXPECT_EQ(server.count(), 0u);
}

}  // namespace
