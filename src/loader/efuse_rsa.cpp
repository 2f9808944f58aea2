// Decryption of the encrypted efuse data of a run with the efuse data private key (RSA PKCS#1
// v1.5, 1024-bit key, 128-byte cipher blocks). The key is read from its file for one call and
// never logged.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <memory>

#include "core/korv_utils.h"
#include "loader/efuse_ops.h"

namespace ku = korv_utils;

namespace efuse {

namespace {

// Serves both as the required key size and as the step through the cipher text, so the two checks
// cannot drift apart: 1024 / 8 = 128.
constexpr std::size_t kRsaBlock = 128;

// Lets unique_ptr release the key on every way out, including the throws below.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A key with a password is refused instead of prompting on the terminal.
int no_password(char*, int, int, void*) {
    return 0;
}

// Every failure leaves as a KorvError naming the setting or the path, so a returned pointer is
// never null.
PkeyPtr load_private_key() {
    auto path = korv_keys::get_path(korv_keys::kEfuseDataPrivateKey);
    if (!path) {
        throw KorvError(std::string("Error: The efuse data private key is not set: add ") +
                        korv_keys::kEfuseDataPrivateKey + " to " +
                        korv_keys::keys_file_path().string());
    }
    std::FILE* f = std::fopen(path->c_str(), "r");
    if (f == nullptr) {
        throw KorvError("Error: Cannot open the efuse data private key file " + path->string());
    }
    PkeyPtr key(PEM_read_PrivateKey(f, nullptr, no_password, nullptr));
    // Closed before the key is judged, because the throw below would otherwise leak the handle.
    std::fclose(f);
    // OpenSSL keeps errors in a per-thread queue; emptying it stops a failed parse from being
    // blamed on a later call.
    ERR_clear_error();
    // The null test must stay first, since the other two look into the key.
    if (!key || !EVP_PKEY_is_a(key.get(), "RSA") ||
        static_cast<std::size_t>(EVP_PKEY_get_size(key.get())) != kRsaBlock) {
        throw KorvError("Error: " + path->string() +
                        " holds no 1024-bit RSA private key without password");
    }
    return key;
}

Bytes decrypt_block(EVP_PKEY* key, const std::uint8_t* block) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    Bytes out(kRsaBlock);
    // Goes in as the room in `out` and comes back as the plaintext length. The padding takes at
    // least 11 bytes, so a block yields at most 117.
    std::size_t len = out.size();
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), out.data(), &len, block, kRsaBlock) != 1) {
        ERR_clear_error();
        throw KorvError("Error: RSA decryption of the encrypted efuse data failed");
    }
    // Without the cut, unused zero bytes would end up between the joined blocks.
    out.resize(len);
    return out;
}

}  // namespace

Bytes decrypt_efuse_data(const std::string& efuse_encrypted_hex) {
    Bytes cipher;
    try {
        cipher = ku::hexstr_to_bytearray(efuse_encrypted_hex);
    } catch (const std::exception&) {
        throw KorvError("Error: The encrypted efuse data is not hex text");
    }
    // Tested before the key file is opened. One block is 256 hex digits; empty input is refused
    // too, as zero would pass the remainder test.
    if (cipher.empty() || cipher.size() % kRsaBlock != 0) {
        throw KorvError(
            "Error: The encrypted efuse data must be a whole number of 128-byte "
            "blocks, got " +
            std::to_string(cipher.size()) + " bytes");
    }
    PkeyPtr key = load_private_key();
    Bytes plain;
    // Each block is decrypted on its own and the results are joined in order, so 256 cipher bytes
    // give at most 234 plain bytes.
    for (std::size_t i = 0; i < cipher.size(); i += kRsaBlock) {
        Bytes block = decrypt_block(key.get(), cipher.data() + i);
        plain.insert(plain.end(), block.begin(), block.end());
    }
    return plain;
}

}  // namespace efuse
