/*
 * Joins a relative link target to a base URL, first through libxml2 and, when that gives null, by
 * cutting the strings by hand. The join by hand does not check its base, so it relies on one that
 * IsUsableBase accepts.
 */
#include "services/engine/mime/link_base.h"

#include <libxml/uri.h>
#include <libxml/xmlmemory.h>

#include "services/engine/mime/text_util.h"

namespace engine::mime {
namespace {

// Where the authority of an absolute URL ends: its path, query or fragment starts there.
size_t AuthorityEnd(std::string_view url) {
  const size_t start = url.find("//") + 2;
  const size_t end = url.find_first_of("/?#", start);
  return end == std::string_view::npos ? url.size() : end;
}

// The join a reader makes, without the grammar's checks on the reference.
std::string JoinLeniently(std::string_view base, std::string_view relative) {
  const size_t colon = base.find(':');
  // Tested before the single slash, which would match these references too.
  if (relative.starts_with("//"))
    return std::string(base.substr(0, colon + 1)) + std::string(relative);
  const size_t authority_end = AuthorityEnd(base);
  const std::string_view origin = base.substr(0, authority_end);
  if (relative.starts_with('/')) return std::string(origin) + std::string(relative);
  // The query goes first, so that a slash in "?u=a/b" is not taken for the end of the directory.
  const size_t cut = base.find_first_of("?#", authority_end);
  const std::string_view path = base.substr(0, cut == std::string_view::npos ? base.size() : cut);
  if (relative.starts_with('?')) return std::string(path) + std::string(relative);
  const size_t slash = path.rfind('/');
  const std::string_view directory =
      slash == std::string_view::npos || slash < authority_end ? origin : path.substr(0, slash);
  return std::string(directory) + "/" + std::string(relative);
}

}  // namespace

bool HasScheme(std::string_view url) {
  if (url.empty() || !((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z')))
    return false;
  size_t i = 1;
  while (i < url.size() &&
         (IsAsciiAlnum(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.'))
    ++i;
  // "img/a:b" stops at the slash and has no scheme.
  return i < url.size() && url[i] == ':';
}

bool IsUsableBase(std::string_view href) {
  std::string_view rest;
  if (StartsWithNoCase(href, "http://"))
    rest = href.substr(7);
  else if (StartsWithNoCase(href, "https://"))
    rest = href.substr(8);
  else
    return false;
  return !rest.empty() && rest.find_first_of("/?#") != 0;
}

std::string ResolveAgainstBase(std::string_view base, std::string_view relative) {
  // libxml2 needs NUL-terminated strings, which a view does not promise.
  const std::string b(base);
  const std::string r(relative);
  xmlChar* joined = xmlBuildURI(reinterpret_cast<const xmlChar*>(r.c_str()),
                                reinterpret_cast<const xmlChar*>(b.c_str()));
  if (!joined) return JoinLeniently(base, relative);
  std::string out(reinterpret_cast<const char*>(joined));
  xmlFree(joined);
  return out;
}

}  // namespace engine::mime
