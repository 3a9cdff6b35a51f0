// What starting the program looks like to a test on either host: a run to
// its end, and the options of a run on drive C: in a test's folder.
#include "support/runner.h"

namespace testrun {

Result run(const TempDir& dir, const Options& opts) { return Child(dir, opts).wait(); }

Options onc(const TempDir& dir, const std::vector<std::string>& args, const std::string& input) {
  Options o;
  o.args = args;
  o.env["MOXLAR_DRIVE_C"] = dir.path();
  if (input.empty())
    o.no_input = true;
  else
    o.input = input;
  return o;
}

}  // namespace testrun
