/*
 * Builds the UTF-16 text that describes a framework exception for tracing. DisplayText sets the
 * frame and gets its variable parts through the virtual what() and DescriptionText(), so a derived
 * class changes only its own piece: the result-code exception adds its code to the description,
 * and the interface exception extends that text with its id. Copies are deep, so two exceptions
 * never share a nested one.
 */
#include "plugin/frame/exceptions.h"

#include <utility>

#include "plugin/frame/result_text.h"

namespace yra {
namespace {

void AppendHex8(std::u16string& out, uint32_t value) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

void AppendDecimal(std::u16string& out, int32_t value) {
  for (char c : std::to_string(value)) out += static_cast<char16_t>(c);
}

// Continuation bytes that follow a UTF-8 lead byte; -1 for a byte that cannot lead.
int ContinuationCount(unsigned char lead) {
  if (lead < 0x80) return 0;
  if ((lead & 0xE0) == 0xC0) return 1;
  if ((lead & 0xF0) == 0xE0) return 2;
  if ((lead & 0xF8) == 0xF0) return 3;
  return -1;
}

// Source names are UTF-8 on every build host. A malformed sequence becomes U+FFFD instead of
// failing: the display text is diagnostics and must always be produced.
void AppendUtf8(std::u16string& out, const std::string& text) {
  constexpr char32_t kReplacement = 0xFFFD;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    int extra = ContinuationCount(lead);
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for 1, 2 or 3
    // continuation bytes.
    char32_t cp = extra > 0 ? lead & (0x3F >> extra) : lead;
    for (int k = 0; k < extra; ++k, ++i) {
      const auto next = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
      if ((next & 0xC0) != 0x80) {
        // The break skips ++i, so the offending byte is read again as a lead: E2 41 gives U+FFFD,
        // then A. A sequence cut off by the end of the text lands here too, through the 0.
        extra = -1;
        break;
      }
      cp = (cp << 6) | (next & 0x3F);
    }
    if (extra < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp >= 0x10000) {
      // For U+1F600 the offset is 0xF600, which splits into D83D and DE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
}

}  // namespace

Exception::Exception(const char* file, int32_t line, std::u16string description)
    : file_(file ? file : ""), line_(line), description_(std::move(description)) {}

// Written out because unique_ptr cannot be copied; a new field must be added here too. Clone leads
// back to this constructor, so a whole nested chain is copied.
Exception::Exception(const Exception& other)
    : std::exception(other),
      file_(other.file_),
      line_(other.line_),
      reserved_(other.reserved_),
      description_(other.description_),
      nested_(other.nested_ ? other.nested_->Clone() : nullptr) {}

Exception::~Exception() = default;

const char* Exception::what() const noexcept {
  return "Exception";
}

std::u16string Exception::DescriptionText() const {
  return description_;
}

std::u16string Exception::DisplayText() const {
  std::u16string text;
  AppendUtf8(text, what());
  text += u" - ";
  text += DescriptionText();
  text += u". At ";
  AppendUtf8(text, file_);
  text += u"(";
  AppendDecimal(text, line_);
  text += u") ";
  return text;
}

ResultCodeException::ResultCodeException(const char* file, int32_t line, result_t code,
                                         std::u16string description)
    : ExceptionT(file, line, std::move(description)), code_(code) {}

std::u16string ResultCodeException::DescriptionText() const {
  std::u16string text = Description();
  if (!text.empty()) text += u": ";
  text += u"0x";
  // The cast prints a negative code as its 32-bit pattern: -1 gives ffffffff.
  AppendHex8(text, static_cast<uint32_t>(code_));
  text += u" (";
  text += as::ResultText(code_);
  text += u")";
  return text;
}

GetInterfaceException::GetInterfaceException(const char* file, int32_t line, iid_t iid,
                                             result_t code)
    : ExceptionT(file, line, code), iid_(iid) {}

std::u16string GetInterfaceException::DescriptionText() const {
  std::u16string text = ResultCodeException::DescriptionText();
  if (!text.empty()) text += u": ";
  text += u"iid = 0x";
  AppendHex8(text, iid_);
  return text;
}

// Here what() gives the description, and the throw site is kept apart from it.
LogicError::LogicError(const char* description, as::ThrowSite where)
    : std::logic_error(description), where_(where) {}

}  // namespace yra
