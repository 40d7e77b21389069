#include "platform/ComponentAuth.h"

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Format.h"
#include "platform/HardwareRegistry.h"
#include "tests/support/TemporaryRoot.h"
#include "tools/makers/CertificateMaker.h"

namespace {

using certificatemaker::KeyKind;

const Value challenge = Value::Data(32, 0xA5);

// Whether it passed and was verified, its status, and whether there is a signature.
constexpr const char *passed = "true true 0 true", *refuted = "false true 0 true", *noChallenge = "false false 1 false",
                     *noSignature = "false false 2 false", *noCertificate = "false false 3 true";

std::string authenticate(const Value& given = challenge) {
    std::promise<std::string> outcome;
    ComponentAuthService::sharedManager().authenticateTouchControllerWithChallenge(
        given, [&, caller = std::this_thread::get_id()](bool isPassed, const Value& signature, const Value&,
                                                        bool isVerified, std::int32_t status) {
            EXPECT_NE(std::this_thread::get_id(), caller);
            outcome.set_value(
                format("%@ %@ %d %@", Value(isPassed), Value(isVerified), status, Value(signature.data() != nullptr)));
        });
    return outcome.get_future().get();
}

class ComponentAuth : public testing::Test {
protected:
    ~ComponentAuth() override { EXPECT_EQ(HardwareRegistry::heldServices(), 0U); }

    void describe(const std::string& chip, const std::string& className = "TeskAuthI2CRelayInterface") const {
        root_.describe(R"({"componentAuth": )" + chip + R"(, "registry": [{"class": ")" + className +
                       R"(", "properties": {"AccessoryCertificate": {"$file": "/cert", "as": "data"}}}]})");
    }

    void writeCertificate(const certificatemaker::Bytes& bytes) const {
        root_.write("/cert", {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    }

    TemporaryRoot root_;
};

TEST_F(ComponentAuth, theChipsSignatureIsVerifiedWithTheModulesCertificate) {
    for (const char* className : {"TeskAuthI2CRelayInterface", "TevariAuthCPAID"}) {
        describe(R"({"mode": "key", "key": {"$file": "/path", "as": "text"}})", className);
        root_.write("/path", "/key\n");
        for (const KeyKind kind : {KeyKind::P256, KeyKind::RSA2048, KeyKind::Ed25519}) {
            const auto module = certificatemaker::module({0x01}, kind);
            root_.write("/key", module.key);
            writeCertificate(module.certificate);
            EXPECT_EQ(authenticate(), passed);
            writeCertificate(certificatemaker::certsOnlyMessage({module.certificate}));
            EXPECT_EQ(authenticate(), passed);
            root_.write("/key", certificatemaker::module({0x01}, kind).key);
            EXPECT_EQ(authenticate(), refuted);
        }
    }
}

TEST_F(ComponentAuth, whatIsMissingOrBrokenDoesNotPass) {
    const auto module = certificatemaker::module({0x01});
    describe(R"({"mode": "key", "key": "/key"})");
    root_.write("/key", module.key);
    for (const certificatemaker::Bytes& bytes : {{1, 2}, certificatemaker::certsOnlyMessage({}), module.certificate}) {
        EXPECT_EQ(authenticate(), noCertificate);
        writeCertificate(bytes);
    }
    EXPECT_EQ(authenticate(), passed);
    EXPECT_EQ(authenticate(Value()), noChallenge);
    for (const char* key : {"", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"}) {
        root_.write("/key", key);
        EXPECT_EQ(authenticate(), noSignature) << key;
    }
    root_.write("/key", module.key);
    describe(R"({"mode": "key", "key": "/key"})", "Other");
    EXPECT_EQ(authenticate(), noCertificate);
    for (const char* chip : {R"({"mode": "key"})", R"({"mode": "key", "key": 7})", R"({"mode": "x"})", "7"}) {
        describe(chip);
        EXPECT_EQ(authenticate(), noSignature) << chip;
    }
}

TEST_F(ComponentAuth, aLaterAuthenticationThatIsDueFirstIsCompletedFirst) {
    std::promise<bool> slow;
    std::atomic<bool> quickCame = false;
    describe(R"({"mode": "fail", "delayMs": 1000})");
    ComponentAuthService::sharedManager().authenticateTouchControllerWithChallenge(
        challenge, [&](bool, const Value&, const Value&, bool, std::int32_t) { slow.set_value(quickCame); });
    describe(R"({"mode": "pass", "delayMs": -1})");
    EXPECT_EQ(authenticate(), "true false 0 false");
    quickCame = true;
    EXPECT_TRUE(slow.get_future().get());
}

} // namespace
