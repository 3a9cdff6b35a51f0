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

// An input of the file targets: the flag byte (bit 0: the extended record
// set), then the file.
Bytes flagged(uint8_t flag, const Bytes& file) { return Bytes{flag} + file; }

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

  // A module of the later records, the Easy OMF-386 marker and an inner
  // THEADR among them.
  Bytes later = omfb::theadr("later.asm") + omfb::theadr("later.inc") +
                omfb::lnames({"_TEXT", "CODE", "_cd"}) + omfb::llnames({"_DATA"}) +
                omfb::segment(0x99, 0x12345, 4, 0x29, true) + omfb::publics(0x91, {"_p32"}, 4) +
                omfb::publics(0xB7, {"_local"}, 4) +
                omfb::record(0xB0, omfb::nearcommunal("_near", 0x100) +
                                       omfb::farcommunal("_far", 2, 0x10000)) +
                omfb::comdat(0xC3, 0, 3) + omfb::comdat(0xC3, 1, 3) +
                omfb::alias({{"_al", "_p32"}}) + omfb::impdef("_imp", "DLL", 3) +
                omfb::record(0xA1, omfb::index(1) + omfb::le(0, 4) + omfb::str("data")) +
                omfb::record_cs(0x9D, {0xC4, 0x00, 0x54, 0x01}, 0) + omfb::modend32();
  Bytes easy = omfb::theadr("easy") + omfb::easyomf() + omfb::lnames({"_TEXT", "CODE"}) +
               omfb::segment(0x98, 0x20000, 4, 0x29, true) + omfb::publics(0x90, {"_e"}, 4) +
               omfb::modend();

  for (const char* target : {"check", "object"}) {
    put(dir + "/" + target, "object.obj", flagged(0, hello));
    put(dir + "/" + target, "strlen.obj", flagged(0, strlen_));
    put(dir + "/" + target, "later.obj", flagged(1, later));
    put(dir + "/" + target, "easy.obj", flagged(1, easy));
  }
  put(dir + "/check", "moxlib.lib", flagged(0, moxlib));
  put(dir + "/check", "mslib.lib", flagged(0, mslib));
  put(dir + "/check", "cut.lib", flagged(0, cut));
  put(dir + "/check", "later.lib", flagged(1, omfb::mslib({later, easy, hello})));
  put(dir + "/convert", "moxlib.lib", flagged(0, moxlib));
  put(dir + "/convert", "mslib.lib", flagged(0, mslib));
  put(dir + "/convert", "mslib32.lib", flagged(0, omfb::mslib({putc_, hello}, 32, Bytes(16, 0))));
  put(dir + "/convert", "cut.lib", flagged(0, cut));
  put(dir + "/convert", "later.lib", flagged(1, omfb::mslib({later, easy, hello})));
  // A record of length 0 still has its checksum byte, here 00H.
  put(dir + "/convert", "length0.lib",
      flagged(1, omfb::mslib({omfb::theadr("z") + Bytes{0x88, 0, 0, 0} + omfb::modend()})));

  // The files beside fuzz_resfile's and fuzz_cmdline's input are LIB.LIB
  // (modules A and B) and X.OBJ (module X).
  const std::vector<std::string> runs = {
      "lib -a +x, list.lst, new", "lib(hcnsw), con",  "lib -*a -+x",
      "lib *b *a, lib.lst",       "new +x",           "!lib conv, con",
      "#x(hcns), x.lst",          "lib /p:16 -b&+x;", "lib -a +x /MS:32, nul, ms",
      "lib(s) /X, con",           "#x(hcns)/x, con",  "!lib /extended conv",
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
  put(dir + "/run", "later.bin", run(omfb::moxlib({later}), easy, "+x /X, list"));
  put(dir + "/run", "laterms.bin", run(omfb::mslib({later, hello}), x, "-+x /MS /X"));
  // Names that go on past the library as if it were a directory.
  put(dir + "/run", "pastnew.bin", run(moxlib, x, "-putc, nul, LIB.LIB\\."));
  put(dir + "/run", "pastlist.bin", run(moxlib, x, "+x, lib.lib\\"));
  return 0;
}
