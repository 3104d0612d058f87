#include "plugin/frame/boundary.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "plugin/frame/exceptions.h"
#include "plugin/frame/interface_query.h"
#include "sdk/tessel/result_codes.h"
#include "sdk/yra/tracer.h"

namespace as {
namespace {

constexpr uint32_t kTraceLevel = 300;
constexpr uint32_t kRecordSize = 512;
constexpr char kConversionError[] = "<Exception display text conversion error>";

// A lone surrogate has no UTF-8 form; the caller traces the fixed text instead.
bool ToUtf8(const std::u16string& text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return true;
}

// The tracer is optional: without one the handler answers untraced. A record that cannot be
// opened or filled is dropped; the result never depends on tracing.
class Recorder {
 public:
  Recorder(yra::ITracer* tracer, const char* prefix)
      : tracer_(tracer), prefix_(prefix ? prefix : "") {}

  void WriteText(const char* body) const noexcept {
    if (!tracer_) return;
    try {
      yra::ITraceRecord* record = nullptr;
      if (ts::Failed(tracer_->OpenRecord(kTraceLevel, kRecordSize, &record)) || !record) return;
      if (ts::Succeeded(record->Write(prefix_)) && ts::Succeeded(record->Write(body)))
        record->Commit();
      else
        record->Discard();
    } catch (...) {
    }
  }

  void WriteWhat(const std::exception& e) const noexcept {
    const char* what = e.what();
    WriteText(what ? what : "(null)");
  }

  void WriteDisplay(const yra::Exception& e) const noexcept {
    if (!tracer_) return;
    std::string text;
    bool converted = false;
    try {
      converted = ToUtf8(e.DisplayText(), text);
    } catch (...) {
    }
    WriteText(converted ? text.c_str() : kConversionError);
  }

 private:
  yra::ITracer* tracer_;
  const char* prefix_;
};

// The order of the handlers is the contract: violations before the framework exceptions they
// derive from, the framework's own codes before the catch-all for other framework exceptions,
// and the out-of-memory kinds before the other standard exceptions.
tERROR Classify(const std::exception_ptr& error, const Recorder& recorder) noexcept {
  if (!error) return ts::errUnknownException;
  try {
    std::rethrow_exception(error);
  } catch (const yra::RequireViolation& e) {
    recorder.WriteDisplay(e);
    return ts::errRequireViolation;
  } catch (const yra::InvariantViolation& e) {
    recorder.WriteDisplay(e);
    return ts::errInvariantViolation;
  } catch (const yra::EnsureViolation& e) {
    recorder.WriteDisplay(e);
    return ts::errEnsureViolation;
  } catch (const yra::ResultCodeException& e) {
    recorder.WriteDisplay(e);
    // A thrown code that is not a failure (0, or any positive one) would read as success at
    // the interface.
    return ts::Failed(e.Code()) ? e.Code() : ts::errUnexpected;
  } catch (const yra::Exception& e) {
    recorder.WriteDisplay(e);
    return ts::errUnknownException;
  } catch (const std::bad_alloc& e) {
    recorder.WriteWhat(e);
    return ts::errNoMemory;
  } catch (const std::length_error& e) {
    recorder.WriteWhat(e);
    return ts::errNoMemory;
  } catch (const std::exception& e) {
    recorder.WriteWhat(e);
    return ts::errUnknownException;
  } catch (...) {
    return ts::errUnknownException;
  }
}

}  // namespace

tERROR ExceptionToResult() noexcept {
  return Classify(std::current_exception(), Recorder(nullptr, nullptr));
}

tERROR ExceptionToResultTraced(yra::IServiceLocator* locator, const char* prefix) noexcept {
  // Taken first: the tracer query below may throw and catch an exception of its own.
  const std::exception_ptr error = std::current_exception();
  if (!locator) return Classify(error, Recorder(nullptr, nullptr));
  yra::ITracer* tracer = nullptr;
  try {
    tracer = GetInterface<yra::ITracer>(*locator, yra::IID_TRACER);
  } catch (...) {
    return Classify(error, Recorder(nullptr, nullptr));
  }
  const tERROR result = Classify(error, Recorder(tracer, prefix));
  try {
    tracer->Release();
  } catch (...) {
  }
  return result;
}

}  // namespace as
