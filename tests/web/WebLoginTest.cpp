// The login pieces on their own: the salted digest, the sliding session on an injected
// clock, and the password check with its recovery codes.

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "core/Sha256.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "settings/BasicSystemSettings.h"
#include "settings/ISystemSettings.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ReaderCapabilities.h"
#include "web/LoginValidator.h"
#include "web/PasswordDigest.h"
#include "web/WebSession.h"

namespace {

using WEB_Subsystem::passwordDigest;

bool isLowerHex(const std::string& text) {
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && !(c >= 'a' && c <= 'f')) return false;
    }
    return true;
}

class SaltGuard {
public:
    ~SaltGuard() { WEB_Subsystem::setPasswordSalt(WEB_Subsystem::DEFAULT_PASSWORD_SALT); }
};

TEST(PasswordDigest, IsTheLowerCaseDigestOfTheTextBetweenTwoSalts) {
    SaltGuard restore;
    WEB_Subsystem::setPasswordSalt(WEB_Subsystem::DEFAULT_PASSWORD_SALT);
    const std::string digest = passwordDigest("secret");
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_TRUE(isLowerHex(digest)) << digest;
    EXPECT_EQ(digest, passwordDigest("secret"));
    EXPECT_NE(digest, passwordDigest("secret\n"));
    const std::string salt = WEB_Subsystem::DEFAULT_PASSWORD_SALT;
    EXPECT_EQ(salt.size(), 78u);
    std::string lower = GLOBAL::sha256Hex(salt + salt);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(passwordDigest(""), lower);
    // The stored factory digest is the default password's under the default salt.
    EXPECT_EQ(passwordDigest(WEB_Subsystem::DEFAULT_LOGIN_PASSWORD), GLOBAL::FACTORY_LOGIN_DIGEST);
    WEB_Subsystem::setPasswordSalt("another salt");
    EXPECT_NE(passwordDigest("secret"), digest);
}

// A session on a clock the test moves.
struct SessionClock {
    std::time_t now = 1000000;
    WebSession session{1200, [this] { return now; }};
};

TEST(WebSession, ExpirySlidesWithEveryUseAndEndsAtTheLifetime) {
    SessionClock clock;
    const std::string token = clock.session.create();
    EXPECT_EQ(token.size(), 64u);
    clock.now += 1199;
    EXPECT_TRUE(clock.session.check(token));
    clock.now += 1199;  // measured from the last use
    EXPECT_TRUE(clock.session.check(token));
    clock.now += 1200;
    EXPECT_FALSE(clock.session.check(token));
    // Ended for good, even if the clock went back.
    clock.now -= 1200;
    EXPECT_FALSE(clock.session.check(token));
}

TEST(WebSession, ASecondLoginEndsTheFirstAndNoOtherTokenPasses) {
    SessionClock clock;
    EXPECT_FALSE(clock.session.check(""));  // no session yet: not even the empty token
    const std::string first = clock.session.create();
    const std::string second = clock.session.create();
    EXPECT_NE(first, second);
    EXPECT_FALSE(clock.session.check(first));
    EXPECT_TRUE(clock.session.check(second));
    EXPECT_FALSE(clock.session.check(""));
    EXPECT_FALSE(clock.session.check(second.substr(0, 63)));
    EXPECT_FALSE(clock.session.check(second + "x"));
}

TEST(WebSession, TokensUseTheAlphabetAndDoNotRepeat) {
    std::set<std::string> seen;
    std::set<char> characters;
    for (int i = 0; i < 200; ++i) {
        const std::string token = generateSessionToken();
        ASSERT_EQ(token.size(), 64u);
        for (char c : token) {
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << token;
            characters.insert(c);
        }
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 200u);
    // 12800 draws over 62 characters leave none out.
    EXPECT_EQ(characters.size(), 62u);
}

class LoginValidatorTest : public ::testing::Test {
protected:
    std::shared_ptr<INTERFACES::IContext> context() {
        return GLOBAL::createContext(test_support::readerCapabilities(), 1);
    }
    LogRecorder log;
    WEB_Subsystem::LoginValidator validator;
    SaltGuard restore;
};

TEST_F(LoginValidatorTest, RefusesEverythingBeforeTheFirstContext) {
    EXPECT_FALSE(validator.validate(WEB_Subsystem::DEFAULT_LOGIN_PASSWORD, "10.0.0.9"));
    EXPECT_TRUE(log.waitFor("WA: can not login, Context not available from IP: 10.0.0.9", 4));
}

TEST_F(LoginValidatorTest, ChecksThePasswordAgainstTheStoredDigestAndLogsNoPassword) {
    auto current = context();
    validator.setContext(current);
    EXPECT_TRUE(validator.validate(WEB_Subsystem::DEFAULT_LOGIN_PASSWORD, "10.0.0.9"));
    EXPECT_FALSE(validator.validate(std::string(WEB_Subsystem::DEFAULT_LOGIN_PASSWORD) + "\n", "10.0.0.9"));
    current->getSystemSettings()->setLoginPassword(passwordDigest("n3w-pass"));
    EXPECT_FALSE(validator.validate(WEB_Subsystem::DEFAULT_LOGIN_PASSWORD, "10.0.0.9"));
    EXPECT_TRUE(validator.validate("n3w-pass", "10.0.0.9"));
    EXPECT_TRUE(log.waitFor("WA: logged in from IP: 10.0.0.9", 6, 3000, 2));
    EXPECT_TRUE(log.waitFor("WA: can not login from IP: 10.0.0.9", 4, 3000, 2));
    log.settle();
    for (const auto& line : log.all()) EXPECT_EQ(line.text.find("n3w-pass"), std::string::npos) << line.text;
}

TEST_F(LoginValidatorTest, TheFactoryPasswordSurvivesAChangedSalt) {
    validator.setContext(context());
    WEB_Subsystem::setPasswordSalt("an installer's own salt");
    EXPECT_TRUE(validator.validate(WEB_Subsystem::DEFAULT_LOGIN_PASSWORD, "10.0.0.9"));
    EXPECT_FALSE(validator.validate("guess", "10.0.0.9"));
}

std::string recoveryPassword(int code) {
    const std::string digest = passwordDigest(std::to_string(code));
    return digest.substr(digest.size() - 8);
}

// A newer code replaces a recovery password, but not before the minute that its user may
// still be typing it in is over.
TEST_F(LoginValidatorTest, OnlyTheLatestRecoveryPasswordIsAcceptedOnceTheOneBeforeHadItsMinute) {
    std::time_t now = 1700000000;
    WEB_Subsystem::LoginValidator clocked([&] { return now; });
    clocked.setContext(context());
    const int first = clocked.createRecoveryCode();
    now += 30;
    const int second = clocked.createRecoveryCode();
    for (int code : {first, second}) {
        EXPECT_GE(code, 100000);
        EXPECT_LE(code, 999999);
    }
    EXPECT_TRUE(clocked.validate(recoveryPassword(first), "10.0.0.9"));
    now += WEB_Subsystem::LoginValidator::RECOVERY_OVERLAP_SECONDS;
    if (recoveryPassword(first) != recoveryPassword(second)) {
        EXPECT_FALSE(clocked.validate(recoveryPassword(first), "10.0.0.9"));
    }
    EXPECT_TRUE(clocked.validate(recoveryPassword(second), "10.0.0.9"));
    // Using it does not use it up.
    EXPECT_TRUE(clocked.validate(recoveryPassword(second), "10.0.0.9"));
}

// A recovery password ends once the password changes, whether it was used to set the new
// one or not; codes made after the change work again.
TEST_F(LoginValidatorTest, ARecoveryPasswordEndsWhenThePasswordChanges) {
    auto current = context();
    validator.setContext(current);
    const int before = validator.createRecoveryCode();
    const int replaced = validator.createRecoveryCode();
    ASSERT_TRUE(validator.validate(recoveryPassword(replaced), "10.0.0.9"));
    current->getSystemSettings()->setLoginPassword(passwordDigest("n3w-pass"));
    for (const int code : {before, replaced}) {
        EXPECT_FALSE(validator.validate(recoveryPassword(code), "10.0.0.9")) << code;
    }
    EXPECT_TRUE(validator.validate("n3w-pass", "10.0.0.9"));
    // A new context with the password set anew ends it just the same.
    const int after = validator.createRecoveryCode();
    ASSERT_TRUE(validator.validate(recoveryPassword(after), "10.0.0.9"));
    auto changed = context();
    changed->getSystemSettings()->setLoginPassword(passwordDigest("another"));
    validator.setContext(changed);
    EXPECT_FALSE(validator.validate(recoveryPassword(after), "10.0.0.9"));
}

}  // namespace
