// The DOS services the program relies on, provided on the host (POSIX or
// Windows), one header per service: streams, files, console, interrupts,
// commit, memory. This header brings them all.
//
// Nothing outside src/platform/ touches the host directly: files are named
// in DOS form (drive, backslashes, any case) and mapped to host files here;
// the devices NUL, CON, PRN/LPTn and AUX/COMn are recognised by name; the
// console reads single keys; a break is noticed at the next call of any
// service (never inside the host's handler); host I/O failures that DOS
// would report as critical errors end the program through the installed
// critical-error handler.
#pragma once

#include "platform/commit.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "platform/streams.h"
