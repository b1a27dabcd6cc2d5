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
  if (main_form_) return;  // later forms would be owned elsewhere; there are none
  main_form_ = std::move(form);
  // Closing the main window ends the program.
  main_form_->on_closed = [this] { Terminate(); };
}

void Application::Run() {
  if (!main_form_ || !toolkit_ || terminated_) return;
  main_form_->Show();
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
  if (main_form_) {
    main_form_->on_closed = nullptr;
    // The transfer notices its cancel flag at the next data; the closed loop then fails its
    // hand-offs, so a worker waiting on the UI thread is released as well.
    main_form_->StopWork(std::chrono::milliseconds(0));
  }
  toolkit_.reset();
  if (main_form_) {
    if (main_form_->StopWork(std::chrono::milliseconds(1000))) {
      main_form_.reset();
    } else {
      // A worker stuck in the network still holds the form's transfer client.
      (void)main_form_.release();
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
