#pragma once
// The program's pictures, drawn in code: the window's logo and its icon, a
// chip with an upward arrow (new firmware going into the device).

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <array>

namespace brevant {

inline constexpr int kLogoWidth = 100;
inline constexpr int kLogoHeight = 50;
inline constexpr std::array kIconSizes = {16, 32, 48, 64, 128, 256};

// The 100 x 50 logo, opaque.
QImage DrawLogo();

// Paints the icon picture into the square (0, 0, size, size) of `p`, leaving
// the corners outside its rounded frame untouched.
void PaintIcon(QPainter& p, qreal size);

// The icon picture at size x size pixels, with a transparent background.
QImage DrawIconImage(int size);

// The icon with one picture for each of kIconSizes.
QIcon MakeAppIcon();

}  // namespace brevant
