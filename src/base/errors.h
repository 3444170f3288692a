#pragma once
// Errors are exceptions carrying a message and an optional cause, thrown up to
// main, which prints "Error: " + message and exits 1.
#include <exception>
#include <memory>
#include <string>

namespace quorvel {

/// A failure with a user-facing message and, when it wraps another, that cause.
class Error : public std::exception {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  /// `message` is the whole text the user sees; `cause` stays inspectable.
  Error(std::string message, const Error& cause)
      : message_(std::move(message)), cause_(cause.clone()) {}
  ~Error() override = default;

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  virtual std::shared_ptr<const Error> clone() const { return std::make_shared<Error>(*this); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

/// Builds prefix + cause's message (+ suffix), keeping the cause in the chain.
inline Error wrapError(const std::string& prefix, const Error& cause,
                       const std::string& suffix = "") {
  return Error(prefix + cause.message() + suffix, cause);
}

/// The first error of type T in the chain starting at e, or null.
template <class T>
const T* findError(const Error& e) {
  for (const Error* p = &e; p != nullptr; p = p->cause()) {
    if (auto* t = dynamic_cast<const T*>(p)) return t;
  }
  return nullptr;
}

}  // namespace quorvel
