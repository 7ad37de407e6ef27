/*
 * Tests the model side of DMTunnelML: reading and refusing model files, evaluating 32 features,
 * and turning the output into accepted tags. Model bytes are built in memory, written to a
 * temporary folder and loaded by the stage, and a recording worker behind it keeps what comes out.
 * Tests call loadClassifier and then classify directly, without sensor or encoder messages, so the
 * recorded entries can be read as soon as classify returns, while log lines are awaited.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "../support/LogRecorder.h"
#include "../support/TempFolder.h"
#include "Tunnel2TestSupport.h"
#include "dm/DMTunnelML.h"

using DM_Subsystem::DMTunnelML;
using DM_Subsystem::DMTunnelMLModel;
using DM_Subsystem::DMTunnelMLWorkerMessage;
using namespace tunnel2test;

namespace {

// A stage whose next worker records, with model files in a temporary folder.
struct Stage {
    explicit Stage(std::shared_ptr<GLOBAL::ContextCapabilities> caps = capabilities(276, 7))
        : next(std::make_shared<dmtest::RecordingWorker>()),
          stage(std::make_shared<DMTunnelML>(next, caps, folder.file("etsi.bin"), folder.file("fcc.bin"))) {}

    // Works only with capabilities that choose etsi.bin, as the default 276 and 7 do. It can be
    // called repeatedly; false means that no model is in force, not even one loaded before.
    bool load(const std::string& bytes) {
        writeFile(folder.file("etsi.bin"), bytes);
        stage->loadClassifier();
        return stage->isClassifierLoaded();
    }

    // Must stay ahead of the stage: members are initialised in this order, and the stage's
    // constructor arguments use both folder and next.
    test_support::TempFolder folder;
    std::shared_ptr<dmtest::RecordingWorker> next;
    std::shared_ptr<DMTunnelML> stage;
};

// The numbers reappear in the debug line: 17, 0.53, and 0.312 m as 312. The slow flag and the gap
// keep their defaults, which print as 0 and >9999.
std::shared_ptr<DMTunnelMLWorkerMessage> pack(const std::vector<std::string>& epcs, float firstFeature = 0.0f) {
    auto message = std::make_shared<DMTunnelMLWorkerMessage>();
    message->packNumber = 17;
    message->meanSpeed = 0.53f;
    message->packLength = 0.312f;
    message->startTimestamp = 1700000000000000ull;
    for (const auto& epc : epcs) {
        message->epcs.push_back(epc);
        // Each tag needs a vector of its own because evaluate scales its input in place; a shared
        // one would be scaled again for the next tag.
        auto features = std::make_shared<std::vector<float>>(32, 0.0f);
        (*features)[0] = firstFeature;
        message->features.push_back(features);
    }
    return message;
}

// One hidden layer of 16 neurons, neuron j reading input j; the output reads neuron 0.
std::string hiddenLayerModel(float outputWeight) {
    std::vector<std::vector<float>> hidden(16, std::vector<float>(33, 0.0f));
    for (int j = 0; j < 16; ++j) hidden[j][j] = 1.0f;
    std::vector<float> output(17, 0.0f);
    output[0] = outputWeight;
    std::vector<float> scale(32, 1.0f);
    std::vector<float> offset(32, 0.0f);
    // Only input 0 gets a scale and offset that change it, so the result depends on both being
    // applied: a feature of 0 becomes (0 - 1) / 2 = -0.5.
    scale[0] = 2.0f;
    offset[0] = 1.0f;
    return modelFile({16, 1}, {hidden, {output}}, scale, offset);
}

}  // namespace

// With zero weights the output is the logistic function of the bias, about 0.98 for 4 and 0.02 for
// -4. The accepted and rejected counts follow the pack number in the debug line.
TEST(Tunnel2Model, OneLayerModelLetsTheBiasDecide) {
    LogRecorder log;
    Stage accept;
    ASSERT_TRUE(accept.load(biasOnlyModel(4.0f)));
    accept.stage->classify(pack({"a1", "b2"}));
    EXPECT_EQ(accept.next->entries(), (std::vector<std::string>{"start", "tag:a1", "tag:b2", "stop"}));
    EXPECT_TRUE(log.waitFor("17,2,0,0.53,0,312,>9999", GLOBAL::DEBUG));

    Stage reject;
    ASSERT_TRUE(reject.load(biasOnlyModel(-4.0f)));
    reject.stage->classify(pack({"a1", "b2"}));
    EXPECT_EQ(reject.next->entries(), (std::vector<std::string>{"start", "stop"}));
    EXPECT_TRUE(log.waitFor("17,0,2,0.53,0,312,>9999", GLOBAL::DEBUG));
}

TEST(Tunnel2Model, AcceptedTagsCarryThePackStartTime) {
    Stage s;
    ASSERT_TRUE(s.load(biasOnlyModel(1.0f)));
    s.stage->classify(pack({"a1"}));
    auto messages = s.next->messages();
    ASSERT_EQ(messages.size(), 1u);
    auto read = std::static_pointer_cast<GLOBAL::ResponseEPC>(messages[0]);
    EXPECT_EQ(read->getTimestamp(), 1700000000000000ull);
    EXPECT_EQ(read->getAntenna(), 0);
}

// Bias 0 gives 1 / (1 + 1) = 0.5. A bias of -1e-6 gives about 0.49999975, which a float can still
// tell from 0.5, so the pair pins the threshold from both sides.
TEST(Tunnel2Model, AnOutputOfExactlyOneHalfAccepts) {
    Stage half;
    ASSERT_TRUE(half.load(biasOnlyModel(0.0f)));
    half.stage->classify(pack({"a1"}));
    EXPECT_EQ(half.next->entries(), (std::vector<std::string>{"start", "tag:a1", "stop"}));
    Stage below;
    ASSERT_TRUE(below.load(biasOnlyModel(-1e-6f)));
    below.stage->classify(pack({"a1"}));
    EXPECT_EQ(below.next->entries(), (std::vector<std::string>{"start", "stop"}));
}

TEST(Tunnel2Model, HiddenLayerAppliesTanhThenTheLogisticFunction) {
    const std::string bytes = hiddenLayerModel(1.0f);
    // 14 header bytes, 4 for two sizes, 256 for scales and offsets, 16 * 33 * 4 = 2112 for the
    // hidden layer and 17 * 4 = 68 for the output neuron. The cut points in the bad-file cases
    // rely on this layout.
    ASSERT_EQ(bytes.size(), 2454u);
    DMTunnelMLModel model;
    std::istringstream in(bytes);
    int version = 0;
    ASSERT_EQ(model.read(in, bytes.size(), version), DMTunnelMLModel::Outcome::LOADED);
    std::vector<float> input(32, 0.0f);
    input[0] = 2.0f;  // scaled: (2 - 1) / 2 = 0.5
    const float out = model.evaluate(input);
    EXPECT_EQ(input[0], 0.5f);  // scaled in place
    EXPECT_NEAR(out, 1.0f / (1.0f + std::exp(-std::tanh(0.5f))), 1e-6);

    // The same network with the sign turned rejects; a tag whose first feature is 2.0 is
    // decided by the hidden layer.
    Stage s;
    // Tanh of the scaled 0.5 is about 0.46, and the weight of -1 brings the output to about 0.39,
    // a reject. With pack's default feature of 0 the output would be about 0.61, an accept, so the
    // 2.0 matters here.
    ASSERT_TRUE(s.load(hiddenLayerModel(-1.0f)));
    s.stage->classify(pack({"c3"}, 2.0f));
    EXPECT_EQ(s.next->entries(), (std::vector<std::string>{"start", "stop"}));
}

TEST(Tunnel2Model, ExtraBytesAfterTheLastWeightAreIgnored) {
    Stage s;
    EXPECT_TRUE(s.load(hiddenLayerModel(1.0f) + std::string(100, '\x7f')));
}

// Dropping 14 bytes from the good file removes the header and dropping 18 removes the two sizes as
// well, so a replaced part is followed by the bytes that belong there. Each refused file must log
// exactly one line.
TEST(Tunnel2Model, BadFilesAreRefusedWithTheirLine) {
    const std::string good = hiddenLayerModel(1.0f);
    const std::string dataError = "TunnelML: Error in classifier data";
    auto header = [](std::uint16_t version, std::uint16_t layers, std::uint16_t inputs) {
        return ModelBytes().raw("DMclassf").u16(version).u16(layers).u16(inputs);
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string line;
    } cases[] = {
        {"empty", "", dataError},
        {"shorter than the magic", "DMcl", dataError},
        {"wrong magic", "DMclassX" + good.substr(8), "TunnelML: Classifier magic number does not match"},
        {"version 2", header(2, 1, 32).data + good.substr(14), "TunnelML: Wrong classifier version: 2, expected: 3"},
        {"31 inputs", header(3, 2, 31).data + good.substr(14), dataError},
        {"33 inputs", header(3, 2, 33).data + good.substr(14), dataError},
        {"no layer", header(3, 0, 32).data + good.substr(14), dataError},
        {"last layer of 2", header(3, 2, 32).u16(16).u16(2).data + good.substr(18), dataError},
        {"truncated in the sizes", good.substr(0, 15), dataError},
        {"truncated in the scales", good.substr(0, 100), dataError},
        {"one byte short", good.substr(0, good.size() - 1), dataError},
        // Sizes that would take many gigabytes if they were believed.
        {"huge layers", header(3, 3, 32).u16(4096).u16(4096).u16(1).data + good.substr(18), dataError},
        {"too many layers", header(3, 65535, 32).data + good.substr(14), dataError},
        {"layer beyond the limit", header(3, 3, 32).u16(65535).u16(65535).u16(1).data + std::string(1 << 20, '\0'),
         dataError},
    };
    for (const auto& c : cases) {
        LogRecorder log;
        Stage s;
        EXPECT_FALSE(s.load(c.bytes)) << c.name;
        EXPECT_TRUE(log.waitFor(c.line, GLOBAL::ERROR)) << c.name;
        log.settle();
        EXPECT_EQ(log.count("TunnelML:"), 1) << c.name;
    }
}

TEST(Tunnel2Model, EveryTruncationOfAValidFileIsADataError) {
    const std::string good = hiddenLayerModel(1.0f);
    for (std::size_t size = 0; size < good.size(); ++size) {
        DMTunnelMLModel model;
        std::istringstream in(good.substr(0, size));
        int version = 0;
        EXPECT_EQ(model.read(in, size, version), DMTunnelMLModel::Outcome::DATA_ERROR) << size;
    }
}

// The eight bytes of magic alone fail to load and also drop the model loaded before. Each classify
// call then logs the error and sends nothing on, not even a start and stop.
TEST(Tunnel2Model, MissingFileAndFailedReloadLeaveNoModel) {
    LogRecorder log;
    Stage s;
    s.stage->loadClassifier();
    EXPECT_TRUE(log.waitFor("TunnelML: Could not read classifier file", GLOBAL::ERROR));
    ASSERT_TRUE(s.load(biasOnlyModel(1.0f)));
    EXPECT_FALSE(s.load("DMclassf"));
    s.stage->classify(pack({"a1"}));
    s.stage->classify(pack({"a1"}));
    EXPECT_TRUE(log.waitFor("TunnelML: Classifier not loaded", GLOBAL::ERROR, 3000, 2));
    EXPECT_TRUE(s.next->entries().empty());
}

// Country 840 chooses fcc.bin with region 0 and with region 7; region 0 also does so for country
// 276. Only paths are compared, so neither file has to exist.
TEST(Tunnel2Model, CountryCodeAndRegionChooseTheModelFile) {
    struct Case {
        int country;
        int region;
        const char* file;
    } cases[] = {{840, 0, "fcc.bin"}, {840, 7, "fcc.bin"}, {276, 0, "fcc.bin"}, {276, 7, "etsi.bin"}, {0, 3, "etsi.bin"}};
    for (const auto& c : cases) {
        Stage s(capabilities(c.country, c.region));
        EXPECT_EQ(s.stage->chooseClassifierPath(), s.folder.file(c.file)) << c.country << "/" << c.region;
    }
}

// Length and gap are written in millimetres, and a speed of 0.5349 is cut to 0.53. The gap becomes
// >9999 from 10 m up and also for infinity and NaN, while an overlap of 0.05 m stays negative as
// -50.
TEST(Tunnel2Model, PackLineWritesSpeedLengthAndGap) {
    DMTunnelMLWorkerMessage m;
    m.packNumber = 4;
    m.meanSpeed = 1.0f;
    m.slowConveyor = true;
    m.packLength = 0.5f;
    struct Case {
        float gap;
        const char* line;
    } cases[] = {{INFINITY, "4,1,2,1,1,500,>9999"},
                 {10.0f, "4,1,2,1,1,500,>9999"},
                 {9.999f, "4,1,2,1,1,500,9999"},
                 {-0.05f, "4,1,2,1,1,500,-50"},
                 {NAN, "4,1,2,1,1,500,>9999"}};
    for (const auto& c : cases) {
        m.gapToPrevious = c.gap;
        EXPECT_EQ(DMTunnelML::formatPackLine(m, 1, 2), c.line);
    }
    m.meanSpeed = 0.5349f;
    m.gapToPrevious = 0.2f;
    EXPECT_EQ(DMTunnelML::formatPackLine(m, 0, 0), "4,0,0,0.53,1,500,200");
}

TEST(Tunnel2Model, EmptyPackStillOpensAndClosesAWindow) {
    LogRecorder log;
    Stage s;
    ASSERT_TRUE(s.load(biasOnlyModel(1.0f)));
    s.stage->classify(pack({}));
    EXPECT_EQ(s.next->entries(), (std::vector<std::string>{"start", "stop"}));
    EXPECT_TRUE(log.waitFor("17,0,0,0.53,0,312,>9999", GLOBAL::DEBUG));
}
