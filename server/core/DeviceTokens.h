// The device tokens of the phone page: issued by this server only, so a vote counts only from
// a phone that loaded the page.
//
// A token is 16 random bytes and the first 16 bytes of their HMAC-SHA256 under the server's
// secret, 64 lowercase hexadecimal digits in all. Nothing is stored per token: the secret
// alone tells an issued token from any other, so tokens cost no memory until they vote and
// stay valid across clears and, with the secret kept in a file, across restarts.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace voxtal {

struct ServerConfig;

class DeviceTokens {
public:
    static constexpr std::size_t kSecretBytes = 32;
    using Secret = std::array<unsigned char, kSecretBytes>;
    // The token's length in characters.
    static constexpr std::size_t kTokenSize = 64;

    // With a new random secret, valid until the object goes.
    DeviceTokens();
    explicit DeviceTokens(const Secret& secret) : secret_(secret) {}

    // A new token.
    std::string Issue() const;
    // The token's identity (its random part) when this server issued it; empty otherwise,
    // also for a token of another length or spelling. The tag is compared in constant time.
    std::string_view Identity(std::string_view token) const;

    static Secret RandomSecret();
    // The secret kept in the file at path; a missing or damaged one is replaced by a new
    // random secret, written atomically, readable by its owner only. When the file can be
    // neither read nor written (or path is empty), a random secret that lives as long as the
    // program, and reason says why.
    static Secret KeptSecret(const std::string& path, std::string& reason);

private:
    std::string Tag(std::string_view identity) const;

    Secret secret_;
};

// The file that keeps the secret: the settings' DeviceKeyFile, else "device-key" in the
// user's data folder (created when missing); empty when there is none.
std::string DeviceKeyFilePath(const ServerConfig& config);

}  // namespace voxtal
