// Reads the installer's window as a screen reader does, through MSAA (oleacc):
//   msaa_reader dump      one line per part: role, name, value, states, default action, box
//   msaa_reader press N   the default action of the part named N (UTF-8)
// Finds the window by its class; waits up to 20 s for it. Exits 1 when it is not there.
#include <oleacc.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string Take(BSTR text) {
  std::string out = Narrow(text);
  SysFreeString(text);
  return out;
}

const char* RoleName(long role) {
  switch (role) {
    case ROLE_SYSTEM_STATICTEXT:
      return "ROLE_SYSTEM_STATICTEXT";
    case ROLE_SYSTEM_STATUSBAR:
      return "ROLE_SYSTEM_STATUSBAR";
    case ROLE_SYSTEM_PUSHBUTTON:
      return "ROLE_SYSTEM_PUSHBUTTON";
    case ROLE_SYSTEM_LINK:
      return "ROLE_SYSTEM_LINK";
    case ROLE_SYSTEM_TEXT:
      return "ROLE_SYSTEM_TEXT";
    case ROLE_SYSTEM_PROGRESSBAR:
      return "ROLE_SYSTEM_PROGRESSBAR";
    case ROLE_SYSTEM_CLIENT:
      return "ROLE_SYSTEM_CLIENT";
    default:
      return "other";
  }
}

std::string States(long bits) {
  std::string out;
  const std::pair<long, const char*> names[] = {{STATE_SYSTEM_FOCUSABLE, "focusable"},
                                                {STATE_SYSTEM_FOCUSED, "focused"},
                                                {STATE_SYSTEM_INVISIBLE, "invisible"},
                                                {STATE_SYSTEM_UNAVAILABLE, "unavailable"}};
  for (const auto& [bit, name] : names) {
    if ((bits & bit) == 0) continue;
    if (!out.empty()) out += ",";
    out += name;
  }
  return out;
}

// By its caption too: other test programs of the same wine server (the app tests, run
// beside the end-to-end cases) make scene windows of the same class.
HWND FindInstaller() {
  for (int i = 0; i < 200; ++i) {
    HWND hwnd = FindWindowW(L"QvSceneWindow",
                            L"Quorvane\u8F6F\u4EF6\u5206\u673A\u5B89\u88C5\u5DE5\u5177");
    if (hwnd != nullptr && IsWindowVisible(hwnd)) return hwnd;
    Sleep(100);
  }
  return nullptr;
}

VARIANT Child(long id) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = id;
  return v;
}

std::string Describe(IAccessible* acc, long id) {
  VARIANT child = Child(id);
  BSTR text = nullptr;
  std::string name, value, action;
  if (acc->get_accName(child, &text) == S_OK) name = Take(text);
  text = nullptr;
  if (acc->get_accValue(child, &text) == S_OK) value = Take(text);
  text = nullptr;
  if (acc->get_accDefaultAction(child, &text) == S_OK) action = Take(text);
  VARIANT role, state;
  VariantInit(&role);
  VariantInit(&state);
  acc->get_accRole(child, &role);
  acc->get_accState(child, &state);
  long x = 0, y = 0, w = 0, h = 0;
  acc->accLocation(&x, &y, &w, &h, child);
  char box[64];
  std::snprintf(box, sizeof box, "%ld,%ld,%ld,%ld", x, y, w, h);
  return std::string(RoleName(role.vt == VT_I4 ? role.lVal : 0)) + "\t" + name + "\t" + value +
         "\t" + States(state.vt == VT_I4 ? state.lVal : 0) + "\t" + action + "\t" + box;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: msaa_reader dump | press NAME\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HWND hwnd = FindInstaller();
  if (hwnd == nullptr) {
    std::fprintf(stderr, "no installer window\n");
    return 1;
  }
  IAccessible* acc = nullptr;
  if (FAILED(AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT),
                                        __uuidof(IAccessible), reinterpret_cast<void**>(&acc))) ||
      acc == nullptr) {
    std::fprintf(stderr, "AccessibleObjectFromWindow failed\n");
    return 1;
  }
  long count = 0;
  acc->get_accChildCount(&count);
  std::vector<VARIANT> children(static_cast<size_t>(count > 0 ? count : 0));
  long got = 0;
  if (count > 0 && FAILED(AccessibleChildren(acc, 0, count, children.data(), &got))) {
    std::fprintf(stderr, "AccessibleChildren failed\n");
    return 1;
  }
  std::vector<long> ids;
  for (long i = 0; i < got; ++i) {
    // Simple elements come as child ids; an object would be a part of its own.
    if (children[static_cast<size_t>(i)].vt == VT_I4)
      ids.push_back(children[static_cast<size_t>(i)].lVal);
    VariantClear(&children[static_cast<size_t>(i)]);
  }
  int code = 0;
  if (std::string(argv[1]) == "dump") {
    for (long id : ids) std::printf("%s\n", Describe(acc, id).c_str());
  } else if (std::string(argv[1]) == "press" && argc == 3) {
    // The name as typed, not as the ANSI code page turned it.
    int wide_count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
    const std::string wanted = wide != nullptr && wide_count == 3 ? Narrow(wide[2]) : argv[2];
    if (wide != nullptr) LocalFree(wide);
    code = 1;
    for (long id : ids) {
      BSTR text = nullptr;
      if (acc->get_accName(Child(id), &text) == S_OK && Take(text) == wanted) {
        const HRESULT hr = acc->accDoDefaultAction(Child(id));
        if (FAILED(hr))
          std::fprintf(stderr, "accDoDefaultAction: 0x%08lx\n", static_cast<unsigned long>(hr));
        code = SUCCEEDED(hr) ? 0 : 1;
        break;
      }
    }
    if (code != 0) std::fprintf(stderr, "no part named %s, or its action failed\n", argv[2]);
  } else {
    code = 2;
  }
  // After a press the window may be gone, and with it the object behind this proxy: the
  // process's end lets it go.
  if (std::string(argv[1]) != "press") acc->Release();
  std::fflush(stdout);
  return code;
}
