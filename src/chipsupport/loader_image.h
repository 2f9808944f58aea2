// Signing (ECDSA P-256 / SHA-256) and encryption (AES-CBC) of flash loader images.
#pragma once

#include <cstdint>
#include <string>

#include "chipsupport/bootheader_table.h"
#include "chipsupport/chip_support_module.h"
#include "core/bytes.h"

namespace chipsupport {

// Looks up the module of chip_type and returns what its encrypt_loader_bin_do returns.
// Throws KorvError for an unknown chip type and for every failure of the operation.
LoaderImageResult encrypt_loader_bin(const std::string& chip_type, const std::string& loader_path,
                                     int sign, int encrypt, const std::string& aes_key,
                                     const std::string& aes_iv, const std::string& publickey_file,
                                     const std::string& privatekey_file,
                                     const std::string& privatekey_str = "",
                                     const std::string& publickey_str = "");

struct SignResult {
    Bytes pk_data;    // X || Y, each big-endian in L = (curve bits + 7) / 8 bytes
    Bytes pk_hash;    // SHA-256 of pk_data
    Bytes signature;  // (2L as u32 LE) || r || s || CRC-32 of the preceding bytes (LE)
};

// Signs data with ECDSA over SHA-256 (randomised nonce). With text_flag false, privatekey and
// publickey are PEM file paths; with text_flag true, they are the base64 bodies of an EC
// private key (SEC 1) and of a public key (SubjectPublicKeyInfo). An empty public key is derived
// from the private key. Logs the public key, its hash and the signature (never the private
// key). Throws KorvError when a key cannot be loaded or signing fails.
SignResult img_create_sign_data(const Bytes& data, const std::string& privatekey,
                                const std::string& publickey, bool text_flag);

// Writes the segment count, the image hash (unless hash_ignore is set and sign is 0: "Hash
// ignored") and the header CRC (unless crc_ignore: "Header crc ignored") at the places of the
// given header table, reading the flag word from the image. Returns the image.
Bytes img_create_update_bootheader_if(const BootHeaderCfgKeys& keys, Bytes image, const Bytes& hash,
                                      std::uint32_t seg_cnt);

// How the families of loader images differ; each chip module's encrypt_loader_bin_do passes
// its own.
struct LoaderImageFamily {
    const BootHeaderCfgKeys* keys;
    std::uint32_t encrypt_flag_bits;  // bit 2, plus bit 4 where the key selector is set
    // true: the hash covers the IV block (when encrypting) followed by the body only when
    // signing, that is the signed data; false: the output body alone.
    bool hash_of_signed_data;
    bool log_image_hash;  // "Image hash is ..."
};

// The shared body of every chip's encrypt_loader_bin_do.
LoaderImageResult encrypt_loader_bin_family(const LoaderImageFamily& family,
                                            const std::string& loader_path, int sign, int encrypt,
                                            const std::string& aes_key, const std::string& aes_iv,
                                            const std::string& publickey_file,
                                            const std::string& privatekey_file,
                                            const std::string& privatekey_str,
                                            const std::string& publickey_str);

// encrypt_loader_bin_do of a module whose loader images belong to the given family.
template <const LoaderImageFamily& family>
LoaderImageResult encrypt_loader_bin_with(const std::string& loader_path, int sign, int encrypt,
                                          const std::string& aes_key, const std::string& aes_iv,
                                          const std::string& publickey_file,
                                          const std::string& privatekey_file,
                                          const std::string& privatekey_str,
                                          const std::string& publickey_str) {
    return encrypt_loader_bin_family(family, loader_path, sign, encrypt, aes_key, aes_iv,
                                     publickey_file, privatekey_file, privatekey_str,
                                     publickey_str);
}

// The output path of a signed/encrypted loader: "_encrypt" inserted before the extension
// (a/b/loader.bin -> a/b/loader_encrypt.bin; no extension: appended).
std::string encrypted_loader_path(const std::string& loader_path);

}  // namespace chipsupport
