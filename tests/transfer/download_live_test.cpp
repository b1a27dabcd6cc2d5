// Downloads against real peers on loopback: nginx, and our scriptable server for what nginx
// will not do. The same program runs natively (libcurl) and under wine (WinHTTP).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../common/case_name.h"
#include "../common/temp_dir.h"
#include "base/exceptions.h"
#include "live_peers.h"
#include "os/file.h"
#include "qv/build_config.h"
#include "transfer/partial_file.h"

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

namespace qv {
namespace {

using test::LivePeers;
using test::Pattern;
using test::ReadAll;

class Download : public LivePeers {
 protected:
  std::string Dest() const { return dir_.File("out.bin"); }
  std::string Parts() const { return dir_.File("out.bin.parts"); }
  void WriteParts(const std::string& content) const { dir_.Write("out.bin.parts", content); }
  const test::Recorded* LastGet() {
    requests_ = Requests();
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
      if (it->method == "GET") return &*it;
    }
    return nullptr;
  }

  test::TempDir dir_;
  std::vector<test::Recorded> requests_;
};

TEST_F(Download, EscapedURLMarkerAndHeadersAreSentAsDescribed) {
  FileTransferClient c;
  ASSERT_TRUE(c.DownloadFile(Server("/ranges/1000/a#b%c.bin"), Dest(), true));
  EXPECT_EQ(ReadAll(Dest()), Pattern(1000));
  EXPECT_FALSE(FileExists(Parts()));
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 2u);
  const std::string target =
      std::string("/ranges/1000/a~@~b~^~c.bin?") + build::kServerToken + "-DL";
  EXPECT_EQ(reqs[0].method, "HEAD");
  EXPECT_EQ(reqs[0].target, target);
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].target, target);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(r.Header("User-Agent"), "derUR URI Client/1.0");
  }
  EXPECT_EQ(reqs[1].Header("Range"), "<none>");
}

// WinHTTP would put a fragment on the request line; curl drops it.
TEST_F(Download, FragmentOfTheAddressIsNeverSent) {
  HttpClient client;
  client.Get(Server("/ranges/10/f.bin?q=1#part"));
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/ranges/10/f.bin?q=1");
}

TEST_F(Download, ConfiguredHeadersGoWithBothRequests) {
  FileTransferClient c;
  c.SetAccept("application/zip");
  c.SetAcceptLanguage("zh-CN");
  ASSERT_TRUE(c.DownloadFile(Server("/ranges/10/h.bin"), Dest(), false));
  for (const auto& r : Requests()) {
    EXPECT_EQ(r.Header("Accept"), "application/zip");
    EXPECT_EQ(r.Header("Accept-Language"), "zh-CN");
  }
}

// Expected message: exact text, or "*" for any message (backends word their own).
struct ServerCase {
  const char* fault;
  const char* path;
  int64_t size;          // of the remote file
  int64_t parts_before;   // -1 no partial file; else its length (pattern bytes, or 'Z' past size)
  const char* range;     // Range of the GET, "<none>" for a plain one
  const char* error;     // nullptr: succeeds with the file under Dest
  int64_t parts_after;    // size of the partial file after a failure, -1 none
};

class DownloadCases : public Download, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(DownloadCases, EndAsExpected) {
  const ServerCase& k = GetParam();
  if (k.parts_before >= 0) {
    std::string p = Pattern(std::min(k.parts_before, k.size));
    p.resize(static_cast<size_t>(k.parts_before), 'Z');
    WriteParts(p);
  }
  FileTransferClient c;
  c.SetMaxRedirects(3);
  if (k.error == nullptr) {
    ASSERT_TRUE(c.DownloadFile(Server(k.path), Dest(), false));
    EXPECT_EQ(ReadAll(Dest()), Pattern(k.size));
    EXPECT_FALSE(FileExists(Parts()));
  } else {
    try {
      c.DownloadFile(Server(k.path), Dest(), false);
      FAIL() << "no exception";
    } catch (const HttpClientError& e) {
      if (std::string(k.error) != "*") {
        EXPECT_EQ(e.Message(), k.error);
      }
      EXPECT_FALSE(e.Message().empty());
      EXPECT_EQ(e.Message().find(build::kServerToken), std::string::npos);
    }
    EXPECT_FALSE(FileExists(Dest()));
    if (k.parts_after >= 0) {
      ASSERT_TRUE(FileExists(Parts()));
      std::string parts = ReadAll(Parts());
      EXPECT_EQ(static_cast<int64_t>(parts.size()), k.parts_after);
      EXPECT_EQ(parts, Pattern(k.parts_after)) << "the partial file holds foreign bytes";
    }
  }
  const test::Recorded* get = LastGet();
  if (std::string(k.range) != "-") {
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get->Header("Range"), k.range);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadCases,
    ::testing::Values(
        ServerCase{"a partial file is resumed from its end", "/ranges/100000/f", 100000, 40000,
                   "bytes=40000-", nullptr, -1},
        ServerCase{"without Accept-Ranges the partial file is dropped", "/norange/100000/f",
                   100000, 40000, "<none>", nullptr, -1},
        ServerCase{"a partial file longer than the file is dropped", "/ranges/1000/f", 1000,
                   1500, "<none>", nullptr, -1},
        ServerCase{"a 200 answer to a range must not land after the old bytes",
                   "/range200/100000/f", 100000, 40000, "bytes=40000-", nullptr, -1},
        ServerCase{"a 206 from an earlier offset replaces the overlap",
                   "/rangefromzero/100000/f", 100000, 40000, "bytes=40000-", nullptr, -1},
        ServerCase{"a 206 from a later offset must not be appended", "/rangeahead/100000/f",
                   100000, 40000, "bytes=40000-", "*", 40000},
        ServerCase{"a whole partial file answered 416 is moved into place", "/ranges/1000/f",
                   1000, 1000, "bytes=1000-", nullptr, -1},
        ServerCase{"a whole partial file answered 204 is moved into place", "/end204/1000/f",
                   1000, 1000, "bytes=1000-", nullptr, -1},
        ServerCase{"a whole partial file answered with an empty 200 is not truncated",
                   "/end200/1000/f", 1000, 1000, "bytes=1000-", nullptr, -1},
        ServerCase{"a whole partial file answered with an empty 206 is moved into place",
                   "/end206/1000/f", 1000, 1000, "bytes=1000-", nullptr, -1},
        ServerCase{"a HEAD 404 leaves the length to the GET", "/head404/5000/f", 5000, -1,
                   "<none>", nullptr, -1},
        ServerCase{"a 404 page is not stored as the file", "/status404/0/f", 0, -1, "<none>",
                   "服务器返回错误 404: Not Found", 0},
        ServerCase{"a dropped connection fails and keeps what came", "/drop/100000/f", 100000,
                   -1, "<none>", "*", 50000},
        ServerCase{"a body longer than its length keeps only the announced bytes",
                   "/long/1000/f", 1000, -1, "<none>", nullptr, -1},
        ServerCase{"a chunked body without a length cannot be checked", "/chunked/5000/f",
                   5000, -1, "<none>", "下载文件出错", 5000},
        ServerCase{"a zero-length file cannot be checked", "/zero/0/f", 0, -1, "<none>",
                   "下载文件出错", 0},
        ServerCase{"redirects within the limit are followed", "/redirect/3000/3/f", 3000, -1,
                   "<none>", nullptr, -1},
        ServerCase{"redirects past the limit fail", "/redirect/3000/4/f", 3000, -1, "-", "*",
                   -1},
        ServerCase{"a redirect to another scheme is not followed", "/redirectftp/0/f", 0, -1,
                   "-", "*", -1}),
    test::FaultName{});

// --- a resume of a file that may have changed on the server meanwhile

// The server's /changing/ file in its version n: another file of the same length.
std::string ChangingBody(int64_t size, int version) {
  std::string out;
  for (int64_t i = 0; i < size; ++i) out += static_cast<char>((i + 17 * version) % 251);
  return out;
}

struct ChangeCase {
  const char* fault;
  const char* validators;  // what the server sends: strong, weak, date, none, ignore
  const char* change;      // "": none; "now": before the resume; "atget": after its HEAD
  // Range and If-Range of each GET of the resume.
  std::vector<std::pair<std::string, std::string>> gets;
  int version;  // of the file that must arrive
};

class ChangedFile : public Download, public ::testing::WithParamInterface<ChangeCase> {};

// A first run is cut after half the file; a later run (a new component: only what is on the
// disk carries over) resumes it, or starts over when the server's file is another one.
TEST_P(ChangedFile, IsNeverSplicedOntoTheOldPart) {
  const ChangeCase& k = GetParam();
  const int64_t size = 100000;
  const std::string url = Server(std::string("/changing/100000/") + k.validators + "/f.bin");
  {
    FileTransferClient first;
    EXPECT_THROW(first.DownloadFile(url, Dest(), false), HttpClientError);
  }
  ASSERT_EQ(ReadAll(Parts()), ChangingBody(size / 2, 0));
  const std::optional<FileVersion> kept = ReadPartialVersion(Parts());
  ASSERT_TRUE(kept) << "no version was kept beside the partial file";
  EXPECT_EQ(kept->length, size);
  if (*k.change != '\0') GetText(Server(std::string("/_change/") + k.change + "/f.bin"));
  const size_t before = Requests().size();

  FileTransferClient later;
  ASSERT_TRUE(later.DownloadFile(url, Dest(), false));
  EXPECT_EQ(ReadAll(Dest()), ChangingBody(size, k.version)) << "the file is not one whole version";
  EXPECT_FALSE(FileExists(Parts()));
  EXPECT_FALSE(FileExists(VersionFileName(Parts()))) << "the version outlived its partial file";
  std::vector<std::pair<std::string, std::string>> gets;
  const std::vector<test::Recorded> requests = Requests();
  for (size_t i = before; i < requests.size(); ++i) {
    if (requests[i].method == "GET") {
      gets.emplace_back(requests[i].Header("Range"), requests[i].Header("If-Range"));
    }
  }
  EXPECT_EQ(gets, k.gets);
}

const std::pair<std::string, std::string> kWhole{"<none>", "<none>"};
const std::string kHalf = "bytes=50000-";
const std::string kFirstDate = "Sun, 13 Sep 2020 12:26:40 GMT";  // of version 0

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedFile,
    ::testing::Values(
        ChangeCase{"an unchanged file with an ETag was not resumed under it", "strong", "",
                   {{kHalf, "\"v0\""}}, 0},
        ChangeCase{"a file changed after the probe was spliced although If-Range said so",
                   "strong", "atget", {{kHalf, "\"v0\""}}, 1},
        ChangeCase{"a file whose ETag changed was resumed", "strong", "now", {kWhole}, 1},
        ChangeCase{"an unchanged file with a date was not resumed under it", "date", "",
                   {{kHalf, kFirstDate}}, 0},
        ChangeCase{"a file changed after the probe was spliced although its date said so",
                   "date", "atget", {{kHalf, kFirstDate}}, 1},
        ChangeCase{"a weak ETag was sent in If-Range", "weak", "", {{kHalf, "<none>"}}, 0},
        ChangeCase{"a part under another weak ETag was spliced", "weak", "atget",
                   {{kHalf, "<none>"}, kWhole}, 1},
        ChangeCase{"a file whose weak ETag changed was resumed", "weak", "now", {kWhole}, 1},
        ChangeCase{"a file without validators was not resumed by its length", "none", "",
                   {{kHalf, "<none>"}}, 0},
        ChangeCase{"a part under another ETag from a server ignoring If-Range was spliced",
                   "ignore", "atget", {{kHalf, "\"v0\""}, kWhole}, 1}),
    test::FaultName{});

TEST_F(Download, DroppedDownloadResumesWithTheMissingBytes) {
  FileTransferClient c;
  EXPECT_THROW(c.DownloadFile(Server("/dropfirst/200000/f"), Dest(), false),
               HttpClientError);
  ASSERT_EQ(ReadAll(Parts()).size(), 100000u);
  int64_t first_start = -1;
  c.OnDownloadProgress = [&](void*, int64_t start, int64_t, int64_t, int64_t, uint32_t,
                             uint32_t, int64_t, bool&) {
    if (first_start < 0) first_start = start;
  };
  ASSERT_TRUE(c.DownloadFile(Server("/dropfirst/200000/f"), Dest(), false));
  EXPECT_EQ(ReadAll(Dest()), Pattern(200000));
  EXPECT_EQ(LastGet()->Header("Range"), "bytes=100000-");
  EXPECT_EQ(first_start, 100000);
}

TEST_F(Download, CancelEndsQuietlyAndTheNextCallResumes) {
  FileTransferClient c;
  std::vector<bool> completed;
  c.OnRequestCompleted = [&](void*, bool r) { completed.push_back(r); };
  c.OnDownloadProgress = [&](void*, int64_t, int64_t, int64_t, int64_t, uint32_t, uint32_t,
                             int64_t, bool&) { c.SetCancelDownload(true); };
  const int64_t size = 16384 * 24;  // 2.4 s at the server's pace
  EXPECT_FALSE(c.DownloadFile(Server("/trickle/393216/f"), Dest(), false));
  EXPECT_EQ(completed, std::vector<bool>{false});
  const std::string kept = ReadAll(Parts());
  ASSERT_GT(kept.size(), 0u);
  ASSERT_LT(static_cast<int64_t>(kept.size()), size);
  EXPECT_EQ(kept, Pattern(static_cast<int64_t>(kept.size())));

  c.OnDownloadProgress = nullptr;
  ASSERT_TRUE(c.DownloadFile(Server("/trickle/393216/f"), Dest(), false));
  EXPECT_EQ(ReadAll(Dest()), Pattern(size));
  EXPECT_EQ(LastGet()->Header("Range"), "bytes=" + std::to_string(kept.size()) + "-");
}

TEST_F(Download, CancelFromTheProgressHandlerIsAnError) {
  FileTransferClient c;
  c.OnDownloadProgress = [&](void*, int64_t, int64_t, int64_t, int64_t, uint32_t, uint32_t,
                             int64_t, bool& cancel) { cancel = true; };
  try {
    c.DownloadFile(Server("/trickle/393216/f"), Dest(), false);
    FAIL() << "no exception";
  } catch (const HttpClientError& e) {
    EXPECT_EQ(e.Message(), "下载文件出错");
  }
}

TEST_F(Download, SilentServerEndsWithTheResponseTimeout) {
  FileTransferClient c;
  c.SetResponseTimeout(2000);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(c.DownloadFile(Server("/slow/1000/f"), Dest(), false), HttpClientError);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::milliseconds(7000));  // the server holds out for 8 s
  EXPECT_EQ(ReadAll(Parts()).size(), 10u);
}

TEST_F(Download, PortThatNeverAnswersEndsAfterTheTimeouts) {
  FileTransferClient c;
  c.SetConnectionTimeout(5000);
  c.SetResponseTimeout(5000);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(c.DownloadFile(Hang("/f"), Dest(), false), HttpClientError);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(4500));
  EXPECT_LT(took, std::chrono::milliseconds(12000));
}

TEST_F(Download, KeptDestinationOfTheRightSizeIsNotFetched) {
  dir_.Write("out.bin", Pattern(1000));
  FileTransferClient c;
  int events = 0;
  c.OnDownloadProgress = [&](void*, int64_t, int64_t, int64_t, int64_t, uint32_t, uint32_t,
                             int64_t, bool&) { ++events; };
  ASSERT_TRUE(c.DownloadFile(Server("/ranges/1000/f"), Dest(), false));
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "HEAD");
  EXPECT_EQ(events, 0);
  EXPECT_FALSE(FileExists(Parts()));
}

TEST_F(Download, KeptDestinationOfAnotherSizeGetsTheNextFreeName) {
  dir_.Write("out.bin", "old");
  FileTransferClient c;
  ASSERT_TRUE(c.DownloadFile(Server("/ranges/1000/f"), Dest(), false));
  EXPECT_EQ(ReadAll(Dest()), "old");
  EXPECT_EQ(ReadAll(dir_.File("out(1).bin")), Pattern(1000));
}

TEST_F(Download, OverwriteDeletesTheDestinationEvenWhenTheTransferFails) {
  dir_.Write("out.bin", "old");
  FileTransferClient c;
  c.SetAllowOverwrite(true);
  EXPECT_THROW(c.DownloadFile(Server("/status404/0/f"), Dest(), false), HttpClientError);
  EXPECT_FALSE(FileExists(Dest()));
}

TEST_F(Download, MissingFoldersAreCreated) {
  FileTransferClient c;
  const std::string dest = dir_.File("a") + std::string(1, kPathDelim) + "b" +
                           std::string(1, kPathDelim) + "out.bin";
  ASSERT_TRUE(c.DownloadFile(Server("/ranges/1000/f"), dest, false));
  EXPECT_EQ(ReadAll(dest), Pattern(1000));
}

TEST_F(Download, GetStreamKeepsAnErrorBodyAndGetStringDecodesItsCharset) {
  FileTransferClient c;
  auto stream = c.GetStream(Server("/status404/0/x"));
  EXPECT_EQ(stream->Size(), 8);
  stream->SetPosition(0);
  std::string body(8, '\0');
  stream->ReadBuffer(body.data(), 8);
  EXPECT_EQ(body, "not here");
  EXPECT_EQ(c.GetString(Server("/latin1/0/x")), "caf\xC3\xA9");
}

struct CharsetCase {
  const char* fault;
  const char* charset;
  const char* text;  // UTF-8
};

class ReplyCharset : public Download, public ::testing::WithParamInterface<CharsetCase> {};

// The server's own words, whatever charset it wrote them in.
TEST_P(ReplyCharset, GetStringDecodesIt) {
  FileTransferClient c;
  EXPECT_EQ(c.GetString(Server(std::string("/charset/0/") + GetParam().charset)),
            GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyCharset,
    ::testing::Values(
        CharsetCase{"GBK passed through raw", "gbk", "{\"status\":1,\"message\":\"空间不足\"}"},
        CharsetCase{"GB2312 labelled GBK passed through raw", "GB2312",
                    "{\"status\":1,\"message\":\"空间不足\"}"},
        CharsetCase{"GB18030 passed through raw", "gb18030",
                    "{\"status\":1,\"message\":\"空间不足 café\"}"},
        CharsetCase{"UTF-16 with a byte-order mark passed through raw", "utf-16",
                    "{\"status\":1,\"message\":\"空间不足 café €\"}"},
        CharsetCase{"UTF-16LE without a mark passed through raw", "utf-16le",
                    "{\"status\":1,\"message\":\"空间不足 café €\"}"},
        CharsetCase{"UTF-16BE without a mark passed through raw", "utf-16be",
                    "{\"status\":1,\"message\":\"空间不足 café €\"}"},
        CharsetCase{"Windows-1252 0x80 read as a Latin-1 control", "windows-1252",
                    "{\"status\":1,\"message\":\"café €\"}"},
        CharsetCase{"Latin-1 not decoded", "iso-8859-1", "{\"status\":1,\"message\":\"café \u00a0\"}"},
        CharsetCase{"UTF-8 altered", "utf-8", "{\"status\":1,\"message\":\"空间不足 café €\"}"}),
    test::FaultName{});

struct FailureCase {
  const char* fault;
  const char* url;       // "hang" for the port that never answers, "https-hang" the same as https
  const char* sentence;  // the start of the message; the backend's code follows in parentheses
  bool certificate_hook = false;  // on Windows the certificate is then fetched before WinHTTP
};

class NetworkFailure : public Download, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(NetworkFailure, ReadsAsAPlainSentenceWithTheCode) {
  const FailureCase& k = GetParam();
  HttpClient client;
  client.Settings().connection_timeout = 3000;
  client.Settings().response_timeout = 1500;
  if (k.certificate_hook) {
    client.OnValidateServerCertificate = [](void*, const CertificateInfo&, bool&) {};
  }
  const std::string url = std::string(k.url) == "hang"         ? Hang("/f")
                          : std::string(k.url) == "https-hang" ? "https" + Hang("/f").substr(4)
                                                               : k.url;
  const auto t0 = std::chrono::steady_clock::now();
  try {
    client.Get(url);
    FAIL() << "no exception";
  } catch (const HttpClientError& e) {
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    const std::string& m = e.Message();
    EXPECT_EQ(m.rfind(k.sentence, 0), 0u) << m;
    const size_t open = m.rfind(" (");
    ASSERT_NE(open, std::string::npos) << m;
    const std::string code = m.substr(open + 2);
    EXPECT_TRUE(code.rfind("curl error ", 0) == 0 || code.rfind("WinHTTP error ", 0) == 0) << m;
    EXPECT_EQ(code.back(), ')') << m;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkFailure,
    ::testing::Values(
        FailureCase{"a refused connection reads as a bare error number", "http://127.0.0.1:1/f",
                    "无法连接服务器: 连接被拒绝"},
        FailureCase{"an unknown host name reads as a bare error number",
                    "http://qv-no-such-host.invalid/f", "找不到服务器的地址 (域名无法解析)"},
        FailureCase{"a silent server reads as a bare error number", "hang",
                    "服务器未能及时响应"},
        FailureCase{"a refused secure connection checked before sending reads as a bare error number",
                    "https://127.0.0.1:1/f",
                    "无法连接服务器: 连接被拒绝", true},
        FailureCase{"a silent secure peer holds the certificate check past the time-outs",
                    "https-hang", "服务器未能及时响应", true}),
    test::FaultName{});

// --- nginx

TEST_F(Download, NginxAnswersTheProbeWithLengthAndRanges) {
  HttpClient client;
  HttpResponsePtr r = client.Head(Nginx("/file.bin"));
  EXPECT_EQ(r->StatusCode(), 200);
  EXPECT_EQ(r->ContentLength(), 3 * 1024 * 1024 + 17);
  EXPECT_EQ(r->HeaderValue("accept-ranges"), "bytes");
}

TEST_F(Download, NginxResumeFetchesOnlyTheMissingBytes) {
  const int64_t size = 3 * 1024 * 1024 + 17;
  const int64_t have = 1234567;
  WriteParts(Pattern(have));
  FileTransferClient c;
  ASSERT_TRUE(c.DownloadFile(Nginx("/file.bin"), Dest(), false));
  EXPECT_EQ(ReadAll(Dest()), Pattern(size));
  auto log = NginxLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "HEAD /file.bin 200 0 \"-\"");
  EXPECT_EQ(log.back(), "GET /file.bin 206 " + std::to_string(size - have) + " \"bytes=" +
                            std::to_string(have) + "-\"");
}

// nginx honours both validators a partial file may keep: the missing bytes come as a 206.
TEST_F(Download, NginxResumesAPartialFileUnderItsValidator) {
  const int64_t size = 3 * 1024 * 1024 + 17;
  const int64_t have = 1234567;
  HttpClient client;
  const FileVersion served = VersionOf(*client.Head(Nginx("/file.bin")));
  ASSERT_FALSE(served.etag.empty());
  ASSERT_FALSE(served.last_modified.empty());
  FileVersion by_date = served;
  by_date.etag.clear();
  by_date.date = "Fri, 01 Jan 2100 00:00:00 GMT";  // long after it, so the date is strong
  for (const FileVersion& kept : {served, by_date}) {
    const std::string if_range = kept.IfRangeValue();
    ASSERT_FALSE(if_range.empty());
    WriteParts(Pattern(have));
    WritePartialVersion(Parts(), kept);
    FileTransferClient c;
    ASSERT_TRUE(c.DownloadFile(Nginx("/file.bin"), Dest(), false)) << if_range;
    EXPECT_EQ(ReadAll(Dest()), Pattern(size)) << if_range;
    EXPECT_EQ(NginxLog().back(), "GET /file.bin 206 " + std::to_string(size - have) + " \"bytes=" +
                                     std::to_string(have) + "-\"")
        << if_range;
    ASSERT_TRUE(DeleteFileAt(Dest()));
  }
}

TEST_F(Download, NginxServesTheEscapedName) {
  FileTransferClient c;
  ASSERT_TRUE(c.DownloadFile(Nginx("/a#b%c.bin"), Dest(), false));
  EXPECT_EQ(ReadAll(Dest()), Pattern(5000));
}

TEST_F(Download, NginxNotFoundProbeEndsWithTheServerError) {
  FileTransferClient c;
  try {
    c.DownloadFile(Nginx("/missing.bin"), Dest(), false);
    FAIL() << "no exception";
  } catch (const HttpClientError& e) {
    EXPECT_EQ(e.Message(), "服务器返回错误 404: Not Found");
  }
  auto log = NginxLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2].substr(0, 22), "HEAD /missing.bin 404 ");
  EXPECT_EQ(ReadAll(Parts()), "");
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

class ClientSettings : public test::LivePeers {};

TEST_F(ClientSettings, CookiesAreKeptOnlyWhenAllowed) {
  for (bool allow : {true, false}) {
    GetText(Server("/_reset"));
    FileTransferClient c;
    c.SetAllowCookies(allow);
    c.GetString(Server("/setcookie/0/a"));
    c.GetString(Server("/ranges/10/b"));
    auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].Header("Cookie"), allow ? "qvsession=abc" : "<none>") << allow;
  }
}

TEST_F(ClientSettings, GivenProxyCarriesTheRequests) {
  FileTransferClient c;
  ProxyConfig proxy;
  proxy.host = "127.0.0.1";
  proxy.port = http_port_;
  c.SetProxySettings(proxy);
  EXPECT_EQ(c.ProxySettings().port, http_port_);
  test::TempDir dir;
  ASSERT_TRUE(c.DownloadFile("http://files.example.invalid/ranges/1000/p.bin",
                             dir.File("p.bin"), false));
  EXPECT_EQ(ReadAll(dir.File("p.bin")), Pattern(1000));
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The absolute form, with or without the default port.
  EXPECT_EQ(reqs[1].target.rfind("http://files.example.invalid", 0), 0u) << reqs[1].target;
  EXPECT_TRUE(reqs[1].target.ends_with("/ranges/1000/p.bin")) << reqs[1].target;
}

#ifndef _WIN32
// On Linux the usual proxy environment applies when no proxy is given.
TEST_F(ClientSettings, ProxyEnvironmentIsHonoured) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(http_port_);
  setenv("http_proxy", proxy.c_str(), 1);
  FileTransferClient c;
  std::string body = c.GetString("http://files.example.invalid/ranges/5/e.bin");
  unsetenv("http_proxy");
  EXPECT_EQ(body, Pattern(5));
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "http://files.example.invalid/ranges/5/e.bin");
}
#endif

}  // namespace
}  // namespace qv

namespace qv {
namespace {

class Tls : public test::LivePeers {};

// The peer is always checked: a certificate the system does not trust ends the call before
// any request goes out, and the validation event cannot wave it through.
TEST_F(Tls, UntrustedCertificateIsRefused) {
  const int port = test::EnvPort("QV_TEST_TLS_PORT");
  ASSERT_NE(port, 0) << "QV_TEST_TLS_PORT not set";
  const size_t before = NginxLog().size();
  for (bool hook : {false, true}) {
    FileTransferClient c;
    int asked = 0;
    if (hook) {
      c.SetOnValidateServerCertificate([&](void*, const CertificateInfo&, bool& accepted) {
        ++asked;
        accepted = true;
      });
    }
    test::TempDir dir;
    try {
      c.DownloadFile("https://127.0.0.1:" + std::to_string(port) + "/file.bin",
                     dir.File("t.bin"), false);
      ADD_FAILURE() << "the untrusted peer was accepted";
    } catch (const HttpClientError& e) {
      // A sentence, not a bare code (wine's WinHTTP has no text for its secure failures).
      EXPECT_FALSE(e.Message().starts_with("WinHTTP error")) << e.Message();
    }
    EXPECT_FALSE(FileExists(dir.File("t.bin")));
    EXPECT_EQ(asked, 0);
  }
  EXPECT_EQ(NginxLog().size(), before);
}

// A peer whose certificate the test runs make trusted (transfer.sh adds its authority).
class TrustedTls : public test::LivePeers {
 protected:
  void SetUp() override {
    LivePeers::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    port_ = test::EnvPort("QV_TEST_TRUSTED_TLS_PORT");
    ASSERT_NE(port_, 0) << "QV_TEST_TRUSTED_TLS_PORT not set";
  }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Request bytes the peer received on each connection, after the handshake.
  std::vector<int> TlsLog() const {
    std::vector<int> out;
    std::istringstream in(GetText(Server("/_tlslog")));
    for (int n; in >> n;) out.push_back(n);
    return out;
  }
  int port_ = 0;
};

#ifdef _WIN32
bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The key containers of the provider a client certificate's key is put in; -1 when unknown.
int KeyContainerCount() {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                            CRYPT_VERIFYCONTEXT)) {
    return -1;
  }
  int count = 0;
  char name[1024];
  DWORD size = sizeof(name);
  for (DWORD flag = CRYPT_FIRST;
       CryptGetProvParam(provider, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &size, flag);
       flag = CRYPT_NEXT) {
    ++count;
    size = sizeof(name);
  }
  CryptReleaseContext(provider, 0);
  return count;
}
#endif

struct HookCase {
  const char* fault;
  const char* method;
  bool accept;
};

class CertificateHook : public TrustedTls, public ::testing::WithParamInterface<HookCase> {};

// The handler is asked during the handshake: a refusal lets no byte of the request, nor of
// an upload's body, reach the peer.
TEST_P(CertificateHook, IsAskedBeforeTheRequestLeaves) {
  const HookCase& k = GetParam();
  HttpClient client;
  int asked = 0;
  CertificateInfo seen;
  client.OnValidateServerCertificate = [&](void*, const CertificateInfo& cert, bool& accepted) {
    ++asked;
    seen = cert;
    accepted = k.accept;
  };
  MemoryStream body;
  const std::string data = Pattern(5000);
  body.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  body.SetPosition(0);
  auto run = [&] {
    return std::string(k.method) == "POST" ? client.Post(Url("/upload"), &body)
                                           : client.Get(Url("/file"));
  };
  if (k.accept) {
    HttpResponsePtr r = run();
    EXPECT_EQ(r->StatusCode(), 200);
    EXPECT_EQ(r->ContentAsString(), "ok");
    // A connection that only showed the certificate may come first, with no request bytes.
    const std::vector<int> log = TlsLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](int n) { return n > 0; }))
        << "no connection carried the request";
  } else {
    try {
      run();
      FAIL() << "the refused peer got the request";
    } catch (const HttpClientError& e) {
      EXPECT_NE(e.Message().find("被拒绝"), std::string::npos) << e.Message();
    }
    for (int n : TlsLog()) EXPECT_EQ(n, 0) << "request bytes reached the refused peer";
  }
  EXPECT_GE(asked, 1);
  EXPECT_NE(seen.subject.find("127.0.0.1"), std::string::npos) << seen.subject;
  EXPECT_NE(seen.issuer.find("Quorvane Test Root"), std::string::npos) << seen.issuer;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CertificateHook,
    ::testing::Values(
        HookCase{"a refused certificate was asked about after the request left", "GET", false},
        HookCase{"a refused certificate was asked about after the upload's body left", "POST",
                 false},
        HookCase{"an accepted certificate kept the request from going out", "GET", true}),
    test::FaultName{});

// Each request asks at most once, however many handshakes the transport makes for it; a
// server already accepted may not be asked again (WinHTTP's kept approval) or may (curl's
// new connection), but never twice for one request.
TEST_F(TrustedTls, CertificateHookIsAskedAtMostOncePerRequest) {
  HttpClient client;
  int asked = 0;
  client.OnValidateServerCertificate = [&](void*, const CertificateInfo&, bool& accepted) {
    ++asked;
    accepted = true;
  };
  for (int request = 1; request <= 2; ++request) {
    const int before = asked;
    EXPECT_EQ(client.Get(Url("/file"))->StatusCode(), 200);
    EXPECT_LE(asked - before, 1) << "request " << request;
    EXPECT_GE(asked, 1) << "request " << request;
  }
}

struct RedirectHookCase {
  const char* fault;
  bool accept_other;  // the answer for the server the redirect leads to
};

class CertificateHookOnRedirect : public TrustedTls,
                                  public ::testing::WithParamInterface<RedirectHookCase> {};

// A redirect to another secure server is asked about under that server's name, and a refusal
// there ends the request.
TEST_P(CertificateHookOnRedirect, AsksAboutTheServerItLeadsTo) {
  const RedirectHookCase& k = GetParam();
  HttpClient client;
  std::vector<std::string> hosts;
  client.OnValidateServerCertificate = [&](void*, const CertificateInfo& cert, bool& accepted) {
    hosts.push_back(cert.host);
    accepted = cert.host != "127.0.0.2" || k.accept_other;
  };
  if (k.accept_other) {
    HttpResponsePtr r = client.Get(Url("/toother/x"));
    EXPECT_EQ(r->StatusCode(), 200);
    EXPECT_EQ(r->ContentAsString(), "ok");
  } else {
    try {
      client.Get(Url("/toother/x"));
      FAIL() << "the refused server's answer was taken";
    } catch (const HttpClientError& e) {
      EXPECT_NE(e.Message().find("被拒绝"), std::string::npos) << e.Message();
    }
  }
  ASSERT_FALSE(hosts.empty());
  EXPECT_EQ(hosts.front(), "127.0.0.1");
  EXPECT_EQ(hosts.back(), "127.0.0.2") << "the redirect's server was not asked about by name";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CertificateHookOnRedirect,
    ::testing::Values(
        RedirectHookCase{"the server a redirect leads to was shown under the first one's name",
                         true},
        RedirectHookCase{"a refused server a redirect leads to was read anyway", false}),
    test::FaultName{});

// A client certificate offered to a peer that never asks for one changes nothing, on both
// builds (WinHTTP refused every request once one was given).
TEST_F(TrustedTls, ClientCertificateNobodyAsksForIsNoHindrance) {
  ASSERT_NE(std::getenv("QV_TEST_CLIENT_CERT"), nullptr);
  ASSERT_NE(std::getenv("QV_TEST_CLIENT_KEY"), nullptr);
  for (const std::string& url : {Url("/file"), Server("/ranges/10/f")}) {
    HttpClient client;
    int offered = 0;
    client.OnNeedClientCertificate = [&](void*, const std::string&, ClientCertificate& cert,
                                         bool& provided) {
      ++offered;
      cert.cert_file = std::getenv("QV_TEST_CLIENT_CERT");
      cert.key_file = std::getenv("QV_TEST_CLIENT_KEY");
      provided = true;
    };
    HttpResponsePtr r = client.Get(url);
    EXPECT_EQ(r->StatusCode(), 200) << url;
    EXPECT_EQ(offered, 1);
  }
}

// A peer that wants a client certificate its authority signed. Files are named as
// servers.sh writes them; "" is no file, "-" no certificate at all.
struct ClientFilesCase {
  const char* fault;
  const char* cert_file;
  const char* key_file;
  bool right_password;
  // None when the peer must answer.
  std::optional<ClientCertificateFailure> failure;
  const char* detail = "";  // the message's detail, other than a file's name
};

class ClientCertificateFiles : public TrustedTls,
                               public ::testing::WithParamInterface<ClientFilesCase> {};

TEST_P(ClientCertificateFiles, AreReadAlikeOnBothBuilds) {
  const ClientFilesCase& k = GetParam();
  const int port = test::EnvPort("QV_TEST_CLIENT_AUTH_TLS_PORT");
  ASSERT_NE(port, 0) << "QV_TEST_CLIENT_AUTH_TLS_PORT not set";
  const char* folder = std::getenv("QV_TEST_CLIENT_FILES");
  const char* right = std::getenv("QV_TEST_CLIENT_KEY_PASSWORD");
  ASSERT_TRUE(folder != nullptr && right != nullptr);
  const std::string wrong = "Not-The-Key-Pass";
  auto path = [&](const char* name) {
    return *name == '\0' ? std::string() : std::string(folder) + "/" + name;
  };
  HttpClient client;
  client.OnNeedClientCertificate = [&](void*, const std::string&, ClientCertificate& cert,
                                       bool& provided) {
    if (std::string(k.cert_file) == "-") return;
    cert.cert_file = path(k.cert_file);
    cert.key_file = path(k.key_file);
    cert.key_password = k.right_password ? right : wrong;
    provided = true;
  };
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/file";
#ifndef _WIN32
  // OpenSSL takes every kind of key; the Windows build only RSA keys.
  if (k.failure == ClientCertificateFailure::UnsupportedKey) {
    EXPECT_EQ(client.Get(url)->StatusCode(), 200);
    return;
  }
#endif
#ifdef _WIN32
  // The key is put in a key container for the request only, also when the request fails.
  const int containers = KeyContainerCount();
  struct NoContainerLeft {
    int before;
    ~NoContainerLeft() { EXPECT_EQ(KeyContainerCount(), before) << "a key container was left"; }
  } no_container_left{containers};
#endif
  if (!k.failure) {
    HttpResponsePtr r = client.Get(url);
    EXPECT_EQ(r->StatusCode(), 200);
    EXPECT_EQ(r->ContentAsString(), "ok");
    return;
  }
  try {
    client.Get(url);
    FAIL() << "the peer answered";
  } catch (const HttpClientError& e) {
#ifdef _WIN32
    // wine's secure channel answers a certificate request with an empty certificate and does
    // not report the request (Windows does, as 12044): the peer's refusal is all it shows.
    if (*k.failure == ClientCertificateFailure::NotGiven && UnderWine()) {
      GTEST_SKIP() << "*** under wine WinHTTP does not say the server asked: " << e.Message();
    }
#endif
    // The file's name for the unreadable kinds; a code in parentheses may follow.
    const std::string detail =
        *k.failure == ClientCertificateFailure::KeyUnreadable           ? path(k.key_file)
        : *k.failure == ClientCertificateFailure::CertificateUnreadable ? path(k.cert_file)
                                                                        : k.detail;
    const std::string expected = ClientCertificateMessage(*k.failure, detail);
    EXPECT_EQ(e.Message().substr(0, expected.size()), expected);
    EXPECT_EQ(e.Message().find(right), std::string::npos) << "the password was shown";
    EXPECT_EQ(e.Message().find(wrong), std::string::npos) << "the password was shown";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientCertificateFiles,
    ::testing::Values(
        ClientFilesCase{"a plain PKCS8 key was not presented", "trusted.crt", "trusted.key",
                        false, {}},
        ClientFilesCase{"a PKCS1 RSA key was not read", "trusted.crt", "client-pkcs1.key", false,
                        {}},
        ClientFilesCase{"an AES-256 SHA-256 encrypted key was not opened by its password",
                        "trusted.crt", "client-aes256.key", true, {}},
        ClientFilesCase{"an AES-128 SHA-1 encrypted key was not opened by its password",
                        "trusted.crt", "client-aes128.key", true, {}},
        ClientFilesCase{"the key after the certificate in its file was not found",
                        "client-both.pem", "", false, {}},
        ClientFilesCase{"a wrong password did not say so", "trusted.crt", "client-aes256.key",
                        false, ClientCertificateFailure::WrongPassword},
        ClientFilesCase{"a peer that asks for a certificate nobody gave did not say so", "-", "",
                        false, ClientCertificateFailure::NotGiven},
        ClientFilesCase{"a missing key file did not say so", "trusted.crt", "missing.key", false,
                        ClientCertificateFailure::KeyUnreadable},
        ClientFilesCase{"a missing certificate file did not say so", "missing.crt",
                        "trusted.key", false, ClientCertificateFailure::CertificateUnreadable},
        ClientFilesCase{"a key of another certificate did not say so", "trusted.crt", "tls.key",
                        false, ClientCertificateFailure::KeyMismatch},
        ClientFilesCase{"an EC key on Windows did not say it is not supported",
                        "client-ec.crt", "client-ec.key", false,
                        ClientCertificateFailure::UnsupportedKey, "EC"}),
    test::FaultName{});

// Both builds refuse to follow a secure request to a plain address.
TEST_F(TrustedTls, RedirectFromHttpsToHttpIsRefused) {
  HttpClient client;
  try {
    client.Get(Url("/tohttp/x"));
    FAIL() << "the redirect to http was followed or ignored";
  } catch (const HttpClientError& e) {
    EXPECT_EQ(e.Message(), kInsecureRedirectMessage);
  }
  for (const auto& r : Requests()) EXPECT_NE(r.target, "/ranges/10/plain") << "followed";
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

class Post : public test::LivePeers {};

// The upload sends a stream from its position to its end.
TEST_F(Post, SendsTheStreamFromItsPosition) {
  for (int64_t from : {0, 3, 100000}) {
    GetText(Server("/_reset"));
    HttpClient client;
    client.SetCustomHeader("Cache-Control", "no-cache");
    MemoryStream body;
    const std::string data = Pattern(100000);
    body.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    body.SetPosition(from);
    HttpResponsePtr r = client.Post(Server("/upload?file=a.bin"), &body);
    EXPECT_EQ(r->StatusCode(), 200);
    EXPECT_EQ(r->ContentAsString(),
              "{\"status\":0,\"received\":" + std::to_string(100000 - from) + "}");
    auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].Header("Content-Length"), std::to_string(100000 - from));
    EXPECT_EQ(reqs[0].Header("Cache-Control"), "no-cache");
    EXPECT_EQ(reqs[0].Header("Content-Type"), "<none>")
        << "a raw file body must not be labelled as a form";
  }
}

// 4 GiB and a byte of zeros, made up as they are read.
class HugeStream final : public Stream {
 public:
  using Stream::Read;
  using Stream::Write;
  static constexpr int64_t kSize = (int64_t{1} << 32) + 1;
  int32_t Read(void* buffer, int32_t count) override {
    const int64_t n = std::min<int64_t>(count, kSize - position_);
    std::memset(buffer, 0, static_cast<size_t>(n));
    position_ += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    position_ = origin == SeekOrigin::Begin ? offset
                : origin == SeekOrigin::Current ? position_ + offset
                                                   : kSize + offset;
    return position_;
  }
  void SetSize(int64_t) override {}

 private:
  int64_t position_ = 0;
};

// WinHTTP's own length is 32-bit; both builds must announce the whole body, not refuse it.
TEST_F(Post, BodyOver4GiBIsAnnouncedWhole) {
  HttpClient client;
  HugeStream body;
  try {
    client.Post(Server("/announce"), &body);
  } catch (const HttpClientError& e) {
    // The peer hangs up without reading the body; only a refusal before sending is a fault.
    EXPECT_EQ(e.Message().find("too large"), std::string::npos) << e.Message();
  }
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 1u) << "the body was refused before the request went out";
  EXPECT_EQ(reqs[0].Header("Content-Length"), std::to_string(HugeStream::kSize));
}

TEST_F(Post, SendsAConfiguredContentType) {
  HttpClient client;
  client.SetCustomHeader("Content-Type", "application/octet-stream");
  MemoryStream body;
  body.WriteBuffer("abc", 3);
  body.SetPosition(0);
  client.Post(Server("/upload?file=a.bin"), &body);
  auto reqs = Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back().Header("Content-Type"), "application/octet-stream");
}

}  // namespace
}  // namespace qv
