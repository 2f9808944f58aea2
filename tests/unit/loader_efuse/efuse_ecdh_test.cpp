// KorvEcdh against the simulated chip's own ECDH code, and the challenge signature check
// against signatures made by the openssl program.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include "core/korv_utils.h"
#include "efuse_test_env.h"
#include "loader/korv_ecdh.h"
#include "sim/sim_crypto.h"

namespace ku = korv_utils;

// Sets the host's ECDH class against the simulated chip's own code, which must reach the same
// secret, and then tries the challenge check on signatures made by openssl. Keys travel as
// lower-case hex: the public key is X and Y of 32 bytes each, 128 digits, and the private key 64
// digits. The private key must not show up in the log. Each test creates the host's key pair
// before asking for a shared key.
TEST(KorvEcdh, AgreesTheSameSecretAsThePeer) {
    efusetest::LogCapture log;
    KorvEcdh host;
    std::string pub = host.create_public_key();
    ASSERT_EQ(pub.size(), 128u);
    EXPECT_EQ(pub.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(host.private_key().size(), 64u);
    EXPECT_TRUE(log.contains("local public key"));
    EXPECT_FALSE(log.contains(host.private_key()));

    auto chip = korvsim::EcKey::generate();
    std::string shared = host.create_shared_key(ku::bytearray_to_hexstr(chip.public_xy()));
    EXPECT_EQ(shared, ku::bytearray_to_hexstr(*chip.shared_secret(ku::hexstr_to_bytearray(pub))));
}

// The first key has the right length but its point is not on the curve; the second is far too
// short.
TEST(KorvEcdh, APeerKeyOffTheCurveIsRefused) {
    KorvEcdh host;
    host.create_public_key();
    EXPECT_THROW(host.create_shared_key(std::string(128, '1')), KorvError);
    EXPECT_THROW(host.create_shared_key("04"), KorvError);
}

class ChallengeSignature : public testing::Test {
  protected:
    void SetUp() override {
        app.make_ec_key("root_pub.pem");
        app.write("challenge.bin", challenge);
        app.openssl({"dgst", "-sha256", "-sign", "@root_pub.pem.key", "-out", "@sig.der",
                     "@challenge.bin"});
        Bytes der = app.read("sig.der");
        // d2i_ECDSA_SIG moves the pointer it is given, so it gets a copy.
        const unsigned char* p = der.data();
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(sig, nullptr);
        r.resize(32);
        s.resize(32);
        // Pads on the left with zeros, so a value with leading zero bytes still fills all 32.
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), r.data(), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), s.data(), 32);
        ECDSA_SIG_free(sig);
    }
    loomtest::AppDir app;
    Bytes challenge = Bytes(32, 0x3C);
    Bytes r, s;
};

TEST_F(ChallengeSignature, AcceptsTheRootKeysSignature) {
    EXPECT_NO_THROW(korv_ecdh::verify_signature(app.path("root_pub.pem"), challenge, r, s));
}

TEST_F(ChallengeSignature, RefusesOtherDataAnotherKeyOrNoKeyFile) {
    Bytes other = challenge;
    // A single changed bit must be enough to break the signature.
    other[0] ^= 1;
    EXPECT_THROW(korv_ecdh::verify_signature(app.path("root_pub.pem"), other, r, s), KorvError);
    app.make_ec_key("other_pub.pem");
    EXPECT_THROW(korv_ecdh::verify_signature(app.path("other_pub.pem"), challenge, r, s),
                 KorvError);
    try {
        korv_ecdh::verify_signature(app.path("missing.pem"), challenge, r, s);
        FAIL();
    } catch (const KorvError& e) {
        // The error has to name the missing file.
        EXPECT_NE(std::string(e.what()).find("missing.pem"), std::string::npos);
    }
}
