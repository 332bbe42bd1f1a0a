#pragma once
// Errors are values: an operation returns either its value or an Error with a message meant for
// the user and, where useful, the inner error it wraps.
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace tv {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::shared_ptr<const Error> inner = nullptr)
      : message_(std::move(message)), inner_(std::move(inner)) {}

  const std::string& message() const { return message_; }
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
