// Access to the servers the transfer tests run against (started by tests/transfer/servers.sh;
// their ports come in through the environment, also under wine).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "transfer/file_transfer_client.h"

namespace qv::test {

// Each byte depends on its offset in the whole file, so Pattern(n, k) equals Pattern(n) from
// offset k on and can stand for a resumed tail. 251 is prime, so the run does not line up with
// power-of-two blocks: byte 256 is 5, not 0, and a block put at the wrong place shows.
inline std::string Pattern(int64_t size, int64_t start = 0) {
  std::string out;
  // With start past size the difference is negative and would turn into a huge size_t; the result
  // is then an empty string.
  out.reserve(static_cast<size_t>(size > start ? size - start : 0));
  for (int64_t i = start; i < size; ++i) out += static_cast<char>(i % 251);
  return out;
}

inline std::string ReadAll(const std::string& path) {
  // The name is UTF-8; passing it as char8_t keeps Windows from reading it in the ANSI code page.
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())),
                   std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An unset variable and one that holds no number both give 0, which SetUp takes as a missing
// server.
inline int EnvPort(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atoi(v) : 0;
}

struct Recorded {
  std::string method;
  std::string target;
  std::vector<HttpHeader> headers;
  std::string Header(const std::string& name) const {
    for (const auto& h : headers) {
      if (h.name.size() == name.size()) {
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) {
          same = std::tolower(static_cast<unsigned char>(h.name[i])) ==
                 std::tolower(static_cast<unsigned char>(name[i]));
        }
        if (same) return h.value;
      }
    }
    return "<none>";
  }
};

// The servers need to be there: a run outside ctest skips loudly; ctest's fixture script sets
// QV_TEST_REQUIRE_SERVERS so that a missing server fails.
class LivePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    http_port_ = EnvPort("QV_TEST_HTTP_PORT");
    hang_port_ = EnvPort("QV_TEST_HANG_PORT");
    nginx_port_ = EnvPort("QV_TEST_NGINX_PORT");
    if (http_port_ == 0 || nginx_port_ == 0 || hang_port_ == 0) {
      if (std::getenv("QV_TEST_REQUIRE_SERVERS") != nullptr) {
        FAIL() << "QV_TEST_*_PORT not set: the test servers are not running";
      }
      GTEST_SKIP() << "*** NO TEST SERVERS: run it through ctest, whose fixture starts them ***";
    }
    GetText(Server("/_reset"));
  }

  std::string Server(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + path;
  }
  std::string Nginx(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(nginx_port_) + path;
  }
  std::string Hang(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(hang_port_) + path;
  }

  static std::string GetText(const std::string& url) {
    FileTransferClient c;
    return c.GetString(url);
  }

  // The requests the scriptable server saw since the test began.
  std::vector<Recorded> Requests() const {
    // A record is a request line, then its headers, then a blank line. Only the blank line stores
    // it, so the log has to end with one for the last request to count.
    std::vector<Recorded> out;
    std::istringstream in(GetText(Server("/_log")));
    std::string line;
    Recorded cur;
    bool open = false;
    while (std::getline(in, line)) {
      if (line.empty()) {
        if (open) out.push_back(cur);
        cur = Recorded{};
        open = false;
        continue;
      }
      if (!open) {
        size_t sp = line.find(' ');
        cur.method = line.substr(0, sp);
        cur.target = line.substr(sp + 1);
        open = true;
      } else {
        size_t colon = line.find(':');
        // Skips the colon and the space after it: in "Range: bytes=5-" the colon is at 5 and the
        // value starts at 7.
        cur.headers.push_back({line.substr(0, colon), line.substr(colon + 2)});
      }
    }
    return out;
  }

  // Lines of nginx's access log: method uri status body_bytes_sent "range".
  std::vector<std::string> NginxLog() const {
    std::vector<std::string> out;
    std::istringstream in(GetText(Nginx("/_log")));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) out.push_back(line);
    }
    return out;
  }

  int http_port_ = 0, hang_port_ = 0, nginx_port_ = 0;
};

}  // namespace qv::test
