// The pools that the catalogue's entries and list nodes come from: a block
// of many at a time rather than one allocation each. Nodes given back are
// kept for reuse; once every node of a pool is back, its memory goes back
// to the system, so a program that makes and releases catalogues again and
// again (tests, fuzzing) stays flat. Nodes made with new by anyone else
// (pool 0) are deleted when released.
#pragma once

#include <cstdint>

#include "omf/catalogue.h"

// The kinds of node, each with a pool of its own, named by the message that
// a failure to get memory for it gives.
enum : uint8_t { ENTRIES = 1, LNKHEADS, SYMHEADS, COMHEADS, LNKNAMES, SYMBOLS, COMMENTS };

// A cleared node of the kind from its pool (a list sentinel: its link and
// pool only). Ends the program through fatal() with the pool's message when
// memory runs out.
ModuleNode* takeentry();
NameNode* takename(uint8_t kind);
CommentNode* takecomment(uint8_t kind);
// Gives a node back to its pool, or deletes one made with new.
void release(ModuleNode* m);
void release(NameNode* n);
void release(CommentNode* c);
