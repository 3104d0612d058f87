// Where the messages of a command line come from: single files, folders searched recursively,
// Maildir folders, mbox files and standard input. Each message found is one MailItem; an mbox
// file gives one item per message, with its index.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace spamflt {

struct MailItem {
  std::string path;             // as the user named it, or the file found under a folder
  std::optional<size_t> index;  // position inside an mbox file, from 0; none for one-file mail
  // Where the message stands below what the user named: the file name of a named file, the
  // folder's name and the path below it for a file found in a folder ("inbox/cur/1"). Copies
  // written under these names keep messages of different folders apart.
  std::string name;
  std::string bytes;  // the message as stored (mbox: unquoted, without the From line)
};

// A path that could not be read, or that holds nothing that looks like mail.
struct SourceError {
  std::string path;
  std::string message;
};

// Reads every message under `paths` in order and hands each to `sink` (which may keep it);
// "-" reads standard input once. Folders are walked in name order so runs are repeatable.
// Unreadable paths are reported to `error` and skipped, so one bad file does not stop a run.
void ReadMail(const std::vector<std::string>& paths, const std::function<void(MailItem&&)>& sink,
              const std::function<void(const SourceError&)>& error);

// The messages of one mbox text: split at "From " lines that start the text or follow an
// empty line, with one level of ">From " quoting removed. The From line itself is dropped.
std::vector<std::string> SplitMbox(const std::string& text);

// Whether a file's first bytes look like an mbox file (a "From " line first).
bool LooksLikeMbox(const std::string& head);

// Whether the bytes plausibly hold a mail message: a header line ("Name: value") near the
// start and no NUL bytes in the header block. Binary files and empty ones fail.
bool LooksLikeMessage(const std::string& bytes);

}  // namespace spamflt
