// The portable half of the HTTP client against a scripted transport.
#include <gtest/gtest.h>

#include "../common/case_name.h"
#include "fake_transport.h"
#include "http/http.h"

namespace qv {
namespace {

using test::FakeTransport;
using test::ScriptedResponse;

// Checks how the client turns raw replies into notifications, stored bytes, retries and text. Each
// test queues replies in a shared script, sends requests through a client that owns the fake
// transport, and then examines the response, the caller's stream or the recorded requests. The
// script must hold one reply for each request sent, including the repeat after a credential
// prompt, because an empty script makes the transport throw. Range parsing and URL escaping are
// free functions and are tested directly with strings.
struct Notification {
  int64_t length;
  int64_t read;
};

struct NotifyCase {
  const char* fault;
  const char* method;
  ScriptedResponse response;
  int abort_at;  // index of the notification that sets the abort flag, -1 none
  std::vector<Notification> expected;
  // What the caller's stream must hold at the end, whether or not anything was reported.
  std::string stored;
};

class ReceiveDataNotification : public ::testing::TestWithParam<NotifyCase> {};

TEST_P(ReceiveDataNotification, FollowsTheRules) {
  const NotifyCase& c = GetParam();
  FakeTransport::Shared shared;
  shared.script.push_back(c.response);
  HttpClient client(std::make_unique<FakeTransport>(shared));
  std::vector<Notification> seen;
  client.OnReceiveData = [&](void* sender, int64_t length, int64_t read, bool& abort) {
    EXPECT_NE(sender, nullptr);
    seen.push_back({length, read});
    // The entry was just added, so size minus one is the index of this notification. With abort_at
    // 0 the first call aborts; with -1 none does, as the index is at least 0.
    abort = static_cast<int>(seen.size()) - 1 == c.abort_at;
  };
  MemoryStream content;
  // HEAD takes no stream, so content stays empty in that case and the comparison below still
  // holds.
  HttpResponsePtr r = std::string(c.method) == "HEAD" ? client.Head("http://h/x")
                                                    : client.Get("http://h/x", &content);
  ASSERT_EQ(seen.size(), c.expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].length, c.expected[i].length) << i;
    EXPECT_EQ(seen[i].read, c.expected[i].read) << i;
  }
  EXPECT_EQ(content.DataString(), c.stored);
  // Also checked for aborted transfers: an abort ends in a normal response with its status, not in
  // an exception.
  EXPECT_EQ(r->StatusCode(), c.response.code);
}

ScriptedResponse Resp(int code, HttpHeaders headers, std::vector<std::string> blocks) {
  ScriptedResponse r;
  r.code = code;
  r.headers = std::move(headers);
  r.blocks = std::move(blocks);
  return r;
}

// For "ab" and "cde" with length 5 the calls are 0, 2 and 5 bytes read. The call with 0 comes
// before anything is stored, which is why aborting at index 0 leaves the stream empty, while
// aborting at index 1 keeps "ab". Chunked transfer overrides the Content-Length of 9, so the
// length is -1. Statuses outside success raise no call, yet their body still reaches the stream.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveDataNotification,
    ::testing::Values(
        NotifyCase{"a block is reported after it is stored, once with 0 before",
                   "GET", Resp(200, {{"Content-Length", "5"}}, {"ab", "cde"}), -1,
                   {{5, 0}, {5, 2}, {5, 5}}, "abcde"},
        NotifyCase{"a length of 0 is reported as -1", "GET",
                   Resp(200, {{"Content-Length", "0"}}, {}), -1, {{-1, 0}}, ""},
        NotifyCase{"a chunked body has no length", "GET",
                   Resp(200, {{"Transfer-Encoding", "chunked"}, {"Content-Length", "9"}},
                        {"abc"}),
                   -1, {{-1, 0}, {-1, 3}}, "abc"},
        NotifyCase{"an error status is not reported but its body is kept", "GET",
                   Resp(404, {{"Content-Length", "4"}}, {"gone"}), -1, {}, "gone"},
        NotifyCase{"a redirect that was not followed is not reported", "GET",
                   Resp(302, {{"Content-Length", "2"}}, {"mv"}), -1, {}, "mv"},
        NotifyCase{"HEAD has no body to report", "HEAD",
                   Resp(200, {{"Content-Length", "10"}}, {}), -1, {}, ""},
        NotifyCase{"abort before the first block stores nothing", "GET",
                   Resp(200, {{"Content-Length", "4"}}, {"ab", "cd"}), 0, {{4, 0}}, ""},
        NotifyCase{"abort after a block stops the transfer quietly", "GET",
                   Resp(200, {{"Content-Length", "4"}}, {"ab", "cd"}), 1, {{4, 0}, {4, 2}},
                   "ab"}),
    test::FaultName{});

TEST(HTTPClient, CustomHeadersGoWithEveryRequestAndExtraOnesWin) {
  FakeTransport::Shared shared;
  shared.script.push_back(Resp(200, {}, {}));
  shared.script.push_back(Resp(206, {}, {}));
  HttpClient client(std::make_unique<FakeTransport>(shared));
  client.SetCustomHeader("Cache-Control", "no-cache");
  client.SetCustomHeader("Accept", "");
  // A stored Range that conflicts with the one GetRange builds. The HEAD request sends it as it
  // is; the range request must replace it.
  client.SetCustomHeader("Range", "bytes=0-");
  MemoryStream s;
  client.Head("http://h/a");
  client.GetRange("http://h/a", 42, &s);
  ASSERT_EQ(shared.requests.size(), 2u);
  const auto& head = shared.requests[0].headers;
  ASSERT_EQ(head.size(), 2u);  // the empty Accept is not sent
  EXPECT_EQ(head[0].name, "Cache-Control");
  const auto& get = shared.requests[1].headers;
  bool found = false;
  // The loop does not stop at the first match, so a second Range header with the old value would
  // fail too.
  for (const auto& h : get) {
    if (h.name == "Range") {
      EXPECT_EQ(h.value, "bytes=42-");
      found = true;
    }
  }
  EXPECT_TRUE(found);
  // A line break in a value would end the header and start another one, so it is refused when the
  // header is set, before any request is made.
  EXPECT_THROW(client.SetCustomHeader("X", "a\r\nInjected: 1"), HttpClientError);
}

TEST(HTTPClient, CredentialEventRetriesOnceWithoutKeepingTheRefusedBody) {
  FakeTransport::Shared shared;
  shared.script.push_back(Resp(401, {{"WWW-Authenticate", "Basic realm=\"r\""}}, {"denied"}));
  shared.script.push_back(Resp(200, {{"Content-Length", "2"}}, {"ok"}));
  HttpClient client(std::make_unique<FakeTransport>(shared));
  int asked = 0;
  // Called after the 401 reply. Filling in user and password makes the client send the request
  // again, which takes the second reply from the script.
  client.OnAuthEvent = [&](void*, AuthTarget target, const std::string& realm,
                           const std::string&, std::string& user, std::string& password, bool&) {
    ++asked;
    EXPECT_EQ(target, AuthTarget::Server);
    // The argument carries the whole challenge, scheme included, not just the name in quotes.
    EXPECT_EQ(realm, "Basic realm=\"r\"");
    user = "u";
    password = "p";
  };
  HttpResponsePtr r = client.Get("http://h/a");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(r->StatusCode(), 200);
  // "deniedok" would mean that the body of the refused attempt had been left in the content.
  EXPECT_EQ(r->ContentAsString(), "ok");
  ASSERT_EQ(shared.requests.size(), 2u);
  EXPECT_EQ(shared.requests[1].user_name, "u");
}

// The quotes around the charset name must be dropped before it is looked up: byte E9 then becomes
// the UTF-8 pair C3 A9. The second reply names no charset, and its UTF-8 byte order mark must not
// show up in the text.
TEST(HTTPClient, ResponseTextFollowsItsCharset) {
  FakeTransport::Shared shared;
  shared.script.push_back(
      Resp(200, {{"Content-Type", "text/plain; charset=\"ISO-8859-1\""}}, {"caf\xE9"}));
  shared.script.push_back(Resp(200, {{"Content-Type", "text/plain"}}, {"\xEF\xBB\xBFok"}));
  HttpClient client(std::make_unique<FakeTransport>(shared));
  EXPECT_EQ(client.Get("http://h/a")->ContentAsString(), "caf\xC3\xA9");
  EXPECT_EQ(client.Get("http://h/a")->ContentAsString(), "ok");
}

struct RangeCase {
  const char* fault;
  const char* value;
  bool ok;
  // -1 stands for a part the header leaves open with an asterisk. For rejected values these fields
  // are placeholders and are not compared.
  int64_t first, last, total;
};
class ContentRange : public ::testing::TestWithParam<RangeCase> {};
TEST_P(ContentRange, Parses) {
  const RangeCase& c = GetParam();
  // Left without values on purpose of the check below: they are read only after a successful
  // parse, which has to set all three.
  int64_t f, l, t;
  EXPECT_EQ(ParseContentRange(c.value, f, l, t), c.ok);
  if (c.ok) {
    EXPECT_EQ(f, c.first);
    EXPECT_EQ(l, c.last);
    EXPECT_EQ(t, c.total);
  }
}
// The last number exceeds the 64-bit signed maximum of about 9.2 * 10^18, so it must be rejected
// rather than wrapped or clipped. A value with valid numbers followed by other characters is
// rejected as a whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentRange,
    ::testing::Values(RangeCase{"a plain range", "bytes 10-99/100", true, 10, 99, 100},
                      RangeCase{"unknown total", "bytes 0-9/*", true, 0, 9, -1},
                      RangeCase{"unsatisfied range", "bytes */1000", true, -1, -1, 1000},
                      RangeCase{"last before first", "bytes 9-1/100", false, 0, 0, 0},
                      RangeCase{"another unit", "items 0-1/2", false, 0, 0, 0},
                      RangeCase{"trailing garbage", "bytes 0-1/2x", false, 0, 0, 0},
                      RangeCase{"overflowing number", "bytes 0-1/99999999999999999999", false,
                                0, 0, 0}),
    test::FaultName{});

struct TextCase {
  const char* fault;
  const char* content_type;
  // A std::string and not a char pointer, because UTF-16 bodies contain zero bytes that would cut
  // a C string short; those cases pass the length explicitly.
  std::string body;
  std::string text;  // UTF-8
};

class ResponseText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ResponseText, FollowsTheCharset) {
  FakeTransport::Shared shared;
  shared.script.push_back(Resp(200, {{"Content-Type", GetParam().content_type}}, {GetParam().body}));
  HttpClient client(std::make_unique<FakeTransport>(shared));
  EXPECT_EQ(client.Get("http://h/x")->ContentAsString(), GetParam().text);
}

// The named charset wins over a mark: FE FF 00 61 read as little-endian gives U+FFFE and U+6100,
// hence EF BF BE E6 84 80. The pair D83D DE00 combines to 0x10000 + 0xF400 + 0x200 = U+1F600.
// Where decoding fails, as with a lone surrogate, a GBK lead byte without its second byte or an
// unknown charset, the text is the original bytes unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseText,
    ::testing::Values(
        TextCase{"Windows-1252 0x80 to 0x9F read as Latin-1 controls", "text/plain; charset=windows-1252",
                 "\x80\x93", "\u20AC\u201C"},
        TextCase{"a quoted charset name was not recognised", "text/plain; charset=\"GBK\"",
                 "\xD6\xD0", "中"},
        TextCase{"a UTF-16 mark disagreeing with the name won over it", "text/plain; charset=utf-16le",
                 std::string("\xFE\xFF\0a", 4), std::string("\xEF\xBF\xBE\xE6\x84\x80")},
        TextCase{"a UTF-16 surrogate pair was split", "text/plain; charset=utf-16be",
                 std::string("\xD8\x3D\xDE\x00", 4), "\U0001F600"},
        TextCase{"a lone UTF-16 surrogate became text", "text/plain; charset=utf-16be",
                 std::string("\xD8\x3D", 2), std::string("\xD8\x3D", 2)},
        TextCase{"bytes that are not GBK were mangled instead of kept", "text/plain; charset=gbk",
                 "a\xD6", "a\xD6"},
        TextCase{"an unknown charset was mangled instead of kept", "text/plain; charset=koi8-r",
                 "\xC1", "\xC1"},
        TextCase{"a UTF-8 mark was kept", "application/json", "\xEF\xBB\xBF{}", "{}"}),
    test::FaultName{});

// Escaping works byte by byte, so the three UTF-8 bytes of one Chinese character become three
// escapes. Encoding CR and LF keeps a URL from breaking the request line. The fragment is cut off
// before sending, so the space inside it never needs an escape.
TEST(HTTPClient, RequestTargetEscapesOnlyWhatCannotStandRaw) {
  EXPECT_EQ(RequestTargetURL("http://h/a~@~b~^~c?x=1&y"), "http://h/a~@~b~^~c?x=1&y");
  EXPECT_EQ(RequestTargetURL("http://h/a b\xE4\xB8\xAD"), "http://h/a%20b%E4%B8%AD");
  EXPECT_EQ(RequestTargetURL("http://h/a\r\nX: y"), "http://h/a%0D%0AX:%20y");
  EXPECT_EQ(RequestTargetURL("http://h/a?x=1#top 2"), "http://h/a?x=1") << "a fragment was sent";
}

}  // namespace
}  // namespace qv
