// Copying one module's records, THEADR through MODEND, as they stand in
// the file being read: the extraction, the rebuild and the conversion move
// every module this way, one whole record at a time, without parsing or
// testing them again. The record stream is read as the scan that accepted
// it read it, so zero filler between records is stepped over and not copied.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct ModuleNode;

enum class ModCopy {
  Done,       // the MODEND record has been written
  Unloaded,   // a record could not be loaded (its message is printed)
  Unwritten,  // write refused a record
  Unread,     // the file ended or failed where a type byte was due
};

// Where the copy loop hands each whole record: write(to, record, size)
// answers whether all of it went out.
struct RecordSink {
  bool (*write)(void* to, const uint8_t* record, uint32_t size);
  void* to;
  // The records are only put one after another: several may come in one
  // call.
  bool plain = false;
};

// Sets in at module m where its scan found it, fetching its extent in one
// read, and reads its THEADR type byte: where copymodule starts. False when
// the place cannot be reached or holds no THEADR.
bool atmodule(dos::Stream* in, const ModuleNode* m);

// Copies from in, which stands just after the module's THEADR type byte,
// handing each whole record to sink, up to and including the MODEND record.
ModCopy copymodule(dos::Stream* in, RecordSink sink);

// atmodule, then copymodule: module m copied from where its scan found it.
// A module whose extent the stream holds in one piece, its records one
// after another, goes to a plain sink in one call, without stepping back
// over its first byte and forth over the rest; either way the stream is
// left just behind its MODEND. A place that cannot be reached or holds no
// THEADR is Unread.
ModCopy copyextent(dos::Stream* in, const ModuleNode* m, RecordSink sink);

// A sink that writes each record to out (the library being written).
RecordSink tostream(dos::Stream* out);
