// Today's date and the time of day from the system clock, in the packed
// forms of the host's files, and the expiry date of a preset taken today.
#pragma once

#include <cstdint>

#include "util/dates.h"

namespace host {

util::PackedDate TodayPacked();
util::HourMinute NowHourMinute();

// util::ExpiryDateFrom counted from today.
util::PackedDate ComputeExpiryDate(int16_t days);

}  // namespace host
