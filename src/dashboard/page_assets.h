#pragma once
// The page's script and style sheet (assets/app.js, assets/app.css), built
// into the program: the dashboard serves them itself as /app.js and /app.css,
// and the browser fetches nothing from anywhere else.

#include <string_view>

namespace brevant::dashboard {

std::string_view PageScript();
std::string_view PageStyle();

}  // namespace brevant::dashboard
