// Uploads against the stand-in file server on loopback. The same program runs natively
// (libcurl) and under wine (WinHTTP).
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../common/case_name.h"
#include "../common/temp_dir.h"
#include "base/exceptions.h"
#include "base/text.h"
#include "file_server.h"
#include "os/stream.h"
#include "qv/build_config.h"
#include "transfer/file_transfer_client.h"
#include "transfer/transfer_helpers.h"

namespace qv {
namespace {

using nlohmann::json;
using test::Pattern;
using test::Redact;

// Drives FileTransferClient::UploadFile and compares two views of each call: what the caller gets
// back and what the server recorded. A test first scripts the server, then sets up a client,
// uploads through Run, and last reads Requests() or Posts() for the targets, lengths and digests
// that arrived. Script has to come before the upload, since its answers decide whether a POST
// follows and where it starts. Tables of rows cover the resume probe, the query text, the server's
// reply and failures to reach the server or the source. Texts that may hold the server token pass
// through Redact before they are compared or printed.
struct Progress {
  int64_t content_length, read_count;
};

// What one UploadFile call did, as its caller sees it.
struct Outcome {
  // Starts false, so only a true returned by UploadFile can satisfy a test that expects success.
  bool result = false;
  // A marker no server sends: UploadFile takes this by reference, and finding the marker
  // afterwards proves the name was never written.
  std::string server_file_name = "<unset>";
  // Optional so that an error event with an empty text differs from no error event; the failure
  // tests check both.
  std::optional<std::string> error;
  // Collects each response instead of keeping the last one, so comparing with {true} proves one
  // completion event, not two, and an empty vector proves none.
  std::vector<bool> completed;
};

// Base of the parameterized fixtures below, which add only their row type. It supplies the call,
// its outcome and the recorded requests, so tests differ in their script and client settings.
class Upload : public test::FileServer {
 protected:
  // Uploads with both result events assigned.
  Outcome Run(FileTransferClient& c, const std::string& source, const std::string& dest,
              const std::string& md5) {
    Outcome o;
    // Both handlers refer to the local outcome and stay assigned after the return, so a client
    // handed to Run may upload again only through another Run, which replaces them.
    c.OnRequestCompleted = [&](void*, bool response) { o.completed.push_back(response); };
    // With this handler assigned a failure arrives as text; without one UploadFile throws, which
    // FailureWithoutErrorHandlerRaisesNetHTTPClientException relies on.
    c.OnRequestError = [&](void*, const std::string& error) { o.error = error; };
    o.result = c.UploadFile(source, dest, o.server_file_name, md5);
    return o;
  }

  // Keeps the recorded order and leaves out the probe's HEAD, so a count taken from it means
  // uploads whether or not resume is on.
  std::vector<test::Request> Posts() const {
    std::vector<test::Request> out;
    for (auto& r : Requests()) {
      if (r.method == "POST") out.push_back(r);
    }
    return out;
  }

  // Source files are written here under the name a test needs, since that name becomes the
  // server's name when the destination is empty.
  test::TempDir dir_;
};

TEST_F(Upload, ResumeSendsOnlyTheRestAndCountsProgressFromTheServersCopy) {
  // 3145733 bytes with 1048579 already held leave 2097154 to send. Neither count is a multiple of
  // 1 MiB, so a start rounded to such a block would show in the body's length and digest.
  const int64_t size = 3 * 1024 * 1024 + 5, held = 1024 * 1024 + 3;
  const std::string content = Pattern(size);
  const std::string source = dir_.Write("big.bin", content);
  // The key must equal the source's file name: the destination below is empty, so the probe asks
  // for the local name.
  Script({{"big.bin", held}});

  FileTransferClient c;
  c.SetBaseURL(base_);
  c.SetIsResume(true);
  std::vector<Progress> events;
  // Latches on the first refused attempt; later progress events cannot reset it.
  bool writer_shut_out = false;
  c.OnUploadProgress = [&](void*, int64_t content_length, int64_t read_count, uint32_t, uint32_t,
                           int64_t, bool&) {
    events.push_back({content_length, read_count});
    try {
      // Tries to open the source for writing while the client is still reading it. FileOpenError
      // is the wanted outcome, as it shows the client's own open denies writers; any other
      // exception is not caught here.
      FileStream writer(source, fmOpenWrite | fmShareExclusive);
    } catch (const FileOpenError&) {
      writer_shut_out = true;
    }
  };
  Outcome o = Run(c, source, "", MD5OfText(content));

  // The streamed text is evaluated only when the assertion fails, and then the optional holds a
  // value, so the dereference is valid. The same form is used in the other tests.
  ASSERT_FALSE(o.error) << Redact(*o.error);
  EXPECT_TRUE(o.result);
  EXPECT_EQ(o.server_file_name, "big.bin");
  EXPECT_EQ(o.completed, std::vector<bool>{true});
  EXPECT_EQ(c.StartPosition(), held);

  auto reqs = Requests();
  // An assertion rather than an expectation, because the lines below index both requests.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "HEAD");
  EXPECT_EQ(Redact(reqs[0].target), "/big.bin?{token}");
  EXPECT_EQ(reqs[1].method, "POST");
  // Compared without Redact: the POST's target is expected to carry no token, unlike the probe's.
  EXPECT_EQ(reqs[1].target,
            "/upload?file=big.bin&md5=" + MD5OfText(content) + "&start=" + std::to_string(held));
  EXPECT_EQ(reqs[1].body_length, size - held);
  // The length alone would also accept the right number of bytes from the wrong offset; the digest
  // of the tail pins which bytes were sent.
  EXPECT_EQ(reqs[1].body_md5, MD5OfText(content.substr(held)));
  for (const auto& r : reqs) {
    // Header names are looked up in lower case, and at() throws for an absent one, so a missing
    // header fails the test as a wrong value does.
    EXPECT_EQ(r.headers.at("cache-control"), "no-cache");
    EXPECT_EQ(r.headers.at("user-agent"), "derUR URI Client/1.0");
  }

  // Counting from 0 would never reach the file's size, and so raise no event at all.
  ASSERT_FALSE(events.empty());
  // Already the first event must count the bytes the server held, so it lies above 1048579 even
  // though little has been sent by then.
  EXPECT_GT(events.front().read_count, held);
  EXPECT_EQ(events.back().read_count, size);
  // The total stays the whole file's size in each event, not the 2097154 bytes of this request.
  for (const auto& e : events) EXPECT_EQ(e.content_length, size);
  EXPECT_TRUE(writer_shut_out) << "the source file was open for writing during the upload";
}

// One row of server state and probe answer with the decision expected from it. When posted is
// false the test expects a false result, one completion event with false, an unwritten name and no
// error.
struct ProbeCase {
  const char* fault;
  // When false no HEAD may go out, and the bytes in held must have no influence.
  bool resume;
  int64_t held;      // bytes the server holds of the name, -1 for none
  json head;         // scripted HEAD answer, null for the server's own
  bool posted;       // a POST went out
  int64_t start;     // expected StartPosition and "&start=" (none when 0)
};

// Failures name the row by its fault rather than by its bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.fault; }

class UploadProbe : public Upload, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(UploadProbe, DecidesWhatIsSent) {
  const ProbeCase& p = GetParam();
  const int64_t size = 5000;
  const std::string content = Pattern(size);
  const std::string source = dir_.Write("local.bin", content);
  // Made an object explicitly because a default json is null, and the script should get an empty
  // list of files when nothing is held.
  json files = json::object();
  // Zero would mean an empty file that exists on the server; -1 leaves the name out entirely.
  if (p.held >= 0) files["up.bin"] = p.held;
  Script(files, p.head);

  FileTransferClient c;
  c.SetBaseURL(base_);
  c.SetIsResume(p.resume);
  Outcome o = Run(c, source, "up.bin", MD5OfText(content));

  ASSERT_FALSE(o.error) << Redact(*o.error);
  // Deciding not to send is reported as false through the return value and the completion event,
  // not as an error.
  EXPECT_EQ(o.result, p.posted);
  EXPECT_EQ(o.completed, std::vector<bool>{p.posted});
  EXPECT_EQ(o.server_file_name, p.posted ? "up.bin" : "<unset>");
  // Holds the length taken from the probe even when nothing is sent: the 5001 row expects 5001
  // here with no POST.
  EXPECT_EQ(c.StartPosition(), p.start);

  auto reqs = Requests();
  // Index of the POST among the requests: 0 without resume, 1 once the HEAD has been checked.
  size_t next = 0;
  if (p.resume) {
    ASSERT_GE(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "HEAD");
    EXPECT_EQ(Redact(reqs[0].target), "/up.bin?{token}");
    next = 1;
  }
  // The exact count also catches a repeated probe or a POST that should not have gone out.
  ASSERT_EQ(reqs.size(), next + (p.posted ? 1 : 0));
  if (!p.posted) return;
  const test::Request& post = reqs[next];
  std::string target = "/upload?file=up.bin&md5=" + MD5OfText(content);
  // A start of 0 leaves the member out. With 1234 the target ends in "&start=1234" and the body
  // has 3766 bytes; with 5000 the body is empty but the POST still goes out.
  if (p.start > 0) target += "&start=" + std::to_string(p.start);
  EXPECT_EQ(post.target, target);
  EXPECT_EQ(post.body_length, size - p.start);
  // substr accepts a start equal to the size and gives an empty text, which the 5000 row needs.
  // 5001 would throw, but that row has returned above.
  EXPECT_EQ(post.body_md5, MD5OfText(content.substr(static_cast<size_t>(p.start))));
}

// The last rows and the 5001 row mark the boundary: a server copy as long as the file is still
// posted, one byte more is not. The 500 row carries a usable length so that ignoring the status
// would show as a start of 3000.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadProbe,
    ::testing::Values(
        ProbeCase{"without resume no probe and the whole file even if the server holds part",
                  false, 2000, nullptr, true, 0},
        ProbeCase{"probe answered 404 must send the whole file", true, -1, nullptr, true, 0},
        ProbeCase{"probe answered 500 with a length must not take the length", true, -1,
                  json{{"status", 500}, {"length", 3000}}, true, 0},
        ProbeCase{"probe answered 200 without a length counts as nothing held", true, -1,
                  json{{"status", 200}, {"length", nullptr}}, true, 0},
        ProbeCase{"probe answered 200 with a length beyond the file sends nothing and no error",
                  true, -1, json{{"status", 200}, {"length", 5001}}, false, 5001},
        ProbeCase{"server holding part gets only the rest from its length on", true, 1234,
                  nullptr, true, 1234},
        ProbeCase{"server holding the whole file gets an empty rest at the end", true, 5000,
                  nullptr, true, 5000}),
    test::FaultName());

// One row of names and credentials with the two request targets they must produce. An empty string
// in dest, user or db stands for a value not given, and the expected query then lacks that member.
struct QueryCase {
  const char* fault;
  const char* local;  // local file name
  const char* dest;   // dest_file_name
  const char* user;
  const char* password;
  const char* db;
  bool md5;            // pass the file's digest ("{md5}" in the query)
  int64_t held;        // bytes the server holds under `stored`, -1 for none (resume is on)
  const char* stored;  // the name the server stores under
  const char* probe;   // expected probe target
  const char* query;   // expected POST target after "/upload?"
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.fault; }

class UploadQuery : public Upload, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(UploadQuery, MembersAreEncodedAndOrdered) {
  const QueryCase& p = GetParam();
  const std::string content = Pattern(100);
  const std::string source = dir_.Write(p.local, content);
  json files = json::object();
  // Keyed by the plain name, while the probe asks for the escaped one, so a held count is found
  // only if the server's decoding leads back to the stored name.
  if (p.held >= 0) files[p.stored] = p.held;
  Script(files);

  FileTransferClient c;
  c.SetBaseURL(base_);
  // On for each row, so that a HEAD and a POST are recorded and both encodings of the name can be
  // checked.
  c.SetIsResume(true);
  c.SetUserName(p.user);
  c.SetPassword(p.password);
  c.SetConnectionDefName(p.db);
  // An empty digest must leave the md5 member out of the query rather than send it empty.
  Outcome o = Run(c, source, p.dest, p.md5 ? MD5OfText(content) : "");

  ASSERT_FALSE(o.error) << Redact(*o.error);
  EXPECT_TRUE(o.result);
  EXPECT_EQ(o.server_file_name, p.stored);
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(Redact(reqs[0].target), p.probe);
  // Compared as one whole text, so the order of the members and any extra member count too.
  EXPECT_EQ(reqs[1].target,
            "/upload?" + ReplaceAll(p.query, "{md5}", p.md5 ? MD5OfText(content) : ""));
  // Both -1 and 0 mean a full body of 100 bytes; 10 held bytes leave 90.
  const int64_t start = p.held > 0 ? p.held : 0;
  EXPECT_EQ(reqs[1].body_length, 100 - start);
}

// The name goes through two steps. First "#" becomes "~@~" and "%" becomes "~^~"; then the text is
// encoded for its place. In the path a space turns into %20 and "&", "=" and "+" stay; in the
// query a space turns into "+", "+" into %2B and "~" into %7E. The password travels as its MD5
// digest, so "abc" appears as 9001...7f72.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadQuery,
    ::testing::Values(
        QueryCase{"marks that end or bend a query must be percent encoded in every value",
                  "x.bin", "r&d=1 #2%3+4.txt", "li&wang=1", "abc", "db #1%+", false, -1,
                  "r&d=1 #2%3+4.txt", "/r&d=1%20~@~2~^~3+4.txt?{token}",
                  "file=r%26d%3D1+%7E@%7E2%7E%5E%7E3%2B4.txt&user=li%26wang%3D1"
                  "&password=9098b617171e5464c43a69093fed6963&db_name=db+%231%25%2B"},
        QueryCase{"CJK names and values must go as percent encoded UTF-8 and an empty password "
                  "as the digest of the empty text",
                  "本地.bin", "报告.txt", "张三", "", "数据", false, -1, "报告.txt",
                  "/%E6%8A%A5%E5%91%8A.txt?{token}",
                  "file=%E6%8A%A5%E5%91%8A.txt&user=%E5%BC%A0%E4%B8%89"
                  "&password=d47674ac2c7e54972b55dccb0338e717&db_name=%E6%95%B0%E6%8D%AE"},
        QueryCase{"an empty user name must send neither user nor password", "x.bin", "y.bin", "",
                  "secret", "", false, -1, "y.bin", "/y.bin?{token}", "file=y.bin"},
        QueryCase{"members must come in the order file user password md5 start db_name",
                  "x.bin", "y.bin", "u", "abc", "main", true, 10, "y.bin", "/y.bin?{token}",
                  "file=y.bin&user=u&password=9098b617171e5464c43a69093fed6963&md5={md5}"
                  "&start=10&db_name=main"},
        QueryCase{"an empty destination must use the local name unescaped in the query and "
                  "probe it escaped",
                  "a#b%c.bin", "", "", "", "", true, 10, "a#b%c.bin", "/a~@~b~^~c.bin?{token}",
                  "file=a%23b%25c.bin&md5={md5}&start=10"},
        QueryCase{"a given destination must be escaped before it is URL encoded", "x.bin",
                  "a#b%c.bin", "", "", "", true, 10, "a#b%c.bin", "/a~@~b~^~c.bin?{token}",
                  "file=a%7E@%7Eb%7E%5E%7Ec.bin&md5={md5}&start=10"}),
    test::FaultName());

// One scripted reply to the POST and the verdict expected from it. For rows with ok set, error and
// prefix are not looked at.
struct ReplyCase {
  const char* fault;
  int code;                  // HTTP status of the reply
  const char* content_type;
  const char* body;          // "{token}" and "{digest}" stand for the secrets
  // Empty means the caller asked for no check, so a reply without an md5 must then pass.
  const char* md5;           // MD5 argument
  bool ok;
  const char* error;         // expected message (a prefix when `prefix`)
  bool prefix;
  // Has a default so that only rows about other encodings name one; it has to agree with the
  // charset in content_type.
  const char* encoding = "utf-8";  // of the body on the wire
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.fault; }

class UploadReply : public Upload, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(UploadReply, DecidesTheResult) {
  const ReplyCase& p = GetParam();
  const std::string password = "pa55 word";
  // Puts the real token and digest in at run time, so the table and the row names hold only the
  // placeholders.
  auto fill = [&](std::string text) {
    text = ReplaceAll(std::move(text), "{token}", build::kServerToken);
    return ReplaceAll(std::move(text), "{digest}", MD5OfText(password));
  };
  // Resume stays off in this test, so no probe answer is scripted and the reply belongs to the
  // only request.
  Script({}, nullptr,
         json{{"status", p.code}, {"content_type", p.content_type}, {"body", fill(p.body)},
              {"encoding", p.encoding}});
  const std::string source = dir_.Write("a.bin", Pattern(300));

  FileTransferClient c;
  c.SetBaseURL(base_);
  c.SetUserName("u");
  c.SetPassword(password);
  Outcome o = Run(c, source, "a.dat", p.md5);

  EXPECT_EQ(o.result, p.ok);
  // Checked for failing rows too: the failure must come from reading the reply, after exactly one
  // upload and no retry.
  ASSERT_EQ(Posts().size(), 1u);
  if (p.ok) {
    EXPECT_FALSE(o.error) << Redact(*o.error);
    EXPECT_EQ(o.completed, std::vector<bool>{true});
    EXPECT_EQ(o.server_file_name, "a.dat");
    return;
  }
  ASSERT_TRUE(o.error);
  // A failed upload raises the error event alone. This differs from the probe that decides to send
  // nothing, which completes with false.
  EXPECT_TRUE(o.completed.empty());
  EXPECT_EQ(o.server_file_name, "<unset>") << "written although the upload failed";
  // The digest is replaced first and the token by Redact, so the text is fit to print in a failure
  // message and can be compared with the original below.
  const std::string shown = Redact(ReplaceAll(*o.error, MD5OfText(password), "{digest}"));
  if (p.prefix) {
    // rfind with position 0 tests for a prefix. The JSON reader's text goes on with details of the
    // position, which the rows leave open.
    EXPECT_EQ(shown.rfind(p.error, 0), 0u) << shown;
  } else {
    EXPECT_EQ(shown, p.error);
  }
  // The two are equal only if neither replacement found anything, which is how a leaked token or
  // digest is detected.
  EXPECT_EQ(shown, *o.error) << "the token or the password's digest is in the message";
  // The plain password is not among the replacements above, so it needs its own search.
  EXPECT_EQ(o.error->find(password), std::string::npos) << "password in the message";
}

constexpr const char* kJson = "application/json";
// The client compares the reply's md5 with this argument, so the rows need a matching echo and not
// the file's real digest. It contains letters because one row changes only their case.
constexpr const char* kMD5 = "0123456789abcdef0123456789abcdef";

// The verdict comes from the JSON body: a 500 with status 0 succeeds, while the 502 page fails
// because it does not parse. The 0.5 row guards against a conversion to integer, which would give
// 0 and read as success.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadReply,
    ::testing::Values(
        ReplyCase{"md5 echoed exactly is accepted", 200, kJson,
                  R"({"status":0,"md5":"0123456789abcdef0123456789abcdef","ServerFileName":"a.dat"})",
                  kMD5, true, "", false},
        ReplyCase{"md5 differing only in letter case must fail", 200, kJson,
                  R"({"status":0,"md5":"0123456789ABCDEF0123456789ABCDEF","ServerFileName":"a.dat"})",
                  kMD5, false, "上传文件出错", false},
        ReplyCase{"md5 missing when one was given must fail", 200, kJson,
                  R"({"status":0,"ServerFileName":"a.dat"})", kMD5, false,
                  "The file server's reply has no \"md5\" to check the upload against", false},
        ReplyCase{"without an md5 argument a reply without md5 is accepted", 200, kJson,
                  R"({"status":0,"ServerFileName":"a.dat"})", "", true, "", false},
        ReplyCase{"the HTTP status must play no part when the reply says success", 500, kJson,
                  R"({"status":0,"ServerFileName":"a.dat"})", "", true, "", false},
        ReplyCase{"status not 0 must fail with exactly its message", 200, kJson,
                  R"({"status":1,"message":"磁盘空间不足","ServerFileName":"a.dat"})", "", false,
                  "磁盘空间不足", false},
        ReplyCase{"status not 0 without a message must still fail", 200, kJson,
                  R"({"status":7})", "", false,
                  "The file server refused the upload with status 7 and gave no \"message\"",
                  false},
        ReplyCase{"an error page instead of JSON must fail with the JSON reader's message", 502,
                  "text/html", "<html><body>Bad Gateway</body></html>", "", false,
                  "[json.exception.parse_error.101]", true},
        ReplyCase{"an empty reply must fail with the JSON reader's message", 200, kJson, "", "",
                  false, "[json.exception.parse_error.101]", true},
        ReplyCase{"a reply that is not an object must fail", 200, kJson, "[0]", "", false,
                  "The file server's reply is not a JSON object", false},
        ReplyCase{"a reply without status must fail", 200, kJson, R"({"ServerFileName":"a.dat"})",
                  "", false, "The file server's reply has no \"status\"", false},
        ReplyCase{"a status that is text must fail", 200, kJson,
                  R"({"status":"0","ServerFileName":"a.dat"})", "", false,
                  "The file server's reply has a \"status\" that is not an integer: \"0\"", false},
        ReplyCase{"a fractional status must not read as 0", 200, kJson,
                  R"({"status":0.5,"ServerFileName":"a.dat"})", "", false,
                  "The file server's reply has a \"status\" that is not an integer: 0.5", false},
        ReplyCase{"a success without ServerFileName must fail", 200, kJson, R"({"status":0})",
                  "", false, "The file server's reply has no \"ServerFileName\"", false},
        ReplyCase{"a server message echoing the token or the password digest must not show them",
                  200, kJson, R"({"status":3,"message":"bad query {token} {digest}"})", "", false,
                  "bad query *** ***", false},
        ReplyCase{"a GBK reply must give the server's words, not the JSON reader's error", 200,
                  "application/json; charset=GBK", R"({"status":1,"message":"空间不足"})", "",
                  false, "空间不足", false, "gbk"},
        ReplyCase{"a UTF-16 reply must give the server's words, not the JSON reader's error", 200,
                  "application/json; charset=utf-16", R"({"status":1,"message":"空间不足"})", "",
                  false, "空间不足", false, "utf-16"}),
    test::FaultName());

TEST_F(Upload, FailureWithoutErrorHandlerRaisesNetHTTPClientException) {
  Script({}, nullptr,
         json{{"status", 200}, {"content_type", kJson}, {"body", R"({"status":1,"message":"no"})"}});
  const std::string source = dir_.Write("a.bin", Pattern(10));
  FileTransferClient c;
  c.SetBaseURL(base_);
  int completed = 0;
  // Counts calls so that the check at the end can show the completion event is not raised before
  // the exception.
  c.OnRequestCompleted = [&](void*, bool) { ++completed; };
  std::string server_name;
  try {
    c.UploadFile(source, "", server_name, "");
    // Records the failure without leaving the function, so the completion count is still checked.
    ADD_FAILURE() << "no exception";
  } catch (const HttpClientError& e) {
    EXPECT_EQ(e.Message(), "no");
  }
  EXPECT_EQ(completed, 0);
}

// Two ways an upload can fail before any server reply: nobody listens, or the source cannot be
// opened. Resume decides whether the probe or the POST meets the refused connection first.
struct ReachCase {
  const char* fault;
  bool resume;
  bool missing_source;
};

void PrintTo(const ReachCase& c, std::ostream* os) { *os << c.fault; }

class UploadFailure : public Upload, public ::testing::WithParamInterface<ReachCase> {};

TEST_P(UploadFailure, EndsWithTheCausesMessageAndSendsNothing) {
  const ReachCase& p = GetParam();
  // The missing case only forms a path in the folder and writes no file there.
  const std::string source =
      p.missing_source ? dir_.File("missing.bin") : dir_.Write("a.bin", Pattern(1000));
  FileTransferClient c;
  // A missing source is tried against the live server, so an empty list of POSTs shows the client
  // held back rather than failed to connect.
  c.SetBaseURL(p.missing_source ? base_ : closed_base_);
  c.SetIsResume(p.resume);
  c.SetUserName("u");
  c.SetPassword("hunter2!");
  c.SetConnectionTimeout(10000);
  Outcome o = Run(c, source, "", "");

  EXPECT_FALSE(o.result);
  ASSERT_TRUE(o.error);
  // The wording of a refused connection comes from the HTTP library in use, libcurl or WinHTTP, so
  // only its presence is required.
  EXPECT_FALSE(o.error->empty());
  EXPECT_TRUE(o.completed.empty());
  if (p.missing_source) {
    EXPECT_NE(o.error->find("missing.bin"), std::string::npos) << *o.error;
    // Only POSTs are counted: resume is on in this row, and a HEAD may have gone out before the
    // file was opened.
    EXPECT_TRUE(Posts().empty());
  }
  const std::string shown = Redact(*o.error);
  // The probe's target carries the token, so a library message that quotes the URL would expose it
  // here.
  EXPECT_EQ(shown, *o.error) << "token in the message: " << shown;
  // The POST's query holds the password's digest, so the same applies to a message about that
  // request.
  EXPECT_EQ(o.error->find(MD5OfText("hunter2!")), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UploadFailure,
    ::testing::Values(
        ReachCase{"refused connection of the POST must fail with the client's message", false,
                  false},
        ReachCase{"refused connection of the probe must fail with the client's message", true,
                  false},
        ReachCase{"a source file that cannot be opened must fail with the file's message", true,
                  true}),
    test::FaultName());

}  // namespace
}  // namespace qv
