#pragma once
// The message formatting shared by every message of the program: %v %s %d %q %w %x %%.
// %v of a bool is true/false, of a list "[a b]"; %q is the text as quote() writes it; %w prints an
// error's text, and errorf keeps that error inside the new one.
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tv {

class FmtArg {
 public:
  enum class Kind { Str, Int, Uint, Bool, Float, List, Err };

  FmtArg(const char* s) : kind_(Kind::Str), str_(s ? s : "") {}  // NOLINT
  FmtArg(std::string_view s) : kind_(Kind::Str), str_(s) {}       // NOLINT
  FmtArg(const std::string& s) : kind_(Kind::Str), str_(s) {}     // NOLINT
  FmtArg(bool b) : kind_(Kind::Bool), b_(b) {}                    // NOLINT
  template <class T>
    requires(std::signed_integral<T> && !std::same_as<T, bool>)
  FmtArg(T v) : kind_(Kind::Int), i_(v) {}  // NOLINT
  template <class T>
    requires(std::unsigned_integral<T> && !std::same_as<T, bool>)
  FmtArg(T v) : kind_(Kind::Uint), u_(v) {}  // NOLINT
  FmtArg(double v) : kind_(Kind::Float), f_(v) {}  // NOLINT
  FmtArg(const std::vector<std::string>& l) : kind_(Kind::List), list_(&l) {}  // NOLINT
  FmtArg(const Error& e) : kind_(Kind::Err), str_(e.message()), err_(&e) {}    // NOLINT

  Kind kind() const { return kind_; }
  const Error* error() const { return err_; }
  std::string plain() const;  // the %v form
  std::string_view str() const { return str_; }
  int64_t asInt() const;
  bool isInteger() const { return kind_ == Kind::Int || kind_ == Kind::Uint; }

 private:
  Kind kind_;
  std::string_view str_;
  bool b_ = false;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  const std::vector<std::string>* list_ = nullptr;
  const Error* err_ = nullptr;
};

std::string formatArgs(std::string_view format, std::span<const FmtArg> args);

template <class... A>
std::string sprintf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return formatArgs(format, {});
  } else {
    const FmtArg list[] = {FmtArg(args)...};
    return formatArgs(format, list);
  }
}

// An error whose text is the formatted message; the first Error argument printed with %w is
// kept as its inner error.
Error errorfArgs(std::string_view format, std::span<const FmtArg> args);

template <class... A>
Error errorf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return errorfArgs(format, {});
  } else {
    const FmtArg list[] = {FmtArg(args)...};
    return errorfArgs(format, list);
  }
}

// The text in double quotes: \" and \\ for a quote and a backslash; \a \b \f \n \r \t \v for
// those controls; \xNN (lower-case hex) for the other ASCII controls and for each byte that is not
// valid UTF-8; \uXXXX, or \UXXXXXXXX above U+FFFF, for every other character that isPrintRune
// rejects. Everything else, Persian text included, stands as it is.
std::string quote(std::string_view s);

// Whether quote() lets the character stand: letters, marks, digits, punctuation, symbols and the
// ASCII space; not controls, invisible format characters (U+200C, U+FEFF, the direction marks),
// spaces other than the ASCII one, surrogates, private-use characters or noncharacters.
bool isPrintRune(char32_t r);

}  // namespace tv
