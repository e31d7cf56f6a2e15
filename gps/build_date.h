#pragma once

#include "gps/date_time_value.h"

namespace zeltrano {

// The date the program was built from: the release date of its sources,
// 00:00 UTC. No true date lies before it, which is what the rules about
// receivers' dates hold on to. It is written in the sources with each
// release, never taken from the clock of the machine that builds, so the
// same sources always make the same program.
DateTimeValue ProgramBuildDate();

}  // namespace zeltrano
