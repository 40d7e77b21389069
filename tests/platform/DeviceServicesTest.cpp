// The device's services themselves, on a device root of their own.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/CertificateService.h"
#include "platform/ComponentAuth.h"
#include "platform/DeviceAnswers.h"
#include "platform/Format.h"
#include "platform/HardwareRegistry.h"
#include "platform/OrloDataStore.h"
#include "platform/ReverseProxy.h"
#include "platform/Semaphore.h"
#include "platform/VanterUpdater.h"
#include "tests/support/TemporaryRoot.h"
#include "tools/makers/CertificateMaker.h"

namespace {

using namespace std::chrono_literals;
using namespace CertificateService;
using namespace HardwareRegistry;
using certificatemaker::Bytes;
using certificatemaker::KeyKind;

class DeviceServices : public testing::Test {
protected:
    ~DeviceServices() override { EXPECT_EQ(heldServices(), 0U); }

    TemporaryRoot root_;
};

TEST_F(DeviceServices, namesTheAnswerOrKindThatItDoesNotHave) {
    std::optional<Error> error;
    EXPECT_TRUE(KACopyAnswerWithError("Unknown", {}, &error).isNothing());
    EXPECT_EQ(error, (Error{"DeviceAnswerErrorDomain", 1, "The device has no answer for Unknown"}));
    EXPECT_TRUE(KelvoDataAccessor::sharedDataAccessor().copyPathForPersonalizedData(7, &error).isNothing());
    EXPECT_EQ(error, (Error{"KelvoErrorDomain", 1, "The device keeps no personalised data of kind 7"}));
}

CertificateRef parse(const Bytes& bytes) {
    return createCertificateWithBytes(bytes.data(), bytes.size());
}

Bytes operator+(Bytes left, const Bytes& right) {
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

TEST(CertificateService, theSerialNumberIsTheContentOctetsAsEncoded) {
    // The last one is negative, with a borrow that does not reach the first octet.
    for (const Bytes& number : {{0x00}, {0x00, 0x80}, Bytes(20, 0x5A), {0xFF, 0x7F}, {0x80, 0x00, 0x00, 0x01}})
        EXPECT_EQ(copySerialNumberData(parse(certificatemaker::module(number).certificate), nullptr), number);
}

TEST(CertificateService, onlyAWholeCertificateIsOne) {
    const Bytes good = certificatemaker::module({0x01, 0x80}).certificate;
    ASSERT_TRUE(parse(good));
    for (std::size_t length = 0; length < good.size(); ++length)
        EXPECT_FALSE(createCertificateWithBytes(good.data(), length)) << length;
    EXPECT_FALSE(parse(good + Bytes{0x00}));
    EXPECT_FALSE(parse(good + good));
    EXPECT_FALSE(parse(certificatemaker::certsOnlyMessage({good})));
    EXPECT_FALSE(createCertificateWithBytes(nullptr, 0));

    // Lengths as BER has them: of indefinite form, and in what is signed with an octet more than is needed.
    ASSERT_EQ(good[1], 0x82);
    const Bytes content(good.begin() + 4, good.end());
    EXPECT_FALSE(parse(Bytes{0x30, 0x80} + content + Bytes{0x00, 0x00}));
    ASSERT_EQ(content[1], 0x81);
    ASSERT_LT(good[3], 0xFF);
    const Bytes signedContent(content.begin() + 2, content.end());
    EXPECT_FALSE(parse(Bytes{0x30, 0x82, good[2], std::uint8_t(good[3] + 1), 0x30, 0x82, 0x00} + signedContent));

    Bytes padded = good;
    const Bytes number = {0x02, 0x02, 0x01, 0x80};
    const auto serialNumber = std::search(padded.begin(), padded.end(), number.begin(), number.end());
    serialNumber[2] = 0x00; // a zero that the number 1 does not need
    serialNumber[3] = 0x01;
    EXPECT_FALSE(parse(padded));

    std::optional<Error> error;
    EXPECT_FALSE(copySerialNumberData(nullptr, &error));
    EXPECT_TRUE(error && !error->text.empty());
}

TEST(CertificateService, onlyASignedDataWithoutSignersIsACertificatesOnlyMessage) {
    const auto made = certificatemaker::module({0x05});
    const Bytes good = certificatemaker::certsOnlyMessage({made.certificate});
    const auto one = copyCertificatesFromCertsOnlyMessage(good);
    ASSERT_TRUE(one && one->size() == 1);
    EXPECT_EQ(copySerialNumberData(one->front(), nullptr), Bytes{0x05});
    const auto none = copyCertificatesFromCertsOnlyMessage(certificatemaker::certsOnlyMessage({}));
    EXPECT_TRUE(none && none->empty());

    const struct {
        const char* what;
        Bytes message;
    } rows[] = {
        {"empty", {}},
        {"a certificate", made.certificate},
        {"with a signer", certificatemaker::signedMessage(made)},
        {"of another type", certificatemaker::dataMessage()},
        {"with a byte after it", good + Bytes{0x00}},
        {"cut short", Bytes(good.begin(), good.end() - 1)},
        {"an OBJECT IDENTIFIER alone", {0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}},
        {"a length without octets", {0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& row : rows)
        EXPECT_FALSE(copyCertificatesFromCertsOnlyMessage(row.message)) << row.what;
}

constexpr char registry[] = R"({"registry": [
  {"class": "Relay", "properties": {"Own": 1, "Lost": {"$file": "/missing", "as": "data"}},
   "children": [
     {"class": "Chip", "properties": {"Deep": {"$data": "c0de"}, "Lost": "found"},
      "children": [{"class": "Relay", "properties": {"Own": 2, "Deep": "deeper", "Deepest": true}}]},
     {"class": "Chip", "properties": {"Deep": "sibling", "Later": {"$file": "/later", "as": "text"}}}]},
  {"class": 7}, 8, {"children": 9},
  {"class": {"$file": "/name", "as": "text"}, "properties": [], "children": [{"class": "Late", "properties": {"Own": 3}}]}
]})";

class HardwareRegistryTest : public DeviceServices {
protected:
    HardwareRegistryTest() {
        root_.describe(registry);
        root_.write("/name", "Second\n");
    }

    static Value propertyOf(std::string_view className, std::string_view key, std::uint32_t options,
                            std::string_view plane = servicePlane) {
        const Service service = getMatchingService(serviceMatching(className));
        EXPECT_NE(service, 0U) << className;
        Value found = searchProperty(service, plane, key, options);
        releaseService(service);
        return found;
    }
};

TEST_F(HardwareRegistryTest, aPropertyIsSearchedOnTheFirstServiceOfAClassAndIfAskedForBelowIt) {
    for (const char* missing : {"Rela", "relay", "7", "None"})
        EXPECT_EQ(getMatchingService(serviceMatching(missing)), 0U) << missing;
    EXPECT_TRUE(serviceMatching("").isNothing());
    EXPECT_EQ(getMatchingService({}), 0U);
    root_.write("/later", "text\n");
    EXPECT_EQ(propertyOf("Chip", "Lost", 0), Value("found"));
    EXPECT_EQ(propertyOf("Relay", "Deep", searchRecursively), Value(Value::Data{0xC0, 0xDE}));
    EXPECT_EQ(propertyOf("Relay", "Deepest", searchRecursively), Value(true));
    EXPECT_EQ(propertyOf("Relay", "Later", searchRecursively), Value("text"));
    EXPECT_EQ(propertyOf("Relay", "Lost", searchRecursively), Value("found")); // the own one names a missing file
    EXPECT_TRUE(propertyOf("Relay", "Deep", 0).isNothing());
    EXPECT_TRUE(propertyOf("Relay", "Deep", searchRecursively, "OtherPlane").isNothing());
    EXPECT_EQ(propertyOf("Relay", "Own", searchRecursively, "OtherPlane"), Value(1));
    EXPECT_EQ(propertyOf("Second", "Own", searchRecursively), Value(3));
}

TEST_F(HardwareRegistryTest, handlesKeepTheirServiceUntilTheyAreReleased) {
    const Service first = getMatchingService(serviceMatching("Relay"));
    const Service second = getMatchingService(serviceMatching("Relay"));
    root_.describe(R"({"registry": {"class": "Relay"}})");
    EXPECT_EQ(getMatchingService(serviceMatching("Relay")), 0U);
    releaseService(first);
    releaseService(first);
    EXPECT_TRUE(searchProperty(first, servicePlane, "Own", 0).isNothing());
    EXPECT_EQ(searchProperty(second, servicePlane, "Own", 0), Value(1));
    releaseService(second);
}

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

class ComponentAuth : public DeviceServices {
protected:
    void describe(const std::string& chip, const std::string& className = "TeskAuthI2CRelayInterface") const {
        root_.describe(R"({"componentAuth": )" + chip + R"(, "registry": [{"class": ")" + className +
                       R"(", "properties": {"AccessoryCertificate": {"$file": "/cert", "as": "data"}}}]})");
    }

    void writeCertificate(const Bytes& bytes) const {
        root_.write("/cert", {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    }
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
    for (const Bytes& bytes : {{1, 2}, certificatemaker::certsOnlyMessage({}), module.certificate}) {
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

using Clock = std::chrono::steady_clock;
using Statuses = std::vector<std::int32_t>;

class ReverseProxy : public DeviceServices {
protected:
    void describe(const std::string& reverseProxy) const {
        root_.describe(R"({"reverseProxy": )" + reverseProxy + "}");
    }

    // Registers anew.
    bool registers() {
        proxy_.reset(RPRegisterForAvailability([this, caller = std::this_thread::get_id()](std::int32_t status) {
            EXPECT_NE(std::this_thread::get_id(), caller);
            delivered_.push_back(status);
            came_.signal();
        }));
        return proxy_ != nullptr;
    }

    // Waits until `count` have come, and ends the thread that delivers.
    Statuses deliveries(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_TRUE(came_.waitFor(1min));
        proxy_.reset();
        return std::exchange(delivered_, {});
    }

    Statuses delivered_;
    CountingSemaphore came_;
    std::unique_ptr<RPRegistration, decltype(&RPRelease)> proxy_{nullptr, RPRelease};
};

TEST_F(ReverseProxy, hasTheSettingsThatAreDescribedAndWithoutAnyRefusesRegistration) {
    EXPECT_FALSE(registers()); // there is no description at all
    for (const char* described : {"null", "7", "[]", "{"}) {
        describe(described);
        EXPECT_FALSE(registers()) << described;
        EXPECT_TRUE(RPCopyProxyDictionaryWithOptions("http://a", {}).isNothing()) << described;
    }
    describe(R"({"proxy": {"HTTPSProxy": {"$file": "/host", "as": "text"}}})");
    root_.write("/host", "::1");
    EXPECT_EQ(RPCopyProxyDictionaryWithOptions("http://a", {}), Value(Value::Dictionary{{"HTTPSProxy", "::1"}}));
    EXPECT_TRUE(registers());
}

TEST_F(ReverseProxy, eventsComeInTheirOrderWhenTheyAreDueAndMalformedOnesAreLeftOut) {
    const std::pair<const char*, Statuses> rows[] = {
        {R"([{"status": 7, "afterMs": 40}, {"status": 1, "afterMs": 10}, {"status": 3}])", {7, 1, 3}},
        {R"([{"status": -2147483648}, {"status": 2147483647}])", {INT32_MIN, INT32_MAX}},
        {R"([{"status": 1, "afterMs": -9223372036854775808}, {"status": true, "afterMs": "soon"}])", {1, 1}},
        {R"([null, 1, [1], {}, {"status": "1"}, {"status": 1.0}, {"status": 2}])", {2}},
        {R"([{"status": 4294967297}, {"status": -2147483649}, {"status": 2147483648}, {"status": 2}])", {2}},
        {"7", {}},
    };
    for (const auto& [events, statuses] : rows) {
        describe(R"({"events": )" + std::string(events) + "}");
        ASSERT_TRUE(registers()) << events;
        const Clock::time_point start = Clock::now();
        RPRegistrationResume(proxy_.get());
        EXPECT_EQ(deliveries(statuses.size()), statuses) << events;
        EXPECT_GE(Clock::now() - start, events == rows[0].first ? 40ms : 0ms);
    }
}

TEST_F(ReverseProxy, anEventThatIsMinutesAwayHoldsUpNeitherInvalidationNorRelease) {
    describe(R"({"events": [{"status": 7}, {"status": 1, "afterMs": 600000}]})");
    const Clock::time_point start = Clock::now();
    for (const bool invalidated : {true, false}) {
        ASSERT_TRUE(registers());
        RPRegistrationResume(proxy_.get());
        ASSERT_TRUE(came_.waitFor(1min));
        if (invalidated)
            RPRegistrationInvalidate(proxy_.get());
        EXPECT_EQ(deliveries(0), Statuses{7});
    }
    ASSERT_TRUE(registers());
    RPRegistrationInvalidate(proxy_.get());
    RPRegistrationResume(proxy_.get());
    EXPECT_EQ(deliveries(0), Statuses{});
    EXPECT_LT(Clock::now() - start, 1min);
}

constexpr const char* installedPath = "/var/lib/vanter/firmware.bin";

// As each load of a patch asks.
bool isDone() {
    return VanterUpdaterIsDone(nullptr, nullptr);
}

// What the updater has said last.
std::string said;

// With an updater of its own.
bool run(const char* step, const Value& options, Value* output = nullptr, std::optional<Error>* error = nullptr) {
    const auto log = [](const std::string& context, const std::string& message) { said = context + ": " + message; };
    const std::unique_ptr<VanterUpdater, decltype(&VanterUpdaterRelease)> updater(
        VanterUpdaterCreate({}, log, "Vanter", error), VanterUpdaterRelease);
    return updater && VanterUpdaterExecCommand(updater.get(), step, options, output, error);
}

bool install(const Value& options, Value* output = nullptr) {
    return run("performNextStage", options, output);
}

const Value patch = Value::Dictionary{{"FirmwareData", Value::Data{'p', 'a', 't', 'c', 'h'}}};

class VanterUpdaterTest : public DeviceServices {
protected:
    VanterUpdaterTest() {
        root_.write(installedPath, "as delivered");
        root_.write("/path", installedPath);
        describe(R"("firmware": {"$file": "/path", "as": "text"})");
    }

    void describe(const std::string& chip) const { root_.describe(R"({"vanter": {)" + chip + "}}"); }
};

TEST_F(VanterUpdaterTest, aChipIsDoneForAsLongAsItHasWhatWasInstalled) {
    EXPECT_FALSE(isDone());
    Value output;
    EXPECT_TRUE(install(patch, &output));
    EXPECT_EQ(output, Value(Value::Dictionary{{"InstalledSize", 5}}));
    EXPECT_EQ(said, "Vanter: installed a firmware of 5 bytes");
    EXPECT_TRUE(isDone());
    EXPECT_TRUE(run("queryInfo", {}, &output));
    EXPECT_EQ(output["Digest"].data()->size(), 48U);
    EXPECT_EQ(said, "Vanter: a firmware is installed");
    const std::pair<const char*, std::function<void()>> rows[] = {
        {"another part", [&] { root_.write(installedPath, "other"); }},
        {"a part without firmware", [&] { std::filesystem::remove(root_.host(installedPath)); }},
        {"a part at another place", [&] { describe(R"("firmware": "/var/lib/vanter/other.bin")"); }},
        {"a chip that names no firmware", [&] { describe(""); }},
    };
    for (const auto& [name, swap] : rows) {
        swap();
        EXPECT_FALSE(isDone()) << name;
        describe(R"("firmware": "/var/lib/vanter/firmware.bin")");
        root_.write(installedPath, "patch");
        EXPECT_TRUE(isDone()) << name;
    }
    EXPECT_TRUE(install(Value::Dictionary{{"FirmwareData", Value::Data{'2'}}}));
    root_.write(installedPath, "patch");
    EXPECT_FALSE(isDone());
    describe(R"("done": true)");
    EXPECT_TRUE(isDone());
    EXPECT_TRUE(run("queryInfo", {}, &output));
    EXPECT_EQ(output, Value(Value::Dictionary{}));
    EXPECT_EQ(said, "Vanter: no firmware is installed");
}

TEST_F(VanterUpdaterTest, whatCannotBeDoneIsSaidAndLeavesTheChipAsItWas) {
    const struct {
        const char* chip;
        const char* step;
        Value options;
        int code;
        std::string text;
    } rows[] = {
        {"null", "queryInfo", {}, 1, "The device has no Vanter chip"},
        {R"({"fail": "create"})", "queryInfo", {}, 2, "The Vanter chip fails at the step create"},
        {R"({"firmware": "/var/lib/vanter/firmware.bin", "fail": "performNextStage"})", "performNextStage", patch, 2,
         "The Vanter chip fails at the step performNextStage"},
        {"{}", "other", patch, 3, "The updater knows no step other"},
        {"{}", "performNextStage", {}, 4, "There is no firmware to install"},
        {R"({"firmware": "/missing/firmware.bin"})", "performNextStage", patch, 5,
         "The firmware cannot be written to /missing/firmware.bin"},
    };
    for (const auto& row : rows) {
        root_.describe(std::string("{\"vanter\": ") + row.chip + "}");
        std::optional<Error> error;
        EXPECT_FALSE(run(row.step, row.options, nullptr, &error)) << row.text;
        EXPECT_EQ(error, (Error{"VanterUpdaterErrorDomain", row.code, row.text}));
        EXPECT_FALSE(isDone()) << row.text;
    }
    EXPECT_EQ(root_.read(installedPath), "as delivered");
}

} // namespace
