// KorvEcdh and the challenge signature check on OpenSSL 3 (EVP key objects, no deprecated calls).
#include "loader/korv_ecdh.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <cstdio>

#include "core/korv_utils.h"

namespace ku = korv_utils;

namespace {

constexpr std::size_t kCoord = 32;

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

[[noreturn]] void fail(const std::string& what) {
    unsigned long e = ERR_get_error();
    std::string detail = e != 0 ? std::string(": ") + ERR_reason_error_string(e) : "";
    ERR_clear_error();
    throw KorvError("Error: " + what + detail);
}

// 04 || X || Y of a P-256 key.
Bytes public_point(EVP_PKEY* key) {
    Bytes point(1 + 2 * kCoord);
    std::size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(),
                                        &len) != 1 ||
        len != point.size() || point[0] != 0x04) {
        fail("cannot read the ecdh public key");
    }
    return point;
}

PkeyPtr key_from_point(const Bytes& point) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    OSSL_PARAM_BLD_free(bld);
    CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    bool ok = ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
              EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    OSSL_PARAM_free(params);
    if (!ok) {
        fail("the peer public key is not a point on P-256");
    }
    return PkeyPtr(key);
}

// A big-endian number of at most 32 bytes as a BIGNUM (owned by the caller).
BIGNUM* to_bn(const Bytes& b) {
    return BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr);
}

}  // namespace

struct KorvEcdh::Impl {
    PkeyPtr key;
};

KorvEcdh::KorvEcdh() : _impl(std::make_unique<Impl>()) {}
KorvEcdh::~KorvEcdh() = default;

std::string KorvEcdh::create_public_key() {
    _impl->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!_impl->key) {
        fail("cannot generate an ecdh key pair");
    }
    Bytes point = public_point(_impl->key.get());
    _public_key = ku::bytearray_to_hexstr(Bytes(point.begin() + 1, point.end()));
    ku::printf("local public key");
    ku::printf(_public_key);
    return _public_key;
}

std::string KorvEcdh::create_shared_key(const std::string& peer_public_key) {
    if (!_impl->key) {
        throw KorvError("Error: no local ecdh key pair");
    }
    Bytes point = ku::hexstr_to_bytearray("04" + peer_public_key);
    if (point.size() != 1 + 2 * kCoord) {
        throw KorvError("Error: the peer public key must be 64 bytes");
    }
    PkeyPtr peer = key_from_point(point);
    CtxPtr ctx(EVP_PKEY_CTX_new(_impl->key.get(), nullptr));
    Bytes secret(kCoord);
    std::size_t len = secret.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1 || len != kCoord) {
        fail("ecdh key agreement failed");
    }
    _shared_key = ku::bytearray_to_hexstr(secret);
    return _shared_key;
}

std::string KorvEcdh::private_key() const {
    if (!_impl->key) {
        return "";
    }
    BIGNUM* priv = nullptr;
    if (EVP_PKEY_get_bn_param(_impl->key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &priv) != 1) {
        fail("cannot read the ecdh private key");
    }
    Bytes out(kCoord);
    BN_bn2binpad(priv, out.data(), static_cast<int>(out.size()));
    BN_clear_free(priv);
    std::string hex = ku::bytearray_to_hexstr(out);
    OPENSSL_cleanse(out.data(), out.size());
    return hex;
}

namespace korv_ecdh {

namespace {

PkeyPtr read_public_pem(const std::filesystem::path& pem_file) {
    std::FILE* f = std::fopen(pem_file.c_str(), "r");
    if (f == nullptr) {
        throw KorvError("Error: cannot open the root public key file " + pem_file.string());
    }
    PkeyPtr key(PEM_read_PUBKEY(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    if (!key || !EVP_PKEY_is_a(key.get(), "EC")) {
        ERR_clear_error();
        throw KorvError("Error: " + pem_file.string() + " holds no EC public key");
    }
    return key;
}

Bytes der_signature(const Bytes& r, const Bytes& s) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    if (sig == nullptr || ECDSA_SIG_set0(sig, to_bn(r), to_bn(s)) != 1) {
        ECDSA_SIG_free(sig);
        fail("cannot build the challenge signature");
    }
    unsigned char* der = nullptr;
    int len = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    if (len <= 0) {
        fail("cannot encode the challenge signature");
    }
    Bytes out(der, der + len);
    OPENSSL_free(der);
    return out;
}

}  // namespace

void verify_signature(const std::filesystem::path& pem_file, const Bytes& data, const Bytes& r,
                      const Bytes& s) {
    if (r.size() != kCoord || s.size() != kCoord) {
        throw KorvError("Error: the challenge signature must be 64 bytes");
    }
    PkeyPtr key = read_public_pem(pem_file);
    Bytes der = der_signature(r, s);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    int rc =
        md == nullptr ? -1 : EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key.get());
    if (rc == 1) {
        rc = EVP_DigestVerify(md, der.data(), der.size(), data.data(), data.size());
    }
    EVP_MD_CTX_free(md);
    ERR_clear_error();
    if (rc != 1) {
        throw KorvError("Error: the challenge signature is not valid for the root public key");
    }
}

}  // namespace korv_ecdh
