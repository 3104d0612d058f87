// The first internet mailer address from the Received fields of a message.
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/yra/io.h"
#include "mailtext_fixture.h"
#include "plugin/mailtext/mail_header_parser.h"

namespace {

using anti_phishing_facade::MailerAddress;
using anti_phishing_facade::MailHeaderParser;

class ReceivedHeaders : public mailtext_test::MailtextTest {
 protected:
  // The address found in `message`, or nullopt.
  std::optional<std::string> FirstMailer(const std::string& message) {
    // The parser is given a plain pointer, so this handle has to outlive the call.
    auto stream = host::MemoryIO::Create(message);
    MailerAddress result;
    if (!MailHeaderParser::GetFirstInternetMailerAddress(stream.get(), host_.Root(), result)) {
      // A failed search must leave no half-read address in the result.
      EXPECT_EQ(result.address, "");
      return std::nullopt;
    }
    // A found address always comes with word 1 in these tests.
    EXPECT_EQ(result.word, 1u);
    return result.address;
  }
};

TEST_F(ReceivedHeaders, TheTopmostPublicBracketedAddressIsFound) {
  struct Case {
    const char* name;
    std::string message;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"one field", "Received: from a.example [203.0.113.5] by b\r\n\r\nbody", "203.0.113.5"},
      {"folded, the address on the continuation line",
       "Received: from mx.example.org\r\n\tby mail.example.net [203.0.113.5]\r\nSubject: x\r\n\r\n",
       "203.0.113.5"},
      {"blanks between the name and the colon", "Received  : from x [198.51.100.7]\r\n\r\n",
       "198.51.100.7"},
      {"colons inside the value", "Received: from a (b:c) [203.0.113.4]; 10:11:12\r\n\r\n",
       "203.0.113.4"},
      {"lower-case name", "received: from x [203.0.113.5]\r\n\r\n", std::nullopt},
      {"prefixed name", "X-Received: from x [203.0.113.5]\r\n\r\n", std::nullopt},
      {"no colon", "Received from x [203.0.113.5]\r\n\r\n", std::nullopt},
      {"private first literal skips the field, the next field is tried",
       "Received: from a [192.168.1.1] by b [203.0.113.9]\r\n"
       "Received: from c [198.51.100.2]\r\n\r\n",
       "198.51.100.2"},
      {"the upper of two public fields wins",
       "Received: from a [198.51.100.1]\r\nReceived: from b [203.0.113.1]\r\n\r\n", "198.51.100.1"},
      {"octets above 255 are kept", "Received: from a [999.1.2.300]\r\n\r\n", "999.1.2.300"},
      {"four digits are no literal", "Received: from a [1234.1.1.1]\r\n\r\n", std::nullopt},
      {"an address without brackets", "Received: from a 203.0.113.1 by b\r\n\r\n", std::nullopt},
      {"only in the body", "Subject: x\r\n\r\nReceived: from a [203.0.113.1]\r\n", std::nullopt},
      {"last line without line end", "Subject: x\r\nReceived: from a [203.0.113.1]", "203.0.113.1"},
      {"continuation before any field", " Received: from a [203.0.113.1]\r\n\r\n", "203.0.113.1"},
      {"bare line feeds do not end lines", "Subject: x\nReceived: from a [203.0.113.1]\r\n\r\n",
       std::nullopt},
      {"empty message", "", std::nullopt},
      {"empty header block", "\r\nReceived: from a [203.0.113.1]\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FirstMailer(c.message), c.expected);
  }
  // A message without a usable address is no error and leaves no trace; those are for stream
  // failures.
  EXPECT_TRUE(TraceTexts().empty());
}

TEST_F(ReceivedHeaders, PrivateAndLoopbackRangesAreSkipped) {
  struct Case {
    const char* address;
    bool is_public;
  };
  const Case cases[] = {
      {"10.0.0.1", false},       {"10.255.255.255", false}, {"127.0.0.1", false},
      {"172.16.0.1", false},     {"172.31.255.255", false}, {"192.168.0.1", false},
      {"172.15.0.1", true},      {"172.32.0.1", true},      {"169.254.1.1", true},
      {"192.169.0.1", true},     {"11.0.0.1", true},        {"126.255.255.255", true},
      {"192.167.255.255", true}, {"0.0.0.0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const std::string received = std::string("Received: from a [") + c.address + "]\r\n";
    EXPECT_EQ(FirstMailer(received + "\r\n"),
              c.is_public ? std::optional<std::string>(c.address) : std::nullopt);
    // A skipped field leaves the search to the next one.
    EXPECT_EQ(FirstMailer(received + "Received: from b [203.0.113.77]\r\n\r\n"),
              c.is_public ? c.address : "203.0.113.77");
  }
}

TEST_F(ReceivedHeaders, TheScanStopsAtItsCaps) {
  const std::string private_field = "Received: from a [10.0.0.1]\r\n";
  const std::string public_field = "Received: from b [203.0.113.8]\r\n\r\n";
  std::string below, at;
  // Writes one field fewer than the cap, so the public field added behind them is the last one
  // still examined.
  for (size_t i = 0; i + 1 < MailHeaderParser::kMaxReceivedFields; ++i) below += private_field;
  // With one more private field the cap is used up, and the public field comes too late.
  at = below + private_field;
  EXPECT_EQ(FirstMailer(below + public_field), "203.0.113.8");
  EXPECT_EQ(FirstMailer(at + public_field), std::nullopt);

  std::string lines;
  // Other fields use up a cap of their own: after kMaxHeaderLines lines the search ends, though
  // not one Received field has been seen.
  for (size_t i = 0; i < MailHeaderParser::kMaxHeaderLines; ++i) lines += "X-Filler: y\r\n";
  EXPECT_EQ(FirstMailer(lines + public_field), std::nullopt);

  // As long as a whole field may be, so together with the first line it pushes the bracketed
  // address beyond the cap.
  const std::string padding(MailHeaderParser::kMaxFieldLength, 'p');
  EXPECT_EQ(FirstMailer("Received: from b\r\n\t" + padding + "\r\n\t[203.0.113.8]\r\n\r\n"),
            std::nullopt);
  // Taking 100 characters off makes room: the first line has 16 and the address with its brackets
  // 13, which with the tabs and line ends stays below 100.
  EXPECT_EQ(FirstMailer("Received: from b\r\n\t" + padding.substr(100) + "\r\n\t[203.0.113.8]\r\n"),
            "203.0.113.8");
}

TEST_F(ReceivedHeaders, AWholeMessageWithInternalHopsFirst) {
  // Binary mode keeps the CR LF pairs as stored. Text mode on Windows would turn them into bare
  // line feeds, which the parser does not accept as line ends.
  std::ifstream file(AS_SOURCE_DIR "/tests/fixtures/mailtext/received_chain.eml", std::ios::binary);
  ASSERT_TRUE(file) << "fixture missing";
  // The empty braces become a default-constructed iterator, which marks the end of the stream.
  const std::string message((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(FirstMailer(message), "198.51.100.23");
}

TEST_F(ReceivedHeaders, StreamFailuresAreTracedAndAnswerFalse) {
  constexpr auto kFailure = static_cast<yra::result_t>(0x80000040u);
  struct Case {
    const char* name;
    bool null_stream;
    yra::result_t get_size, read;  // failure codes the stream answers, 0 none
    const char* trace;
  };
  const Case cases[] = {
      {"no stream", true, 0, 0,
       "as\tCan't extract first internet mailer address: io_help::CCachedIO IO is null"},
      {"size", false, kFailure, 0,
       "as\tCan't extract first internet mailer address: CCachedIO. IIO::GetSize fail"},
      {"read", false, 0, kFailure,
       "as\tCan't extract first internet mailer address: CCachedIO. IIO::Read fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The host is the same for all rows, and the checks below expect exactly one trace.
    host_.ClearTraces();
    auto stream = host::MemoryIO::Create("Received: from a [203.0.113.5]\r\n\r\n");
    host::IOFaults faults;
    faults.get_size = c.get_size;
    faults.read = c.read;
    // The faults are set after the stream has its content, so they affect the parser's calls
    // alone. In the "no stream" row the stream exists but is not passed.
    stream->SetFaults(faults);
    MailerAddress result;
    EXPECT_FALSE(MailHeaderParser::GetFirstInternetMailerAddress(
        c.null_stream ? nullptr : stream.get(), host_.Root(), result));
    EXPECT_EQ(result.address, "");
    EXPECT_EQ(TraceTexts(), std::vector<std::string>{c.trace});
    // Stops the test here if nothing was traced, before the element is read.
    ASSERT_EQ(host_.Traces().size(), 1u);
    EXPECT_EQ(host_.Traces()[0].level, 300u);
  }
}

// A copy of `text` in a block of exactly its size, with no terminator behind it.
std::unique_ptr<char[]> Exact(std::string_view text) {
  // The exact size matters for parsers that take a length: a read past the end leaves the block,
  // where a memory checker can notice it, while in a literal it would just meet the terminator.
  auto copy = std::make_unique_for_overwrite<char[]>(text.size());
  std::memcpy(copy.get(), text.data(), text.size());
  return copy;
}

TEST(ReceivedField, IsExaminedOnItsOwn) {
  struct Case {
    std::string_view field;
    const char* expected;  // null: not this field
  };
  // A single field needs no line end. Blanks may stand before the name and before the colon, and
  // none is needed after it, but the bracket has to be closed for the address to count.
  const Case cases[] = {
      {"Received: from a [198.51.100.3]", "198.51.100.3"},
      {"Received:[198.51.100.3]", "198.51.100.3"},
      {" \tReceived\t : x [198.51.100.3] y", "198.51.100.3"},
      {"Received: [198.51.100.3", nullptr},
      {"Received:", nullptr},
      {"Received", nullptr},
      {":", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field));
    const auto exact = Exact(c.field);
    MailerAddress result;
    EXPECT_EQ(MailHeaderParser::ParseHeaderField({exact.get(), c.field.size()}, result),
              c.expected != nullptr);
    EXPECT_EQ(result.address, c.expected ? c.expected : "");
  }
}

TEST(DottedQuad, GivesFourNumbersOrThrows) {
  struct Case {
    std::string_view text;
    std::array<uint32_t, 4> octets;
  };
  // Digits are read as decimal whatever zeros lead them: "001" is 1 and "09" is 9, where octal
  // reading would fail. The range is not checked, so 999 and 300 come through.
  const Case good[] = {
      {"1.2.3.4", {1, 2, 3, 4}},
      {"0.0.0.0", {0, 0, 0, 0}},
      {"255.255.255.255", {255, 255, 255, 255}},
      {"999.001.09.300", {999, 1, 9, 300}},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(std::string(c.text));
    const auto exact = Exact(c.text);
    EXPECT_EQ(MailHeaderParser::ParseIpv4({exact.get(), c.text.size()}), c.octets);
  }
  // Covers too few and too many parts, letters, a fourth digit, a blank at either end, an empty
  // part and an empty text.
  const std::string_view bad[] = {"1.2.3",    "1.2.3.4.5", "a.b.c.d", "1234.1.1.1",
                                  " 1.2.3.4", "1.2.3.4 ",  "1..3.4",  ""};
  for (std::string_view text : bad) {
    SCOPED_TRACE(std::string(text));
    const auto exact = Exact(text);
    // Written out instead of using EXPECT_THROW so that the message can be compared too.
    try {
      MailHeaderParser::ParseIpv4({exact.get(), text.size()});
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "anti_phishing_facade::MailHeaderParser: incorrect ip address");
    }
  }
}

}  // namespace
