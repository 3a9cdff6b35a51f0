// The options that make no field: the Microsoft layout of the librarian's
// command line, and the extended record set of every mode that reads files.
#include "driver/msoption.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/names.h"
#include "core/state.h"
#include "omf/msdict.h"
#include "platform/platform.h"

namespace {

// The length of the text from the "/" at text to the next ",", ";" or
// "/": as far as an option can run.
size_t optionend(const std::string& text, size_t at) {
  const size_t end = text.find_first_of(",;/", at + 1);
  return (end == std::string::npos ? text.size() : end) - at;
}

// The length of the Microsoft-layout option that begins at text (a "/"),
// or 0 when the text there is some other option.
size_t optionat(const std::string& text, size_t at) {
  const size_t length = optionend(text, at);
  if (length < 3 || upper(text[at + 1]) != 'M' || upper(text[at + 2]) != 'S') return 0;
  if (length > 3 && text[at + 3] != ':') return 0;
  return length;
}

// The length of the extended-record-set option (/X or /EXTENDED, in any
// case) that begins at text, or 0.
size_t extendedat(const std::string& text, size_t at) {
  const size_t length = optionend(text, at);
  static const char* const spellings[] = {"X", "EXTENDED"};
  for (const char* spelling : spellings) {
    if (length != std::strlen(spelling) + 1) continue;
    size_t i = 0;
    while (spelling[i] != '\0' && upper(text[at + 1 + i]) == spelling[i]) ++i;
    if (spelling[i] == '\0') return length;
  }
  return 0;
}

// The page size an option names: MSAUTO for plain /MS, 0 when invalid.
int32_t pagesize(const std::string& option) {
  if (option.size() == 3) return MSAUTO;
  const std::string n = option.substr(4);
  if (n.empty() || n.size() > 5) return 0;
  int32_t value = 0;
  for (char c : n) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  if (value < MSPAGEMIN || value > MSPAGEMAX || (value & (value - 1)) != 0) return 0;
  return value;
}

// Takes the options out of text, the Microsoft-layout one only when ms;
// true when it held one. refused is set after the message for a page size
// that is no option's.
bool strip(std::string& text, bool ms, bool& refused) {
  bool found = false;
  for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at)) {
    if (const size_t length = extendedat(text, at); length > 0) {
      extended = 1;
      found = true;
      text.erase(at, length);
      continue;
    }
    const size_t length = ms ? optionat(text, at) : 0;
    if (length == 0) {
      ++at;
      continue;
    }
    const std::string option = text.substr(at, length);
    const int32_t page = pagesize(option);
    if (page == 0) {
      dos::err()->printf("moxlar: invalid page size: %s\n", option.c_str());
      refused = true;
      return found;
    }
    mspage = page;
    found = true;
    text.erase(at, length);
  }
  return found;
}

int takeoptions(int count, char**& args, bool ms) {
  // Kept until the program ends, as the arguments they replace.
  static std::vector<std::string> kept;
  static std::vector<char*> list;
  kept.assign(args, args + (count > 2 ? 2 : count));
  // Behind the library name it is taken out too, rather than dropped
  // unseen with everything after the "/".
  bool refused = false;
  if (count > 1) strip(kept[1], ms, refused);
  for (int i = 2; i < count && !refused; ++i) {
    std::string text = args[i];
    if (strip(text, ms, refused) && text.find_first_not_of(',') == std::string::npos) {
      kept.back() += text;  // only the commas typed behind the option
      continue;
    }
    kept.push_back(text);
  }
  if (refused) return -1;
  list.clear();
  for (std::string& a : kept) list.push_back(a.data());
  list.push_back(nullptr);
  args = list.data();
  return static_cast<int>(kept.size());
}

}  // namespace

int msoptions(int count, char**& args) {
  mspage = 0;
  return takeoptions(count, args, true);
}

int xoptions(int count, char**& args) { return takeoptions(count, args, false); }

bool onlyoptions(const char* text, bool ms) {
  const std::string t = text;
  // Options back to back from the start; their page sizes are judged when
  // the arguments are read.
  size_t at = 0;
  while (at < t.size()) {
    if (t[at] != '/') return false;
    size_t length = extendedat(t, at);
    if (length == 0 && ms) length = optionat(t, at);
    if (length == 0) return false;
    at += length;
  }
  return !t.empty();
}
