// libcrypto and liblzma behind the chip's cipher toolbox.
#include "sim/sim_crypto.h"

#include <lzma.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include "core/korv_error.h"

namespace korvsim {

namespace {

// The deleters tie each libcrypto handle to its own free function, so the early returns and throws
// below release what they hold.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Public key object for an uncompressed point 04||X||Y on P-256.
PkeyPtr public_key_from_xy(const Bytes& xy) {
    // Any other length gives a null key, which the callers treat as an invalid key rather than as
    // an error to throw.
    if (xy.size() != 64) {
        return nullptr;
    }
    // The marker byte makes 65 bytes in all: 1 + 32 for X + 32 for Y.
    Bytes point{0x04};
    point.insert(point.end(), xy.begin(), xy.end());
    // The builder keeps a pointer to the pushed octets until OSSL_PARAM_BLD_to_param copies them,
    // so `point` has to outlive that call.
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    bool ok = ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
              EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    // Both are released before the result is looked at, so success and failure share one cleanup.
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    PkeyPtr result(ok ? key : nullptr);
    if (!ok) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    // fromdata does not check that the point lies on the curve.
    PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, result.get(), nullptr));
    // Without this check a peer could supply a point off the curve and shared_secret would compute
    // with it; here it ends as a null key.
    if (!check || EVP_PKEY_public_check(check.get()) != 1) {
        return nullptr;
    }
    return result;
}

// X||Y of an EC key's public point (empty when it has none).
Bytes point_xy(EVP_PKEY* key) {
    // Room for the uncompressed form only. A compressed point (33 bytes) or one of a larger curve
    // fails the call or the length test and gives an empty result.
    Bytes point(65);
    std::size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(),
                                        &len) != 1 ||
        len != 65) {
        return {};
    }
    return Bytes(point.begin() + 1, point.end());
}

// Pads with leading zeros: a 31-byte number comes out as 00 followed by its bytes, so r and s keep
// fixed places in r||s.
Bytes bn_to_32(const BIGNUM* bn) {
    Bytes out(32);
    BN_bn2binpad(bn, out.data(), 32);
    return out;
}

}  // namespace

// The 0 starts a fresh checksum. This is the common reflected CRC-32: the ASCII digits 123456789
// give 0xCBF43926.
std::uint32_t crc32(const std::uint8_t* data, std::size_t len) {
    return lzma_crc32(data, len, 0);
}

Bytes sha256(const Bytes& data) {
    Bytes out(32);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

// The caller guarantees four bytes from `offset` on. Each byte is widened before its shift,
// because a promoted int would run into its sign bit at << 24. Bytes 73 00 50 10 give 0x10500073.
std::uint32_t get_le32(const Bytes& data, std::size_t offset) {
    return static_cast<std::uint32_t>(data[offset]) |
           static_cast<std::uint32_t>(data[offset + 1]) << 8 |
           static_cast<std::uint32_t>(data[offset + 2]) << 16 |
           static_cast<std::uint32_t>(data[offset + 3]) << 24;
}

// Overwrites four bytes that must already exist; append_le32 makes the room first.
void put_le32(Bytes& data, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        data[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void append_le32(Bytes& data, std::uint32_t value) {
    data.resize(data.size() + 4);
    put_le32(data, data.size() - 4, value);
}

// The narrowing cast keeps the low byte: 0x1234 is appended as 34 12.
void append_le16(Bytes& data, std::uint16_t value) {
    data.push_back(static_cast<std::uint8_t>(value));
    data.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The context carries the last cipher block from one update to the next, which is what lets an
// image be processed in pieces.
struct AesCbc::Impl {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~Impl() { EVP_CIPHER_CTX_free(ctx); }
};

// The key length alone selects the AES variant. When the constructor throws, `_impl` is already
// built and frees the context.
AesCbc::AesCbc(const Bytes& key, const Bytes& iv, bool encrypt) : _impl(new Impl) {
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cbc()
                               : key.size() == 24 ? EVP_aes_192_cbc()
                               : key.size() == 32 ? EVP_aes_256_cbc()
                                                  : nullptr;
    // The sizes are tested before the init call, which gets bare pointers and cannot check lengths
    // itself.
    if (cipher == nullptr || iv.size() != 16 ||
        EVP_CipherInit_ex(_impl->ctx, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) !=
            1) {
        throw KorvError("AES key must be 16, 24 or 32 bytes and the IV 16 bytes");
    }
    // With padding on, decryption would hold back the last block until a final call. Off, each
    // update returns as many bytes as it was given.
    EVP_CIPHER_CTX_set_padding(_impl->ctx, 0);
}

AesCbc::~AesCbc() = default;

std::optional<Bytes> AesCbc::update(const Bytes& data) {
    // A partial block would stay buffered in the context and shift the output of later calls, so
    // it is refused before the state changes.
    if (data.size() % 16 != 0) {
        return std::nullopt;
    }
    // One block more than the input is the output bound libcrypto asks for; the resize below trims
    // it to what was written.
    Bytes out(data.size() + 16);
    int len = 0;
    if (EVP_CipherUpdate(_impl->ctx, out.data(), &len, data.data(),
                         static_cast<int>(data.size())) != 1) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(len));
    return out;
}

// Each call starts a new chain. Only a bad data length or a cipher failure returns nothing; a bad
// key size throws from the constructor.
std::optional<Bytes> aes_cbc(const Bytes& key, const Bytes& data, bool encrypt) {
    AesCbc cipher(key, Bytes(16, 0), encrypt);
    return cipher.update(data);
}

bool ecdsa_verify_p256(const Bytes& pub_xy, const Bytes& data, const Bytes& r, const Bytes& s) {
    PkeyPtr key = public_key_from_xy(pub_xy);
    if (!key || r.size() != 32 || s.size() != 32) {
        return false;
    }
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // set0 hands both numbers over to `sig`, so freeing `sig` frees them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(r.data(), 32, nullptr), BN_bin2bn(s.data(), 32, nullptr));
    unsigned char* der = nullptr;
    // EVP_DigestVerify takes the signature as DER, not as r||s. With `der` null, i2d allocates the
    // buffer, which is released below whatever the verdict.
    int der_len = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    MdCtxPtr md(EVP_MD_CTX_new());
    bool ok = der_len > 0 &&
              EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
              EVP_DigestVerify(md.get(), der, static_cast<std::size_t>(der_len), data.data(),
                               data.size()) == 1;
    OPENSSL_free(der);
    return ok;
}

struct EcKey::Impl {
    PkeyPtr key;
};

EcKey::EcKey(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
// Defaulted here because Impl is complete only in this file. A moved-from key has no Impl and may
// only be assigned to or destroyed.
EcKey::EcKey(EcKey&&) noexcept = default;
EcKey& EcKey::operator=(EcKey&&) noexcept = default;
EcKey::~EcKey() = default;

EcKey EcKey::generate() {
    auto impl = std::make_unique<Impl>();
    impl->key.reset(EVP_EC_gen("prime256v1"));
    if (!impl->key) {
        throw KorvError("cannot generate a P-256 key");
    }
    return EcKey(std::move(impl));
}

std::optional<EcKey> EcKey::from_pem(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    auto impl = std::make_unique<Impl>();
    // Ownership is taken before the checks, so a key of the wrong type or size is freed on return.
    impl->key.reset(key);
    if (!key || EVP_PKEY_get_bits(key) != 256 || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) {
        return std::nullopt;
    }
    return EcKey(std::move(impl));
}

Bytes EcKey::public_xy() const {
    return point_xy(_impl->key.get());
}

std::optional<Bytes> EcKey::shared_secret(const Bytes& peer_xy) const {
    PkeyPtr peer = public_key_from_xy(peer_xy);
    if (!peer) {
        return std::nullopt;
    }
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(_impl->key.get(), nullptr));
    Bytes secret(32);
    // Passes the buffer size in and receives the secret's length, which must again be 32.
    std::size_t len = secret.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1 || len != 32) {
        return std::nullopt;
    }
    return secret;
}

Bytes EcKey::sign(const Bytes& data) const {
    MdCtxPtr md(EVP_MD_CTX_new());
    std::size_t der_len = 0;
    if (EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, _impl->key.get()) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &der_len, data.data(), data.size()) != 1) {
        throw KorvError("ECDSA signing failed");
    }
    // The first call gave only an upper bound, since DER length varies with r and s. The second
    // sets `der_len` to the real length, and decoding uses that.
    Bytes der(der_len);
    EVP_DigestSign(md.get(), der.data(), &der_len, data.data(), data.size());
    // d2i advances the pointer it is given, hence the copy.
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len));
    if (sig == nullptr) {
        throw KorvError("ECDSA signature not decodable");
    }
    // get0 lends pointers into `sig`, so both numbers are copied out before it is freed.
    Bytes out = bn_to_32(ECDSA_SIG_get0_r(sig));
    Bytes s = bn_to_32(ECDSA_SIG_get0_s(sig));
    out.insert(out.end(), s.begin(), s.end());
    ECDSA_SIG_free(sig);
    return out;
}

// Tries the text as a private key first, then reads it again from the start through a new BIO as a
// public key.
std::optional<Bytes> public_xy_from_pem(const std::string& pem) {
    if (auto key = EcKey::from_pem(pem)) {
        return key->public_xy();
    }
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* raw = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    PkeyPtr key(raw);
    if (!key || EVP_PKEY_get_base_id(raw) != EVP_PKEY_EC || EVP_PKEY_get_bits(raw) != 256) {
        return std::nullopt;
    }
    Bytes xy = point_xy(raw);
    return xy.size() == 64 ? std::optional<Bytes>(xy) : std::nullopt;
}

Bytes random_bytes(std::size_t count) {
    Bytes out(count);
    RAND_bytes(out.data(), static_cast<int>(count));
    return out;
}

}  // namespace korvsim
