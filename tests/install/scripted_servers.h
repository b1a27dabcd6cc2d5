// Scripted servers for the download loops, and a waiter whose clock only counts: tests of
// retries, mirrors and the manifest's fetch run without time passing.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "http/http.h"
#include "install/download_retry.h"
#include "transfer/file_transfer_client.h"

namespace qv::test {

// 1994-11-06 08:49:37 UTC
inline const std::chrono::system_clock::time_point kScriptNow =
    std::chrono::system_clock::time_point(std::chrono::seconds(784111777));

class CountingWaiter : public RetryWaiter {
 public:
  bool Wait(int64_t ms) override {
    waits.push_back(ms);
    if (cancel_at_wait > 0 && static_cast<int>(waits.size()) == cancel_at_wait) cancelled = true;
    return !cancelled;
  }
  bool Cancelled() const override { return cancelled; }
  std::chrono::system_clock::time_point Now() const override { return kScriptNow; }
  double Random() override { return 0.5; }
  std::vector<int64_t> waits;
  int cancel_at_wait = 0;
  bool cancelled = false;
};

// One package per host (or one file per path, when `files` is set: other paths are 404);
// each request answered by the host's script, then by serving the file (HEAD and ranged GET)
// once the script is used up.
class ScriptedServers final : public HttpTransport {
 public:
  struct Host {
    std::string body;
    // Per request, in order: "ok" (served), "refuse", "noname" (the name is unknown), a
    // status with an empty body ("503", "404"), "cut" (GET: half the body, then the
    // connection drops), "full" and "unwritable" (GET: half the body, then the partial file's
    // write fails: the volume is full, or not).
    std::vector<std::string> script;
    std::string retry_after;
    std::string etag;  // sent when set; an If-Range of another one gets the whole body
    std::map<std::string, std::string> files;  // path -> body
    bool head_without_length = false;
  };
  std::map<std::string, Host>* hosts;
  std::vector<std::string>* log;

  void Execute(const TransportRequest& request, const HttpSettings&, TransportSink& sink) override {
    std::string host = request.url.substr(7, request.url.find('/', 7) - 7);
    host = host.substr(host.rfind('@') + 1);
    Host& h = hosts->at(host);
    std::string range, if_range;
    for (const auto& header : request.headers) {
      if (header.name == "Range") range = header.value;
      if (header.name == "If-Range") if_range = header.value;
    }
    log->push_back(host + " " + request.method + (range.empty() ? "" : " " + range) +
                   (if_range.empty() ? "" : " If-Range " + if_range));
    if (!if_range.empty() && if_range != h.etag) range.clear();
    std::string step;
    if (!h.script.empty()) {
      step = h.script.front();
      h.script.erase(h.script.begin());
    }
    if (step == "refuse") {
      // Worded as a transport may word it, with the address.
      throw HttpClientError("refused: " + request.url,
                            TransferFault{TransferFailure::Network, 0, {}, "code 7",
                                          "connect to " + request.url + " failed"});
    }
    if (step == "noname") {
      throw HttpClientError("no such name", TransferFault{TransferFailure::NameNotFound, 0, {}, "code 6", {}});
    }
    std::string body = h.body;
    if (!h.files.empty()) {
      const auto file = h.files.find(request.url.substr(request.url.find('/', 7)));
      if (file == h.files.end() && step.empty()) step = "404";
      if (file != h.files.end()) body = file->second;
    }
    const bool served = step.empty() || step == "ok" || step == "cut" || step == "full" ||
                        step == "unwritable";
    if (!served) {
      HttpHeaders headers;
      if (!h.retry_after.empty()) headers.push_back({"Retry-After", h.retry_after});
      headers.push_back({"Content-Length", "0"});
      sink.Start(std::stoi(step), "Status", headers);
      return;
    }
    int64_t from = 0;
    if (!range.empty()) from = std::stoll(range.substr(6));
    const std::string rest = body.substr(static_cast<size_t>(from));
    HttpHeaders headers{{"Accept-Ranges", "bytes"}};
    if (request.method != "HEAD" || !h.head_without_length)
      headers.push_back({"Content-Length", std::to_string(rest.size())});
    if (!h.etag.empty()) headers.push_back({"ETag", h.etag});
    if (from > 0) {
      headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                              std::to_string(body.size() - 1) + "/" +
                                              std::to_string(body.size())});
    }
    if (!sink.Start(from > 0 ? 206 : 200, "OK", headers) || request.method == "HEAD") return;
    if (step == "cut") {
      sink.Data(rest.data(), rest.size() / 2);
      throw HttpClientError("cut", TransferFault{TransferFailure::CutBody, 0, {}, {}, {}});
    }
    if (step == "full" || step == "unwritable") {
      sink.Data(rest.data(), rest.size() / 2);
      if (step == "full") throw DiskFullError("磁盘空间不足，无法写入文件 p.zip.parts");
      throw InOutError("Stream write error");
    }
    sink.Data(rest.data(), rest.size());
  }
};

// A transfer client (overwriting, as the installer's) on scripted hosts, with the log of the
// requests they saw.
class ScriptedClient {
 public:
  ScriptedClient() : client(Transport(hosts, log)) { client.SetAllowOverwrite(true); }

  std::map<std::string, ScriptedServers::Host> hosts;
  std::vector<std::string> log;
  FileTransferClient client;

 private:
  static std::unique_ptr<HttpTransport> Transport(std::map<std::string, ScriptedServers::Host>& hosts,
                                                  std::vector<std::string>& log) {
    auto transport = std::make_unique<ScriptedServers>();
    transport->hosts = &hosts;
    transport->log = &log;
    return transport;
  }
};

}  // namespace qv::test
