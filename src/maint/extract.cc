// The '*' commands: copy modules out of the original library into object
// files in the current directory, record by record from THEADR through
// MODEND, as they stand in the library. The library is only read.
//
// A protected operation: a Ctrl-Break while a module is being copied
// deletes that module's partial object file and fails the step, which ends
// the run, so a move never deletes a module whose object file is incomplete.
// SIGTERM and SIGHUP do the same at any point of the step.
#include <cstring>
#include <string>
#include <vector>

#include "core/names.h"
#include "core/protect.h"
#include "core/state.h"
#include "maint/maint.h"
#include "omf/catalogue.h"
#include "omf/modcopy.h"

namespace {

constexpr int OBJNAMESIZE = NAMESIZE + 4;  // a module name and ".OBJ"

char objname[OBJNAMESIZE + 1];  // the object file being written, or empty
int objopen;                    // set while objname exists and may be partial

// Module names come from the file being read, so they may hold a path or a
// device name. A deliberate safety choice: the object file is always a plain
// file in the current directory, named by the part after the last '\', '/'
// or ':' only, and a part that names no file (empty, "." or "..") or a DOS
// device is refused like any object file that cannot be created.
bool objfilename(const char* module) {
  const char* part = lastpart(module);
  std::strcpy(objname, part);
  std::strcat(objname, ".OBJ");
  if (*part == '\0' || std::strcmp(part, ".") == 0 || std::strcmp(part, "..") == 0 ||
      dos::isdevice(part))
    return false;

  // A library kept as an .OBJ file would be truncated by its own module,
  // also when the module's name is another spelling of the library's (an
  // 8.3 form of it, or the long name that the library's 8.3 name stands for)
  // or a link to it.
  char cwd[PATHSIZE + 1];
  if (!dos::getcwd(cwd, sizeof cwd)) return true;
  std::string full = cwd;
  if (full.back() != '\\') full += '\\';
  full += objname;
  return full != olib && !dos::samefile(objname, olib);
}

void closeobject() {
  dos::fclose(objfp);
  objfp = nullptr;
}

// Nothing of a cancelled module may remain: its object file is removed
// (a FIFO at its name is the user's and stays).
void cancel() {
  closeinput();
  if (objopen) {
    closeobject();
    dos::dropoutput(objname);
    objopen = 0;
  }
  objname[0] = '\0';
}

// The records of the module being copied: its object file gets them in one
// write once the module is complete.
std::vector<uint8_t>& gathered() {
  static auto* records = new std::vector<uint8_t>;
  return *records;
}

bool toobject(void*, const uint8_t* record, uint32_t size) {
  gathered().insert(gathered().end(), record, record + size);
  return true;
}

bool writeobject() {
  const std::vector<uint8_t>& records = gathered();
  return objfp->rawwrite(records.data(), records.size()) == static_cast<long>(records.size());
}

// Copies the module at m->offset into its object file; Failed after its
// message.
Work extract(const ModuleNode* m) {
  listfp->printf("Copying %s ", m->name);
  listfp->printf("from %s ...\n", olib);

  if (!atmodule(infp, m)) {
    dos::err()->printf("moxlar: error reading original library\n");
    return Work::Failed;
  }

  // Armed before the object file exists, so that a break can never leave an
  // empty or partial object file behind.
  armabort();
  bool named = objfilename(m->name);
  objfp = named ? dos::fopen(objname, "w+b") : nullptr;
  if (objfp == nullptr) {
    // The message is the end of the step: no break may cut it short.
    shutbreaks();
    dos::stopmode(dos::Stop::Hold);
    dos::err()->printf("moxlar: can't create target object file:");
    dos::err()->printf("  %s\n", objname);
    return Work::Failed;
  }
  objopen = 1;

  gathered().clear();
  switch (copymodule(infp, {toobject, nullptr, true})) {
    case ModCopy::Done:
      if (writeobject()) break;
      [[fallthrough]];
    case ModCopy::Unwritten:  // gathering refuses nothing: only the one write fails
      dos::err()->printf("moxlar: error writing object file\n");
      return Work::Failed;
    case ModCopy::Unloaded:
      return Work::Failed;
    case ModCopy::Unread:
      dos::err()->printf("moxlar: error reading original library\n");
      return Work::Failed;
  }

  closeobject();
  objopen = 0;
  objname[0] = '\0';
  return Work::Done;
}

// Both lists are sorted, so one walk in step finds every match.
Work extractall() {
  const dos::EnvHold hold;
  ModuleNode* cur = modlist->next;
  for (CommandEntry* c = cpylist->next; c != nullptr; c = c->next) {
    while (cur != nullptr && std::strcmp(cur->name, c->name) < 0) cur = cur->next;
    if (cur == nullptr || std::strcmp(cur->name, c->name) > 0) continue;
    if (extract(cur) != Work::Done) return Work::Failed;
    cur = cur->next;
  }
  return Work::Done;
}

}  // namespace

int cpymods() {
  dos::StopScope stops;
  infp = dos::fopen(olib, "rb");
  if (infp == nullptr) {
    dos::err()->printf("moxlar: can't open original library file\n");
    return 0;
  }

  objopen = 0;
  objname[0] = '\0';
  // Each module's copy arms the jump before its object file is made.
  if (!protect(extractall, cancel, Arm::ByWork)) return 0;

  closeinput();
  objopen = 0;
  return 1;
}
