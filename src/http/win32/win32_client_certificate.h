// A client certificate from PEM files, as curl takes them, made into something WinHTTP can
// present: the certificate with its RSA key in a CryptoAPI key container of its own.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "http/http.h"

namespace qv::win32 {

class LoadedClientCertificate {
 public:
  // Reads the files; the key comes from the certificate's file when no key file is given.
  // Failures raise HttpClientError with ClientCertificateMessage's words.
  explicit LoadedClientCertificate(const ClientCertificate& files);
  // Deletes the key container: the key lives only as long as the request.
  ~LoadedClientCertificate();
  LoadedClientCertificate(const LoadedClientCertificate&) = delete;
  LoadedClientCertificate& operator=(const LoadedClientCertificate&) = delete;

  PCCERT_CONTEXT Context() const { return context_; }

 private:
  // The RSA key (PKCS#1 DER), read from `path`.
  void ImportKey(const std::string& key_der, const std::string& path);
  void Release();

  PCCERT_CONTEXT context_ = nullptr;
  HCRYPTPROV provider_ = 0;
  std::wstring container_;
};

}  // namespace qv::win32
