// ban and unban: the engine's local database of messages the user wants caught whatever else
// they look like.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "cli/spamflt/commands.h"
#include "cli/spamflt/mail_source.h"

namespace spamflt {
namespace {

struct BanOptions {
  std::vector<std::string> paths;
  bool in_place = false;
};

// Bans each message as ReadMail delivers it, on the calling thread. A failure is reported and
// raises the exit status, but the messages after it are still handled.
void RunBan(const Globals& globals, const BanOptions& options, int& status) {
  Session session;
  // On failure this returns before kExitOk is stored, so the status set while opening is kept.
  if (!OpenOrComplain(globals, 1, session, status)) return;
  status = kExitOk;
  ReadMail(
      options.paths,
      [&](MailItem&& item) {
        uint64_t id = 0;
        const Outcome outcome = session.world->Ban(item.bytes, id);
        if (!outcome.done) {
          Complain(item.path + ": " + outcome.error);
          status = kExitUnchecked;
          return;
        }
        // One line per banned message, path and id parted by a tab; the id is what unban --id
        // takes.
        std::printf("%s\t%" PRIu64 "\n", item.path.c_str(), id);
        // The id header lets a later unban find the entry from the file alone; an mbox file
        // holds other messages beside this one and is not rewritten for it.
        if (options.in_place && item.index) {
          // The index is set just for messages split out of an mbox. The ban is already made and
          // stays, but the status still tells the caller that the requested header was not
          // written.
          Complain(item.path + ":" + std::to_string(*item.index) +
                   ": banned, but no id header is written into an mbox file; unban it with --id " +
                   std::to_string(id));
          status = kExitUnchecked;
        } else if (options.in_place && outcome.marked) {
          std::string why;
          // Replacing the file here does not disturb the reading: ReadMail has loaded its bytes
          // whole, and lists a folder's files before delivering the first. If the write fails, the
          // old file and the ban both remain.
          if (!WriteFileAtomically(item.path, *outcome.marked, why)) {
            Complain(why);
            status = kExitUnchecked;
          }
        }
      },
      [&](const SourceError& e) {
        Complain(e.path + ": " + e.message);
        status = kExitUnchecked;
      });
}

struct UnbanOptions {
  std::vector<std::string> paths;
  std::vector<uint64_t> ids;
};

// Removes entries either by id or by the message bytes, from which the id header is read. As in
// RunBan, one failure does not stop the rest.
void RunUnban(const Globals& globals, const UnbanOptions& options, int& status) {
  Session session;
  if (!OpenOrComplain(globals, 1, session, status)) return;
  status = kExitOk;
  for (uint64_t id : options.ids) {
    const Outcome outcome = session.world->Unban(id, {});
    if (!outcome.done) {
      Complain("id " + std::to_string(id) + ": " + outcome.error);
      status = kExitUnchecked;
    }
  }
  ReadMail(
      options.paths,
      [&](MailItem&& item) {
        const Outcome outcome = session.world->Unban(std::nullopt, item.bytes);
        if (!outcome.done) {
          Complain(item.path + ": " + outcome.error);
          status = kExitUnchecked;
        }
      },
      [&](const SourceError& e) {
        Complain(e.path + ": " + e.message);
        status = kExitUnchecked;
      });
}

}  // namespace

void AddLocalDbCommands(CLI::App& app, const Globals& globals, int& status) {
  // The options are shared because the parser fills them, and the callback reads them, after this
  // function has returned; the callback's copy of the pointer keeps them alive. `globals` and
  // `status` are captured by reference, so they must outlive the parsing.
  auto ban = std::make_shared<BanOptions>();
  CLI::App* b = app.add_subcommand("ban", "Add messages to the local database of banned mail");
  b->add_option("paths", ban->paths, "Message files, folders, Maildir folders or mbox files")
      ->required();
  b->add_flag("--in-place", ban->in_place, "Write the database id header into each file");
  b->callback([&globals, &status, ban] {
    // This is checked before the session opens, so a "-" among the paths stops the command before
    // anything is banned.
    if (ban->in_place && std::find(ban->paths.begin(), ban->paths.end(), "-") != ban->paths.end())
      throw CLI::ValidationError("--in-place: standard input is no file to write the id into",
                                 CLI::ExitCodes::ValidationError);
    RunBan(globals, *ban, status);
  });

  auto unban = std::make_shared<UnbanOptions>();
  CLI::App* u = app.add_subcommand("unban", "Remove messages from the local database");
  auto* ids = u->add_option("--id", unban->ids, "The database id a ban printed");
  auto* paths = u->add_option("paths", unban->paths, "Banned message files (read their id header)");
  ids->excludes(paths);
  u->callback([&globals, &status, unban] {
    // Neither --id nor paths can be marked required, since either one is enough, so the case of
    // both being absent is caught here.
    if (unban->ids.empty() && unban->paths.empty())
      throw CLI::RequiredError("unban needs --id N or message files",
                               CLI::ExitCodes::RequiredError);
    RunUnban(globals, *unban, status);
  });
}

}  // namespace spamflt
