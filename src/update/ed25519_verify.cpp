#include "update/ed25519_verify.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "update/sha512.h"

namespace tv::ed25519 {
namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;
using Bytes32 = std::array<std::uint8_t, 32>;

// An element of GF(2^255 - 19) as five limbs of 51 bits; limbs may run a few bits over between
// reductions.
struct Fe {
  u64 v[5];
};

constexpr u64 kMask51 = (u64{1} << 51) - 1;

Fe feFromInt(u64 n) { return Fe{{n, 0, 0, 0, 0}}; }

Fe feCarry(Fe a) {
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i) {
      a.v[i + 1] += a.v[i] >> 51;
      a.v[i] &= kMask51;
    }
    a.v[0] += 19 * (a.v[4] >> 51);
    a.v[4] &= kMask51;
  }
  return a;
}

Fe feAdd(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
  return feCarry(r);
}

// a - b computed as a + 2p - b, so that no limb goes below zero (b is reduced).
Fe feSub(const Fe& a, const Fe& b) {
  Fe r;
  r.v[0] = a.v[0] + 2 * (kMask51 - 18) - b.v[0];
  for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + 2 * kMask51 - b.v[i];
  return feCarry(r);
}

Fe feNeg(const Fe& a) { return feSub(feFromInt(0), a); }

Fe feMul(const Fe& a, const Fe& b) {
  // 2^255 = 19 (mod p): a product term that lands at limb i + 5 folds back to limb i times 19.
  u128 t[5] = {};
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      const u128 prod = static_cast<u128>(a.v[i]) * b.v[j];
      if (i + j < 5) {
        t[i + j] += prod;
      } else {
        t[i + j - 5] += prod * 19;
      }
    }
  }
  Fe r;
  u128 carry = 0;
  for (int i = 0; i < 5; ++i) {
    t[i] += carry;
    r.v[i] = static_cast<u64>(t[i]) & kMask51;
    carry = t[i] >> 51;
  }
  const u128 low = static_cast<u128>(r.v[0]) + carry * 19;
  r.v[0] = static_cast<u64>(low) & kMask51;
  r.v[1] += static_cast<u64>(low >> 51);
  return feCarry(r);
}

Fe feSquare(const Fe& a) { return feMul(a, a); }

// The canonical little-endian encoding (fully reduced below p).
Bytes32 feToBytes(Fe a) {
  a = feCarry(a);
  // Now a < 2^255; subtract p once if a >= p, found by adding 19 and looking at bit 255.
  u64 q = (a.v[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (a.v[i] + q) >> 51;
  a.v[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    a.v[i + 1] += a.v[i] >> 51;
    a.v[i] &= kMask51;
  }
  a.v[4] &= kMask51;
  Bytes32 out{};
  int bit = 0;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 51; ++j, ++bit) {
      if ((a.v[i] >> j) & 1) out[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
  }
  return out;
}

// Reads 255 bits; bit 255 is ignored (the caller handles it).
Fe feFromBytes(const std::uint8_t* s) {
  Fe r{};
  for (int bit = 0; bit < 255; ++bit) {
    if ((s[bit / 8] >> (bit % 8)) & 1) r.v[bit / 51] |= u64{1} << (bit % 51);
  }
  return r;
}

bool feEqual(const Fe& a, const Fe& b) { return feToBytes(a) == feToBytes(b); }
bool feIsNegative(const Fe& a) { return feToBytes(a)[0] & 1; }

// Exponents of the form first, 30 bytes of 0xff, last (little-endian): p - 2 and the other
// powers the algorithm needs are all of that shape.
Fe fePow(const Fe& a, std::uint8_t first, std::uint8_t last) {
  Bytes32 e;
  e.fill(0xff);
  e[0] = first;
  e[31] = last;
  Fe r = feFromInt(1);
  for (int bit = 255; bit >= 0; --bit) {
    r = feSquare(r);
    if ((e[bit / 8] >> (bit % 8)) & 1) r = feMul(r, a);
  }
  return r;
}

Fe feInvert(const Fe& a) { return fePow(a, 0xeb, 0x7f); }  // a^(p-2)

// Little-endian comparison of 32-byte numbers.
bool lessThan(const std::uint8_t* a, const std::uint8_t* b) {
  for (int i = 31; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// p = 2^255 - 19 and the group order L = 2^252 + 27742317777372353535851937790883648493.
constexpr Bytes32 kP = {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
constexpr Bytes32 kL = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                        0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// A point in extended coordinates: x = X/Z, y = Y/Z, x*y = T/Z.
struct Point {
  Fe x, y, z, t;
};

struct Curve {
  Fe d;       // -121665 / 121666
  Fe d2;      // 2d
  Fe sqrtM1;  // 2^((p-1)/4), a square root of -1
  Point base;
};

const Curve& curve();

// Decoding of RFC 8032, section 5.1.3; false for an encoding that is no point.
bool decodePoint(const std::uint8_t* s, Point& out, const Curve& c) {
  Bytes32 yBytes;
  std::memcpy(yBytes.data(), s, 32);
  const bool xOdd = yBytes[31] >> 7;
  yBytes[31] &= 0x7f;
  if (!lessThan(yBytes.data(), kP.data())) return false;
  const Fe y = feFromBytes(yBytes.data());
  const Fe one = feFromInt(1);
  const Fe yy = feSquare(y);
  const Fe u = feSub(yy, one);
  const Fe v = feAdd(feMul(c.d, yy), one);
  // x = u v^3 (u v^7)^((p-5)/8)
  const Fe v3 = feMul(feSquare(v), v);
  const Fe v7 = feMul(feSquare(v3), v);
  Fe x = feMul(feMul(u, v3), fePow(feMul(u, v7), 0xfd, 0x0f));
  const Fe vxx = feMul(v, feSquare(x));
  if (!feEqual(vxx, u)) {
    if (!feEqual(vxx, feNeg(u))) return false;
    x = feMul(x, c.sqrtM1);
  }
  const bool xZero = feToBytes(x) == Bytes32{};
  if (xZero && xOdd) return false;
  if (feIsNegative(x) != xOdd) x = feNeg(x);
  out = Point{x, y, one, feMul(x, y)};
  return true;
}

Bytes32 encodePoint(const Point& p) {
  const Fe zInv = feInvert(p.z);
  Bytes32 out = feToBytes(feMul(p.y, zInv));
  if (feIsNegative(feMul(p.x, zInv))) out[31] |= 0x80;
  return out;
}

// The addition of RFC 8032, section 5.1.4; complete, so it doubles as well.
Point add(const Point& p, const Point& q, const Curve& c) {
  const Fe a = feMul(feSub(p.y, p.x), feSub(q.y, q.x));
  const Fe b = feMul(feAdd(p.y, p.x), feAdd(q.y, q.x));
  const Fe cc = feMul(feMul(p.t, c.d2), q.t);
  const Fe d = feMul(feAdd(p.z, p.z), q.z);
  const Fe e = feSub(b, a);
  const Fe f = feSub(d, cc);
  const Fe g = feAdd(d, cc);
  const Fe h = feAdd(b, a);
  return Point{feMul(e, f), feMul(g, h), feMul(f, g), feMul(e, h)};
}

Point negate(const Point& p) { return Point{feNeg(p.x), p.y, p.z, feNeg(p.t)}; }

// [k]P for a little-endian 256-bit k.
Point scalarMul(const Bytes32& k, const Point& p, const Curve& c) {
  Point r{feFromInt(0), feFromInt(1), feFromInt(1), feFromInt(0)};
  for (int bit = 255; bit >= 0; --bit) {
    r = add(r, r, c);
    if ((k[bit / 8] >> (bit % 8)) & 1) r = add(r, p, c);
  }
  return r;
}

// A 512-bit little-endian number modulo L, one bit at a time from the top: r stays below L, so
// 2r + 1 fits in 256 bits.
Bytes32 reduceModL(const std::array<std::uint8_t, 64>& n) {
  Bytes32 r{};
  for (int bit = 511; bit >= 0; --bit) {
    unsigned carry = (n[bit / 8] >> (bit % 8)) & 1;
    for (auto& byte : r) {
      const unsigned v = (static_cast<unsigned>(byte) << 1) | carry;
      byte = static_cast<std::uint8_t>(v);
      carry = v >> 8;
    }
    if (!lessThan(r.data(), kL.data())) {
      int borrow = 0;
      for (int i = 0; i < 32; ++i) {
        const int v = r[i] - kL[i] - borrow;
        r[i] = static_cast<std::uint8_t>(v);
        borrow = v < 0;
      }
    }
  }
  return r;
}

const Curve& curve() {
  static const Curve c = [] {
    Curve k;
    k.d = feMul(feNeg(feFromInt(121665)), feInvert(feFromInt(121666)));
    k.d2 = feAdd(k.d, k.d);
    k.sqrtM1 = fePow(feFromInt(2), 0xfb, 0x1f);  // exponent (p-1)/4 = 2^253 - 5
    // The base point: y = 4/5 and x even.
    const Bytes32 y = feToBytes(feMul(feFromInt(4), feInvert(feFromInt(5))));
    decodePoint(y.data(), k.base, k);
    return k;
  }();
  return c;
}

}  // namespace

bool verify(std::string_view publicKey, std::string_view message, std::string_view sig) {
  if (publicKey.size() != 32 || sig.size() != 64) return false;
  const auto* key = reinterpret_cast<const std::uint8_t*>(publicKey.data());
  const auto* rBytes = reinterpret_cast<const std::uint8_t*>(sig.data());
  const auto* sBytes = rBytes + 32;
  if (!lessThan(sBytes, kL.data())) return false;
  const Curve& c = curve();
  Point a;
  if (!decodePoint(key, a, c)) return false;

  std::string hashed;
  hashed.reserve(64 + message.size());
  hashed.append(sig.substr(0, 32)).append(publicKey).append(message);
  const Bytes32 k = reduceModL(sha512(hashed));
  Bytes32 s;
  std::memcpy(s.data(), sBytes, 32);

  // [S]B - [k]A must encode to R; R is compared in its canonical encoding, so a non-canonical R
  // never matches.
  const Point check = add(scalarMul(s, c.base, c), negate(scalarMul(k, a, c)), c);
  return std::memcmp(encodePoint(check).data(), rBytes, 32) == 0;
}

}  // namespace tv::ed25519
