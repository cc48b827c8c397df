/*
 * Cuts a URL into scheme, host and port at their delimiters, checks each part, and joins them
 * again with scheme and host in lower case. A part that fails its check ends the work with an
 * empty string. The authority is cut off before the @ is sought, so an @ in the path does no harm.
 */
#include "xcore/url_origin.h"

#include <algorithm>

namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string xcore_urlOrigin(std::string_view url) {
  size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return "";
  std::string_view scheme = url.substr(0, colon);
  auto schemeChar = [](char c) {
    c = Lower(c);
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  if (Lower(scheme[0]) < 'a' || Lower(scheme[0]) > 'z' ||
      !std::all_of(scheme.begin(), scheme.end(), schemeChar))
    return "";
  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);  // user information is no part of an origin
  // The port follows the last colon, unless that stands inside an IPv6 "[...]".
  std::string_view host = authority, port;
  size_t portColon = authority.rfind(':');
  // In "[::1]" a bracket follows the last colon, so there is no port; in "[::1]:8080" none does,
  // and 8080 is split off.
  if (portColon != std::string_view::npos &&
      authority.find(']', portColon) == std::string_view::npos) {
    host = authority.substr(0, portColon);
    port = authority.substr(portColon + 1);
  }
  auto hostChar = [](char c) {
    return static_cast<unsigned char>(c) > ' ' && c != '"' && c != '<' && c != '>' && c != '\\' &&
           c != '^' && c != '`' && c != '{' && c != '|' && c != '}';
  };
  if (host.empty() || !std::all_of(host.begin(), host.end(), hostChar)) return "";
  if (port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return "";
  std::string origin;
  for (char c : scheme) origin += Lower(c);
  origin += "://";
  for (char c : host) origin += Lower(c);
  // A browser leaves out the scheme's default port.
  bool defaultPort = (origin.starts_with("http:") && port == "80") ||
                     (origin.starts_with("https:") && port == "443");
  if (!port.empty() && !defaultPort) origin.append(":").append(port);
  return origin;
}
