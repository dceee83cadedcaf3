// demo-service: the local stand-in for the account service, with a sample account.
//
//   demo-service [--tls] [--port P] [--port-file F] [--subscriptions N] [--nodes N]
//                [--latency-ms N]
//
// Prints its base URL ("https://127.0.0.1:PORT/" with --tls, else "http://...") as the first
// line on standard output and serves until SIGINT or SIGTERM. With --tls it serves HTTPS
// with a certificate of an authority made at start-up, whose PEM file it writes beside the
// port file ("F.ca.pem") for clients to trust through SSL_CERT_FILE. Plain HTTP is for the
// tests.

#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "testserver.h"

namespace {

constexpr char kUsage[] =
    "用法: demo-service [--tls] [--port P] [--port-file F] [--subscriptions N] [--nodes N] "
    "[--latency-ms N]\n"
    "  --tls              以 HTTPS 提供服务，证书由启动时生成的临时 CA 签发；\n"
    "                     CA 证书写入 F.ca.pem（供 SSL_CERT_FILE 使用）；不加此项为明文 HTTP（仅供测试）\n"
    "  --port P           监听端口（0 表示任选空闲端口，默认 0）\n"
    "  --port-file F      把基础 URL 写入文件 F\n"
    "  --subscriptions N  订阅数（默认 5）\n"
    "  --nodes N          节点总数，分布在各订阅中（默认 0：示例数据）\n"
    "  --latency-ms N     每个请求的延迟毫秒数（默认 0）\n";

bool readInt(std::string_view text, int min, int max, int& out) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
  out = v;
  return true;
}

bool writeAtomically(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!(f << text)) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int latency = 0;
  std::string portFile;
  bool tls = false;
  tn::testing::DemoOptions demo;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--tls") {
      tls = true;
      continue;
    }
    std::string_view name = arg;
    std::string_view value;
    bool hasValue = false;
    if (const auto eq = arg.find('='); eq != std::string_view::npos && arg.starts_with("--")) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    } else if (i + 1 < argc) {
      value = argv[i + 1];
    }
    auto next = [&] {
      if (!hasValue) ++i;
    };
    bool ok = hasValue || i + 1 < argc;
    if (name == "--port") {
      ok = ok && readInt(value, 0, 65535, port);
    } else if (name == "--subscriptions") {
      ok = ok && readInt(value, 1, 10000, demo.Subscriptions);
    } else if (name == "--nodes") {
      ok = ok && readInt(value, 0, 10000000, demo.Nodes);
    } else if (name == "--latency-ms") {
      ok = ok && readInt(value, 0, 600000, latency);
    } else if (name == "--port-file") {
      portFile = std::string(value);
      ok = ok && !portFile.empty();
    } else {
      std::fprintf(stderr, "未知参数: %s\n%s", argv[i], kUsage);
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "参数值非法: %s\n%s", argv[i], kUsage);
      return 2;
    }
    next();
  }
  demo.Latency = std::chrono::milliseconds(latency);

  // The server's threads inherit this mask, so only sigwait below sees the signals.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  tn::testing::TestServerOptions options;
  options.Port = port;
  options.TLS = tls;
  tn::testing::TestServer server(tn::testing::DemoScenario(demo), options);
  const std::string url = server.BaseURL();

  // The authority's file goes first: whoever sees the port file finds it there.
  std::string caFile = tls ? tn::testing::TestCA().CAFile : "";
  if (tls && !portFile.empty()) {
    caFile = portFile + ".ca.pem";
    std::string pem;
    {
      std::ifstream in(tn::testing::TestCA().CAFile, std::ios::binary);
      pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (pem.empty() || !writeAtomically(caFile, pem)) {
      std::fprintf(stderr, "无法写入 %s\n", caFile.c_str());
      return 1;
    }
  }

  std::printf("%s\n", url.c_str());
  std::fflush(stdout);
  std::fprintf(stderr,
               "演示服务已启动: %s\n账号: demo@example.com  密码: demo-password（任意 client id / "
               "secret）\n",
               url.c_str());
  if (tls) std::fprintf(stderr, "CA 证书: %s（SSL_CERT_FILE）\n", caFile.c_str());
  if (!portFile.empty() && !writeAtomically(portFile, url + "\n")) {
    std::fprintf(stderr, "无法写入 %s\n", portFile.c_str());
    return 1;
  }

  int sig = 0;
  sigwait(&stopSignals, &sig);
  std::fprintf(stderr, "演示服务已停止\n");
  return 0;
}
