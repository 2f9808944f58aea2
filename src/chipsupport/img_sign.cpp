// ECDSA signing of loader images with keys from PEM files or PEM body texts (OpenSSL).
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "chipsupport/loader_image.h"
#include "core/korv_utils.h"

namespace chipsupport {

namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using SigPtr = std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)>;

// The most recent OpenSSL reason, so that a failure names its cause; the queue is emptied.
std::string openssl_reason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "unknown reason";
    }
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

[[noreturn]] void fail(const std::string& what) {
    throw KorvError(what + " (" + openssl_reason() + ")");
}

// A PEM document from a base64 body given without its marker lines: 64 characters a line.
std::string wrap_pem(const std::string& body, const std::string& label) {
    std::string pem = "-----BEGIN " + label + "-----\n";
    for (std::size_t i = 0; i < body.size(); i += 64) {
        pem += body.substr(i, 64) + "\n";
    }
    return pem + "-----END " + label + "-----\n";
}

BioPtr bio_for(const std::string& source, bool text_flag, const std::string& label) {
    BIO* bio = nullptr;
    if (text_flag) {
        const std::string pem = wrap_pem(source, label);
        bio = BIO_new(BIO_s_mem());
        if (bio != nullptr && BIO_write(bio, pem.data(), static_cast<int>(pem.size())) <= 0) {
            BIO_free(bio);
            bio = nullptr;
        }
    } else {
        bio = BIO_new_file(source.c_str(), "rb");
    }
    if (bio == nullptr) {
        fail(text_flag ? "Cannot read " + label + " text" : "Cannot open key file " + source);
    }
    return BioPtr(bio, &BIO_free);
}

PkeyPtr load_private_key(const std::string& source, bool text_flag) {
    BioPtr bio = bio_for(source, text_flag, "EC PRIVATE KEY");
    // A null password callback with an empty password: an encrypted key fails instead of
    // prompting on the terminal.
    char empty[] = "";
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, empty);
    if (key == nullptr) {
        fail(text_flag ? "Invalid private key text" : "Invalid private key file " + source);
    }
    return PkeyPtr(key, &EVP_PKEY_free);
}

PkeyPtr load_public_key(const std::string& source, bool text_flag) {
    BioPtr bio = bio_for(source, text_flag, "PUBLIC KEY");
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    if (key == nullptr) {
        fail(text_flag ? "Invalid public key text" : "Invalid public key file " + source);
    }
    return PkeyPtr(key, &EVP_PKEY_free);
}

Bytes bn_bytes(const BIGNUM* bn, int len) {
    Bytes out(len);
    if (BN_bn2binpad(bn, out.data(), len) != len) {
        fail("Key coordinate does not fit the curve size");
    }
    return out;
}

// X || Y of an EC public key, each big-endian in the curve's field length.
Bytes public_point(const EVP_PKEY* key, int len) {
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) != 1 ||
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y) != 1) {
        BN_free(x);
        fail("Key is not an elliptic-curve key");
    }
    BnPtr xp(x, &BN_free), yp(y, &BN_free);
    Bytes out = bn_bytes(xp.get(), len);
    const Bytes yb = bn_bytes(yp.get(), len);
    out.insert(out.end(), yb.begin(), yb.end());
    return out;
}

// r || s of an ECDSA-SHA256 signature over data (randomised nonce).
Bytes sign_raw(EVP_PKEY* key, const Bytes& data, int len) {
    MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::size_t der_len = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &der_len, data.data(), data.size()) != 1) {
        fail("Signing failed");
    }
    Bytes der(der_len);
    if (EVP_DigestSign(ctx.get(), der.data(), &der_len, data.data(), data.size()) != 1) {
        fail("Signing failed");
    }
    const unsigned char* p = der.data();
    SigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len)), &ECDSA_SIG_free);
    if (!sig) {
        fail("Signing gave no ECDSA signature");
    }
    Bytes out = bn_bytes(ECDSA_SIG_get0_r(sig.get()), len);
    const Bytes s = bn_bytes(ECDSA_SIG_get0_s(sig.get()), len);
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

}  // namespace

SignResult img_create_sign_data(const Bytes& data, const std::string& privatekey,
                                const std::string& publickey, bool text_flag) {
    PkeyPtr priv = load_private_key(privatekey, text_flag);
    // Without a public key the private key's own public half is used; a given public key is
    // taken as it is, not compared with the private key.
    PkeyPtr pub = publickey.empty() ? PkeyPtr(nullptr, &EVP_PKEY_free)
                                    : load_public_key(publickey, text_flag);
    const EVP_PKEY* pub_key = pub ? pub.get() : priv.get();
    const int len = (EVP_PKEY_get_bits(priv.get()) + 7) / 8;
    if (len <= 0) {
        fail("Private key has no curve size");
    }

    SignResult out;
    out.pk_data = public_point(pub_key, len);
    out.pk_hash = korv_utils::img_create_sha256_data(out.pk_data);
    korv_utils::printf("Public key: ", out.pk_data);
    korv_utils::printf("Public key hash: ", out.pk_hash);

    const Bytes rs = sign_raw(priv.get(), data, len);
    korv_utils::printf("Signature: ", rs);
    out.signature = korv_utils::int_to_4bytearray_l(2 * len);
    out.signature.insert(out.signature.end(), rs.begin(), rs.end());
    const Bytes crc = korv_utils::get_crc32_bytearray(out.signature);
    out.signature.insert(out.signature.end(), crc.begin(), crc.end());
    return out;
}

}  // namespace chipsupport
