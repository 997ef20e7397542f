#pragma once

#include <string>

namespace telo {

// The modal message box that a user sees.
class Alert {
 public:
  virtual ~Alert() = default;
  virtual void Show(const std::string& utf8Text) = 0;
};

}  // namespace telo
