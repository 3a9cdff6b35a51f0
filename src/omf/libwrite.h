// Writing a library: its header, then every module of a catalogue in
// catalogue order, each copied record by record from where its scan found
// it by the module copy loop, then its end. The writers (the rebuild and
// the converter) say where the records go, which stream each module is
// read from, and what the header, the end and the space after a module are
// in the layout they write.
#pragma once

#include "omf/modcopy.h"
#include "platform/platform.h"

struct ModuleNode;

// How writing a library ended; the writer prints the message of a failed
// read or write.
enum class LibWrite {
  Done,       // everything is written
  Unread,     // a module's records could not be read
  Unwritten,  // the output refused a write
  Reported,   // failed after its own message
};

struct LibraryWriter {
  RecordSink records;  // where each module's records go
  void* to;            // what the steps below are handed
  bool (*head)(void* to);
  bool (*tail)(void* to);
  // Sets in to the stream to read module m from; anything but Done ends
  // the writing.
  LibWrite (*source)(void* to, const ModuleNode* m, dos::Stream*& in);
  // After each module (null: nothing); anything but Done ends the writing.
  LibWrite (*modend)(void* to);
};

LibWrite writelibrary(const ModuleNode* catalogue, const LibraryWriter& writer);

// The program's own header and end records, written to the stream to.
bool ownhead(void* to);
bool owntail(void* to);
