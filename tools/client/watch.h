#pragma once

// zeltrano-client --watch: the record as a stream of JSON lines, for
// scripts.

namespace zeltrano {

// Asks every `interval` seconds (through the window message when `window`,
// else the command pipe) and prints one JSON object per line (FormatJson)
// for the first answer and for each answer whose record differs from the
// last one printed in anything but the position's age, which grows every
// second without news. Ends after `count` lines (0: no end) or at the
// first question that finds no answer, with the reason on standard error.
// Returns 0 when the service answered at least once, 1 when it never did.
int WatchLocation(bool window, long count, double interval);

}  // namespace zeltrano
