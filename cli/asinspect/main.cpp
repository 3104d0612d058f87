// asinspect <command>: runs one of the plug-in's mail-text utilities on standard input and
// prints one JSON object per input line (or per message, for the commands that read a whole
// message).
#include <cstdio>
#include <iostream>

#include "command.h"

namespace asinspect {
std::map<std::string, CommandFn>& Commands() {
  static std::map<std::string, CommandFn> commands;
  return commands;
}
}  // namespace asinspect

int main(int argc, char** argv) {
  const auto& commands = asinspect::Commands();
  if (argc != 2 || !commands.count(argv[1])) {
    std::fprintf(stderr, "usage: asinspect <command> < input\ncommands:");
    for (const auto& [name, fn] : commands) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  std::ios::sync_with_stdio(false);
  return commands.at(argv[1])(std::cin, std::cout);
}
