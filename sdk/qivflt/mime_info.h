// The MIME information object of the engine service: the MIME structure of one checked message,
// its parts as byte streams, and the URLs found in it.
//
// [host imp] every method. The object is a host object created by the engine service
// (sdk/qivflt/qivflt_service.h) and owned by whoever received it, who closes it with
// CloseObject; word 0 of its header points at tMimeInfoMethods. It is used by one thread at a
// time and is valid on its own: closing the session or the service reference it came from does
// not invalidate it. Parts are numbered from 0 in the order in which they stand in the
// message; the multipart containers are parts too.
#pragma once

#include "sdk/tessel/object.h"

namespace qivflt {
class CUrlCollection;

// Part types of GetMimePartType.
constexpr tDWORD kMimePartText = 0;   // a text part; the first one is what GetMimePart delivers
constexpr tDWORD kMimePartImage = 3;  // an image
constexpr tDWORD kMimePartUnset = 6;  // what callers preset; the service overwrites it

// Flags of GetMimePartByIndex.
// Without this flag a part stream holds the part's content with its transfer encoding removed
// (the image bytes of an image part). With it a text part is also converted from its charset
// to UTF-8, as GetMimePart delivers the message text.
constexpr tDWORD kMimePartAsText = 0x10;
}  // namespace qivflt

// Part streams and the text stream are data streams (interface 10, tIOMethods in
// sdk/tessel/io.h), read-only and owned by the caller, who closes them with CloseObject. Their
// SeekRead delivers at most the bytes asked for; when the buffer is shorter than what remains
// a stream may set *read to the number of bytes the whole remainder needs, so a reader takes
// min(*read, size) bytes from the buffer and never more.
struct tMimeInfoMethods {
  // Slot 1. /*out*/ count: the number of parts.
  tERROR(TS_CALL* GetMimePartCount)(hOBJECT mime_info, tDWORD* count);
  // Slot 2. /*in,out*/ type: the type of part `index` (callers preset kMimePartUnset, 6):
  // kMimePartText 0 for a text part (the first of them is the one GetMimePart delivers),
  // kMimePartImage 3 for an image; other numbers are the service's own. An index past the
  // last part answers errBadIndex and leaves the type as it was.
  tERROR(TS_CALL* GetMimePartType)(hOBJECT mime_info, tDWORD index, tDWORD* type);
  // Slot 3. /*out*/ part: a new stream over the content of part `index` (flags: kMimePart*), or
  // null with a failure code (errBadIndex past the last part).
  tERROR(TS_CALL* GetMimePartByIndex)(hOBJECT mime_info, tDWORD index, tDWORD flags, hOBJECT* part);
  // Slot 4. /*out*/ text: a new stream over the message's text (the first text part, UTF-8),
  // or null with errNotFound when the message has no text part.
  tERROR(TS_CALL* GetMimePart)(hOBJECT mime_info, hOBJECT* text);
  // Slot 5. Appends every URL found in the message's text and markup to /*in,out*/ urls
  // (UTF-16 host strings from the host heap, in the order of their occurrence; duplicates may
  // stay). An entry may carry the length word 0xFFFFFFFF: it is then zero-terminated.
  tERROR(TS_CALL* GetUrls)(hOBJECT mime_info, qivflt::CUrlCollection* urls);
};
