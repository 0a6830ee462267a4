#pragma once
// A tool's command run in this process, as its main would run it: the exit
// code and what it wrote on each stream.
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/mvpublish/mvpublish_commands.h"

namespace servertest {

struct ToolRun {
  int code;
  std::string out, err;
};

// run is a tool's Run function (RunMvpublish, RunMvdb, RunMvclient); args
// start with the program's name.
template <class F>
ToolRun Tool(F run, const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  int code = run(static_cast<int>(argv.size()), argv.data(), out, err);
  return {code, out.str(), err.str()};
}

// mvpublish with `args` after its name.
inline ToolRun Publish(std::vector<std::string> args) {
  args.insert(args.begin(), "mvpublish");
  return Tool(RunMvpublish, args);
}

}  // namespace servertest
