// Runs the messages of a command line through the workers of a world, in parallel, and hands
// the outcomes back in input order on the calling thread, so output is repeatable whatever
// the number of workers. Reading stays ahead of checking by a bounded number of messages.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/spamflt/mail_source.h"
#include "cli/spamflt/world.h"

namespace spamflt {

struct PipelineCounts {
  size_t messages = 0;    // outcomes delivered
  size_t unreadable = 0;  // sources that gave no message
  double seconds = 0.0;
};

PipelineCounts RunPipeline(
    World& world, const std::vector<std::string>& paths,
    const std::function<Outcome(unsigned worker, const MailItem& item)>& work,
    const std::function<void(const MailItem& item, Outcome& outcome)>& done,
    const std::function<void(const SourceError& error)>& unreadable, bool progress);

}  // namespace spamflt
