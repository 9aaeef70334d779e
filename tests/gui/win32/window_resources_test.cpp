// brevant.exe's resources: the dialog template is the control table of the
// Qt window, control by control (ids, kinds, texts, dialog units, styles, in
// template order, which is the tab order), and the version block, manifest,
// icon, logo and menu are what the program ships with.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gui/dialog_layout.h"
#include "gui/win32/resource_ids.h"
#include "platform/win32/utf16.h"

namespace brevant {
namespace {

using platform::Utf8FromWide;
using platform::WideFromUtf8;

std::wstring ProgramPath() {
  std::wstring path = WideFromUtf8(BREVANT_EXE);
  // LoadLibraryExW wants backslashes in a path, while the build may pass the name with forward
  // slashes.
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mapped as data, so none of the program's code runs and its imports are not resolved, yet the
    // resource functions accept the handle.
    module = ::LoadLibraryExW(ProgramPath().c_str(), nullptr,
                              LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << "cannot load " << BREVANT_EXE;
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there is nothing to free.
    if (module != nullptr) ::FreeLibrary(module);
  }
  // The bytes of one resource.
  std::pair<const std::uint8_t*, DWORD> Bytes(LPCWSTR type, int id) const {
    const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), type);
    // A resource that is not found gives a null pointer, which the tests assert on before reading.
    // Otherwise the bytes lie inside the loaded module: they need no freeing and are valid until
    // TearDown.
    if (found == nullptr) return {nullptr, 0};
    const HGLOBAL loaded = ::LoadResource(module, found);
    return {static_cast<const std::uint8_t*>(::LockResource(loaded)),
            ::SizeofResource(module, found)};
  }
  HMODULE module = nullptr;
};

// Reads a DLGTEMPLATEEX.
class TemplateReader {
 public:
  explicit TemplateReader(const std::uint8_t* at) : at_(at) {}
  template <class T>
  T Next() {
    // Copying makes the read independent of the alignment of the cursor.
    T value;
    std::memcpy(&value, at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  std::wstring Text() {
    std::wstring text;
    // The closing zero is consumed as well, leaving the cursor on the next field; an empty string
    // therefore takes 2 bytes.
    for (wchar_t c = Next<wchar_t>(); c != 0; c = Next<wchar_t>()) text += c;
    return text;
  }
  // A name or an ordinal: the ordinal as "#n".
  std::wstring NameOrOrdinal() {
    // Only looks ahead: unless the word is 0xFFFF it is already the first character of the name,
    // or the zero of an empty one, and Text has to read it again. The words 0xFFFF, 0x0080 give
    // "#128".
    std::uint16_t first;
    std::memcpy(&first, at_, sizeof first);
    if (first == 0xFFFF) {
      at_ += 2;
      return L"#" + std::to_wstring(Next<std::uint16_t>());
    }
    return Text();
  }
  // Counts from the start of the template, not from the address: offset 70 moves to 72, and 72
  // stays.
  void AlignToDword(const std::uint8_t* base) {
    while ((at_ - base) % 4 != 0) ++at_;
  }
  const std::uint8_t* At() const { return at_; }
  void Skip(std::size_t n) { at_ += n; }

 private:
  const std::uint8_t* at_;
};

struct TemplateItem {
  DWORD exStyle, style;
  short x, y, w, h;
  DWORD id;
  std::wstring windowClass, text;
};

// The class a kind of control is made of, lower case.
std::wstring ClassOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::kPushButton:
    case ControlKind::kGroupBox:
      return L"button";
    case ControlKind::kEdit:
      return L"edit";
    case ControlKind::kLabel:
      return L"static";
    case ControlKind::kDropList:
      return L"combobox";
    case ControlKind::kProgressBar:
      return L"msctls_progress32";
  }
  return {};
}

// A template's class, by name or by the system's ordinal, lower case.
std::wstring ClassName(std::wstring name) {
  // Templates may hold the standard classes as ordinals or as names, so both are brought to one
  // spelling. An ordinal not listed here stays as "#n" and fails the comparison with ClassOf.
  if (name == L"#128") return L"button";
  if (name == L"#129") return L"edit";
  if (name == L"#130") return L"static";
  if (name == L"#133") return L"combobox";
  ::CharLowerW(name.data());
  return name;
}

// The window styles each kind of control and each style bit stand for.
DWORD StyleOf(const ControlSpec& c) {
  // The result is compared for equality, so a style bit too many in the template fails as surely
  // as one too few. The sunken edge is left out because it is an extended style, checked
  // separately.
  DWORD style = WS_CHILD | WS_VISIBLE;
  switch (c.kind) {
    case ControlKind::kPushButton:
      // BS_PUSHBUTTON, like ES_LEFT and SS_LEFT below, is zero and is written out for the reader.
      style |= (c.style & kStyleDefault) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
      break;
    case ControlKind::kGroupBox:
      style |= BS_GROUPBOX;
      break;
    case ControlKind::kEdit:
      style |=
          ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | ((c.style & kStyleReadOnly) ? ES_READONLY : 0);
      break;
    case ControlKind::kLabel:
      style |= SS_LEFT;
      break;
    case ControlKind::kDropList:
      style |= CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL;
      break;
    case ControlKind::kProgressBar:
      style |= WS_BORDER;
      break;
  }
  if (c.style & kStyleTabStop) style |= WS_TABSTOP;
  if (c.style & kStyleDisabled) style |= WS_DISABLED;
  return style;
}

TEST_F(Resources, DialogTemplateIsTheControlTable) {
  const auto [bytes, size] = Bytes(RT_DIALOG, IDD_MAIN);
  ASSERT_NE(bytes, nullptr);
  // The fields follow one another without an index, so values of no interest must still be read to
  // move the cursor; dropping or reordering a call shifts everything after it.
  TemplateReader r(bytes);
  ASSERT_EQ(r.Next<std::uint16_t>(), 1);       // dlgVer
  ASSERT_EQ(r.Next<std::uint16_t>(), 0xFFFF);  // an extended template
  r.Next<DWORD>();                             // help id
  const DWORD exStyle = r.Next<DWORD>();
  const DWORD style = r.Next<DWORD>();
  const std::uint16_t count = r.Next<std::uint16_t>();
  r.Next<short>();
  r.Next<short>();
  EXPECT_EQ(r.Next<short>(), kDialogWidthDu);
  EXPECT_EQ(r.Next<short>(), kDialogHeightDu);
  EXPECT_EQ(r.NameOrOrdinal(), L"#" + std::to_wstring(IDR_MAIN_MENU));
  EXPECT_EQ(r.NameOrOrdinal(), L"");  // the system's dialog class
  EXPECT_EQ(Utf8FromWide(r.Text()), kDialogCaption);
  // The font fields are present only with this style; without it the reads below would run into
  // the first control.
  ASSERT_TRUE(style & DS_SETFONT);
  EXPECT_EQ(r.Next<std::uint16_t>(), kDialogFontPoints);
  r.Next<std::uint16_t>();  // weight
  r.Next<std::uint8_t>();   // italic
  r.Next<std::uint8_t>();   // character set
  EXPECT_EQ(Utf8FromWide(r.Text()), kDialogFontName);

  // A pop-up with caption, system menu, minimise box and modal frame, a
  // taskbar button of its own, neither maximise box nor sizing frame.
  const DWORD wanted = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME;
  // WS_CAPTION consists of two bits, so the test is for all the wanted bits and not for a nonzero
  // result.
  EXPECT_EQ(style & wanted, wanted);
  EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0u);
  EXPECT_TRUE(exStyle & WS_EX_APPWINDOW);

  const auto table = DialogControls();
  // Has to be fatal, as the loop reads one template item for each row of the table.
  ASSERT_EQ(count, table.size());
  for (const ControlSpec& c : table) {
    SCOPED_TRACE(std::string(c.name) + " \"" + c.text + "\"");
    // Each item starts on a DWORD boundary, whereas the texts before it can end on any even
    // offset.
    r.AlignToDword(bytes);
    TemplateItem item{};
    r.Next<DWORD>();  // help id
    item.exStyle = r.Next<DWORD>();
    item.style = r.Next<DWORD>();
    item.x = r.Next<short>();
    item.y = r.Next<short>();
    item.w = r.Next<short>();
    item.h = r.Next<short>();
    item.id = r.Next<DWORD>();
    item.windowClass = r.NameOrOrdinal();
    item.text = r.NameOrOrdinal();
    // The count says how many bytes of creation data follow, usually none; they are stepped over
    // to reach the next item.
    r.Skip(r.Next<std::uint16_t>());  // creation data

    // A control without an id is 0 in the table but 0xFFFFFFFF in the template, which reads as -1.
    EXPECT_EQ(static_cast<int>(item.id), c.id != 0 ? c.id : -1);
    EXPECT_EQ(ClassName(item.windowClass), ClassOf(c.kind));
    EXPECT_EQ(Utf8FromWide(item.text), c.text);
    EXPECT_EQ(item.x, c.x);
    EXPECT_EQ(item.y, c.y);
    EXPECT_EQ(item.w, c.w);
    EXPECT_EQ(item.h, c.h);
    EXPECT_EQ(item.style, StyleOf(c));
    EXPECT_EQ(item.exStyle, (c.style & kStyleSunken) ? DWORD{WS_EX_CLIENTEDGE} : DWORD{0});
  }
  // Not an equality, since the resource may have padding after the last item.
  EXPECT_LE(static_cast<DWORD>(r.At() - bytes), size);
}

std::wstring VersionString(const std::vector<std::uint8_t>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  // The block is named by language and code page in hexadecimal: 0409 is US English and 04e4 is
  // 1252, the same pair the Translation value is checked for. A string that is absent and one that
  // is empty both come back as "".
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
  if (!::VerQueryValueW(block.data(), key.c_str(), &value, &length) || length == 0) return {};
  return static_cast<const wchar_t*>(value);
}

TEST_F(Resources, VersionBlock) {
  const std::wstring path = ProgramPath();
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The query returns a pointer into `block`, which therefore has to outlive every use of `fixed`
  // and `translation`.
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);  // 1.0
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);  // .0.1
  EXPECT_TRUE(fixed->dwFileFlags & VS_FF_SPECIALBUILD);

  WORD* translation = nullptr;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
  // Four bytes are one pair of 16-bit words, so exactly one language is declared.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);  // US English
  EXPECT_EQ(translation[1], 1252);    // Windows-1252

  EXPECT_EQ(VersionString(block, L"FileVersion"), L"1.0.0.1");
  EXPECT_EQ(VersionString(block, L"ProductVersion"), L"1.0.01");
  EXPECT_FALSE(VersionString(block, L"SpecialBuild").empty());
}

TEST_F(Resources, ManifestAsksForThemedControlsAsInvokerDpiAware) {
  // Id 1 is where Windows looks for the manifest of an executable.
  const auto [bytes, size] = Bytes(RT_MANIFEST, 1);
  ASSERT_NE(bytes, nullptr);
  // Built with its length because the resource has no terminating zero. The searches below are for
  // literal text, so another attribute order or spacing in the manifest would fail them.
  const std::string manifest(reinterpret_cast<const char*>(bytes), size);
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos);
}

TEST_F(Resources, IconHasItsTwelveImagesAndTheLogoIsA24BitBitmap) {
  const auto [group, size] = Bytes(RT_GROUP_ICON, IDR_MAINFRAME);
  ASSERT_NE(group, nullptr);
  std::uint16_t count;
  // The group starts with three words, the last of them the count, followed by entries of 14
  // bytes: twelve images make 6 + 168 = 174 bytes.
  std::memcpy(&count, group + 4, 2);
  ASSERT_EQ(size, 6u + 14u * count);
  // A multiset ignores the order of the images but still notices one that occurs twice.
  std::multiset<std::pair<int, int>> images;  // (size, bits per pixel)
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* entry = group + 6 + 14 * i;
    std::uint16_t bits;
    std::memcpy(&bits, entry + 6, 2);
    // The width is a single byte, in which 256 does not fit and is stored as 0.
    images.insert({entry[0] == 0 ? 256 : entry[0], bits});
  }
  const std::multiset<std::pair<int, int>> wanted = {{16, 4},  {32, 4},  {48, 4},   {16, 8},
                                                     {32, 8},  {48, 8},  {16, 24},  {32, 24},
                                                     {48, 24}, {64, 24}, {128, 24}, {256, 24}};
  EXPECT_EQ(images, wanted);

  const auto [logo, logoSize] = Bytes(RT_BITMAP, IDB_LOGO);
  ASSERT_NE(logo, nullptr);
  // A bitmap resource begins directly with this header; the file header of a .bmp is not part of
  // it.
  BITMAPINFOHEADER header;
  ASSERT_GE(logoSize, sizeof header);
  std::memcpy(&header, logo, sizeof header);
  EXPECT_EQ(header.biWidth, 100);
  EXPECT_EQ(header.biHeight, 50);
  EXPECT_EQ(header.biBitCount, 24);
  EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
}

TEST_F(Resources, MenuHoldsAboutIsp) {
  const HMENU menu = ::LoadMenuW(module, MAKEINTRESOURCEW(IDR_MAIN_MENU));
  ASSERT_NE(menu, nullptr);
  wchar_t text[64] = {};
  ASSERT_EQ(::GetMenuItemCount(menu), 1);
  ::GetMenuStringW(menu, 0, text, 64, MF_BYPOSITION);
  EXPECT_STREQ(text, L"About");
  // The pop-up belongs to the menu and goes with it when the menu is destroyed, so it is not
  // destroyed separately.
  const HMENU popup = ::GetSubMenu(menu, 0);
  ASSERT_NE(popup, nullptr);
  ASSERT_EQ(::GetMenuItemCount(popup), 1);
  // An entry that opens a further menu would give -1 here, so this also shows that it is a plain
  // command.
  EXPECT_EQ(::GetMenuItemID(popup, 0), static_cast<UINT>(ID_ABOUT_ISP));
  ::GetMenuStringW(popup, 0, text, 64, MF_BYPOSITION);
  EXPECT_STREQ(text, L"About ISP");
  ::DestroyMenu(menu);
}

}  // namespace
}  // namespace brevant
