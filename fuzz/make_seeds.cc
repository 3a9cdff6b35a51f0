// Writes the fuzz targets' seed inputs into the folder given (fuzz/corpus/),
// one subfolder per target (fuzz_NAME reads corpus/NAME): valid object
// modules, libraries in both layouts and one cut short for the checks and
// the conversion, response files and command lines for the parsers, and
// whole runs (library, object file and commands) for fuzz_run. Rebuild with
//   g++ -std=c++20 -Itests fuzz/make_seeds.cc tests/support/omf_builder.cc
//   -o /tmp/make_seeds && /tmp/make_seeds fuzz/corpus
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/omf_builder.h"

using omfb::Bytes;
using omfb::operator+;

namespace {

void put(const std::string& dir, const std::string& name, const Bytes& b) {
  ::mkdir(dir.c_str(), 0755);
  std::ofstream f(dir + "/" + name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void put(const std::string& dir, const std::string& name, const std::string& text) {
  put(dir, name, Bytes(text.begin(), text.end()));
}

// A whole run for fuzz_run: each file behind its 16-bit length, then the
// commands.
Bytes run(const Bytes& lib, const Bytes& obj, const std::string& commands) {
  Bytes b{static_cast<uint8_t>(lib.size()), static_cast<uint8_t>(lib.size() >> 8)};
  b = b + lib + Bytes{static_cast<uint8_t>(obj.size()), static_cast<uint8_t>(obj.size() >> 8)};
  return b + obj + omfb::str(commands);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds DIR\n";
    return 2;
  }
  std::string dir = argv[1];
  ::mkdir(dir.c_str(), 0755);
  Bytes hello = omfb::module({"hello.asm", {"_hello", "_greet"}, 0x30, "seed module"});
  Bytes strlen_ = omfb::theadr("strlen") + omfb::coment("no list", 0x40) +
                  omfb::lnames({"", "_TEXT", "CODE", "DGROUP"}) + omfb::segdef(0x12) +
                  omfb::segdef(0, 0x00) + omfb::segdef(0, 0x62) + omfb::record(0x9A, {4, 0xFF, 1}) +
                  omfb::pubdef({"_strlen", ""}) +
                  omfb::record(0x8C, {6, '_', 'p', 'u', 't', 'c', 'h', 0}) +
                  omfb::record(0xA0, {1, 0, 0, 0x55, 0x8B, 0xEC, 0xC3}) +
                  omfb::record(0x9C, {0x84, 0x01, 0x56, 0x01}) + omfb::modend();
  Bytes putc_ = omfb::module({"putc", {"_putc"}, 9, ""});
  Bytes moxlib = omfb::moxlib({putc_, hello, strlen_});
  Bytes mslib = omfb::mslib({hello, strlen_, putc_}, 16, Bytes(512, 0));
  Bytes lib = omfb::moxlib({hello, strlen_});
  Bytes cut(lib.begin(), lib.begin() + static_cast<long>(lib.size() - 20));

  for (const char* target : {"check", "object"}) {
    put(dir + "/" + target, "object.obj", hello);
    put(dir + "/" + target, "strlen.obj", strlen_);
  }
  put(dir + "/check", "moxlib.lib", moxlib);
  put(dir + "/check", "mslib.lib", mslib);
  put(dir + "/check", "cut.lib", cut);
  put(dir + "/convert", "moxlib.lib", moxlib);
  put(dir + "/convert", "mslib.lib", mslib);
  put(dir + "/convert", "mslib32.lib", omfb::mslib({putc_, hello}, 32, Bytes(16, 0)));
  put(dir + "/convert", "cut.lib", cut);

  // The files beside fuzz_resfile's and fuzz_cmdline's input are LIB.LIB
  // (modules A and B) and X.OBJ (module X).
  const std::vector<std::string> runs = {
      "lib -a +x, list.lst, new", "lib(hcnsw), con",  "lib -*a -+x",
      "lib *b *a, lib.lst",       "new +x",           "!lib conv, con",
      "#x(hcns), x.lst",          "lib /p:16 -b&+x;", "lib -a +x /MS:32, nul, ms",
  };
  for (size_t i = 0; i < runs.size(); ++i) {
    put(dir + "/resfile", "run" + std::to_string(i) + ".rsp", runs[i] + "\r\n");
    std::string lines = runs[i];
    for (char& c : lines)
      if (c == ' ') c = '\n';
    put(dir + "/cmdline", "run" + std::to_string(i) + ".txt", lines);
  }

  Bytes x = omfb::module({"X", {"_x"}, 2, ""});
  put(dir + "/run", "delete.bin", run(moxlib, x, "-putc"));
  put(dir + "/run", "add.bin", run(moxlib, x, "+x, list"));
  put(dir + "/run", "replace.bin", run(lib, strlen_, "-+x"));
  put(dir + "/run", "move.bin", run(mslib, x, "-*hello +x"));
  put(dir + "/run", "newlib.bin", run(moxlib, hello, "-strlen +x, nul, new"));
  put(dir + "/run", "clash.bin", run(moxlib, putc_, "+x"));
  put(dir + "/run", "mslayout.bin", run(mslib, x, "-+x /MS"));
  // Names that go on past the library as if it were a directory.
  put(dir + "/run", "pastnew.bin", run(moxlib, x, "-putc, nul, LIB.LIB\\."));
  put(dir + "/run", "pastlist.bin", run(moxlib, x, "+x, lib.lib\\"));
  return 0;
}
