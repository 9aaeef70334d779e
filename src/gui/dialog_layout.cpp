/*
 * Builds the window's control table at compile time by expanding dialog_controls.def twice, once
 * into an array of specs and once into checks that each row's number equals its id.
 */
#include "gui/dialog_layout.h"

#include <array>

#include "window/control_ids.h"

namespace brevant {
namespace {

// The style bits of the control table.
constexpr unsigned CTL_NONE = kStyleNone;
constexpr unsigned CTL_DEFAULT = kStyleDefault;
constexpr unsigned CTL_READONLY = kStyleReadOnly;
constexpr unsigned CTL_DISABLED = kStyleDisabled;
constexpr unsigned CTL_TAB = kStyleTabStop;
constexpr unsigned CTL_SUNKEN = kStyleSunken;
constexpr unsigned CTL_STATUS = kStyleStatusLine;

// The id column also supplies the name: #id keeps the id's spelling, while the plain id becomes
// its value.
constexpr std::array kControls = {
#define BREVANT_CONTROL(number, id, kind, text, x, y, w, h, style) \
  ControlSpec{id, #id, ControlKind::k##kind, text, x, y, w, h, style},
#define BREVANT_UNNAMED(kind, text, x, y, w, h, style) \
  ControlSpec{0, "", ControlKind::k##kind, text, x, y, w, h, style},
#include "gui/dialog_controls.def"
#undef BREVANT_CONTROL
#undef BREVANT_UNNAMED
};

// The table's numbers are the ids' values.
#define BREVANT_CONTROL(number, id, kind, text, x, y, w, h, style) \
  static_assert((number) == (id), #id);
// Rows without an id have no number to check, so they expand to nothing here.
#define BREVANT_UNNAMED(kind, text, x, y, w, h, style)
#include "gui/dialog_controls.def"
#undef BREVANT_CONTROL
#undef BREVANT_UNNAMED

}  // namespace

// The span views static storage, so it stays valid for the whole run.
std::span<const ControlSpec> DialogControls() {
  return kControls;
}

}  // namespace brevant
