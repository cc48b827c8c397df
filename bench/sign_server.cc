// The least a signing service can do per request, for bench/methods.sh to
// set beside the service: accept one connection at a time on 127.0.0.1:PORT,
// read the request to the end of its body, sign 32 bytes with the key
// (OpenSSL, the key loaded once), answer the signature and the certificate in
// flat JSON, close. Its round trips per second are the most any service
// answering Xii_Sign can reach on this machine.
// Usage: sign_server KEY.pem CERT.pem PORT DIGEST [sm2]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "xopl/owners.h"

namespace {

std::string Base64(const unsigned char* bytes, size_t length) {
  std::string text(4 * ((length + 2) / 3) + 1, '\0');
  text.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                                  bytes, static_cast<int>(length))));
  return text;
}

// Reads until the header block and Content-Length bytes of body are in.
bool ReadRequest(int s) {
  std::string request;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(s, buffer, sizeof buffer);
    if (n <= 0) return false;
    request.append(buffer, static_cast<size_t>(n));
    size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    size_t length = 0;
    for (size_t line = request.find("\r\n"); line < end; line = request.find("\r\n", line + 2)) {
      if (strncasecmp(request.c_str() + line + 2, "Content-Length:", 15) == 0)
        length = std::strtoul(request.c_str() + line + 17, nullptr, 10);
    }
    if (request.size() - end - 4 >= length) return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s KEY.pem CERT.pem PORT DIGEST [sm2]\n", argv[0]);
    return 2;
  }
  BioPtr keyFile(BIO_new_file(argv[1], "r"));
  BioPtr certFile(BIO_new_file(argv[2], "r"));
  PkeyPtr key(keyFile ? PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr)
                      : nullptr);
  X509Ptr cert(certFile ? PEM_read_bio_X509(certFile.get(), nullptr, nullptr, nullptr) : nullptr);
  if (key == nullptr || cert == nullptr) {
    std::fprintf(stderr, "cannot read the key or the certificate\n");
    return 1;
  }
  unsigned char* der = nullptr;
  int derLength = i2d_X509(cert.get(), &der);
  std::string certText = Base64(der, static_cast<size_t>(derLength));
  OPENSSL_free(der);
  bool sm2 = argc > 5 && std::string(argv[5]) == "sm2";

  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[3])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0) {
    std::perror("bind");
    return 1;
  }
  const std::vector<unsigned char> message(32, 0x5A);
  std::vector<unsigned char> signature(static_cast<size_t>(EVP_PKEY_get_size(key.get())));
  for (;;) {
    int s = ::accept(listener, nullptr, nullptr);
    if (s < 0) continue;
    if (ReadRequest(s)) {
      MdCtxPtr ctx(EVP_MD_CTX_new());
      EVP_PKEY_CTX* pctx = nullptr;
      size_t n = signature.size();
      std::string body = "{\"err\":\"-1\"}";
      if (EVP_DigestSignInit_ex(ctx.get(), &pctx, argv[4], nullptr, nullptr, key.get(), nullptr) ==
              1 &&
          (!sm2 || EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16) == 1) &&
          EVP_DigestSign(ctx.get(), signature.data(), &n, message.data(), message.size()) == 1) {
        body = "{\"signData\":\"" + Base64(signature.data(), n) + "\",\"signCert\":\"" + certText +
               "\",\"err\":\"0\"}";
      }
      std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type:text/html;charset=UTF-8\r\nConnection:close\r\n"
          "Content-Length:" +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      for (size_t sent = 0; sent < reply.size();) {
        ssize_t w = ::write(s, reply.data() + sent, reply.size() - sent);
        if (w <= 0) break;
        sent += static_cast<size_t>(w);
      }
      ::shutdown(s, SHUT_WR);
    }
    ::close(s);
  }
}
