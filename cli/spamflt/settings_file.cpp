/*
 * Converts the settings record to and from JSON text, and sets single fields by key. Two tables
 * pair each JSON key with a getter that returns a typed pointer into the record, and reading,
 * writing and single changes all go through them. Parsing takes two passes: the first checks the
 * syntax and notes the line of every key, the second builds the document that is read into the
 * record. A value that does not fit throws a Refusal with its path, which the public functions
 * turn into an error with a line or a key. Fields are stored as they are read, so a refusal leaves
 * the earlier ones changed.
 */
#include "cli/spamflt/settings_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <string_view>
#include <variant>
#include <vector>

#include "host/base/unicode.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/records/task_settings_per_user_item.h"

namespace spamflt {
namespace {

using Json = nlohmann::ordered_json;

// ---- where each key stands ----------------------------------------------------------------

// Walks the text as the parser does and remembers the line of every key by its path
// ("/Users/0/MyAddresses"), so that a refusal can name the line a person must look at.
class KeyLines : public nlohmann::json_sax<Json> {
 public:
  // The counter belongs to the caller and is moved on by the iterators the parser reads through;
  // this class just looks at it when a key arrives.
  explicit KeyLines(const int* line) : line_(line) {}
  std::map<std::string, int> lines;

  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t&) override { return Value(); }
  bool binary(binary_t&) override { return Value(); }
  // Value() has to come before Path(): inside an array it fixes the index that the path ends in.
  // For the first user, the frame of "/Users" gets current 0 and next 1, and the new frame's path
  // becomes "/Users/0".
  bool start_object(std::size_t) override {
    Value();
    stack_.push_back({false, 0, Path(), {}});
    return true;
  }
  bool key(string_t& name) override {
    Frame& top = stack_.back();
    top.key = name;
    // The parser reports a key once its closing quote is read, before it looks for the colon, so
    // the counter still stands on the key's line. If a key is repeated in one object, emplace
    // keeps the line of the first.
    lines.emplace(top.path + "/" + name, *line_);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    Value();
    stack_.push_back({true, 0, Path(), {}});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    error_position = position;
    // Returning false makes sax_parse stop and return false, which is how ParseSettings learns of
    // the fault.
    return false;
  }
  std::size_t error_position = 0;  // bytes read when the parser gave up, the last one included

 private:
  struct Frame {
    bool array;
    size_t next;  // arrays: index of the next element
    std::string path;
    std::string key;  // objects: the key being read
    // Arrays: index of the element being read. It stays put while the element's own contents are
    // walked, whereas `next` has already moved on.
    size_t current = 0;
  };
  // The path of the value about to start (its container's path plus key or index).
  std::string Path() const {
    // The outermost value has the empty path, so the keys of the top object come out as "/Users"
    // and not "Users". LineOf and FieldName rely on that leading slash.
    if (stack_.empty()) return "";
    const Frame& top = stack_.back();
    return top.path + "/" + (top.array ? std::to_string(top.current) : top.key);
  }
  // Called at the start of every value, scalars included, or the indexes would slip. In [5,
  // {"Value": 1}] the 5 takes index 0 and the object index 1, so its key is noted under
  // ".../1/Value".
  bool Value() {
    if (!stack_.empty() && stack_.back().array) stack_.back().current = stack_.back().next++;
    return true;
  }
  const int* line_;
  std::vector<Frame> stack_;
};

// An input iterator over the text that counts the lines it has passed.
class LineCountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // The count is kept outside the iterator because the parser works on copies, which must all add
  // to the same number. The text may be walked just once per counter: a second walk would count
  // the same line breaks again.
  LineCountingIterator(const char* p, int* line) : p_(p), line_(line) {}
  reference operator*() const { return *p_; }
  LineCountingIterator& operator++() {
    // A line break counts when it is passed, so the break itself still belongs to the line it
    // ends.
    if (*p_ == '\n') ++*line_;
    ++p_;
    return *this;
  }
  LineCountingIterator operator++(int) {
    LineCountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const LineCountingIterator& other) const { return p_ == other.p_; }
  bool operator!=(const LineCountingIterator& other) const { return p_ != other.p_; }

 private:
  const char* p_;
  int* line_;
};

// ---- field tables ---------------------------------------------------------------------------

struct DwordArray {
  // Points into the settings record and owns nothing; `count` is the fixed size of the member
  // array.
  tDWORD* data;
  size_t count;
};
using FieldRef = std::variant<tDWORD*, as::HostString*, DwordArray, cAsTrigger*>;

// One settings field: its JSON key and how to reach it. The getter returns a pointer into the
// record it is given, valid as long as that record lives, and the pointer's type tells the reader
// and the writer which form the value has. The lambdas capture nothing, which lets them convert to
// plain function pointers.
struct Field {
  const char* name;
  FieldRef (*get)(cAntispamSettings&);
};

// The key is the member's own name, so renaming a member of the record also renames its key, and
// files written before are then refused.
#define AS_FIELD(member)                                                 \
  Field {                                                                \
#member, [](cAntispamSettings & s) -> FieldRef { return &s.member; } \
  }
#define AS_ARRAY(member)                                                             \
  Field {                                                                            \
#member, [](cAntispamSettings &                                                  \
                s) -> FieldRef { return DwordArray{s.member, std::size(s.member)}; } \
  }

// FormatSettings writes the keys in this order, since the ordered JSON type keeps insertion order.
// Triggers has an entry of its own because the getter must return a pointer to the first trigger,
// where AS_FIELD would give a pointer to the whole array. The reserved words are listed too, so
// they survive being written and read back.
const Field kSettingsFields[] = {
    AS_ARRAY(PolicyWords),
    AS_FIELD(Revision),
    AS_FIELD(Reserved1),
    AS_FIELD(Reserved2),
    AS_FIELD(SpamLevelLow),
    AS_FIELD(SpamLevelHigh),
    AS_FIELD(Reserved3),
    AS_FIELD(Reserved4),
    AS_FIELD(CheckTrafficMonitorMessages),
    AS_FIELD(Reserved5),
    AS_FIELD(CheckExternalPluginMessages),
    AS_FIELD(CheckIncomingMessagesOnly),
    AS_FIELD(Reserved6),
    AS_FIELD(Reserved7),
    AS_FIELD(Reserved8),
    AS_FIELD(Reserved9),
    AS_FIELD(Reserved10),
    AS_FIELD(CheckPhishing),
    AS_FIELD(EngineOption),
    AS_FIELD(Reserved11),
    AS_FIELD(UseListChecks),
    AS_FIELD(Reserved12),
    AS_FIELD(Reserved13),
    AS_FIELD(AddSenderToWhiteOnTrain),
    AS_FIELD(UseTbulCheck),
    AS_FIELD(SpamSubjectPrefix),
    AS_FIELD(ProbableSpamSubjectPrefix),
    AS_FIELD(Reserved14),
    AS_FIELD(MarkSpamSubject),
    AS_FIELD(MarkProbableSpamSubject),
    Field{"Triggers", [](cAntispamSettings& s) -> FieldRef { return s.Triggers; }},
    AS_ARRAY(EngineMethods),
    AS_FIELD(DumpContent),
    AS_FIELD(DumpFolder),
    AS_FIELD(UseEngine),
    AS_FIELD(PhishingHeuristic),
    AS_FIELD(PhishingLevel),
};
#undef AS_FIELD
#undef AS_ARRAY

using RuleList = cAsBwList::Rules;
using UserRef = std::variant<tDWORD*, RuleList*>;
struct UserField {
  const char* name;
  UserRef (*get)(cAsBwList&);
};
#define AS_USER(member)                                         \
  UserField {                                                   \
#member, [](cAsBwList & u) -> UserRef { return &u.member; } \
  }
// UserName is absent on purpose: it selects the entry to change and is handled by ReadUsers and
// FormatSettings themselves.
const UserField kUserFields[] = {
    AS_USER(MyAddresses),     AS_USER(WhiteAddresses),    AS_USER(WhitePhrases),
    AS_USER(BlackAddresses),  AS_USER(BlackPhrases),      AS_USER(NonLatinLevel),
    AS_USER(CheckRecipients), AS_USER(CheckNonLatin),     AS_USER(NonLatinRating),
    AS_USER(EngineValue),     AS_USER(ExtraRules),        AS_USER(UseWhiteAddresses),
    AS_USER(UseWhitePhrases), AS_USER(UseBlackAddresses), AS_USER(UseBlackPhrases),
    AS_USER(UseExtraRules),
};
#undef AS_USER

// ---- values -----------------------------------------------------------------------------

std::string Text(const as::HostString& s) {
  return host::Utf16ToUtf8(s.view());
}

void SetText(as::HostString& target, const std::string& utf8) {
  const std::u16string wide = host::Utf8ToUtf16(utf8);
  // Just a pointer is passed, without a length, so the text ends at its first zero character.
  as::StrAssign(target.raw(), wide.c_str());
}

Json RuleJson(const cAsBwListRule& rule) {
  return Json{{"Enabled", rule.Enabled},
              {"Pattern", Text(rule.Pattern)},
              {"Weight", rule.Weight},
              {"Type", rule.Type}};
}

// Reading fails with a message; the caller adds the line.
struct Refusal {
  // In the form KeyLines uses ("/Users/0/MyAddresses"), so that LineOf can look it up; empty for
  // the document as a whole.
  std::string path;
  std::string message;
};

tDWORD Dword(const Json& value, const std::string& path) {
  // The parser marks -1 as signed and 1.0 as floating point, so both fail the first test, as do
  // true and "1". 4294967296 passes it and fails the second, which keeps the cast below from
  // cutting off high bits.
  if (!value.is_number_unsigned() || value.get<uint64_t>() > UINT32_MAX)
    throw Refusal{path, "must be a whole number from 0 to 4294967295"};
  return static_cast<tDWORD>(value.get<uint64_t>());
}

std::string String(const Json& value, const std::string& path) {
  if (!value.is_string()) throw Refusal{path, "must be a text"};
  return value.get<std::string>();
}

// Fills a rule the caller has just made. Names missing from the object keep the values of a new
// rule, so {"Pattern": "x"} means the same as the bare text "x".
void ReadRule(const Json& value, const std::string& path, cAsBwListRule& rule) {
  if (value.is_string()) {  // a bare pattern: a rule in force with the default weight
    SetText(rule.Pattern, value.get<std::string>());
    return;
  }
  if (!value.is_object()) throw Refusal{path, "must be a pattern text or a rule object"};
  for (const auto& [name, item] : value.items()) {
    const std::string at = path + "/" + name;
    if (name == "Enabled")
      rule.Enabled = Dword(item, at);
    else if (name == "Pattern")
      SetText(rule.Pattern, String(item, at));
    else if (name == "Weight")
      rule.Weight = Dword(item, at);
    else if (name == "Type")
      rule.Type = Dword(item, at);
    else
      throw Refusal{at, "is not a field of a rule (Enabled, Pattern, Weight, Type)"};
  }
}

void ReadRules(const Json& value, const std::string& path, RuleList& rules) {
  if (!value.is_array()) throw Refusal{path, "must be a list of rules"};
  // The new list replaces the old one rather than adding to it. It is cleared after the type
  // check, so a value that is no list leaves the old rules alone; if element 1 is refused, the
  // list is left with element 0.
  rules.Clear();
  for (size_t i = 0; i < value.size(); ++i) {
    cAsBwListRule rule;
    ReadRule(value[i], path + "/" + std::to_string(i), rule);
    if (ts::Failed(rules.Append(rule))) throw Refusal{path, "out of memory"};
  }
}

void ReadUserField(cAsBwList& user, const std::string& name, const Json& value,
                   const std::string& path) {
  for (const UserField& field : kUserFields) {
    if (name != field.name) continue;
    const UserRef ref = field.get(user);
    if (auto* word = std::get_if<tDWORD*>(&ref))
      **word = Dword(value, path);
    else
      ReadRules(value, path, *std::get<RuleList*>(ref));
    return;
  }
  throw Refusal{path, "is not a field of a user's settings"};
}

cAsBwList* UserEntry(cAntispamSettings& settings, const std::string& name,
                     const std::string& path) {
  as::HostString wide_name;
  // The default entry answers to its stored name and to the plain word a person types.
  SetText(wide_name, name == ".DEFAULT" || name == "DEFAULT" ? "" : name);
  // The names ".DEFAULT", "DEFAULT" and "" all arrive here as the empty name, which FormatSettings
  // writes out as ".DEFAULT".
  cTaskSettingsPerUserItem* item = FindUserSettings(settings, wide_name.raw(), true);
  cAsBwList* user = item ? as::records::RecordCast<cAsBwList>(item->Settings.get()) : nullptr;
  if (!user) throw Refusal{path, "the user's entry cannot be made"};
  return user;
}

// Applies each listed user to the entry of that name. Nothing is removed first: users the record
// holds but the list does not name stay, and so do fields an entry leaves out.
void ReadUsers(cAntispamSettings& settings, const Json& value, const std::string& path) {
  if (!value.is_array()) throw Refusal{path, "must be a list of users"};
  for (size_t i = 0; i < value.size(); ++i) {
    const std::string at = path + "/" + std::to_string(i);
    const Json& entry = value[i];
    if (!entry.is_object()) throw Refusal{at, "must be an object with a UserName"};
    // The name is looked up before the fields are read, since it may stand anywhere in the object
    // and decides where they go. Without one, the default entry is meant.
    const auto name = entry.find("UserName");
    cAsBwList* user =
        UserEntry(settings, name == entry.end() ? ".DEFAULT" : String(*name, at + "/UserName"), at);
    for (const auto& [key, item] : entry.items())
      if (key != "UserName") ReadUserField(*user, key, item, at + "/" + key);
  }
}

void ReadField(cAntispamSettings& settings, const Field& field, const Json& value,
               const std::string& path) {
  const FieldRef ref = field.get(settings);
  if (auto* word = std::get_if<tDWORD*>(&ref)) {
    **word = Dword(value, path);
  } else if (auto* text = std::get_if<as::HostString*>(&ref)) {
    SetText(**text, String(value, path));
  } else if (auto* array = std::get_if<DwordArray>(&ref)) {
    // The record's array has a fixed size, so a shorter or longer list is refused instead of being
    // padded or cut.
    if (!value.is_array() || value.size() != array->count)
      throw Refusal{path, "must be a list of " + std::to_string(array->count) + " numbers"};
    for (size_t i = 0; i < array->count; ++i)
      array->data[i] = Dword(value[i], path + "/" + std::to_string(i));
  } else {
    cAsTrigger* triggers = std::get<cAsTrigger*>(ref);
    // The check takes the count from the array itself while the message spells it out, so a change
    // of the array's size touches both. Within a trigger either name may be left out: {"Level": 3}
    // changes the level and keeps the value.
    if (!value.is_array() || value.size() != std::size(settings.Triggers))
      throw Refusal{path, "must be a list of 4 triggers"};
    for (size_t i = 0; i < value.size(); ++i) {
      const std::string at = path + "/" + std::to_string(i);
      if (!value[i].is_object()) throw Refusal{at, "must be an object with Value and Level"};
      for (const auto& [name, item] : value[i].items()) {
        if (name == "Value")
          triggers[i].Value = Dword(item, at + "/Value");
        else if (name == "Level")
          triggers[i].Level = Dword(item, at + "/Level");
        else
          throw Refusal{at + "/" + name, "is not a field of a trigger (Value, Level)"};
      }
    }
  }
}

// Applies the keys in the order of the text, each to its field. A field without a key keeps what
// the record held before, and an unknown key is refused, so that a misspelt name does not pass
// unnoticed.
void ReadSettings(cAntispamSettings& settings, const Json& root) {
  if (!root.is_object()) throw Refusal{"", "the settings must be one JSON object"};
  for (const auto& [name, value] : root.items()) {
    const std::string path = "/" + name;
    if (name == "Users") {
      ReadUsers(settings, value, path);
      continue;
    }
    const Field* found = nullptr;
    for (const Field& field : kSettingsFields)
      if (name == field.name) found = &field;
    if (!found) throw Refusal{path, "is not a settings field"};
    ReadField(settings, *found, value, path);
  }
}

// "/Users/0/MyAddresses/2" -> "Users[0].MyAddresses[2]": how a person names the field.
std::string FieldName(const std::string& path) {
  std::string name;
  // Starts behind the leading slash. For the empty path the loop does not run, and the empty
  // result tells ParseSettings to give the message without a field name.
  size_t pos = 1;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(pos, end - pos);
    // A part made of digits alone is taken for an array index, also where it is really a key.
    const bool index = !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    name += index ? "[" + part + "]" : (name.empty() ? "" : ".") + part;
    pos = end + 1;
  }
  return name;
}

int LineOf(const std::map<std::string, int>& lines, std::string path) {
  // The value's own key, or the nearest enclosing one (array elements have no key).
  while (!path.empty()) {
    if (auto it = lines.find(path); it != lines.end()) return it->second;
    // Drops the last part and tries again: "/Users/0/WhiteAddresses/2" has no line of its own, so
    // that of "/Users/0/WhiteAddresses" is used. The path must start with a slash, or rfind would
    // find nothing to cut at.
    path.erase(path.rfind('/'));
  }
  return 1;
}

}  // namespace

bool ParseSettings(const std::string& text, cAntispamSettings& settings, SettingsError& error) {
  // Shared by the iterators, which move it on, and by `keys`, which reads it, so it has to outlive
  // both.
  int line = 1;
  KeyLines keys(&line);
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (!Json::sax_parse(LineCountingIterator(begin, &line), LineCountingIterator(end, &line),
                       &keys)) {
    // The parser has read one character past the fault: the line is that of the character
    // before it. Parse again for the parser's own words on what is wrong.
    const size_t fault =
        std::min(text.size(), keys.error_position > 0 ? keys.error_position - 1 : 0);
    line = 1 + static_cast<int>(std::count(
                   text.begin(), text.begin() + static_cast<std::ptrdiff_t>(fault), '\n'));
    try {
      const Json ignored = Json::parse(text);
      error = {line, "not valid JSON"};
    } catch (const Json::parse_error& e) {
      std::string what = e.what();
      // The library puts its exception id and its own position before these words. They are cut
      // off because the error already carries a line.
      if (const size_t colon = what.find("syntax error"); colon != std::string::npos)
        what = what.substr(colon);
      error = {line, what};
    }
    return false;
  }
  try {
    ReadSettings(settings, Json::parse(text));
    return true;
  } catch (const Refusal& refusal) {
    // A text given for SpamLevelLow arrives with the path "/SpamLevelLow" and comes out as
    // "SpamLevelLow" in quotes, followed by "must be a whole number from 0 to 4294967295", with
    // the line of that key.
    const std::string name = FieldName(refusal.path);
    error = {LineOf(keys.lines, refusal.path),
             name.empty() ? refusal.message : "\"" + name + "\" " + refusal.message};
    return false;
  }
}

// Writes every field of both tables, also those at their defaults. ParseSettings knows each key
// used here, so the two must change together.
std::string FormatSettings(const cAntispamSettings& settings_in) {
  auto& settings = const_cast<cAntispamSettings&>(settings_in);  // the getters only read
  Json root = Json::object();
  for (const Field& field : kSettingsFields) {
    const FieldRef ref = field.get(settings);
    if (auto* word = std::get_if<tDWORD*>(&ref)) {
      root[field.name] = **word;
    } else if (auto* text = std::get_if<as::HostString*>(&ref)) {
      root[field.name] = Text(**text);
    } else if (auto* array = std::get_if<DwordArray>(&ref)) {
      root[field.name] = std::vector<tDWORD>(array->data, array->data + array->count);
    } else {
      Json triggers = Json::array();
      // In the braced list each inner pair begins with a text, which makes the library build an
      // object from it and not a list of lists.
      for (const cAsTrigger& trigger : settings.Triggers)
        triggers.push_back({{"Value", trigger.Value}, {"Level", trigger.Level}});
      root[field.name] = triggers;
    }
  }
  Json users = Json::array();
  for (tDWORD i = 0; i < settings.UserSettings.Count(); ++i) {
    const auto* item = settings.UserSettings.ItemAs<cTaskSettingsPerUserItem>(i);
    const auto* user = item ? as::records::RecordCast<cAsBwList>(item->Settings.get()) : nullptr;
    // An item that is not a per-user anti-spam record has no fields to show and is left out of the
    // text.
    if (!user) continue;
    Json entry = Json::object();
    entry["UserName"] = item->UserName.empty() ? ".DEFAULT" : Text(item->UserName);
    for (const UserField& field : kUserFields) {
      const UserRef ref = field.get(const_cast<cAsBwList&>(*user));
      if (auto* word = std::get_if<tDWORD*>(&ref)) {
        entry[field.name] = **word;
      } else {
        Json rules = Json::array();
        // Rules are written as full objects, even those that were read from a bare pattern.
        for (const cAsBwListRule& rule : *std::get<RuleList*>(ref)) rules.push_back(RuleJson(rule));
        entry[field.name] = rules;
      }
    }
    users.push_back(entry);
  }
  root["Users"] = users;
  return root.dump(2) + "\n";
}

bool SetSetting(cAntispamSettings& settings, const std::string& key, const std::string& value,
                SettingsError& error) {
  // A value that reads as JSON is taken as such ("90", "[\"*@x.org\"]", "\"text\""); anything
  // else is a plain text.
  Json parsed = Json::parse(value, nullptr, false);
  // So *@x.org, which is not valid JSON, becomes a text, while 90 stays a number and a bracketed
  // list stays a list.
  if (parsed.is_discarded()) parsed = value;
  try {
    if (key.rfind("Users.", 0) == 0) {
      // The last dot parts name and field, because a user name may hold dots: in
      // "Users.a.b.WhitePhrases" it is at 9, and the name is the 3 characters from 6, "a.b". A dot
      // at 5 means there is no field, one at 6 that the name is empty; the default user is reached
      // as "Users.DEFAULT.<field>".
      const size_t dot = key.rfind('.');
      if (dot == std::string::npos || dot <= 6)
        throw Refusal{"/" + key, "names no user field (Users.<name>.<field>)"};
      cAsBwList* user = UserEntry(settings, key.substr(6, dot - 6), "/" + key);
      // A rule field needs a JSON list here as well, and that list replaces all the rules of the
      // field.
      ReadUserField(*user, key.substr(dot + 1), parsed, "/" + key);
      return true;
    }
    for (const Field& field : kSettingsFields) {
      if (key != field.name) continue;
      // A text field keeps digits as text.
      if (std::holds_alternative<as::HostString*>(field.get(settings)) && !parsed.is_string())
        parsed = value;
      // For a text field, 90 and true have by now been turned back into the words as typed,
      // whereas "90" in quotes was read as JSON and loses its quotes.
      ReadField(settings, field, parsed, "/" + key);
      return true;
    }
    // Plain "Users" ends here too, as it is not in the table: users are changed one field at a
    // time.
    throw Refusal{"/" + key, "is not a settings field"};
  } catch (const Refusal& refusal) {
    error = {0, "\"" + key + "\" " + refusal.message};
    return false;
  }
}

}  // namespace spamflt
