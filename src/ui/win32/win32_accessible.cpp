/*
 * Presents a drawn scene to MSAA clients as one COM object with numbered children, and raises the
 * events that make clients ask again. A query checks that the window still exists, turns the child
 * id into an index, has a fresh description of that element made and translates it into MSAA's
 * terms. Questions about the window itself mostly go to the system's standard object. Default
 * actions take a detour: the object only posts a message, and the element is looked up again by id
 * when that message is handled. Ids are list positions plus one throughout, so the order of
 * scene::AccessibleElements ties the object, the events and the actions together.
 */
#include "ui/win32/win32_accessible.h"

#include <oleacc.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/dispatcher.h"
#include "os/win32/win32_text.h"
#include "scene/scene.h"

namespace qv {

using scene::AccessibleChange;
using scene::AccessibleNode;
using scene::AccessibleRole;

namespace {

// A role without an MSAA counterpart here, None included, is reported as a plain client area.
LONG MsaaRole(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::Label:
      return ROLE_SYSTEM_STATICTEXT;
    case AccessibleRole::StatusBar:
      return ROLE_SYSTEM_STATUSBAR;
    case AccessibleRole::PushButton:
      return ROLE_SYSTEM_PUSHBUTTON;
    case AccessibleRole::Link:
      return ROLE_SYSTEM_LINK;
    case AccessibleRole::EditableText:
      return ROLE_SYSTEM_TEXT;
    case AccessibleRole::ProgressBar:
      return ROLE_SYSTEM_PROGRESSBAR;
    case AccessibleRole::None:
      break;
  }
  return ROLE_SYSTEM_CLIENT;
}

// An empty text is "no answer" (S_FALSE) and leaves `out` as it was, so callers set it to null
// first. On S_OK the COM caller owns the string and frees it.
HRESULT Text(const std::string& text, BSTR* out) {
  if (text.empty()) return S_FALSE;
  *out = SysAllocString(win32::Widen(text).c_str());
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// GetFocus sees only the calling thread's windows, so this belongs on the UI thread. Child windows
// count because typing in a native edit inside the window is still typing in the scene.
bool KeyboardIn(HWND hwnd) {
  HWND focus = GetFocus();
  return focus != nullptr && (focus == hwnd || IsChild(hwnd, focus));
}

}  // namespace

// Clients may keep references after the window has gone, so the object can outlive both window and
// scene. Disconnect marks that state, and methods that reach into the window, the scene or
// elements_ test Alive first; a new method must do the same, since the element pointers are not
// cleared.
class SceneAccessible final : public IAccessible {
 public:
  // The element list is taken once, here. AccessibleChildId and RunAccessibleAction build theirs
  // anew, so ids agree only while the scene exposes the same elements in the same order.
  SceneAccessible(HWND hwnd, scene::Scene& scene, const UINT* dpi)
      : hwnd_(hwnd), scene_(&scene), dpi_(dpi), elements_(scene::AccessibleElements(scene)) {
    // The window's own answers (parent, caption, place, navigation) come from the system.
    void* standard = nullptr;
    // If this fails, standard_ stays null and the methods that would forward to it answer S_FALSE
    // instead.
    if (SUCCEEDED(
            CreateStdAccessibleObject(hwnd, OBJID_CLIENT, __uuidof(IAccessible), &standard))) {
      standard_ = static_cast<IAccessible*>(standard);
    }
  }

  // Can run twice, from ReleaseSceneAccessible and again from the last Release; the null left in
  // standard_ keeps it from being released a second time.
  void Disconnect() {
    hwnd_ = nullptr;
    scene_ = nullptr;
    if (standard_ != nullptr) standard_->Release();
    standard_ = nullptr;
  }

  // ---- IUnknown, IDispatch ----

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(IDispatch)) ||
        IsEqualIID(riid, __uuidof(IAccessible))) {
      *out = static_cast<IAccessible*>(this);
      // The pointer handed out carries its own reference, which the caller gives back with
      // Release.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) {
      Disconnect();
      delete this;
    }
    // `left` is a local copy because refs_ may already be gone with the object.
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  // There is no type information, so clients have to call through the IAccessible vtable; late
  // binding by name is refused.
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }

  // ---- IAccessible ----

  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    if (parent == nullptr) return E_POINTER;
    *parent = nullptr;
    if (!Alive()) return CO_E_OBJNOTCONNECTED;
    return standard_ != nullptr ? standard_->get_accParent(parent) : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
    if (count == nullptr) return E_POINTER;
    *count = Alive() ? static_cast<long>(elements_.size()) : 0;
    return Alive() ? S_OK : CO_E_OBJNOTCONNECTED;
  }

  // The children are simple elements: no objects of their own.
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!Alive()) return CO_E_OBJNOTCONNECTED;
    // S_FALSE with a null object tells the client that the id is valid and that it should put its
    // questions to this object, passing the id along.
    return ChildIndex(child) >= 0 ? S_FALSE : E_INVALIDARG;
  }

  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    return Answer(child, [&](const AccessibleNode* node) {
      if (node == nullptr)
        return standard_ != nullptr ? standard_->get_accName(child, name) : S_FALSE;
      return Text(node->name, name);
    });
  }

  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    return Answer(child, [&](const AccessibleNode* node) -> HRESULT {
      // The window has a name but no value of its own.
      if (node == nullptr) return S_FALSE;
      // An empty edit has an empty value, not none.
      if (node->role == AccessibleRole::EditableText && node->value.empty()) {
        *value = SysAllocString(L"");
        return S_OK;
      }
      return Text(node->value, value);
    });
  }

  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT, BSTR* text) override {
    if (text != nullptr) *text = nullptr;
    return S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    if (role == nullptr) return E_POINTER;
    VariantInit(role);
    return Answer(child, [&](const AccessibleNode* node) {
      role->vt = VT_I4;
      // VT_I4 marks the role as one of the system's numbers; a string variant would mean a custom
      // role.
      role->lVal = node == nullptr ? ROLE_SYSTEM_CLIENT : MsaaRole(node->role);
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    if (state == nullptr) return E_POINTER;
    VariantInit(state);
    return Answer(child, [&](const AccessibleNode* node) {
      if (node == nullptr) {
        return standard_ != nullptr ? standard_->get_accState(child, state) : S_FALSE;
      }
      LONG bits = 0;
      if (node->states.focusable) bits |= STATE_SYSTEM_FOCUSABLE;
      // The scene's focused mark is not enough: it counts only while the keyboard is in this
      // window, otherwise a background window would claim the focus too.
      if (node->states.focused && KeyboardIn(hwnd_)) bits |= STATE_SYSTEM_FOCUSED;
      if (node->states.unavailable) bits |= STATE_SYSTEM_UNAVAILABLE;
      if (node->states.invisible) bits |= STATE_SYSTEM_INVISIBLE;
      if (node->role == AccessibleRole::Link) bits |= STATE_SYSTEM_LINKED;
      // These roles only show something, so clients are told not to expect input from them.
      if (node->role == AccessibleRole::Label || node->role == AccessibleRole::StatusBar ||
          node->role == AccessibleRole::ProgressBar) {
        bits |= STATE_SYSTEM_READONLY;
      }
      state->vt = VT_I4;
      state->lVal = bits;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* help) override {
    if (help != nullptr) *help = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override {
    if (file != nullptr) *file = nullptr;
    if (topic != nullptr) *topic = -1;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* keys) override {
    if (keys != nullptr) *keys = nullptr;
    return S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override {
    if (child == nullptr) return E_POINTER;
    VariantInit(child);
    if (!Alive()) return CO_E_OBJNOTCONNECTED;
    // S_FALSE with an empty variant means that neither the window nor a part of it has the focus.
    if (!KeyboardIn(hwnd_)) return S_FALSE;
    // With the third exposed element focused this gives 3. No focused element, or one that is not
    // exposed, gives 0, and the window itself is named below.
    const LONG id =
        scene_->Focused() != nullptr ? AccessibleChildId(*scene_, *scene_->Focused()) : 0;
    child->vt = VT_I4;
    child->lVal = id > 0 ? id : CHILDID_SELF;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
    if (children != nullptr) VariantInit(children);
    return S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    if (action == nullptr) return E_POINTER;
    *action = nullptr;
    return Answer(child, [&](const AccessibleNode* node) -> HRESULT {
      return node == nullptr ? S_FALSE : Text(node->default_action, action);
    });
  }

  HRESULT STDMETHODCALLTYPE accSelect(long, VARIANT) override { return E_NOTIMPL; }

  // In screen pixels at the window's DPI.
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                        VARIANT child) override {
    if (left == nullptr || top == nullptr || width == nullptr || height == nullptr)
      return E_POINTER;
    *left = *top = *width = *height = 0;
    return Answer(child, [&](const AccessibleNode* node) {
      if (node == nullptr) {
        return standard_ != nullptr ? standard_->accLocation(left, top, width, height, child)
                                    : S_FALSE;
      }
      // Scene units are pixels at 96 DPI, so 144 DPI gives a scale of 1.5.
      const double s = *dpi_ / 96.0;
      POINT origin{0, 0};
      ClientToScreen(hwnd_, &origin);
      // Edges are rounded and sizes taken as their difference, so touching parts stay touching. At
      // scale 1.5 a part from 3 to 6 covers pixels 5 to 9, width 4, and its neighbour starts at 9;
      // rounding the width 4.5 by itself would give 5 and overlap it.
      const auto px = [s](double v) { return static_cast<long>(std::lround(v * s)); };
      *left = origin.x + px(node->bounds.x);
      *top = origin.y + px(node->bounds.y);
      *width = px(node->bounds.Right()) - px(node->bounds.x);
      *height = px(node->bounds.Bottom()) - px(node->bounds.y);
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    if (end == nullptr) return E_POINTER;
    VariantInit(end);
    if (!Alive()) return CO_E_OBJNOTCONNECTED;
    const int i = ChildIndex(start);
    if (i < 0) return E_INVALIDARG;
    const long n = static_cast<long>(elements_.size());
    // Zero stands for "nothing there". With three parts, next from 3 and previous from 1 both end
    // at 0, as do directions not handled for a part, such as left and right.
    long next = 0;
    if (i == 0) {  // the window itself
      if (direction == NAVDIR_FIRSTCHILD)
        next = n > 0 ? 1 : 0;
      else if (direction == NAVDIR_LASTCHILD)
        next = n;
      else
        return standard_ != nullptr ? standard_->accNavigate(direction, start, end) : S_FALSE;
    } else if (direction == NAVDIR_NEXT || direction == NAVDIR_DOWN) {
      next = i < n ? i + 1 : 0;
    } else if (direction == NAVDIR_PREVIOUS || direction == NAVDIR_UP) {
      next = i - 1;
    }
    if (next <= 0) return S_FALSE;
    end->vt = VT_I4;
    end->lVal = next;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override {
    if (child == nullptr) return E_POINTER;
    VariantInit(child);
    if (!Alive()) return CO_E_OBJNOTCONNECTED;
    POINT p{x, y};
    ScreenToClient(hwnd_, &p);
    RECT client;
    GetClientRect(hwnd_, &client);
    // Outside the client area the variant stays empty, which differs from CHILDID_SELF, the answer
    // for a point inside that hits no part.
    if (!PtInRect(&client, p)) return S_FALSE;
    // The reverse of accLocation: pixels are divided by the scale, so pixel 150 at 144 DPI is
    // tested as 100 in the scene.
    const double s = *dpi_ / 96.0;
    child->vt = VT_I4;
    child->lVal = CHILDID_SELF;
    // Later parts lie above earlier ones.
    for (size_t i = elements_.size(); i-- > 0;) {
      // Hidden elements keep their place in the list, and so their id, but cannot be hit.
      const scene::Element& e = *elements_[i];
      if (e.Shown() && e.AbsoluteBounds().Contains(p.x / s, p.y / s)) {
        child->lVal = static_cast<LONG>(i + 1);
        break;
      }
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    return Answer(child, [&](const AccessibleNode* node) -> HRESULT {
      // The window itself has no default action, and neither has a part whose description names
      // none.
      if (node == nullptr || node->default_action.empty()) return DISP_E_MEMBERNOTFOUND;
      if (node->states.invisible) return E_FAIL;
      // After this call returns, as a click is handled: the handler may open dialogs.
      PostMessageW(hwnd_, kAccessibleActionMessage, static_cast<WPARAM>(child.lVal), 0);
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  // Clear once Disconnect has run; COM callers then get CO_E_OBJNOTCONNECTED.
  bool Alive() const { return hwnd_ != nullptr && scene_ != nullptr; }

  // 0: the window itself; 1..n: a part; -1: no such child.
  int ChildIndex(const VARIANT& child) const {
    // Other variant types are refused even if they could be converted to a number.
    if (child.vt != VT_I4) return -1;
    if (child.lVal == CHILDID_SELF) return 0;
    if (child.lVal < 1 || child.lVal > static_cast<LONG>(elements_.size())) return -1;
    return static_cast<int>(child.lVal);
  }

  // Runs `answer` with the child's node (nullptr for the window itself); nothing escapes to
  // the caller's C frames.
  template <class F>
  HRESULT Answer(const VARIANT& child, F&& answer) {
    if (!Alive()) return CO_E_OBJNOTCONNECTED;
    const int i = ChildIndex(child);
    if (i < 0) return E_INVALIDARG;
    // An exception thrown while describing or answering comes back as E_FAIL.
    return RunGuarded(
        [&]() -> HRESULT {
          if (i == 0) return answer(static_cast<const AccessibleNode*>(nullptr));
          // Described anew for each question, so the answer shows the element's present state. The
          // node lives only until `answer` returns; strings have to be copied out, as Text does.
          const AccessibleNode node =
              scene::DescribeAccessible(*elements_[static_cast<size_t>(i - 1)]);
          return answer(&node);
        },
        static_cast<HRESULT>(E_FAIL));
  }

  // Starts at one for the creator, which gives it back through ReleaseSceneAccessible.
  LONG refs_ = 1;
  HWND hwnd_;
  scene::Scene* scene_;
  // Points at the window's own variable, which has to exist until Disconnect.
  const UINT* dpi_;
  // Not owned; the element at index i is child i + 1.
  std::vector<const scene::Element*> elements_;
  // An owned reference, released in Disconnect.
  IAccessible* standard_ = nullptr;
};

SceneAccessible* NewSceneAccessible(HWND hwnd, scene::Scene& scene, const UINT* dpi) {
  return new SceneAccessible(hwnd, scene, dpi);
}

// The result holds a reference of its own for the client, so the window keeps the one it has and
// can answer again.
LRESULT AnswerGetObject(SceneAccessible* accessible, WPARAM wp) {
  return LresultFromObject(__uuidof(IAccessible), wp, static_cast<IAccessible*>(accessible));
}

void ReleaseSceneAccessible(SceneAccessible* accessible) {
  if (accessible == nullptr) return;
  // Disconnecting comes first: if clients still hold references, Release does not delete the
  // object, and it must no longer reach the window.
  accessible->Disconnect();
  accessible->Release();
}

LONG AccessibleChildId(const scene::Scene& scene, const scene::Element& element) {
  const std::vector<const scene::Element*> elements = scene::AccessibleElements(scene);
  for (size_t i = 0; i < elements.size(); ++i) {
    // Matched by address, so `element` must be the scene's own object and not a copy.
    if (elements[i] == &element) return static_cast<LONG>(i + 1);
  }
  return 0;
}

void RunAccessibleAction(scene::Scene& scene, LONG child) {
  const std::vector<const scene::Element*> elements = scene::AccessibleElements(scene);
  // The id arrives in a posted message, after the scene may have changed, so it is checked against
  // the current list and dropped if it no longer fits.
  if (child < 1 || child > static_cast<LONG>(elements.size())) return;
  // The list is read-only by type, but the scene came in as mutable, so its elements may be
  // changed.
  scene::DoAccessibleAction(*const_cast<scene::Element*>(elements[static_cast<size_t>(child - 1)]));
}

void NotifyAccessible(HWND hwnd, const scene::Scene& scene, AccessibleChange change,
                      const scene::Element& element) {
  const LONG id = AccessibleChildId(scene, element);
  // Clients could not ask about an element without an id, so its changes raise no event.
  if (id == 0) return;
  DWORD event = 0;
  switch (change) {
    case AccessibleChange::Focus:
      // Focus moving inside the scene while the keyboard is elsewhere is not news to a screen
      // reader.
      if (!KeyboardIn(hwnd)) return;
      event = EVENT_OBJECT_FOCUS;
      break;
    case AccessibleChange::Name:
      event = EVENT_OBJECT_NAMECHANGE;
      break;
    case AccessibleChange::Value:
      event = EVENT_OBJECT_VALUECHANGE;
      break;
    case AccessibleChange::Shown:
      // The element's state is read now, so the change must already have been made when this is
      // called.
      event = element.Shown() ? EVENT_OBJECT_SHOW : EVENT_OBJECT_HIDE;
      break;
  }
  // Clients come back with this object and child id, which is why both must match what
  // WM_GETOBJECT leads to.
  NotifyWinEvent(event, hwnd, OBJID_CLIENT, id);
}

}  // namespace qv
