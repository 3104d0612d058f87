// Owning pointers for the MIME library's objects and its one-time set-up.
#pragma once

#include <gmime/gmime.h>

#include <cstddef>
#include <memory>

namespace engine::mime {

struct GObjectUnref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

// Mailboxes read from one address field; a field naming more is a mass mailing whatever the
// rest says.
inline constexpr size_t kMaxAddressesPerField = 1000;

// Sets the library up once per process (any thread may call it first); every function of this
// folder that uses the library calls it.
void EnsureMimeLibrary();

// The parser options every read uses: lenient, as mail readers are. Shared, never changed.
GMimeParserOptions* ParserOptions();

}  // namespace engine::mime
