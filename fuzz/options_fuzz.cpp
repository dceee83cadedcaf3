// The command line: arguments separated by NUL bytes, parsed and applied to the defaults;
// every argument also goes through the number and duration readers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/lenient.h"
#include "config/settings.h"
#include "fuzz.h"
#include "tnexport/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tn::fuzz::Input in(data, size);
  std::vector<std::string> args;
  while (!in.Empty() && args.size() < 64) args.push_back(in.Text());
  for (const std::string& a : args) {
    (void)tn::base::ParseIntLiteral(a);
    (void)tn::base::ReadIntLiteral(a);
    (void)tn::cmd::ParseDuration(a);
    (void)tn::cmd::ParseBool(a);
  }
  tn::cmd::ParseOutcome got = tn::cmd::ParseFlags(args);
  if (got.kind == tn::cmd::ParseOutcome::Kind::Bad) {
    tn::fuzz::Require(!got.problem.empty(), "a refused command line names its problem");
    return 0;
  }
  tn::config::Settings s = tn::config::DefaultSettings();
  tn::cmd::ApplyFlags(s, got.flags);
  return 0;
}
