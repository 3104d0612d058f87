#include "services/engine/mime/gmime_support.h"

#include <libxml/parser.h>

#include <mutex>

namespace engine::mime {
namespace {

GMimeParserOptions* g_options = nullptr;

void SetUp() {
  g_mime_init();
  // The HTML parser keeps global tables that must be built before threads share it.
  xmlInitParser();
  g_options = g_mime_parser_options_new();
  g_mime_parser_options_set_rfc2047_compliance_mode(g_options, GMIME_RFC_COMPLIANCE_LOOSE);
  g_mime_parser_options_set_address_compliance_mode(g_options, GMIME_RFC_COMPLIANCE_LOOSE);
  g_mime_parser_options_set_parameter_compliance_mode(g_options, GMIME_RFC_COMPLIANCE_LOOSE);
  g_mime_parser_options_set_allow_addresses_without_domain(g_options, TRUE);
}

}  // namespace

void EnsureMimeLibrary() {
  static std::once_flag once;
  std::call_once(once, SetUp);
}

GMimeParserOptions* ParserOptions() {
  EnsureMimeLibrary();
  return g_options;
}

}  // namespace engine::mime
