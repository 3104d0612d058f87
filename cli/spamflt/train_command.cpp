// train: the user's decision on messages, in one training batch as the host brackets it.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "cli/spamflt/commands.h"
#include "cli/spamflt/mail_source.h"

namespace spamflt {
namespace {

// Filled by the command-line parser; by the time RunTrain reads it, exactly one of spam and ham is
// true.
struct TrainOptions {
  std::vector<std::string> paths;
  bool spam = false;
  bool ham = false;
};

void RunTrain(const Globals& globals, const TrainOptions& options, int& status) {
  Session session;
  if (!OpenOrComplain(globals, 1, session, status)) return;
  World& world = *session.world;
  const bool progress = !globals.quiet && ::isatty(STDERR_FILENO);
  size_t trained = 0, failed = 0, unreadable = 0;
  // A batch that cannot begin ends the command here, before any message is read and without a
  // matching End.
  if (const Outcome begun = world.Learn(World::Train::Begin, {}); !begun.done) {
    Complain(begun.error);
    status = kExitUnchecked;
    return;
  }
  ReadMail(
      options.paths,
      [&](MailItem&& item) {
        // Testing spam alone is enough, since the subcommand's callback lets neither "both" nor
        // "none" through.
        const Outcome outcome =
            world.Learn(options.spam ? World::Train::Spam : World::Train::Ham, item.bytes);
        if (outcome.done) {
          ++trained;
        } else {
          // A failed message is counted and reported, but the batch goes on with the next one.
          ++failed;
          Complain(item.path + (item.index ? ":" + std::to_string(*item.index) : "") + ": " +
                   outcome.error);
        }
        // Failures count towards the step but not the figure shown: 48 trained and 2 failed print
        // "48 trained". The escape sequence clears the line so that each update overwrites the
        // last.
        if (progress && (trained + failed) % 50 == 0)
          std::fprintf(stderr, "\r\033[K%zu trained", trained);
      },
      [&](const SourceError& e) {
        ++unreadable;
        Complain(e.path + ": " + e.message);
      });
  // Sent even after failed messages, because the engine writes the rest of what it learned only at
  // the end of the run.
  const Outcome ended = world.Learn(World::Train::End, {});
  if (progress) std::fprintf(stderr, "\r\033[K");
  if (!ended.done) Complain(ended.error);
  // Training adds senders to the user's address lists; they hold for later runs only when
  // written back to the data folder.
  cAntispamSettings trained_settings;
  std::string error;
  // The order matters: when the task gives no settings, the write is skipped, so an unfilled
  // record never replaces the stored lists.
  const bool kept = world.Settings(trained_settings, error) &&
                    session.home.UpdateSettings(session.settings, trained_settings, error);
  if (!kept) Complain("the address lists this training changed are not kept: " + error);
  if (!globals.quiet)
    std::fprintf(stderr, "%zu messages trained as %s, %zu failed, %zu unreadable\n", trained,
                 options.spam ? "spam" : "not spam", failed, unreadable);
  // One unreadable file among 100 trained messages is enough for kExitUnchecked; what was learned
  // is not undone.
  status = (failed || unreadable || !kept || !ended.done) ? kExitUnchecked : kExitOk;
}

}  // namespace

void AddTrainCommand(CLI::App& app, const Globals& globals, int& status) {
  // The callback runs during parsing, after this function has returned, so its copy of the pointer
  // keeps the flags' targets alive. globals and status are held by reference and must outlive the
  // parse.
  auto options = std::make_shared<TrainOptions>();
  CLI::App* t = app.add_subcommand("train", "Train on messages as spam or as not spam");
  auto* spam = t->add_flag("--spam", options->spam, "The messages are spam");
  auto* ham = t->add_flag("--ham", options->ham, "The messages are not spam");
  spam->excludes(ham);
  t->add_option("paths", options->paths, "Message files, folders, Maildir folders or mbox files")
      ->required();
  t->callback([&globals, &status, options] {
    // excludes() only rejects both flags together; giving neither has to be caught here.
    if (!options->spam && !options->ham)
      throw CLI::RequiredError("train needs --spam or --ham", CLI::ExitCodes::RequiredError);
    RunTrain(globals, *options, status);
  });
}

}  // namespace spamflt
