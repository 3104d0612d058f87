// The host's string functions (host functions of interface 38). They work on tHostString
// values whose text lives in host heap memory (host::Heap), as the plug-in's strings do.
//
// Common rules:
// - Code pages: 1200 is UTF-16; -12 and -14 are narrow UTF-8 on this host. Any other page
//   answers errNotSupported.
// - A text argument is read up to its zero terminator, and never beyond `bytes` when that is
//   not 0 (an odd byte count in UTF-16 answers errParameterInvalid). A null text is the empty
//   text. Malformed text converts with U+FFFD, it is never refused.
// - A position or count of 0xFFFF means "to the end"; a position beyond the length answers
//   errOutOfRange, a count running past the end is cut at the end.
// - A null string or a null required out pointer answers errParameterInvalid; so does a
//   string whose words contradict each other (length above capacity, text missing).
// - Nothing changes when an answer is a failure.
#pragma once

#include "sdk/tessel/object.h"

namespace host {

// Replaces [pos, pos + count) by the converted text; count 0 inserts, pos = length appends.
// Grows the buffer in host memory (errNoMemory leaves the string as it was) and keeps the
// text zero-terminated. A string that ends up empty keeps its buffer with a zero at the start.
tERROR TS_CALL StrReplace(tHostString* str, tDWORD pos, tDWORD count, const void* text,
                          tDWORD bytes, tCODEPAGE cp);

// Compares [pos, pos + count) with the text by UTF-16 code units; any bit of
// ts::kStrCaseInsensitive in `flags` compares both sides upper-cased. Equal: 0 and *result 0;
// else errNotMatched and *result -1 (the string orders first) or 1. `result` may be null.
tERROR TS_CALL StrCompare(const tHostString* str, tDWORD pos, tDWORD count, const void* text,
                          tDWORD bytes, tCODEPAGE cp, tDWORD flags, int32_t* result);

// First occurrence of the text lying wholly inside [pos, pos + count). Found: 0 and *out_pos;
// else errNotFound and *out_pos untouched. The empty text is found at pos.
tERROR TS_CALL StrFind(const tHostString* str, tDWORD pos, tDWORD count, const void* text,
                       tDWORD bytes, tCODEPAGE cp, tDWORD flags, tDWORD* out_pos);

// Converts the source (in src_cp) into dst in code page cp. ts::kStrCopyTerminate adds a zero
// terminator (2 bytes in UTF-16, 1 narrow), counted in *out_written. A short dst answers
// errBufferTooSmall with the needed size in *out_written and leaves dst untouched; a null dst
// with 0 bytes is thus the size query. `out_written` may be null.
tERROR TS_CALL StrCopyOut(void* dst, tDWORD dst_bytes, tCODEPAGE cp, const void* src,
                          tDWORD src_bytes, tCODEPAGE src_cp, tDWORD flags, tDWORD* out_written);

// Prepares a list rule for matching: removes leading and trailing blanks (space, tab, CR, LF)
// that hand-edited lists pick up, in place and without allocating. Inner blanks stay, as does
// the case: the matcher decides about case itself.
tERROR TS_CALL StrRuleTransform(tHostString* str);

// The function of interface 38 with this number, or null; the runtime's FindHostFunction
// answers with it.
tFuncPtr FindStringFunction(tDWORD number);

}  // namespace host
