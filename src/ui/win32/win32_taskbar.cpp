/*
 * Shows progress on a window's taskbar button through a shell COM object that the first Set
 * creates and later calls reuse.
 */
#include "ui/win32/win32_taskbar.h"

#include <shobjidl.h>

#include <algorithm>

namespace qv {

Win32TaskbarButton::~Win32TaskbarButton() {
  if (list_ != nullptr) list_->Release();
}

void Win32TaskbarButton::Set(TaskbarProgress state, double fraction) {
  if (!tried_) {
    // Recorded before the attempt, so a failed creation is not retried on every update; list_ then
    // stays null and later calls return early.
    tried_ = true;
    void* list = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ITaskbarList3, &list))) {
      list_ = static_cast<ITaskbarList3*>(list);
      if (FAILED(list_->HrInit())) {
        list_->Release();
        list_ = nullptr;
      }
    }
  }
  if (list_ == nullptr) return;
  TBPFLAG flag = TBPF_NOPROGRESS;
  switch (state) {
    case TaskbarProgress::None: flag = TBPF_NOPROGRESS; break;
    case TaskbarProgress::Normal: flag = TBPF_NORMAL; break;
    case TaskbarProgress::Indeterminate: flag = TBPF_INDETERMINATE; break;
    case TaskbarProgress::Error: flag = TBPF_ERROR; break;
  }
  list_->SetProgressState(window_, flag);
  // Only these two states carry a fraction: 0.5 is sent as 5000 of 10000, and 1.7 is clamped to
  // 10000 of 10000.
  if (state == TaskbarProgress::Normal || state == TaskbarProgress::Error) {
    constexpr ULONGLONG kScale = 10000;
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    list_->SetProgressValue(window_, static_cast<ULONGLONG>(clamped * kScale), kScale);
  }
}

}  // namespace qv
