// asinspect runs the plug-in's real mail-text code on standard input, one JSON object per
// line, so that the utilities can be checked against outside test data. Each subcommand lives
// in its own file and registers itself here.
#pragma once

#include <iosfwd>
#include <map>
#include <string>

namespace asinspect {

using CommandFn = int (*)(std::istream& in, std::ostream& out);

std::map<std::string, CommandFn>& Commands();

struct RegisterCommand {
  RegisterCommand(const char* name, CommandFn fn) { Commands()[name] = fn; }
};

}  // namespace asinspect
