// Relative link targets resolved against a document's <base href>, as a mail reader follows
// them: a relative href is otherwise read as having no host at all, and a lure that names
// its host only in the base escapes every check of hosts.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace engine::mime {

// Whether `url` starts with a scheme ("http:", "mailto:"), which makes it absolute.
bool HasScheme(std::string_view url);

// Whether `href` (as CleanLinkTarget keeps it) can serve as a base: an absolute http or https
// URL with a host. Any other base is ignored, as it could not lead a reader anywhere.
bool IsUsableBase(std::string_view href);

// `relative` resolved against `base` (a usable base), e.g. "img/a.png" against
// "http://h.example/d/x.html" is "http://h.example/d/img/a.png". A reference a reader would
// still follow but the URI grammar refuses (blanks, 8-bit bytes) is joined the same way by
// its path, query or authority.
std::string ResolveAgainstBase(std::string_view base, std::string_view relative);

}  // namespace engine::mime
