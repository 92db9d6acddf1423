// The outcome of an inventory list read: the status the handler answers
// (200, 400, 404 or 500), the line logged for a status other than 200, and
// the records read.
#pragma once

#include <string>
#include <vector>

namespace Calvorex {

template <class T>
struct ListResult {
  int Status = 500;
  std::string Message;
  std::vector<T> Records;
};

}  // namespace Calvorex
