// The Microsoft-layout option of the librarian's command line.
#include "driver/msoption.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/names.h"
#include "core/state.h"
#include "omf/msdict.h"
#include "platform/platform.h"

namespace {

// The length of the option that begins at text (a "/"), or 0 when the text
// there is some other option. An option runs to the next ",", ";" or "/".
size_t optionat(const std::string& text, size_t at) {
  const size_t end = text.find_first_of(",;/", at + 1);
  const size_t length = (end == std::string::npos ? text.size() : end) - at;
  if (length < 3 || upper(text[at + 1]) != 'M' || upper(text[at + 2]) != 'S') return 0;
  if (length > 3 && text[at + 3] != ':') return 0;
  return length;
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

// Takes the options out of text; true when it held one. refused is set
// after the message for a page size that is no option's.
bool strip(std::string& text, bool& refused) {
  bool found = false;
  for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at)) {
    const size_t length = optionat(text, at);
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

}  // namespace

int msoptions(int count, char**& args) {
  mspage = 0;
  // Kept until the program ends, as the arguments they replace.
  static std::vector<std::string> kept;
  static std::vector<char*> list;
  kept.assign(args, args + (count > 2 ? 2 : count));
  // Behind the library name it is taken out too, rather than dropped
  // unseen with everything after the "/".
  bool refused = false;
  if (count > 1) strip(kept[1], refused);
  for (int i = 2; i < count && !refused; ++i) {
    std::string text = args[i];
    if (strip(text, refused) && text.find_first_not_of(',') == std::string::npos) {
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

bool onlymsoptions(const char* text) {
  const std::string t = text;
  // Options back to back from the start; their page sizes are judged when
  // the arguments are read.
  size_t at = 0;
  while (at < t.size()) {
    if (t[at] != '/') return false;
    const size_t length = optionat(t, at);
    if (length == 0) return false;
    at += length;
  }
  return !t.empty();
}
