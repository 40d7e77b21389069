#include "platform/ComponentAuth.h"

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/HardwareRegistry.h"
#include "tests/support/TemporaryRoot.h"
#include "tools/makers/CertificateMaker.h"

namespace {

using Status = ComponentAuthService::Status;
using certificatemaker::KeyKind;

const Value challenge = Value::Data(32, 0xA5);

struct Outcome {
    bool passed;
    bool isVerified;
    std::int32_t status;
    bool hasSignature;
    bool onItsOwnThread;

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

constexpr Outcome passed{true, true, Status::Answered, true, true};
constexpr Outcome refuted{false, true, Status::Answered, true, true};
constexpr Outcome noSignature{false, false, Status::NoSignature, false, true};
constexpr Outcome noCertificate{false, false, Status::NoCertificate, true, true};

Outcome authenticate(const Value& given = challenge) {
    std::promise<Outcome> promise;
    ComponentAuthService::sharedManager().authenticateTouchControllerWithChallenge(
        given, [&, caller = std::this_thread::get_id()](bool isPassed, const Value& signature, const Value&,
                                                        bool isVerified, std::int32_t status) {
            promise.set_value(
                {isPassed, isVerified, status, signature.data() != nullptr, std::this_thread::get_id() != caller});
        });
    return promise.get_future().get();
}

class ComponentAuth : public testing::Test {
protected:
    ~ComponentAuth() override { EXPECT_EQ(HardwareRegistry::heldServices(), 0U); }

    void describe(const std::string& chip, const char* className = "TeskAuthI2CRelayInterface") const {
        root_.write("/etc/veltra/device.json",
                    R"({"componentAuth": )" + chip + R"(, "registry": [{"class": ")" + className +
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
    writeCertificate(module.certificate);
    for (const char* key : {"", "noise", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"}) {
        root_.write("/key", key);
        EXPECT_EQ(authenticate(), noSignature) << key;
    }
    root_.write("/key", module.key);
    for (const certificatemaker::Bytes& bytes :
         {certificatemaker::Bytes{}, certificatemaker::Bytes{1, 2}, certificatemaker::certsOnlyMessage({})}) {
        writeCertificate(bytes);
        EXPECT_EQ(authenticate(), noCertificate);
    }
    describe(R"({"mode": "key", "key": "/key"})", "Other");
    EXPECT_EQ(authenticate(), noCertificate);
    for (const char* chip : {R"({"mode": "key"})", R"({"mode": "key", "key": 7})", R"({"mode": "x"})", "{}", "7"}) {
        describe(chip);
        EXPECT_EQ(authenticate(), noSignature) << chip;
    }
    EXPECT_EQ(authenticate(Value()).status, Status::NoChallenge);
}

TEST_F(ComponentAuth, aLaterAuthenticationThatIsDueFirstIsCompletedFirst) {
    std::promise<void> slow;
    std::atomic<bool> slowCame = false;
    describe(R"({"mode": "fail", "delayMs": 1000})");
    ComponentAuthService::sharedManager().authenticateTouchControllerWithChallenge(
        challenge, [&](bool, const Value&, const Value&, bool, std::int32_t) {
            slowCame = true;
            slow.set_value();
        });
    describe(R"({"mode": "pass", "delayMs": -1})");
    EXPECT_TRUE(authenticate().passed);
    EXPECT_FALSE(slowCame);
    slow.get_future().wait();
}

TEST_F(ComponentAuth, aChipThatNeverAnswersHasItsCompletionDropped) {
    describe(R"({"mode": "silent"})");
    auto kept = std::make_shared<int>();
    ComponentAuthService::sharedManager().authenticateTouchControllerWithChallenge(
        challenge, [kept](bool, const Value&, const Value&, bool, std::int32_t) { FAIL(); });
    EXPECT_EQ(kept.use_count(), 1);
}

} // namespace
