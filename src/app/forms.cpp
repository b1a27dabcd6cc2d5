#include "app/forms.h"

#include "ui/ui_toolkit.h"

namespace qv {

Application::~Application() { Finalize(); }

void Application::Initialize() {
  if (initialized_) return;
  InitializeUiThread();
  initialized_ = true;
}

void Application::OpenToolkit() {
  if (!toolkit_) toolkit_ = UiToolkit::Open();
}

void Application::AdoptMainForm(std::unique_ptr<Form> form) {
  if (mainForm_) return;  // later forms would be owned elsewhere; there are none
  mainForm_ = std::move(form);
  // Closing the main window ends the program.
  mainForm_->onClosed = [this] { Terminate(); };
}

void Application::Run() {
  if (!mainForm_ || !toolkit_ || terminated_) return;
  mainForm_->Show();
  toolkit_->Run();
}

void Application::ProcessMessages() {
  if (toolkit_) toolkit_->ProcessMessages();
}

void Application::Terminate() {
  terminated_ = true;
  if (toolkit_) toolkit_->Quit();
}

bool Application::Terminated() const {
  return terminated_ || (toolkit_ && toolkit_->QuitRequested());
}

bool Application::Finalize() {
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

Application& CurrentApplication() {
  static Application application;
  return application;
}

}  // namespace qv
