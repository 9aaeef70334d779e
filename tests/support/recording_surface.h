/*
 * Stands in for the window: calls that change or ask something go through Record, which checks the
 * thread and appends a line to `calls`, and the setters then update the public state. Plain
 * getters check the thread but leave no line, so reading never disturbs an expected call list.
 * Nothing is locked.
 */
#pragma once
// A control surface for tests: records every call in order and keeps the
// resulting state of each control. A window's surface is called on the
// window's thread only: a call from any thread but the one that made the
// surface fails the test.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "window/control_surface.h"

namespace brevant {

// GoogleTest finds PrintTo by the argument's namespace, hence brevant and not test. The body comes
// last because it needs test::ColorName.
inline void PrintTo(StatusColor color, std::ostream* out);

namespace test {

inline const char* ColorName(StatusColor color) {
  switch (color) {
    case StatusColor::kRed:
      return "red";
    case StatusColor::kGreen:
      return "green";
    case StatusColor::kDefault:
      break;
  }
  return "default";
}

class RecordingSurface : public ControlSurface {
 public:
  struct Control {
    std::string text;
    bool enabled = true;
  };

  void SetStatusText(const std::string& text) override {
    Record("status:" + text);
    statusText = text;
    // Pairs the text with the colour in force now; a colour set afterwards shows only in the next
    // entry. Text "a", colour red, text "b" gives {a, default}, {b, red}.
    statusHistory.push_back({text, colour});
  }
  void SetStatusColor(StatusColor color) override {
    Record(std::string("colour:") + ColorName(color));
    colour = color;
  }
  void SetControlText(int id, const std::string& text) override {
    Record("text:" + std::to_string(id) + "=" + text);
    controls[id].text = text;
  }
  std::string GetControlText(int id) override {
    OnMakersThread();
    // Looking up an unknown id adds it to `controls`, with empty text and enabled.
    return controls[id].text;
  }
  void EnableControl(int id, bool enable) override {
    Record(std::string(enable ? "enable:" : "disable:") + std::to_string(id));
    controls[id].enabled = enable;
  }
  void SetProgressPos(int pos) override {
    Record("progress:" + std::to_string(pos));
    progress = pos;
    progressHistory.push_back(pos);
  }
  void AddPort(const std::string& name) override {
    Record("addport:" + name);
    // Keeps the names sorted character by character, so "COM10" lands before "COM2"; a repeated
    // name is kept twice.
    auto it = ports.begin();
    while (it != ports.end() && *it < name) ++it;
    ports.insert(it, name);
  }
  int PortCount() override {
    OnMakersThread();
    return static_cast<int>(ports.size());
  }
  std::string PortText(int index) override {
    OnMakersThread();
    // An index out of range, such as the -1 of no selection, gives an empty text.
    return index >= 0 && index < static_cast<int>(ports.size()) ? ports[index] : std::string();
  }
  void SelectPort(int index) override {
    Record("selectport:" + std::to_string(index));
    selectedPort = index;
  }
  int SelectedPort() override {
    OnMakersThread();
    return selectedPort;
  }
  void ShowError(const std::string& text) override {
    Record("error:" + text);
    errors.push_back(text);
  }
  std::optional<std::string> ChooseFirmwareFile(const std::string& initialFolder) override {
    Record("choose:" + initialFolder);
    // The answer is not used up: each call returns it until the test sets another. Unset, it means
    // no file was chosen.
    return nextChoice;
  }

  // Hands over the calls so far and leaves the list empty, so the next check sees only later ones;
  // control state and histories stay.
  std::vector<std::string> TakeCalls() { return std::exchange(calls, {}); }

  std::vector<std::string> calls;
  std::map<int, Control> controls;
  std::string statusText;
  std::vector<std::pair<std::string, StatusColor>> statusHistory;  // text, colour
  StatusColor colour = StatusColor::kDefault;
  int progress = 0;
  std::vector<int> progressHistory;
  std::vector<std::string> ports;
  int selectedPort = -1;
  std::vector<std::string> errors;
  std::optional<std::string> nextChoice;

 private:
  void OnMakersThread() const {
    // EXPECT_EQ marks the test failed but does not stop it, so the stray call is still carried
    // out.
    EXPECT_EQ(std::this_thread::get_id(), maker_) << "a surface call off the window's thread";
  }
  void Record(std::string call) {
    OnMakersThread();
    calls.push_back(std::move(call));
  }

  // Initialised during construction, so it holds the id of the constructing thread; create the
  // surface on the thread that will call it.
  const std::thread::id maker_ = std::this_thread::get_id();
};

}  // namespace test

inline void PrintTo(StatusColor color, std::ostream* out) {
  *out << test::ColorName(color);
}

}  // namespace brevant
