// The application object and the form base: the program's message loop and its main window.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace qv {

class UiToolkit;

// A top-level window owned by the application.
class Form {
 public:
  virtual ~Form() = default;
  // Shows the window; the application's loop then runs until it closes.
  virtual void Show() = 0;
  // Asks work that runs beside the window (a download) to stop, and waits up to `timeout`
  // for it. False when it still runs: the form must then outlive the program's teardown.
  virtual bool StopWork(std::chrono::milliseconds timeout) {
    (void)timeout;
    return true;
  }
  // Runs when the window has closed (set by the application for its main form).
  std::function<void()> on_closed;
};

class Application {
 public:
  Application() = default;
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Set-up of the UI thread (COM as a single-threaded apartment on Windows). Call first.
  void Initialize();

  // Opens the window system and creates the main form. Throws qv::Exception when there is no
  // display to open.
  template <class FormType, class... Args>
  FormType& CreateForm(Args&&... args) {
    OpenToolkit();
    auto form = std::make_unique<FormType>(std::forward<Args>(args)...);
    FormType& ref = *form;
    AdoptMainForm(std::move(form));
    return ref;
  }

  // Shows the main form and runs the message loop until the form closes or Terminate is
  // called. Without a main form it returns at once.
  void Run();
  // Handles the window messages that are pending now.
  void ProcessMessages();
  // Asks the loop to end once the current handler returns.
  void Terminate();
  bool Terminated() const;

  Form* MainForm() const { return main_form_.get(); }

  // Stops the main form's work, closes the window system (hand-offs fail from then on),
  // destroys the main form and undoes Initialize. False when a worker would not stop in
  // time: the form is then left alive, and the program must end without running
  // destructors (std::_Exit), so that the worker never touches freed memory.
  bool Finalize();

 private:
  void OpenToolkit();
  void AdoptMainForm(std::unique_ptr<Form> form);

  bool initialized_ = false;
  bool terminated_ = false;
  std::unique_ptr<UiToolkit> toolkit_;
  std::unique_ptr<Form> main_form_;
};

// The program's one application object.
Application& CurrentApplication();

}  // namespace qv
