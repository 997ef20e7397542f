#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace telo {

// An error inside an operation, carried to the caller's boundary (the COM
// face turns it into a failed HRESULT with its message). `code` is a negative
// HRESULT when the error has one, else 0.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, int32_t code = 0) : std::runtime_error(message), code(code) {}
  int32_t code;
};

}  // namespace telo
