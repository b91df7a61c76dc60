// SHA-256 from the system's cryptography (BCrypt), as the C++ runtime offers none.
#include "platform/Sha256.h"

#include <windows.h>

#include <bcrypt.h>

// Returns 64 lowercase hex digits, or an empty string if a step of the hashing fails.
std::string Sha256Hex(const uint8_t* data, uint32_t size)
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
        return {};
    unsigned char digest[32];
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Each step runs only if the one before it succeeded, and the handles are released either way,
    // the hash before its provider.
    bool done = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
    done = done && BCryptHashData(hash, const_cast<PUCHAR>(data), size, 0) >= 0;
    done = done && BCryptFinishHash(hash, digest, sizeof digest, 0) >= 0;
    if (hash)
        BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!done)
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        // High half first: the byte 0xA7 gives "a7".
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}
