// LocaleHolderImpl's wide-text-to-int conversion, which gives a URL its port number.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "plugin/mailtext/locale_holder.h"
#include "url_test_support.h"

namespace {

TEST(LocaleHolder, WideToIntReadsWhiteSpaceSignAndDigits) {
  struct Case {
    std::u16string text;
    int32_t value;
  };
  const Case cases[] = {
      {u"8080", 8080},
      {u" \t12", 12},
      {u"+7", 7},
      {u"-13", -13},
      {u"12ab", 12},
      {u"ab", 0},
      {u"", 0},
      {u"2147483647", INT32_MAX},
      {u"99999999999", INT32_MAX},
      {u"-99999999999", INT32_MIN},
      {std::u16string(100, u'0') + u"443/", 443},  // longer than the short buffer
  };
  const antispam_impl::LocaleHolderImpl locale;
  for (const Case& c : cases) {
    SCOPED_TRACE(url_test::Utf8(c.text));
    EXPECT_EQ(locale.WideToInt(c.text), c.value);
  }
}

}  // namespace
