// Error values returned beside results, as the rest of the system passes them
// around: either "no error" or an error with a text (possibly empty).
#pragma once

#include <string>
#include <utility>

namespace Calvorex {

class Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string text) : text_(std::move(text)), set_(true) {}

  explicit operator bool() const { return set_; }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
  bool set_ = false;
};

}  // namespace Calvorex
