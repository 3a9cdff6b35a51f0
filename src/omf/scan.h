// The scan context: one reading of one file as the record readers, the
// detail parsers, the scanner and the library check see it. They take it
// as a parameter and touch nothing else, so what a scan reads and fills is
// plain at every call; each file read has a context of its own (the add
// step scans each added file into a catalogue of its own beside the
// library's).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/state.h"  // ReportFlags
#include "platform/platform.h"

struct ModuleNode;
struct MsModule;

// What the reader of the extended record set keeps of the module being
// read, cleared at its THEADR.
struct ExtModule {
  std::vector<std::string> names;           // LNAMES and LLNAMES together, for the name indexes
  bool easy = false;                        // Easy OMF-386: PUBDEF and SEGDEF have 32-bit fields
  std::unordered_set<std::string> comdats;  // the COMDAT names it has given
  std::string dictnames;  // what the Microsoft dictionary takes from it, each name after its length
};

// What the Microsoft layout's gathering keeps while a module is read.
struct MsOpen {
  MsModule* module = nullptr;         // the module whose MODEND is still to come
  const ModuleNode* entry = nullptr;  // its catalogue entry
  std::string names;  // its names so far, as they join msnames() once it is complete
};

struct Scan {
  dos::Stream* in = nullptr;        // the file being read
  dos::Stream* list = nullptr;      // the list stream: bad records are reported there
  const char* source = "";          // the file's name, which its entries record
  bool lasting = false;             // source lasts as long as the entries: they point
                                    // at it, not at a copy of their own
  ModuleNode* catalogue = nullptr;  // head of the catalogue the scan fills
  ModuleNode* current = nullptr;    // entry of the most recent THEADR; null before
  ReportFlags flags{};              // what the report lists; COMENT and LNAMES are
                                    // parsed only when it lists them
  bool object = false;              // the file is a single object module
  bool msfacts = false;             // what the Microsoft layout needs is taken too
  bool extended = false;            // the extended record set is read (/X)
  int16_t modend = 0;               // the current module's MODEND has been read
  int16_t libend = 0;               // a library end record has been read
  ExtModule ext;                    // the extended reader's module (/X)
  MsOpen ms;                        // the Microsoft layout's open module
  // The record just read whole, without its checksum byte: by the extended
  // reader, then again by the Microsoft layout's gathering.
  std::vector<uint8_t> record;
};
