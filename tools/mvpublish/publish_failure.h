#pragma once
#include <string>

// What stops an mvpublish command: thrown inside the tool, turned into its one
// line on standard error and exit code 1 by RunMvpublish.
namespace mvpublish {
struct Failure {
  std::string text;
};
}  // namespace mvpublish
