// The origin of a URL, in the form a browser sends in its Origin header.
#pragma once

#include <string>
#include <string_view>

// "scheme://host[:port]" of the absolute URL url, scheme and host in lower
// case, user information, path, query and fragment left out, and the port
// only when it is not the scheme's default (http 80, https 443); empty when
// url is not an absolute URL.
std::string xcore_urlOrigin(std::string_view url);
