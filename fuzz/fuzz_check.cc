// libFuzzer target: every input file goes through the library check, so it
// must survive any bytes. Each input is checked twice, as a library and as
// an object module, with the full report (headers, comments, names, public
// symbols) written to the NUL device, and the catalogue is released after
// each check so that memory stays flat over millions of runs.
//
// Run with -close_fd_mask=3 to silence the diagnostics of bad inputs.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/state.h"
#include "omf/catalogue.h"
#include "report/report.h"

namespace {

std::string hostdir, hostfile;  // where the input is written
char dosfile[PATHSIZE + 1];     // the same file by its DOS name
CommandEntry listheads[3];      // empty command lists: no progress line

// A directory of its own under /tmp, named so that its DOS form is an 8.3
// path: drive C: stands for the host root.
void setup() {
  char tmpl[] = "/tmp/fzXXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  hostdir = tmpl;
  hostfile = hostdir + "/IN.LIB";
  std::atexit([] {
    std::remove(hostfile.c_str());
    rmdir(hostdir.c_str());
  });
  std::string dos = "C:";
  for (const char* p = tmpl; *p; ++p) dos += *p == '/' ? '\\' : *p;
  dos += "\\IN.LIB";
  if (dos.size() > PATHSIZE) std::abort();
  std::strcpy(dosfile, dos.c_str());
}

void checkonce(int16_t asobject) {
  resetstate();
  addlist = &listheads[0];
  dellist = &listheads[1];
  cpylist = &listheads[2];
  std::strcpy(olib, dosfile);
  listfp = dos::fopen("NUL", "wt");
  infp = dos::fopen(olib, "rb");
  if (!listfp || !infp) std::abort();
  modlist = newcatalogue("fuzz catalogue");
  hflag = cflag = nflag = sflag = 1;
  libmode = static_cast<int16_t>(!asobject);
  objmode = asobject;

  chkfile();

  dos::fclose(infp);  // null when the check closed it itself
  dos::fclose(listfp);
  freecatalogue(modlist);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (setup(), true);
  (void)ready;
  FILE* f = std::fopen(hostfile.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  checkonce(0);
  checkonce(1);
  return 0;
}
