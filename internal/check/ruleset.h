#pragma once
// The rule-set files behind "file" rule providers.

#include <filesystem>
#include <string>

namespace tn::check {

/// What is wrong with the rule-set file a provider points to, or an empty text. `mrs`: the
/// provider says "format: mrs", so the file must be one zstd frame whose contents start with
/// the MRS version 1 header and a behaviour byte matching `behavior` ("domain" 0, "ipcidr"
/// 1; an empty `behavior` is not compared). Without "format: mrs" an mrs file is a problem
/// too: the client reads it as YAML. Only the first bytes of a file are read.
std::string RulesetFileProblem(const std::filesystem::path& file, bool mrs,
                               const std::string& behavior);

}  // namespace tn::check
