#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <memory>
#include <string>

#include "modes/IContext.h"
#include "settings/BasicComboSettings.h"
#include "settings/BasicSystemSettings.h"

namespace {

class MinimalContext : public INTERFACES::IContext {
public:
    std::shared_ptr<INTERFACES::IContext> clone() const override { return nullptr; }
    int load(const tinyxml2::XMLDocument*) override { return 0; }
    std::string toXML() override { return xmlHeader + xmlRootOpen + xmlRootClose; }
};

TEST(ContextBase, KindIsSettable) {
    MinimalContext context;
    EXPECT_EQ(context.getType(), GLOBAL::CONTEXT);
    context.setType(GLOBAL::CONTEXT_SUBMITTED);
    EXPECT_EQ(context.getType(), 1);
}

TEST(ContextBase, TextLookupsGiveNothing) {
    MinimalContext context;
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse("<TavelinSettings><current_operation_mode>8</current_operation_mode></TavelinSettings>"),
              tinyxml2::XML_SUCCESS);
    EXPECT_EQ(context.getText("current_operation_mode", &doc), "");
    EXPECT_EQ(context.getInt("current_operation_mode", &doc), -1);
    EXPECT_FLOAT_EQ(context.getFloat("current_operation_mode", &doc), -1.0f);
}

TEST(ContextBase, SectionsAreSharedNotCopied) {
    MinimalContext context;
    EXPECT_EQ(context.getComboSettings(), nullptr);
    EXPECT_EQ(context.getRFIDSettings(), nullptr);
    auto combo = std::make_shared<GLOBAL::BasicComboSettings>();
    auto system = std::make_shared<GLOBAL::BasicSystemSettings>();
    context.setComboSettings(combo);
    context.setSystemSettings(system);
    EXPECT_EQ(context.getComboSettings(), combo);
    EXPECT_EQ(context.getSystemSettings(), system);
    EXPECT_EQ(context.getDispatcher(), nullptr);
    INTERFACES::Dispatcher dispatcher;
    context.setDispatcher(&dispatcher);
    EXPECT_EQ(context.getDispatcher(), &dispatcher);
}

TEST(ContextBase, DocumentFrame) {
    MinimalContext context;
    EXPECT_EQ(context.toXML(), "<?xml version=\"1.0\" ?><TavelinSettings></TavelinSettings>");
}

}  // namespace
