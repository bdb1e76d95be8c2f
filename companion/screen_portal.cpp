/*
 * Turns the desktop portal's screenshot exchange into plain strings and outcomes, without making a
 * bus call itself. Before a call, newPortalToken makes a token that portalRequestPath accepts, so
 * the Request path is known in advance. Afterwards screenshotOutcome judges the response code
 * first and only then hands the URI to localPathOfFileUri, which refuses malformed input instead
 * of repairing it. Apart from the token counter, nothing is kept between calls.
 */
#include "companion/screen_portal.h"

#include <algorithm>
#include <atomic>
#include <random>

namespace tavrin::companion {

namespace {

constexpr std::string_view kRequestPrefix = "/org/freedesktop/portal/desktop/request/";
constexpr std::string_view kFileScheme = "file://";

bool isPathElementChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// -1 marks a character that is no hex digit, so callers must test the sign before using the value.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

/// Whether `text` begins with `lower`, a lower-case ASCII prefix, in any case: URI schemes and
/// host names are case-insensitive.
bool startsWithNoCase(std::string_view text, std::string_view lower) {
    // The size test must come first: std::equal reads as many characters from `text` as `lower`
    // has.
    return text.size() >= lower.size() &&
           std::equal(lower.begin(), lower.end(), text.begin(), [](char want, char c) {
               return want == (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
           });
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // Both digits must lie inside the text, so "%4" at the end is refused; a bad first digit
        // makes `low` -1 too, and one test covers both. "%20" gives 2 * 16 + 0 = 32, a space.
        const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
        if (low < 0) {
            return std::nullopt;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

} // namespace

std::string portalRequestPath(std::string_view uniqueName, std::string_view token) {
    if (uniqueName.size() < 2 || uniqueName.front() != ':' || token.empty() ||
        !std::all_of(token.begin(), token.end(), isPathElementChar)) {
        return {};
    }
    // The leading ':' is dropped and dots become '_', since neither may stand in a path element:
    // ":1.42" becomes "1_42".
    std::string sender(uniqueName.substr(1));
    for (char& c : sender) {
        if (c == '.') {
            c = '_';
        } else if (!isPathElementChar(c)) {
            return {};
        }
    }
    std::string path(kRequestPrefix);
    path += sender;
    path += '/';
    path += token;
    return path;
}

std::string newPortalToken() {
    // Atomic, so two threads calling at once still get different numbers.
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const uint64_t secret = (uint64_t{random()} << 32) | random();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token = "ostrel" + std::to_string(++counter) + "_";
    // Takes four bits at a time from the top, 16 digits in all, leading zeros included.
    for (int shift = 60; shift >= 0; shift -= 4) {
        token += kHex[(secret >> shift) & 0xF];
    }
    return token;
}

std::optional<std::string> localPathOfFileUri(std::string_view uri) {
    if (!startsWithNoCase(uri, kFileScheme)) {
        return std::nullopt;
    }
    const std::string_view rest = uri.substr(kFileScheme.size());
    const std::size_t pathStart = rest.find('/');
    if (pathStart == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view host = rest.substr(0, pathStart);
    constexpr std::string_view kLocalhost = "localhost";
    // The size comparison turns the prefix test into equality; without it "localhostx" would pass
    // as local.
    if (!host.empty() &&
        (host.size() != kLocalhost.size() || !startsWithNoCase(host, kLocalhost))) {
        return std::nullopt;
    }
    std::optional<std::string> path = percentDecoded(rest.substr(pathStart));
    // Checked after decoding, because "%00" becomes a NUL only there, and C file functions would
    // end the name at it.
    if (!path || path->find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return path;
}

PortalOutcome screenshotOutcome(uint32_t response, std::optional<std::string_view> uri) {
    if (response == kPortalCancelled) {
        return {PortalOutcome::Kind::Cancelled, {}, {}};
    }
    if (response != kPortalSuccess) {
        return {PortalOutcome::Kind::Failed,
                {},
                "the portal ended the screenshot (response " + std::to_string(response) + ")"};
    }
    if (!uri) {
        return {PortalOutcome::Kind::Failed, {}, "the portal answered without a picture"};
    }
    std::optional<std::string> path = localPathOfFileUri(*uri);
    if (!path) {
        return {PortalOutcome::Kind::Failed,
                {},
                "the portal's picture is not a local file: " + std::string(uri->substr(0, 200))};
    }
    return {PortalOutcome::Kind::Picture, std::move(*path), {}};
}

} // namespace tavrin::companion
