/*
 * Names a control by geometry alone, in two passes over the layout. Labels come first, and group
 * boxes are looked at only when no label fits. In both passes the comparison is strict, so on a
 * tie the earlier entry stays.
 */
#include "gui/control_names.h"

#include <string_view>

namespace brevant {
namespace {

// Dialog units between a label's right edge and its control at most.
constexpr int kLabelGapDu = 8;

// Strict, so boxes that merely touch do not share a line: one at y 10 of height 8 misses one at y
// 18.
bool SameLine(const ControlSpec& a, const ControlSpec& b) {
  return a.y < b.y + b.h && b.y < a.y + a.h;
}

bool Inside(const ControlSpec& inner, const ControlSpec& outer) {
  return outer.x <= inner.x && inner.x + inner.w <= outer.x + outer.w && outer.y <= inner.y &&
         inner.y + inner.h <= outer.y + outer.h;
}

}  // namespace

std::string AccessibleNameFor(const ControlSpec& control, std::span<const ControlSpec> layout) {
  if (control.kind == ControlKind::kPushButton || control.kind == ControlKind::kGroupBox) return {};

  const ControlSpec* label = nullptr;
  for (const ControlSpec& c : layout) {
    const std::string_view text = c.text;
    if (c.kind != ControlKind::kLabel || c.id != 0 || !text.ends_with(':')) continue;
    // A label at x 10 of width 40 ends at 50: a control at 54 has a gap of 4 and fits, one at 59
    // has 9 and does not.
    const int gap = control.x - (c.x + c.w);
    if (!SameLine(c, control) || gap < 0 || gap > kLabelGapDu) continue;
    if (label == nullptr || c.x + c.w > label->x + label->w) label = &c;
  }
  if (label != nullptr) {
    const std::string_view text = label->text;
    return std::string(text.substr(0, text.size() - 1));
  }

  const ControlSpec* group = nullptr;
  for (const ControlSpec& c : layout) {
    if (c.kind != ControlKind::kGroupBox || !Inside(control, c)) continue;
    if (group == nullptr || c.w * c.h < group->w * group->h) group = &c;
  }
  return group != nullptr ? std::string(group->text) : std::string();
}

}  // namespace brevant
