// The output hub: routing, attaching and detaching outputs by their settings, submissions.

#include "tests/outputs/HubFixture.h"

namespace {

using namespace hub_test;

TEST_F(HubFixture, RoutesEachKindAsItsTableSays) {
    struct Case {
        int kind;
        // The sends the hub is expected to make, in order, as the fixture writes them: kind, then
        // destination. An empty list means the kind is taken in and nothing goes out.
        std::vector<std::string> sends;
        // Checked apart from the sends, because a send to the cloud or the web reaches neither
        // observer: kind 18 gives "18 to cloud" and leaves both flags false.
        bool managerGetsIt;
        bool bystanderGetsIt;
    };
    const std::vector<Case> cases = {
        {8, {"8 to all but manager"}, false, true},
        {9, {"9 to manager"}, true, false},
        {10, {"10 to manager"}, true, false},
        {11, {}, false, false},
        {12, {"12 to all but manager"}, false, true},
        {13, {"13 to all but manager"}, false, true},
        {14, {"14 to all but manager"}, false, true},
        {15, {"15 to all but manager"}, false, true},
        {16, {"16 to all but manager"}, false, true},
        {17, {"17 to all but manager"}, false, true},
        {18, {"18 to cloud"}, false, false},
        {20, {}, false, false},
        {24, {}, false, false},
        {28, {}, false, false},
        {30, {}, false, false},
        {31, {"31 to cloud"}, false, false},
        {32, {"32 to cloud"}, false, false},
        {33, {}, false, false},
        // Through the command thread.
        {4, {"4 to manager"}, true, false},
        {5, {"5 to manager"}, true, false},
        {6, {"6 to manager"}, true, false},
        {7, {"7 to manager"}, true, false},
        {29, {"29 to cloud"}, false, false},
        {19, {"19 to web"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto message = std::make_shared<Kind>(c.kind);
        hub.update(message);
        // Taken before the observers are looked at: the last rows go through the command thread,
        // so their delivery need not be over when update() returns.
        EXPECT_EQ(settle(), c.sends);
        const auto toManager = manager.received.take();
        // Compares pointers, so the manager must get the very object handed in, not a copy. The
        // size check comes first and keeps the index off an empty list.
        EXPECT_EQ(toManager.size() == 1 && toManager[0] == message, c.managerGetsIt);
        const auto toBystander = bystander.received.take();
        EXPECT_EQ(toBystander.size() == 1 && toBystander[0] == message, c.bystanderGetsIt);
    }
}

// A second cloud output is attached by hand, so its queue can be inspected directly. Equal
// pointers show that the line is queued as the same object, and the bystander's empty list shows
// that it is not broadcast.
TEST_F(HubFixture, CloudLogLinesReachTheCloudOutputOnlyUnchanged) {
    CIM_Subsystem::MQTTOutput cloud;
    hub.attach(&cloud);
    auto line = std::make_shared<CIM_Subsystem::MQTTLogMessage>("10.0.0.5", "text", "reader", 4);
    hub.update(line);
    ASSERT_EQ(cloud.getPendingLogCount(), 1u);
    EXPECT_EQ(cloud.takeLogMessage(), line);
    EXPECT_TRUE(bystander.received.take().empty());
    // The output is a local that is destroyed before the fixture's hub, so the hub must let go of
    // its pointer first.
    hub.detach(&cloud);
}

// The whole text has to match: "*d" and "*D" both start reading, while "*d " with a trailing space
// is no command and, like "hello", is dropped without a send.
TEST_F(HubFixture, TextCommandsBecomeManagerCommands) {
    struct Case {
        std::string text;
        // Tells whether the manager got the right command class. Left null for a text that must
        // produce nothing, which the loop below tests for.
        std::function<bool(const GLOBAL::Object&)> isExpected;
    };
    // typeid on a reference to a polymorphic object gives its dynamic type, so a class merely
    // derived from the expected one would not pass.
    const Case cases[] = {
        {"*D", [](const GLOBAL::Object& o) { return typeid(o) == typeid(GLOBAL::CommandStartReadingEPC); }},
        {"*d", [](const GLOBAL::Object& o) { return typeid(o) == typeid(GLOBAL::CommandStartReadingEPC); }},
        {"*i", [](const GLOBAL::Object& o) { return typeid(o) == typeid(GLOBAL::CommandStopReadingEPC); }},
        {"hello", nullptr},
        {"*d ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        hub.update(std::make_shared<GLOBAL::CommandString>(std::string(c.text)));
        const auto sends = settle();
        const auto got = manager.received.take();
        if (c.isExpected) {
            // The label is the same for every recognised text; only the class of the object tells
            // a start command from a stop command.
            EXPECT_EQ(sends, std::vector<std::string>{"5 to manager"});
            ASSERT_EQ(got.size(), 1u);
            EXPECT_TRUE(c.isExpected(*got[0]));
        } else {
            EXPECT_TRUE(sends.empty());
            EXPECT_TRUE(got.empty());
        }
    }
}

// Each case starts from a context with everything off, so what is found attached afterwards comes
// from that case's settings alone and not from the one before.
TEST_F(HubFixture, ContextsAttachAndDetachTheOutputsByTheirSettings) {
    struct Case {
        const char* name;
        std::shared_ptr<TestContext> context;
        // Attachment and the running server are separate results. The raw server follows the raw
        // socket switch alone, while attaching the output also needs raw print: context(true,
        // false) runs the server but leaves the output detached.
        bool rawAttached, cloudAttached, rawServerRunning;
    };
    auto withoutOutputSettings = context(true, true, true, true);
    // All four switches are on in this context, so the missing data-output settings are the only
    // reason left for nothing to be attached and no server to run.
    withoutOutputSettings->setDataOutputSettings(nullptr);
    // The first two arguments of context() are the raw socket and raw print switches. The third
    // adds a cloud part and the fourth enables it, so (false, false, true, false) has a cloud part
    // that is present but disabled.
    const Case cases[] = {
        {"raw socket and raw print", context(true, true), true, false, true},
        {"raw socket without raw print", context(true, false), false, false, true},
        {"raw print without raw socket", context(false, true), false, false, false},
        {"cloud part enabled", context(true, true, true, true), true, true, true},
        {"cloud part disabled", context(false, false, true, false), false, false, false},
        {"no data-output settings", withoutOutputSettings, false, false, false},
    };
    auto* raw = hub.getRawTCPOutput();
    auto* cloud = hub.getMQTTOutput();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hub.update(context(false, false));  // stops the raw server between cases
        // The resetting context is itself sent on to the bystander. Both records are emptied here,
        // so that the counts below belong to the case's own context.
        hub.takeSends();
        bystander.received.take();

        hub.update(c.context);
        EXPECT_EQ(hub.observes(raw), c.rawAttached);
        EXPECT_EQ(hub.observes(cloud), c.cloudAttached);
        EXPECT_EQ(raw->isServerRunning(), c.rawServerRunning);
        // The hub keeps the object it was handed, whereas the other observers are given a copy;
        // the pointer comparison here and the one on the bystander's object tell the two apart.
        EXPECT_EQ(hub.getContext(), c.context);
        // Everyone but the manager gets one copy of the context, not the object itself.
        EXPECT_EQ(hub.takeSends(), std::vector<std::string>{"0 to all but manager"});
        const auto got = bystander.received.take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0], c.context);
        EXPECT_EQ(got[0]->getType(), GLOBAL::CONTEXT);
        EXPECT_TRUE(manager.received.take().empty());
        // The modules' own link to the hub is never cut.
        EXPECT_EQ(raw->getObservers(), std::vector<INTERFACES::IObserver*>{&hub});
    }
}

// Unlike a context, the capabilities object is passed on as it is, without a copy. Its arrival
// detaches the cloud output although the context in force enables it, and the raw output is left
// alone.
TEST_F(HubFixture, CapabilitiesReachEveryoneButTheManagerAndLeaveTheCloudDetached) {
    hub.update(context(true, true, true, true));
    // Without this the later check that the cloud output is detached would also pass if it had
    // never been attached.
    ASSERT_TRUE(hub.observes(hub.getMQTTOutput()));
    hub.takeSends();
    bystander.received.take();

    const auto capabilities = readerCapabilities();
    hub.update(capabilities);
    EXPECT_EQ(hub.takeSends(), std::vector<std::string>{"2 to all but manager"});
    EXPECT_EQ(bystander.received.take(), std::vector<std::shared_ptr<GLOBAL::Object>>{capabilities});
    EXPECT_EQ(hub.getCapabilities(), capabilities);
    EXPECT_FALSE(hub.observes(hub.getMQTTOutput()));
    EXPECT_TRUE(hub.observes(hub.getRawTCPOutput()));
}

TEST_F(HubFixture, AFailedSubmissionSendsItsErrorAndLeavesTheContextInForce) {
    // The order matters: a submission is ignored until the reader's capabilities are known, and
    // capabilities detach the cloud output, so the context that attaches it again has to follow
    // them.
    hub.update(readerCapabilities());
    const auto inForce = context(true, true, true, true);
    hub.update(inForce);
    hub.takeSends();
    bystander.received.take();

    // Raw print is off and there is no cloud part, so if this context were applied by mistake both
    // outputs would be detached and the checks below would fail.
    auto submitted = context(true, false);
    submitted->getSystemSettings()->setTcpPort(80);  // a port the checker refuses
    // The type marks the context as a submission to be checked; with the type CONTEXT the hub
    // would put it in force at once.
    submitted->setType(GLOBAL::CONTEXT_SUBMITTED);
    hub.update(submitted);
    // Neither the web API nor the cloud output sent it: its refusal goes to nobody.
    EXPECT_TRUE(settle().empty());
    EXPECT_EQ(hub.getContext(), inForce);
    EXPECT_TRUE(hub.observes(hub.getRawTCPOutput()));
    EXPECT_TRUE(hub.observes(hub.getMQTTOutput()));
    EXPECT_TRUE(manager.received.take().empty());
    EXPECT_TRUE(bystander.received.take().empty());
}

// Follows a submission up to the point where the manager holds it but has not answered. Until the
// answer comes, the old context, the old port and the attached outputs must all stay as they were.
TEST_F(HubFixture, AnAcceptedSubmissionGoesToTheManagerWithTheOutputsAttached) {
    hub.update(readerCapabilities());
    hub.update(context(true, true, true, true));
    hub.takeSends();
    // A client of the raw socket, so a tag read can be followed to where it is sent: the
    // output's send thread takes a record off its queue at any time.
    TcpClient client(hub.getRawTCPOutput()->getBoundPort());
    ASSERT_TRUE(client.isConnected());
    // The connection can be complete on the client's side before the output has taken it in. A tag
    // read sent in between would find no client to go to.
    ASSERT_TRUE(eventually([&] { return hub.getRawTCPOutput()->hasClients(); }));

    auto submitted = context(true, true, true, true);
    // Differs from the 0 of the context in force, so the port check further down can tell which of
    // the two contexts the hub holds.
    submitted->getSystemSettings()->setTcpPort(14150);
    submitted->setType(GLOBAL::CONTEXT_SUBMITTED);
    hub.update(submitted);
    // Handed over as the command to apply it whole.
    EXPECT_EQ(settle(), std::vector<std::string>{std::to_string(GLOBAL::COMMAND_RORA) + " to manager"});
    const auto got = manager.received.take();
    ASSERT_EQ(got.size(), 1u);
    // The manager gets a new object with its type changed back, not the submitted one.
    EXPECT_NE(got[0], submitted);
    EXPECT_EQ(got[0]->getType(), GLOBAL::CONTEXT);
    // This manager does not answer: the context in force is still the one before.
    EXPECT_NE(hub.getContext(), got[0]);
    EXPECT_EQ(hub.getContext()->getSystemSettings()->getTcpPort(), 0);
    EXPECT_TRUE(hub.observes(hub.getRawTCPOutput()));
    EXPECT_TRUE(hub.observes(hub.getMQTTOutput()));

    // Tag reads meanwhile reach every output, as the live read: the raw socket's client,
    // still on the port in force, gets the line.
    auto read = std::make_shared<GLOBAL::ResponseEPC>();
    read->setText("300833b2ddd9014000000002\r\n");
    hub.update(read);
    // 24 hex digits and the two line-end characters make the 26 bytes asked for.
    EXPECT_EQ(client.read(26), "300833b2ddd9014000000002\r\n");
}

// The capabilities that the other submission tests hand over first are left out here. The
// submission then causes no send at all, neither a command to the manager nor a refusal, and the
// outputs stay attached as the earlier context set them.
TEST_F(HubFixture, ASubmissionBeforeTheReaderHasReportedIsIgnored) {
    hub.update(context(true, true));
    hub.takeSends();
    auto submitted = context(true, true);
    submitted->setType(GLOBAL::CONTEXT_SUBMITTED);
    hub.update(submitted);
    EXPECT_TRUE(settle().empty());
    EXPECT_TRUE(manager.received.take().empty());
    EXPECT_TRUE(hub.observes(hub.getRawTCPOutput()));
}

// Covers both directions of the raw socket: a tag read goes from the hub to the client, and a
// command line comes back from the client through the hub to the manager.
TEST_F(HubFixture, ARawTcpClientGetsTagLinesAndItsCommandsReachTheManager) {
    hub.update(context(true, true));
    const int port = hub.getRawTCPOutput()->getBoundPort();
    TcpClient client(port);
    ASSERT_TRUE(client.isConnected());
    ASSERT_TRUE(eventually([&] { return hub.getRawTCPOutput()->hasClients(); }));

    auto read = std::make_shared<GLOBAL::ResponseEPC>();
    read->setText("300833b2ddd9014000000001\r\n");
    // Sent ahead of the tag read on purpose: the first 26 bytes the client reads must be the tag
    // line, so a status text written to the socket would show up at the front.
    hub.update(std::make_shared<GLOBAL::ResponseStatus>("<START>"));
    hub.update(read);
    EXPECT_EQ(client.read(26), "300833b2ddd9014000000001\r\n");

    client.write("*d\r\n");
    // The command arrives through the socket at a time of its own, so the test polls. It uses
    // peek(), which leaves the command in place for the take() below.
    ASSERT_TRUE(eventually([&] { return !manager.received.peek().empty(); }));
    const auto got = manager.received.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(typeid(*got[0]), typeid(GLOBAL::CommandStartReadingEPC));
}

TEST_F(HubFixture, TheHttpPostOutputIsAttachedWhileEnabledAndReportsToTheHub) {
    auto* post = hub.getPOSTOutput();
    EXPECT_EQ(post->getObservers(), std::vector<INTERFACES::IObserver*>{&hub});
    auto enabled = context(false, false);
    enabled->getDataOutputSettings()->setEnableHttpPost(true);
    // No delivery is checked in this test, so nothing has to answer at this address.
    enabled->getDataOutputSettings()->setHttpPostUrl("http://127.0.0.1:9/reports");
    hub.update(enabled);
    EXPECT_TRUE(hub.observes(post));
    // A submission counts only after the reader has reported. The enabled context is handed over
    // once more afterwards, so it is the last one applied when the submission arrives.
    hub.update(readerCapabilities());
    hub.update(enabled);
    auto submitted = context(false, false);
    submitted->getSystemSettings()->setTcpPort(14150);
    submitted->getDataOutputSettings()->setEnableHttpPost(true);
    submitted->getDataOutputSettings()->setHttpPostUrl("http://127.0.0.1:9/reports");
    submitted->setType(GLOBAL::CONTEXT_SUBMITTED);
    hub.update(submitted);
    settle();
    EXPECT_TRUE(hub.observes(post));  // kept while the manager applies it

    // Only a context that is applied with the switch off detaches the output; the submission above
    // did not touch it.
    hub.update(context(false, false));
    EXPECT_FALSE(hub.observes(post));
}

TEST_F(HubFixture, TheWebsocketOutputsFollowTheirSettingsWhileTheLiveReadStreamStaysAttached) {
    auto* client = hub.getWebsocketOutput();
    auto* server = hub.getWSServerOutput();
    auto* live = hub.getLiveread();
    // The three outputs have different classes, and a braced list needs one element type, hence
    // the casts to their common base.
    for (INTERFACES::Dispatcher* module : {static_cast<INTERFACES::Dispatcher*>(client),
                                           static_cast<INTERFACES::Dispatcher*>(server),
                                           static_cast<INTERFACES::Dispatcher*>(live)}) {
        EXPECT_EQ(module->getObservers(), std::vector<INTERFACES::IObserver*>{&hub});
    }
    // Holds before any context has arrived: the live read stream is attached from the start, while
    // the other two wait for their settings.
    EXPECT_TRUE(hub.observes(live));
    EXPECT_FALSE(hub.observes(client));
    EXPECT_FALSE(hub.observes(server));

    struct Case {
        bool clientEnabled, serverEnabled;
    };
    // The order takes each output through on and off in both neighbouring states: the client goes
    // on, off, on, off and the server off, on, on, off. The last case leaves both detached for the
    // part that follows.
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}, Case{false, false}}) {
        // A bool becomes an int here, so the trace of the case with only the client enabled reads
        // "10".
        SCOPED_TRACE(std::to_string(c.clientEnabled) + std::to_string(c.serverEnabled));
        auto settings = context(false, false);
        settings->getDataOutputSettings()->setWebSocketEnabled(c.clientEnabled);
        settings->getDataOutputSettings()->setWebSocketUrl("ws://127.0.0.1:9/");
        settings->getDataOutputSettings()->setWebSocketServerEnabled(c.serverEnabled);
        hub.update(settings);
        EXPECT_EQ(hub.observes(client), c.clientEnabled);
        EXPECT_EQ(client->isRunning(), c.clientEnabled);
        EXPECT_EQ(hub.observes(server), c.serverEnabled);
        EXPECT_TRUE(hub.observes(live));
    }

    // An accepted submission leaves both attached while the manager applies it, as the
    // stream stays: what the reader reports meanwhile reaches every output.
    hub.update(readerCapabilities());
    auto both = context(false, false);
    both->getDataOutputSettings()->setWebSocketEnabled(true);
    both->getDataOutputSettings()->setWebSocketUrl("ws://127.0.0.1:9/");
    both->getDataOutputSettings()->setWebSocketServerEnabled(true);
    hub.update(both);
    // Cloned so that the websocket settings stay equal and only the port and the type differ.
    // Changing the original instead would alter the object the hub already holds.
    auto submitted = std::static_pointer_cast<TestContext>(both->clone());
    submitted->getSystemSettings()->setTcpPort(14150);
    submitted->setType(GLOBAL::CONTEXT_SUBMITTED);
    hub.update(submitted);
    settle();
    EXPECT_TRUE(hub.observes(client));
    EXPECT_TRUE(hub.observes(server));
    EXPECT_TRUE(hub.observes(live));
    hub.update(context(false, false));
}

// The peer sends its greeting as soon as the hub's client connects. The hub handles that text like
// any other text command, so "*rr" becomes a command object for the manager.
TEST_F(HubFixture, TextFromTheWebsocketClientsServerReachesTheManagerAsACommand) {
    auto peer = outputs_test::WebsocketPeer::server(0, {"--greet", "*rr"});
    ASSERT_NE(peer->port(), 0);
    auto settings = context(false, false);
    settings->getDataOutputSettings()->setWebSocketEnabled(true);
    settings->getDataOutputSettings()->setWebSocketUrl(peer->url());
    hub.update(settings);
    ASSERT_TRUE(eventually([&] { return !manager.received.peek().empty(); }, 5000));
    const auto got = manager.received.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(typeid(*got[0]), typeid(GLOBAL::CommandReadConfigFile));
    hub.update(context(false, false));
    // 1001 is the websocket close code for an endpoint that is going away, so switching the output
    // off ends the connection with a proper close and not by dropping it.
    EXPECT_EQ(peer->next("close 1"), "close 1 1001");
}

// A new context that leaves the websocket client's switch and URL alone keeps its
// connection, a new output type included; a new URL moves it to the new server.
TEST_F(HubFixture, TheWebsocketClientKeepsItsConnectionThroughAChangeThatLeavesItsServer) {
    auto peer = outputs_test::WebsocketPeer::server(0);
    ASSERT_NE(peer->port(), 0);
    auto* output = hub.getWebsocketOutput();
    // A cast to a reference throws if the output uses another client class, so the test cannot go
    // on with the wrong one. The concrete class is needed for isOpen() and the count of ended
    // connections.
    auto& client = dynamic_cast<Websocket_Subsystem::WebsocketClientBeast&>(output->getClient());
    auto settings = context(false, false);
    settings->getDataOutputSettings()->setWebSocketEnabled(true);
    settings->getDataOutputSettings()->setWebSocketUrl(peer->url());
    settings->getDataOutputSettings()->setWebSocketOutputType(0);
    hub.update(settings);
    ASSERT_EQ(peer->next("open "), "open 1");
    // The peer may report the connection before the client has finished its side of the handshake,
    // and the loop below expects an open client from its first step.
    ASSERT_TRUE(eventually([&] { return client.isOpen(); }));
    const auto read = [](const std::string& epc) {
        auto record = std::make_shared<GLOBAL::ResponseEPC>();
        record->setEpc(epc);
        // No line end: the peer prints each message on a line of its own.
        record->setText(epc);
        return record;
    };
    // The changes add up, since each one is made on a clone of the context before it: the third
    // context has the new reader name and HTTP POST enabled as well as the new output type.
    for (const auto& change : std::vector<std::function<void(INTERFACES::IDataOutputSettings&)>>{
             [](INTERFACES::IDataOutputSettings& o) { o.setReaderName("line 2"); },
             [](INTERFACES::IDataOutputSettings& o) { o.setEnableHttpPost(true); },
             [](INTERFACES::IDataOutputSettings& o) { o.setWebSocketOutputType(1); },
         }) {
        auto changed = std::static_pointer_cast<TestContext>(settings->clone());
        change(*changed->getDataOutputSettings());
        hub.update(changed);
        settings = changed;
        EXPECT_TRUE(client.isOpen());
        hub.update(read("300833b2ddd9014000000001"));
        const std::string message = peer->next("message ");
        // rfind with position 0 tests for a prefix. The 1 is the connection's number at the peer,
        // so a message over a second connection would fail here.
        EXPECT_EQ(message.rfind("message 1 ", 0), 0u) << message;
        EXPECT_NE(message.find("300833b2ddd9014000000001"), std::string::npos) << message;
    }
    // Catches what isOpen() could miss: a connection that was dropped and opened again between two
    // checks.
    EXPECT_EQ(client.getEndedConnections(), 0u);

    auto moved = outputs_test::WebsocketPeer::server(0);
    ASSERT_NE(moved->port(), 0);
    auto elsewhere = std::static_pointer_cast<TestContext>(settings->clone());
    elsewhere->getDataOutputSettings()->setWebSocketUrl(moved->url());
    hub.update(elsewhere);
    EXPECT_EQ(peer->next("close 1"), "close 1 1001");
    // Number 1 again, because the second peer counts its own connections.
    EXPECT_EQ(moved->next("open "), "open 1");
    hub.update(context(false, false));
}

// Without an FTP part in the settings the output is not attached. With one, its records must
// survive a submission that is still waiting for the manager, and be turned into a file once the
// new settings are applied.
TEST_F(HubFixture, TheFtpOutputNeedsAnFtpPartAndKeepsItsRecordsThroughASubmission) {
    auto* ftp = hub.getFTPOutput();
    EXPECT_EQ(ftp->getObservers(), std::vector<INTERFACES::IObserver*>{&hub});
    const auto withFtp = [](bool enabled) {
        auto c = context(false, false);
        c->getSystemSettings()->setTcpPort(14150);
        auto part = std::make_shared<GLOBAL::FTPOutputSettings>();
        part->setFtpEnabled(enabled);
        part->setFtpServeraddress("127.0.0.1");
        // A free port is enough, as the test starts no FTP server and looks only at what the
        // output has collected and queued.
        part->setFtpServerport(test_support::freePort());
        part->setFtpUsername("reader");
        part->setFtpPassword("secret");
        part->setFtpFilename("reads");
        c->getDataOutputSettings()->setAdvancedOutputSettings(part);
        return c;
    };
    hub.update(context(false, false));
    EXPECT_FALSE(hub.observes(ftp));
    // Present but disabled: it learns the settings (and stops), then is detached.
    hub.update(withFtp(true));
    EXPECT_TRUE(ftp->isRunnerStarted());
    hub.update(withFtp(false));
    EXPECT_FALSE(hub.observes(ftp));
    EXPECT_FALSE(ftp->isRunnerStarted());

    hub.update(readerCapabilities());
    hub.update(withFtp(true));
    ASSERT_TRUE(hub.observes(ftp));
    // Two reads that differ in their last digit, 0 and 1, and make up the count of 2 checked
    // before and after the submission.
    for (int i = 0; i < 2; ++i) {
        auto read = std::make_shared<GLOBAL::ResponseEPC>();
        read->setText("300833b2ddd901400000000" + std::to_string(i) + "\r\n");
        hub.update(read);
    }
    EXPECT_EQ(ftp->getCollectedCount(), 2u);

    auto submitted = withFtp(true);
    submitted->setType(GLOBAL::CONTEXT_SUBMITTED);
    hub.update(submitted);
    settle();
    EXPECT_TRUE(hub.observes(ftp));  // kept while the manager applies it
    // Still 2: the submission has gone to the manager only, so the output has not been given the
    // new settings yet.
    EXPECT_EQ(ftp->getCollectedCount(), 2u);
    // The answer passes the settings on; what was collected becomes a file to upload.
    hub.update(manager.received.take().at(0));
    EXPECT_TRUE(hub.observes(ftp));
    EXPECT_EQ(ftp->getCollectedCount(), 0u);
    EXPECT_GE(ftp->getPendingReports(), 1u);
}

// The bystander is on the same bus and must get nothing, so the class hash picks the hub alone.
// The hub then treats the line as if it had come from its own update() and queues it at the cloud
// output.
TEST(HubAsTarget, DirectedSendByClassHashReachesTheHub) {
    // The hub is addressed by class on the manager's bus; here a plain dispatcher stands in.
    INTERFACES::Dispatcher managerBus;
    CIM_Subsystem::CIM_Dispatcher hub;
    CIM_Subsystem::MQTTOutput mqtt;
    Bystander other;
    managerBus.attach(&other);
    managerBus.attach(&hub);
    hub.attach(&mqtt);
    managerBus.send(std::make_shared<CIM_Subsystem::MQTTLogMessage>("ip", "t", "r", 2),
                    INTERFACES::typeHash<CIM_Subsystem::CIM_Dispatcher>(), true);
    EXPECT_TRUE(other.received.take().empty());
    EXPECT_EQ(mqtt.getPendingLogCount(), 1u);
    // Locals are destroyed in reverse order, so the cloud output goes before the hub and has to be
    // detached while it still exists.
    hub.detach(&mqtt);
}

// When the queue is full the newest lines are refused and the oldest are kept. Of the limit plus
// five lines, the last five are dropped.
TEST(MqttOutputLogQueue, DropsLinesBeyondTheAdmissionLimit) {
    CIM_Subsystem::MQTTOutput mqtt;
    for (unsigned i = 0; i < CIM_Subsystem::MQTTOutput::kLogAdmissionLimit + 5; ++i) {
        mqtt.update(std::make_shared<CIM_Subsystem::MQTTLogMessage>("ip", std::to_string(i), "r", 3));
    }
    EXPECT_EQ(mqtt.getPendingLogCount(), CIM_Subsystem::MQTTOutput::kLogAdmissionLimit);
    auto first = std::dynamic_pointer_cast<CIM_Subsystem::MQTTLogMessage>(mqtt.takeLogMessage());
    ASSERT_TRUE(first);
    // If the queue made room by discarding its oldest lines, the first one left would be "5"
    // instead.
    EXPECT_EQ(first->getLogMessage(), "0");
}

TEST(MqttLogMessage, KeepsTheFourValuesWhateverTheConstructorOrder) {
    // The first three arguments are all strings, so a mix-up of their order would still compile;
    // distinct values make it show in the getters.
    CIM_Subsystem::MQTTLogMessage message("192.168.1.2", "line text", "Dock 4", 6);
    EXPECT_EQ(message.getType(), GLOBAL::MQTT_LOG);
    EXPECT_EQ(message.getIpAddress(), "192.168.1.2");
    EXPECT_EQ(message.getLogMessage(), "line text");
    EXPECT_EQ(message.getReaderName(), "Dock 4");
    EXPECT_EQ(message.getLevel(), 6);
}

}  // namespace
