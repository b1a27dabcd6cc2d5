// A transport that plays back one scripted response per request and records the requests.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "http/http.h"

namespace qv::test {

struct ScriptedResponse {
  int code = 200;
  std::string text = "OK";
  HttpHeaders headers;
  std::vector<std::string> blocks;
  std::string fail_after_blocks;  // non-empty: the transport fails with this message at the end
  std::function<void(size_t block)> before_block;  // e.g. moves the fake clock
};

class FakeTransport final : public HttpTransport {
 public:
  struct Shared {
    std::deque<ScriptedResponse> script;
    std::vector<TransportRequest> requests;
    size_t blocks_delivered = 0;
  };
  explicit FakeTransport(Shared& shared) : shared_(shared) {}

  void Execute(const TransportRequest& request, const HttpSettings&,
               TransportSink& sink) override {
    shared_.requests.push_back(request);
    if (shared_.script.empty()) throw HttpClientError("no scripted response");
    ScriptedResponse r = shared_.script.front();
    shared_.script.pop_front();
    if (!sink.Start(r.code, r.text, r.headers)) return;
    if (request.method != "HEAD") {
      for (size_t i = 0; i < r.blocks.size(); ++i) {
        if (r.before_block) r.before_block(i);
        ++shared_.blocks_delivered;
        if (!sink.Data(r.blocks[i].data(), r.blocks[i].size())) return;
      }
    }
    if (!r.fail_after_blocks.empty()) throw HttpClientError(r.fail_after_blocks);
  }

 private:
  Shared& shared_;
};

}  // namespace qv::test
