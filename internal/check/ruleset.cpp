/*
 * Finds the first problem with a rule-set file and returns it as a message, or an empty string.
 * After stat and open it reads one 64 KiB chunk and tests it for the zstd frame magic. For an mrs
 * provider it then streams through a ZSTD_DCtx only until the fixed header is filled. It checks
 * the "MRS" tag, the version and the behaviour byte in that order.
 */
#include "check/ruleset.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <zstd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace tn::check {
namespace {

constexpr unsigned char kZstdMagic[] = {0x28, 0xB5, 0x2F, 0xFD};
// "MRS", version 1, behaviour byte, rule count (8 bytes) and extra length (8 bytes).
constexpr std::size_t kHeader = 4 + 1 + 8 + 8;
// The header lies in the frame's first block; a frame that yields nothing from this much
// input is not a rule set.
constexpr std::size_t kMaxInput = std::size_t{8} << 20;

// Lets unique_ptr close the file on every return path below.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
struct DctxFreer {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// Maps the behaviour byte to the name a provider's behavior is compared with; any other value
// gives "?", though the caller reaches it only after rejecting values above 1.
const char* behaviorName(unsigned b) {
  switch (b) {
    case 0: return "domain";
    case 1: return "ipcidr";
    default: return "?";
  }
}

}  // namespace

std::string RulesetFileProblem(const std::filesystem::path& file, bool mrs,
                               const std::string& behavior) {
  const std::string name = file.string();
  struct stat st {};
  // A missing path and a non-directory in its prefix both count as not found; other stat errors
  // report strerror.
  if (::stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fmt::format("找不到规则集文件 {}", name);
    return fmt::format("无法读取规则集文件 {}: {}", name, std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return fmt::format("规则集 {} 不是普通文件", name);
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file.c_str(), "rb"));
  if (!in) return fmt::format("无法读取规则集文件 {}: {}", name, std::strerror(errno));

  std::vector<unsigned char> chunk(64 * 1024);
  std::size_t got = std::fread(chunk.data(), 1, chunk.size(), in.get());
  // A file shorter than four bytes is never taken as zstd.
  const bool zstd = got >= 4 && std::memcmp(chunk.data(), kZstdMagic, 4) == 0;
  // Without format: mrs only the zstd magic is a problem; other contents are not examined.
  if (!mrs) {
    if (zstd) {
      return fmt::format(
          "{} 是 mrs（zstd）文件，但提供者没有 format: mrs：客户端会按 YAML 读取并报 "
          "file must have a payload field",
          name);
    }
    return "";
  }
  if (!zstd) {
    return fmt::format("{} 不是 zstd 压缩的 mrs 文件（应以 28 B5 2F FD 开头）", name);
  }

  std::unique_ptr<ZSTD_DCtx, DctxFreer> dctx(ZSTD_createDCtx());
  if (!dctx) return fmt::format("{} 解压失败: 内存不足", name);
  std::array<unsigned char, kHeader> header{};
  ZSTD_outBuffer out{header.data(), header.size(), 0};
  std::size_t total = 0;
  // Decompresses only until the 21-byte header is filled, so a large rule set is never
  // decompressed whole.
  while (out.pos < out.size) {
    if (got == 0) break;
    total += got;
    ZSTD_inBuffer input{chunk.data(), got, 0};
    while (input.pos < input.size && out.pos < out.size) {
      const std::size_t r = ZSTD_decompressStream(dctx.get(), &out, &input);
      if (ZSTD_isError(r)) return fmt::format("{} 解压失败: {}", name, ZSTD_getErrorName(r));
      if (r == 0) break;  // the frame ended
    }
    // Stops feeding input once the header is full or 8 MiB of compressed input has gone in without
    // filling it.
    if (out.pos >= out.size || total >= kMaxInput) break;
    got = std::fread(chunk.data(), 1, chunk.size(), in.get());
  }
  // The tag and version need only four output bytes, so a file that starts wrong gets those
  // messages before the short-header one at the later check.
  if (out.pos < 4) return fmt::format("{} 解压后不足 MRS 文件头", name);
  if (std::memcmp(header.data(), "MRS", 3) != 0) {
    return fmt::format("{} 不是 MRS 文件（解压后应以 4D 52 53 01 开头）", name);
  }
  if (header[3] != 1) return fmt::format("{} 的 MRS 版本 {} 不受支持（应为 1）", name, header[3]);
  if (out.pos < kHeader) return fmt::format("{} 解压后不足 MRS 文件头", name);
  const unsigned b = header[4];
  if (b > 1) return fmt::format("{} 的行为字节 {} 无效", name, b);
  if (!behavior.empty() && behavior != behaviorName(b)) {
    return fmt::format("{} 的行为字节是 {}（{}），与 behavior: {} 不符，客户端报 invalid behavior",
                       name, b, behaviorName(b), behavior);
  }
  return "";
}

}  // namespace tn::check
