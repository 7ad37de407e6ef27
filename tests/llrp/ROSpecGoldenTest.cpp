// One ADD_ROSPEC per reading mode, byte for byte, for a representative context. The
// field-by-field checks are in ROSpecBuilderTest; these pin the whole wire form, so that
// a change of order or of an unchecked field shows.

#include <gtest/gtest.h>

#include <functional>

#include "tests/llrp/LLRPTestUtil.h"
#include "tests/llrp/ROSpecTestSupport.h"

namespace {

struct Golden {
    int mode;
    std::function<void(ROSpecTest::TestContext&)> setup;
    const char* bytes;
};

void withMask(ROSpecTest::TestContext& ctx) {
    ctx.filter().setEnableGen2Codemask1(true);
    ctx.filter().setGen2Codemask1("E28");
    ctx.filter().setGen2CodemaskBitPointer1(8);
}

const Golden GOLDEN[] = {
#include "tests/llrp/ROSpecGolden.inc"
};

TEST(ROSpecGolden, EveryModesADD_ROSPECByteForByte) {
    for (const Golden& g : GOLDEN) {
        auto caps = ROSpecTest::forMode(g.mode, *ROSpecTest::readerCapabilities());
        auto context = ROSpecTest::contextFor(g.mode, caps);
        g.setup(*context);
        auto message = LLRP_Subsystem::makeROSpecBuilder(g.mode, context, caps)->build();
        ASSERT_NE(message, nullptr);
        message->setMessageID(1);
        EXPECT_EQ(LLRPTest::toHex(message->encode()), LLRPTest::toHex(LLRPTest::hex(g.bytes))) << "mode " << g.mode;
    }
}

}  // namespace
