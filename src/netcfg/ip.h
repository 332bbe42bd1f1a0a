#pragma once
// IP addresses and prefixes as values: parsed from and printed as their usual text forms, with no
// name resolution anywhere.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv {

class IPAddr {
 public:
  // The invalid (zero) address.
  IPAddr() = default;
  static IPAddr v4(const std::array<std::uint8_t, 4>& bytes);
  static IPAddr v6(const std::array<std::uint8_t, 16>& bytes, std::string zone = "");
  // Dotted IPv4 or IPv6 text, the latter optionally with "%zone"; the invalid address otherwise.
  static IPAddr parse(std::string_view text);

  bool valid() const { return kind_ != Kind::Invalid; }
  bool is4() const { return kind_ == Kind::V4; }
  bool is6() const { return kind_ == Kind::V6; }
  // An IPv6 address of the form ::ffff:a.b.c.d.
  bool is4In6() const;
  // The IPv4 address of an IPv4-mapped one; this address otherwise.
  IPAddr unmap() const;
  bool isUnspecified() const;
  // 32, 128, or 0 for the invalid address.
  int bitLen() const;
  // Four bytes for IPv4, sixteen for IPv6.
  const std::uint8_t* bytes() const { return bytes_.data(); }
  const std::array<std::uint8_t, 16>& raw16() const { return bytes_; }
  std::array<std::uint8_t, 4> as4() const { return {bytes_[0], bytes_[1], bytes_[2], bytes_[3]}; }
  const std::string& zone() const { return zone_; }
  std::string toString() const;

  friend bool operator==(const IPAddr&, const IPAddr&) = default;

 private:
  enum class Kind : std::uint8_t { Invalid, V4, V6 };
  Kind kind_ = Kind::Invalid;
  std::array<std::uint8_t, 16> bytes_{};  // IPv4 in the first four
  std::string zone_;
};

class IPPrefix {
 public:
  IPPrefix() = default;
  IPPrefix(IPAddr addr, int bits) : addr_(std::move(addr)), bits_(bits) {}
  // "address/bits"; the invalid prefix otherwise.
  static IPPrefix parse(std::string_view text);

  const IPAddr& addr() const { return addr_; }
  int bits() const { return bits_; }
  // A valid address without a zone and a bit count within its length.
  bool valid() const;
  // The same prefix with every host bit cleared.
  IPPrefix masked() const;
  std::string toString() const;

  friend bool operator==(const IPPrefix&, const IPPrefix&) = default;

 private:
  IPAddr addr_;
  int bits_ = -1;
};

}  // namespace tv
