/*
 * Runs the blocking ServiceRun on a thread of its own, so the GUI thread stays free for the
 * dialogs, and hands its result back through the finished signal.
 */
#include "wyd_acx_svr_v3/shell/shell_session.h"

#include <QThread>

#include "wyd_acx_svr_v3/shell/qt_ui.h"

ShellSession::ShellSession(QtUi* ui, QObject* parent) : QObject(parent), ui_(ui) {}

ShellSession::~ShellSession() {
  if (thread_ != nullptr) {
    thread_->wait();
    delete thread_;
  }
  wyd_acx_setUi(nullptr);
}

void ShellSession::Start(ServiceTransport* transport, const ServiceOptions& options) {
  wyd_acx_setUi(ui_);
  thread_ =
      QThread::create([this, transport, options] { result_ = ServiceRun(transport, options); });
  connect(thread_, &QThread::finished, this, [this] { emit finished(result_); });
  thread_->start();
}

void ShellSession::Quit() {
  // An open dialog keeps its request waiting, so it is cancelled for the service thread to end.
  ui_->CancelAll();
  ServiceRequestStop();
}

bool ShellSession::running() const {
  return thread_ != nullptr && !thread_->isFinished();
}
