/*
 * Issues and checks device tokens and keeps their secret. A token is 32 hex digits of fresh random
 * bytes followed by 32 hex digits of an HMAC-SHA256 tag over that hex text. Identity recomputes
 * the tag and accepts the token only if both match. KeptSecret reads the secret from a file of 64
 * hex digits and replaces a missing or malformed one with a new random secret written to that
 * file.
 */
#include "DeviceTokens.h"

#include <sys/random.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QMessageAuthenticationCode>
#include <QStandardPaths>
#include <cerrno>
#include <random>

#include "Config.h"
#include "Files.h"
#include "Text.h"

namespace voxtal {

namespace {

constexpr std::size_t kIdentityBytes = 16;
constexpr std::size_t kTagBytes = 16;
static_assert(2 * (kIdentityBytes + kTagBytes) == DeviceTokens::kTokenSize);

template <std::size_t N>
std::array<unsigned char, N> RandomBytes() {
    std::array<unsigned char, N> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // Short reads are continued and EINTR is retried; any other failure stops the loop.
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (filled < bytes.size()) {
        // Only where the system call is missing; the library's device reads the same source.
        std::random_device device;
        // The fallback fills every byte anew, overwriting any part getrandom already gave.
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
    }
    return bytes;
}

constexpr char kHex[] = "0123456789abcdef";

std::string Hex(const unsigned char* bytes, std::size_t size) {
    std::string text;
    text.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}

bool IsLowerHex(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Equal texts of equal length, in a time that does not depend on where they differ.
bool EqualInConstantTime(std::string_view a, std::string_view b) {
    // Only the length shows in the timing, and in Identity both sides are always 32 characters.
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

constexpr std::string_view kKeyFileName = "device-key";

}  // namespace

DeviceTokens::DeviceTokens() : secret_(RandomSecret()) {}

DeviceTokens::Secret DeviceTokens::RandomSecret() {
    return RandomBytes<kSecretBytes>();
}

std::string DeviceTokens::Tag(std::string_view identity) const {
    const QByteArray mac = QMessageAuthenticationCode::hash(
        QByteArray::fromRawData(identity.data(), static_cast<qsizetype>(identity.size())),
        QByteArray::fromRawData(reinterpret_cast<const char*>(secret_.data()),
                                static_cast<qsizetype>(secret_.size())),
        QCryptographicHash::Sha256);
    // Only the first kTagBytes of the 32-byte digest are used, giving 32 hex digits.
    return Hex(reinterpret_cast<const unsigned char*>(mac.constData()), kTagBytes);
}

std::string DeviceTokens::Issue() const {
    const auto bytes = RandomBytes<kIdentityBytes>();
    std::string token = Hex(bytes.data(), bytes.size());
    // The tag is taken over the hex text, not the raw bytes, so Identity can check it on the token
    // as received.
    token += Tag(token);
    return token;
}

std::string_view DeviceTokens::Identity(std::string_view token) const {
    // Upper-case digits are refused, so each identity has one spelling.
    if (token.size() != kTokenSize || !IsLowerHex(token)) return {};
    const std::string_view identity = token.substr(0, 2 * kIdentityBytes);
    if (!EqualInConstantTime(token.substr(2 * kIdentityBytes), Tag(identity))) return {};
    // The view points into token, so it is valid only while the caller's text lives.
    return identity;
}

DeviceTokens::Secret DeviceTokens::KeptSecret(const std::string& path, std::string& reason) {
    reason.clear();
    if (path.empty()) {
        reason = "no folder for the key";
        return RandomSecret();
    }
    std::string text;
    if (const FileStatus error =
            ReadWholeFile(path, text, {.maxBytes = 4096, .regularOnly = true})) {
        // Only ENOENT falls through to making and writing a new secret.
        if (error->code != ENOENT) {
            // Something is there that cannot be read: leave it alone.
            reason = error->reason;
            return RandomSecret();
        }
    } else {
        // Trimming allows for the newline that the writer puts after the digits.
        const std::string_view hex = text::Trim(text);
        if (hex.size() == 2 * kSecretBytes && IsLowerHex(hex)) {
            Secret secret{};
            for (std::size_t i = 0; i < secret.size(); ++i)
                secret[i] = static_cast<unsigned char>(text::HexDigitValue(hex[2 * i]) * 16 +
                                                       text::HexDigitValue(hex[2 * i + 1]));
            return secret;
        }
    }
    const Secret secret = RandomSecret();
    // A failed write still returns the new secret, which then lasts only as long as the program,
    // with reason set.
    if (const FileStatus error =
            WriteFileAtomically(path, Hex(secret.data(), secret.size()) + "\n", 0600))
        reason = error->reason;
    return secret;
}

std::string DeviceKeyFilePath(const ServerConfig& config) {
    if (!config.DeviceKeyFile.empty()) return config.DeviceKeyFile;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty()) return {};
    // The folder is created here so that the later write of the key file has somewhere to go.
    QDir().mkpath(folder);
    return QDir(folder)
        .filePath(QString::fromUtf8(kKeyFileName.data(), kKeyFileName.size()))
        .toStdString();
}

}  // namespace voxtal
