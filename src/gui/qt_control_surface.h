#pragma once
// The control surface of the Qt window. Every operation runs on the window's
// thread. A call made there first runs the calls still pending from workers,
// then runs in place. A worker's call that returns nothing is queued, in
// order, and the worker goes on at once: the window's thread runs it when it
// next reaches its event loop (or makes a call of its own). A worker's call
// that returns a value is queued the same way and the worker waits for its
// answer; the window only asks those on its own thread.
//
// Shutdown() drops the pending calls, releases every waiting worker and turns
// later calls into no-ops, so that the window can stop and join its workers
// without waiting for them to get through a call. See qt_control_surface.cpp
// for why no worker waits on the window for a call that returns nothing, why
// the order holds, and why no call touches a destroyed control.

#include <QObject>
#include <memory>
#include <optional>
#include <string>

#include "window/control_surface.h"

namespace brevant {

class MainForm;

class QtControlSurface final : public ControlSurface {
 public:
  // Made, used for posting and destroyed on the window's thread.
  explicit QtControlSurface(MainForm& form);
  ~QtControlSurface() override;  // Shutdown()
  QtControlSurface(const QtControlSurface&) = delete;
  QtControlSurface& operator=(const QtControlSurface&) = delete;

  // Marks the surface closed: the calls still pending are dropped unrun,
  // every waiting call returns at once, later calls return at once
  // (GetControlText "", PortText "", PortCount 0, SelectedPort -1,
  // ChooseFirmwareFile nullopt) without being queued. Idempotent; call it on
  // the window's thread before joining the workers.
  void Shutdown();
  bool IsShutDown() const;

  MainForm& Form() const { return form_; }

  void SetStatusText(const std::string& text) override;
  // Queued with the texts, so that the status line never paints a text in a
  // colour meant for a later one; still a plain store when it runs.
  void SetStatusColor(int state) override;
  void SetControlText(int id, const std::string& text) override;
  std::string GetControlText(int id) override;
  void EnableControl(int id, bool enable) override;
  void SetProgressPos(int pos) override;

  void AddPort(const std::string& name) override;
  int PortCount() override;
  std::string PortText(int index) override;
  void SelectPort(int index) override;
  int SelectedPort() override;

  void ShowError(const std::string& text) override;
  std::optional<std::string> ChooseFirmwareFile(const std::string& initialFolder) override;

 private:
  struct State;

  bool OnWindowThread() const;
  // A call that returns nothing: on the window's thread, runs the pending
  // calls and then `op`; from a worker, queues `op` and returns at once.
  // Nothing once the surface is shut down.
  template <class Op>
  void RunOrQueue(Op op);
  // A call that returns a value: runs `op` on the window's thread after the
  // pending calls and returns its result, or `closedValue` once the surface
  // is shut down. A worker waits for it.
  template <class R, class Op>
  R RunForResult(R closedValue, Op op);
  // Window's thread: runs the calls queued before it began, oldest first,
  // until none of them is left or the surface is shut down.
  void Drain();
  // Under State::mutex, while the surface is open: posts a drain to the
  // window's thread.
  void PostDrain();

  MainForm& form_;
  std::shared_ptr<State> state_;
  // Posted drains are delivered through this object, which lives on the
  // window's thread; its destruction drops the drains still posted.
  std::unique_ptr<QObject> context_;
};

}  // namespace brevant
