#pragma once
// The colour of the window's status line. kDefault is the toolkit's own
// text colour, which the line has until the first status is shown.

namespace brevant {

enum class StatusColor { kDefault, kRed, kGreen };

}  // namespace brevant
