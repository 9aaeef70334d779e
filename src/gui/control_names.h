#pragma once
// The names a screen reader gives the window's controls, taken from the
// layout as a sighted operator reads it.

#include <span>
#include <string>

#include "gui/dialog_layout.h"

namespace brevant {

// The name of `control` among `layout`: the text of the label just left of
// it on its line, without the colon ("File name:" names the path field);
// without such a label, the title of the smallest group box around it
// ("Connection selection" names the port list). Empty for push buttons and
// group boxes, which carry their own text, and for a control that nothing
// names.
std::string AccessibleNameFor(const ControlSpec& control, std::span<const ControlSpec> layout);

}  // namespace brevant
