#include "gps/build_date.h"

namespace zeltrano {
namespace {

// The release date of these sources (the date of Zeltrano 1.3).
constexpr int kReleaseYear = 2026;
constexpr int kReleaseMonth = 12;
constexpr int kReleaseDay = 15;

}  // namespace

DateTimeValue ProgramBuildDate() {
  return DateTimeValue::FromFields(kReleaseYear, kReleaseMonth, kReleaseDay, 0, 0, 0);
}

}  // namespace zeltrano
