// Resumable upload: size probe, the rest of the file in one POST, the server's JSON reply.
#include <nlohmann/json.hpp>

#include "base/exceptions.h"
#include "base/text.h"
#include "os/progress_file_stream.h"
#include "qv/build_config.h"
#include "transfer/file_transfer_client.h"
#include "transfer/transfer_helpers.h"

namespace qv {

namespace {

using Json = nlohmann::json;

// The reply's member as text: strings as they are, numbers and booleans as written.
bool MemberText(const Json& reply, const char* name, std::string& value) {
  auto it = reply.find(name);
  if (it == reply.end()) return false;
  if (it->is_string()) {
    value = it->get<std::string>();
    return true;
  }
  if (it->is_number() || it->is_boolean()) {
    value = it->dump();
    return true;
  }
  return false;
}

// The reply as a JSON object with an integer "status"; anything else fails.
Json ParseReply(const std::string& text) {
  Json reply;
  try {
    reply = Json::parse(text);
  } catch (const Json::exception& e) {
    throw Exception(e.what());
  }
  if (!reply.is_object()) throw Exception("The file server's reply is not a JSON object");
  auto status = reply.find("status");
  if (status == reply.end()) throw Exception("The file server's reply has no \"status\"");
  // A fraction would otherwise read as its integer part: 0.5 must not mean success.
  if (!status->is_number_integer()) {
    throw Exception("The file server's reply has a \"status\" that is not an integer: " +
                    status->dump());
  }
  return reply;
}

}  // namespace

bool FileTransferClient::DoUploadFile(const std::string& SourceFileName,
                                       const std::string& Name, const std::string& MD5,
                                       std::string& ServerFileName) {
  bool result = false;
  std::string name = Name;
  const bool localName = name.empty();
  if (localName) name = ExtractFileName(SourceFileName);
  FStartPosition = 0;

  const std::string passwordDigest = MD5OfText(FPassword);
  // Messages may come back from the server or the HTTP client; the token and the password's
  // digest (as good as the password to this server) must not be shown with them.
  auto scrub = [&](std::string text) {
    text = ReplaceAll(std::move(text), build::kServerToken, "***");
    return ReplaceAll(std::move(text), passwordDigest, "***");
  };

  try {
    if (FIsResume) {
      // A raw "#" or "%" in a local name would cut or bend the probe's URL and ask about
      // another file; the server maps the escaped spellings back.
      const std::string probeName =
          localName ? ReplaceAll(ReplaceAll(name, "#", "~@~"), "%", "~^~") : name;
      HttpResponsePtr probe =
          FHTTPClient->Head(FBaseURL + "/" + probeName + "?" + build::kServerToken);
      if (probe->StatusCode() == 200 && probe->ContentLength() > 0) {
        FStartPosition = probe->ContentLength();
      }
    }

    auto stream =
        std::make_unique<ProgressFileStream>(SourceFileName, fmOpenRead | fmShareDenyWrite);
    stream->OnProgress = OnUploadProgress;
    if (stream->Size() < FStartPosition) return result;
    // Absolute, so that the stream counts the bytes the server holds as done.
    stream->Seek(FStartPosition, SeekOrigin::Begin);

    std::string url = FBaseURL + "/upload?file=" + URLEncode(name);
    if (!FUserName.empty()) {
      url += "&user=" + URLEncode(FUserName) + "&password=" + passwordDigest;
    }
    if (!MD5.empty()) url += "&md5=" + URLEncode(MD5);
    if (FStartPosition > 0) url += "&start=" + std::to_string(FStartPosition);
    if (!FConnectionDefName.empty()) url += "&db_name=" + URLEncode(FConnectionDefName);

    HttpResponsePtr response = FHTTPClient->Post(url, stream.get());
    stream.reset();

    // The HTTP status plays no part: the reply decides.
    const Json reply = ParseReply(response->ContentAsString());
    result = reply.at("status").get<int64_t>() == 0;
    if (!result) {
      std::string message;
      if (!MemberText(reply, "message", message) || message.empty()) {
        throw Exception("The file server refused the upload with status " +
                        reply.at("status").dump() + " and gave no \"message\"");
      }
      throw Exception(message);
    }
    if (!MD5.empty()) {
      std::string md5;
      if (!MemberText(reply, "md5", md5)) {
        throw Exception("The file server's reply has no \"md5\" to check the upload against");
      }
      if (md5 != MD5) throw Exception("上传文件出错");
    }
    std::string serverName;
    if (!MemberText(reply, "ServerFileName", serverName)) {
      throw Exception("The file server's reply has no \"ServerFileName\"");
    }
    ServerFileName = serverName;
    return result;
  } catch (const Exception& e) {
    std::string message = scrub(e.Message());
    if (message == e.Message()) throw;
    throw HttpClientError(message);
  }
}

}  // namespace qv
