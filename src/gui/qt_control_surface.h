#pragma once
// The control surface of the Qt window. Every operation runs on the window's
// thread: called there, it runs at once; called from a worker, it is posted
// to the window's thread and the worker waits until it has taken effect.
// Shutdown() releases every waiting worker and turns later calls into
// no-ops, so that the window can stop and join its workers without waiting
// for them to get through a call. See qt_control_surface.cpp for why this
// cannot deadlock.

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

  // Marks the surface closed: every waiting call returns at once, later calls
  // return at once (GetControlText "", PortText "", PortCount 0,
  // SelectedPort -1, ChooseFirmwareFile nullopt) and posted calls that have
  // not run yet do nothing. Idempotent; call it on the window's thread before
  // joining the workers.
  void Shutdown();
  bool IsShutDown() const;

  MainForm& Form() const { return form_; }

  void SetStatusText(const std::string& text) override;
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
  // Runs `op` on the window's thread and returns its result, or
  // `closedValue` once the surface is shut down.
  template <class R, class Op>
  R Run(R closedValue, Op op);

  MainForm& form_;
  std::shared_ptr<State> state_;
  // Posted calls are delivered through this object, which lives on the
  // window's thread; its destruction drops the calls still queued.
  std::unique_ptr<QObject> context_;
};

}  // namespace brevant
