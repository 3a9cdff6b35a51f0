// Console keys and the print-string service.
#pragma once

namespace dos {

// getch reads one key without echo; getche echoes it to standard output.
// Extended keys come as 0 followed by a second code. At end of piped input
// both return -1. kbhit is true only when a terminal has keys waiting.
int getch();
int getche();
bool kbhit();
// The print-string service: writes text up to (not including) '$' to
// standard output at once, unbuffered.
void printstr(const char* text);

}  // namespace dos
