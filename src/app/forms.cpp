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

void TApplication::Finalize() {
  if (mainForm_) mainForm_->onClosed = nullptr;
  mainForm_.reset();
  toolkit_.reset();
  if (initialized_) {
    UninitializeUiThread();
    initialized_ = false;
  }
}

TApplication& Application() {
  static TApplication application;
  return application;
}

}  // namespace qv
