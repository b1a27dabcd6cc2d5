// Access to tests/upload/file_server.py, the stand-in for the vendor's file server. Its ports
// come in through the environment (also under wine).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/text.h"
#include "http/http.h"
#include "os/stream.h"
#include "qv/build_config.h"

namespace qv::test {

struct Request {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  int64_t body_length = 0;
  std::string body_md5;
};

// Test output never shows the token.
inline std::string Redact(std::string text) {
  return ReplaceAll(std::move(text), build::kServerToken, "{token}");
}

// The server must be there: a run outside ctest skips loudly; ctest's fixture script sets
// QV_TEST_REQUIRE_SERVERS so that a missing server fails.
class FileServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* port = std::getenv("QV_TEST_UPLOAD_PORT");
    const char* closed = std::getenv("QV_TEST_UPLOAD_CLOSED_PORT");
    if (port == nullptr || closed == nullptr) {
      if (std::getenv("QV_TEST_REQUIRE_SERVERS") != nullptr) {
        FAIL() << "QV_TEST_UPLOAD_PORT not set: the file server is not running";
      }
      GTEST_SKIP() << "*** NO FILE SERVER: run it through ctest, whose fixture starts one ***";
    }
    base_ = std::string("http://127.0.0.1:") + port;
    closed_base_ = std::string("http://127.0.0.1:") + closed;
    Script({});
  }

  // Clears the record and the store, then stores `files` (name -> size, bytes i % 251) and
  // scripts the answers: `head` {"status", "length" or null}, `reply` {"status",
  // "content_type", "body"}; either null for the server's own answers.
  void Script(const nlohmann::json& files, const nlohmann::json& head = nullptr,
              const nlohmann::json& reply = nullptr) {
    nlohmann::json control = {{"token", build::kServerToken},
                              {"files", files.is_null() ? nlohmann::json::object() : files},
                              {"head", head},
                              {"reply", reply}};
    std::string text = control.dump();
    MemoryStream body;
    body.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    body.SetPosition(0);
    HttpClient http;
    HttpResponsePtr r = http.Post(base_ + "/_control", &body);
    ASSERT_EQ(r->StatusCode(), 200);
  }

  // The requests the server saw since the last Script.
  std::vector<Request> Requests() const {
    HttpClient http;
    auto log = nlohmann::json::parse(http.Get(base_ + "/_log")->ContentAsString());
    std::vector<Request> out;
    for (const auto& e : log) {
      Request r;
      r.method = e.at("method").get<std::string>();
      r.target = e.at("target").get<std::string>();
      for (const auto& h : e.at("headers")) {
        std::string name = h.at(0).get<std::string>();
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers[name] = h.at(1).get<std::string>();
      }
      r.body_length = e.at("body_length").get<int64_t>();
      r.body_md5 = e.at("body_md5").get<std::string>();
      out.push_back(std::move(r));
    }
    return out;
  }

  std::string base_;
  std::string closed_base_;
};

// Bytes i % 251 for i in [start, size): what the server stores for a scripted file.
inline std::string Pattern(int64_t size, int64_t start = 0) {
  std::string out;
  out.reserve(static_cast<size_t>(size > start ? size - start : 0));
  for (int64_t i = start; i < size; ++i) out += static_cast<char>(i % 251);
  return out;
}

}  // namespace qv::test
