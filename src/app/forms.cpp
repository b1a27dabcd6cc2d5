#include "app/forms.h"

#include "platform/ui_toolkit.h"

namespace qv {

TApplication::~TApplication() { Finalize(); }

void TApplication::Initialize() {
  if (initialized_) return;
  InitializeUiThread();
  initialized_ = true;
}

void TApplication::OpenToolkit() {
  if (!toolkit_) toolkit_ = UiToolkit::Open();
}

void TApplication::AdoptMainForm(std::unique_ptr<TForm> form) {
  if (mainForm_) return;  // later forms would be owned elsewhere; there are none
  mainForm_ = std::move(form);
  // Closing the main window ends the program.
  mainForm_->onClosed = [this] { Terminate(); };
}

void TApplication::Run() {
  if (!mainForm_ || !toolkit_ || terminated_) return;
  mainForm_->Show();
  toolkit_->Run();
}

void TApplication::ProcessMessages() {
  if (toolkit_) toolkit_->ProcessMessages();
}

void TApplication::Terminate() {
  terminated_ = true;
  if (toolkit_) toolkit_->Quit();
}

bool TApplication::Terminated() const {
  return terminated_ || (toolkit_ && toolkit_->QuitRequested());
}

bool TApplication::Finalize() {
  bool clean = true;
  if (mainForm_) {
    mainForm_->onClosed = nullptr;
    // The transfer notices its cancel flag at the next data; the closed loop then fails its
    // hand-offs, so a worker waiting on the UI thread is released as well.
    mainForm_->StopWork(std::chrono::milliseconds(0));
  }
  toolkit_.reset();
  if (mainForm_) {
    if (mainForm_->StopWork(std::chrono::milliseconds(1000))) {
      mainForm_.reset();
    } else {
      // A worker stuck in the network still holds the form's transfer client.
      (void)mainForm_.release();
      clean = false;
    }
  }
  if (initialized_) {
    UninitializeUiThread();
    initialized_ = false;
  }
  return clean;
}

TApplication& Application() {
  static TApplication application;
  return application;
}

}  // namespace qv
