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

bool FileTransferClient::DoUploadFile(const std::string& source_file_name,
                                      const std::string& dest_name, const std::string& md5,
                                      std::string& server_file_name) {
  bool result = false;
  std::string name = dest_name;
  const bool local_name = name.empty();
  if (local_name) name = ExtractFileName(source_file_name);
  start_position_ = 0;

  const std::string password_digest = MD5OfText(password_);
  // Messages may come back from the server or the HTTP client; the token and the password's
  // digest (as good as the password to this server) must not be shown with them.
  auto scrub = [&](std::string text) {
    text = ReplaceAll(std::move(text), build::kServerToken, "***");
    return ReplaceAll(std::move(text), password_digest, "***");
  };

  try {
    if (is_resume_) {
      // A raw "#" or "%" in a local name would cut or bend the probe's URL and ask about
      // another file; the server maps the escaped spellings back.
      const std::string probe_name =
          local_name ? EscapeFileName(name) : name;
      HttpResponsePtr probe =
          http_client_->Head(base_url_ + "/" + probe_name + "?" + build::kServerToken);
      if (probe->StatusCode() == 200 && probe->ContentLength() > 0) {
        start_position_ = probe->ContentLength();
      }
    }

    auto stream =
        std::make_unique<ProgressFileStream>(source_file_name, fmOpenRead | fmShareDenyWrite);
    stream->OnProgress = OnUploadProgress;
    if (stream->Size() < start_position_) return result;
    // Absolute, so that the stream counts the bytes the server holds as done.
    stream->Seek(start_position_, SeekOrigin::Begin);

    std::string url = base_url_ + "/upload?file=" + URLEncode(name);
    if (!user_name_.empty()) {
      url += "&user=" + URLEncode(user_name_) + "&password=" + password_digest;
    }
    if (!md5.empty()) url += "&md5=" + URLEncode(md5);
    if (start_position_ > 0) url += "&start=" + std::to_string(start_position_);
    if (!connection_def_name_.empty()) url += "&db_name=" + URLEncode(connection_def_name_);

    HttpResponsePtr response = http_client_->Post(url, stream.get());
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
    if (!md5.empty()) {
      std::string reply_md5;
      if (!MemberText(reply, "md5", reply_md5)) {
        throw Exception("The file server's reply has no \"md5\" to check the upload against");
      }
      if (reply_md5 != md5) throw Exception("上传文件出错");
    }
    std::string server_name;
    if (!MemberText(reply, "ServerFileName", server_name)) {
      throw Exception("The file server's reply has no \"ServerFileName\"");
    }
    server_file_name = server_name;
    return result;
  } catch (const Exception& e) {
    std::string message = scrub(e.Message());
    if (message == e.Message()) throw;
    throw HttpClientError(message);
  }
}

}  // namespace qv
