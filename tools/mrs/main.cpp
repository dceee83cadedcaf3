// mrs-make: writes one binary rule set from text lists.
//
//   mrs-make domain <out.mrs> <list>...   domain lists ("domain:", "full:", bare names)
//   mrs-make ipcidr <out.mrs> <list>...   address lists (one CIDR a line)

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "mrs.h"

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "mrs-make: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tn;
  // A kind, an output path and at least one list are required, so fewer than four arguments cannot
  // work.
  if (argc < 4) {
    return fail("usage: mrs-make domain|ipcidr <out.mrs> <list>...");
  }
  const std::string kind = argv[1];
  const std::filesystem::path out = argv[2];
  if (kind != "domain" && kind != "ipcidr") return fail("unknown behaviour " + kind);

  // Only the container that matches `kind` is filled, and every list file adds to it, so rules
  // from all files end up in one set.
  mrs::DomainRules domains;
  std::vector<mrs::Range> ranges;
  for (int i = 3; i < argc; ++i) {
    base::Result<std::string> text = platform::ReadFile(argv[i]);
    if (!text) return fail(text.error().Text());
    base::Status s =
        kind == "domain" ? mrs::ParseDomainList(*text, domains) : mrs::ParseCidrList(*text, ranges);
    if (!s) return fail(std::string(argv[i]) + ": " + s.error().Text());
  }

  base::Result<std::string> payload;
  std::int64_t count = 0;
  mrs::Behavior behavior = mrs::Behavior::Domain;
  if (kind == "domain") {
    // The header count is the number of parsed rules with duplicates included, while the payload
    // holds deduplicated keys or merged ranges, so the two can differ.
    count = static_cast<std::int64_t>(domains.Suffix.size() + domains.Full.size());
    payload = mrs::DomainPayload(mrs::DomainKeys(domains));
  } else {
    behavior = mrs::Behavior::IPCIDR;
    count = static_cast<std::int64_t>(ranges.size());
    payload = mrs::IpcidrPayload(mrs::MergeRanges(ranges));
  }
  if (!payload) return fail(out.string() + ": " + payload.error().Text());
  base::Result<std::string> file = mrs::Encode(behavior, count, *payload);
  if (!file) return fail(file.error().Text());

  platform::AtomicWrite how;
  // The temporary file gets a dot-prefixed name built from the output's file name, and Sync is
  // off.
  how.TempPrefix = "." + out.filename().string() + ".";
  how.TempSuffix = ".tmp";
  how.Mode = 0644;
  how.Sync = false;
  if (base::Status s = platform::ReplaceFile(out, *file, how); !s) return fail(s.error().Text());
  return 0;
}
