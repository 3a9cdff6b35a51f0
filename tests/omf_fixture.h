// In-process fixture of the object module reading tests: a scan context of
// its own, with an input file opened as its stream, a list file whose text
// can be read back, the standard error stream captured, and a fresh
// catalogue. The tests see the context's parts under the names of the state
// they stand for (infp, listfp, modlist, newmod, modend, libend, cflag,
// nflag) and call the readers through members that pass the context.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "core/state.h"
#include "omf/catalogue.h"
#include "omf/records.h"
#include "omf/scan.h"
#include "omf/scanner.h"
#include "support/omf_builder.h"
#include "support/posixcompat.h"
#include "support/runner.h"

namespace omffx {

using omfb::Bytes;
using omfb::operator+;
using testrun::dosname;

// The bytes of a file; those of a list file (.TXT), which is written as
// text, as a text stream reads them.
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  const bool text = path.size() >= 4 && path.compare(path.size() - 4, 4, ".TXT") == 0;
  return text ? testrun::astext(bytes) : bytes;
}

// How a scan ended: sound, and the last value passed as a record type
// (-1 when the file ended).
struct Outcome {
  bool sound;
  int last;
  bool operator==(const Outcome&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << (o.sound ? "sound" : "bad") << " at " << std::hex << o.last;
}

class Reading : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("MOXLAR_DRIVE_C", "/", 1);
    std::string tmpl = testrun::scratchroot() + "/omftestXXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl.c_str();
    ctx_ = Scan{};
    ctx_.source = "C:\\WORK\\TEST.LIB";
    modlist = newcatalogue("test catalogue");
    listfp = dos::fopen(dosname(dir_ + "/LIST.TXT").c_str(), "wt");
    ASSERT_NE(listfp, nullptr);
  }
  void TearDown() override {
    stoperr();
    dos::fclose(infp);
    infp = nullptr;
    dos::fclose(listfp);
    listfp = nullptr;
    freecatalogue(modlist);
    modlist = nullptr;
    newmod = nullptr;
    std::filesystem::remove_all(dir_);
  }

  // The context and its parts under the names the tests use.
  Scan ctx_;
  dos::Stream*& infp = ctx_.in;
  dos::Stream*& listfp = ctx_.list;
  ModuleNode*& modlist = ctx_.catalogue;
  ModuleNode*& newmod = ctx_.current;
  int16_t& modend = ctx_.modend;
  int16_t& libend = ctx_.libend;
  int16_t& cflag = ctx_.flags.c;
  int16_t& nflag = ctx_.flags.n;

  // The readers on the context.
  int readlen(uint16_t& length, uint8_t& sum) { return ::readlen(infp, length, sum); }
  int skiprec(int type) { return ::skiprec(ctx_, type); }
  std::unique_ptr<uint8_t[]> loadrec(uint32_t& size) { return ::loadrec(infp, size); }
  int scanrec(int type) { return ::scanrec(ctx_, type); }

  // Writes the bytes as the input file and opens it as infp.
  void open(const Bytes& bytes) {
    std::ofstream(dir_ + "/IN.LIB", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    infp = dos::fopen(dosname(dir_ + "/IN.LIB").c_str(), "rb");
    ASSERT_NE(infp, nullptr);
  }

  // The host descriptor that infp reads, found by the file it names.
  int infd() const {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      auto target = std::filesystem::read_symlink(e.path(), ec);
      if (!ec && target == dir_ + "/IN.LIB") return std::stoi(e.path().filename().string());
    }
    return -1;
  }
  // How many bytes infp reads ahead of its position with one refill: read
  // errors can be made to begin exactly there.
  long readahead() {
    open(Bytes(1 << 22, 0));
    infp->getc();
    long n = lseek(infd(), 0, SEEK_CUR);
    dos::fclose(infp);
    infp = nullptr;
    return n;
  }
  // Every read of infp from the host fails from now on (the descriptor
  // becomes write-only); what it has buffered is still delivered.
  void breakreads() {
    int fd = infd();
    ASSERT_GE(fd, 0);
    int w = ::open((dir_ + "/IN.LIB").c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    dup2(w, fd);
    close(w);
  }

  // Everything written to the list file so far (closes it).
  std::string listed() {
    if (listfp != nullptr) {
      dos::fclose(listfp);
      listfp = nullptr;
    }
    return slurp(dir_ + "/LIST.TXT");
  }

  // Standard error goes to a file from here on, until errtext().
  void captureerr() {
    dos::err()->flush();
    std::fflush(stderr);
    saved_ = dup(2);
    int fd = ::open((dir_ + "/STDERR.TXT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  std::string errtext() {
    stoperr();
    return slurp(dir_ + "/STDERR.TXT");
  }

  // Reads type bytes and scans records the way the library check does,
  // until the end record (library) or MODEND (object file) or a failure.
  Outcome scan(bool object = false) {
    newmod = nullptr;
    modend = 0;
    if (!object) libend = 0;
    int last = -1;
    for (;;) {
      if (infp->eof() || (object ? modend : libend)) break;
      int c = infp->getc();
      last = c;
      if (c < 0 && infp->eof()) break;
      if (!scanrec(c)) return {false, last};
    }
    return {(object ? modend : libend) != 0, last};
  }

  // The catalogue's module names in order.
  std::vector<std::string> modules() const {
    std::vector<std::string> out;
    for (const ModuleNode* m = modlist->next; m != nullptr; m = m->next) out.push_back(m->name);
    return out;
  }
  std::vector<int32_t> offsets() const {
    std::vector<int32_t> out;
    for (const ModuleNode* m = modlist->next; m != nullptr; m = m->next) out.push_back(m->offset);
    return out;
  }
  static std::vector<std::string> names(const NameNode* sentinel) {
    std::vector<std::string> out;
    for (const NameNode* n = sentinel->next; n != nullptr; n = n->next) out.push_back(n->name);
    return out;
  }
  static std::vector<std::string> comments(const CommentNode* sentinel) {
    std::vector<std::string> out;
    for (const CommentNode* n = sentinel->next; n != nullptr; n = n->next) out.push_back(n->text);
    return out;
  }

  std::string dir_;

 private:
  void stoperr() {
    if (saved_ < 0) return;
    dos::err()->flush();
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
};

}  // namespace omffx
