#pragma once
// Published updates for the tests: signed descriptors and the files they name, laid out in a
// mirror's folder as a distributor would.
#include <optional>
#include <string>
#include <string_view>

namespace tv::test {

// The private key matching tarvelin-dev's built-in public key (a test fixture).
std::string devSigningKeyPem();
// A fresh Ed25519 private key in PEM, trusted by nothing.
std::string otherSigningKeyPem();
// The detached signature (64 raw bytes) of text.
std::string signWith(const std::string& keyPem, std::string_view text);

std::string sha256Hex(std::string_view data);
std::string gzipData(std::string_view data);

// The descriptor's JSON text.
std::string descriptorJSON(long long build, const std::string& version, const std::string& url,
                           const std::string& gzUrl, std::string_view file);

// Writes the descriptor into root under its platform name, with its signature by the dev key
// unless sig says otherwise (nullopt: no signature file at all).
void publishDescriptor(const std::string& root, const std::string& text);
void publishDescriptor(const std::string& root, const std::string& text,
                       std::optional<std::string> sig);
// Writes data to root + path, creating the folders.
void publishFile(const std::string& root, const std::string& path, std::string_view data);

}  // namespace tv::test
