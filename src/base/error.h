#pragma once
// Errors are values: an operation returns either its value or an Error with a message meant for
// the user and, where useful, the inner error it wraps. An error the user is shown as it stands
// also carries its kind and details (base/user_errors.h), so callers need not read its text.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tv {

enum class ErrorKind : std::uint8_t;

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::shared_ptr<const Error> inner = nullptr)
      : message_(std::move(message)), inner_(std::move(inner)) {}
  Error(ErrorKind kind, std::vector<std::string> details, std::string message,
        std::shared_ptr<const Error> inner)
      : message_(std::move(message)),
        inner_(std::move(inner)),
        kind_(kind),
        details_(std::move(details)) {}

  const std::string& message() const { return message_; }
  // ErrorKind::None unless the error was made by userError.
  ErrorKind kind() const { return kind_; }
  const std::vector<std::string>& details() const { return details_; }
  // True when this error or any error it wraps is of that kind.
  bool is(ErrorKind kind) const {
    return any([kind](const Error& e) { return e.kind() == kind; });
  }
  const Error* inner() const { return inner_.get(); }
  std::shared_ptr<const Error> innerShared() const { return inner_; }

  // True when this error or any error it wraps satisfies pred.
  template <class Pred>
  bool any(Pred pred) const {
    for (const Error* e = this; e; e = e->inner()) {
      if (pred(*e)) return true;
    }
    return false;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> inner_;
  ErrorKind kind_{};
  std::vector<std::string> details_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// The result of an operation that yields nothing but may fail.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : err_(std::make_shared<Error>(std::move(error))) {}  // NOLINT
  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *err_; }

 private:
  std::shared_ptr<Error> err_;
};

}  // namespace tv
