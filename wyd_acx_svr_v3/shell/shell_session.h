// The request service on its own thread under the shell: prompts go to the Qt
// dialogs, and quitting cancels them before the service is asked to stop, so
// the service thread never waits on a GUI thread that waits on it.
#pragma once

#include <QObject>
#include <cstdint>

#include "wyd_acx_svr_v3/service_loop.h"

class QThread;
class QtUi;

class ShellSession : public QObject {
  Q_OBJECT

 public:
  // GUI thread. ui (not owned) becomes the engine's UI while the service runs.
  explicit ShellSession(QtUi* ui, QObject* parent = nullptr);
  // Waits for a service thread still running (call Quit first).
  ~ShellSession() override;

  // Starts ServiceRun(transport, options) on the service thread. transport
  // must outlive the thread.
  void Start(ServiceTransport* transport, const ServiceOptions& options);

  // Cancels every open dialog (and every later prompt) and asks the service
  // to stop; it finishes the request in progress, then finished() follows.
  void Quit();

  bool running() const;

 signals:
  // On the GUI thread once the service thread has ended: 0 after a stop, 1
  // when the service could not start (its box shown already).
  void finished(int result);

 private:
  QtUi* ui_;
  QThread* thread_ = nullptr;
  int result_ = 0;
};
