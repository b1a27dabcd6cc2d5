/*
 * Turns trigger text into conditions on a control's pointer and focus state, and runs the colour
 * animations those conditions start. A style is looked up by name and bound to an animator, which
 * keeps one current fill per part, addressed by the part's index. A state change picks the
 * animations to start, and later steps of the clock move the fills until each animation's duration
 * is over. Binding comes first: without a style, state changes are ignored.
 */
#include "scene/style.h"

#include <algorithm>

#include "base/text.h"

namespace qv::scene {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Splits at semicolons, so "IsMouseOver=false; IsPressed=true" gives two conditions. A malformed
// item makes the whole trigger invalid, though the remaining items are still read.
Trigger::Trigger(std::string_view text) {
  while (!text.empty()) {
    const size_t semi = text.find(';');
    const std::string_view item = Trim(text.substr(0, semi));
    // The last item needs its own case: npos + 1 wraps to 0, so substr would return the same text
    // and the loop would not end.
    text = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      valid_ = false;
      continue;
    }
    const std::string_view value = Trim(item.substr(eq + 1));
    bool on = false;
    if (SameTextAscii(value, "true")) {
      on = true;
    } else if (!SameTextAscii(value, "false")) {
      valid_ = false;
    }
    conditions_.emplace_back(std::string(Trim(item.substr(0, eq))), on);
  }
}

bool Trigger::Holds(const ControlState& state) const {
  // With no conditions the loop below would fall through to true, so an empty trigger has to be
  // refused here.
  if (!valid_ || conditions_.empty()) return false;
  for (const auto& [name, value] : conditions_) {
    bool current;
    if (SameTextAscii(name, "IsMouseOver")) {
      current = state.is_mouse_over;
    } else if (SameTextAscii(name, "IsPressed")) {
      current = state.is_pressed;
    } else if (SameTextAscii(name, "IsFocused")) {
      current = state.is_focused;
    } else {
      return false;
    }
    if (current != value) return false;
  }
  return true;
}

// Compares names only, ignoring the wanted value; StateChanged pairs it with Holds so that only
// triggers concerned with the changed state can start.
bool Trigger::Names(std::string_view state_name) const {
  return std::any_of(conditions_.begin(), conditions_.end(),
                     [&](const auto& c) { return SameTextAscii(c.first, state_name); });
}

const StylePart* Style::Part(std::string_view part_name) const {
  const int i = PartIndex(part_name);
  return i < 0 ? nullptr : &parts[static_cast<size_t>(i)];
}

int Style::PartIndex(std::string_view part_name) const {
  for (size_t i = 0; i < parts.size(); ++i) {
    // Unnamed parts can't be found by name, even with an empty one; among equal names the first
    // wins.
    if (!part_name.empty() && parts[i].name == part_name) return static_cast<int>(i);
  }
  return -1;
}

void StyleSheet::Add(Style style) {
  // Copied first because the style, name included, is moved from in the next call.
  std::string key = style.name;
  styles_.insert_or_assign(std::move(key), std::move(style));
}

const Style* StyleSheet::Find(std::string_view name) const {
  const auto it = styles_.find(name);
  return it == styles_.end() ? nullptr : &it->second;
}

Color AnimatedColor(const ColorAnimation& animation, bool backwards, double elapsed) {
  const Color from = backwards ? animation.to : animation.from;
  const Color to = backwards ? animation.from : animation.to;
  // Jumps to the end colour and keeps the division below from dividing by zero.
  if (animation.duration <= 0) return to;
  return LerpColor(from, to, elapsed / animation.duration);
}

// Keeps the pointer, not a copy, so the style must outlive the binding, and its parts must keep
// their count and order.
void StyleAnimator::Bind(const Style* style) {
  style_ = style;
  running_.clear();
  fills_.clear();
  if (style_ == nullptr) return;
  for (const StylePart& part : style_->parts) fills_.push_back(part.fill);
}

// `state` must already include the change, since triggers are tested against it.
void StyleAnimator::StateChanged(std::string_view state_name, const ControlState& state,
                                 double now) {
  if (style_ == nullptr) return;
  struct Candidate {
    int part, animation;
    bool backwards;
    size_t specificity;
  };
  std::vector<Candidate> starts;
  for (size_t p = 0; p < style_->parts.size(); ++p) {
    const auto& animations = style_->parts[p].animations;
    for (size_t a = 0; a < animations.size(); ++a) {
      const ColorAnimation& anim = animations[a];
      // The inverse trigger is tested first.
      if (anim.inverse.Names(state_name) && anim.inverse.Holds(state)) {
        starts.push_back({static_cast<int>(p), static_cast<int>(a), true, 0});
      }
      if (anim.trigger.Names(state_name) && anim.trigger.Holds(state)) {
        starts.push_back({static_cast<int>(p), static_cast<int>(a), false, 0});
      }
    }
  }
  // Several animations of one part may start on one change (releasing the pointer outside a
  // pressed button starts both "IsPressed=false" and "IsMouseOver=false;IsPressed=false").
  // The one with the most conditions describes the state best, so it starts last and wins.
  for (Candidate& c : starts) {
    const ColorAnimation& anim =
        style_->parts[static_cast<size_t>(c.part)].animations[static_cast<size_t>(c.animation)];
    c.specificity = c.backwards ? anim.inverse.Conditions() : anim.trigger.Conditions();
  }
  // Ties keep the order they were found in, so of two equally specific animations the later one
  // wins.
  std::stable_sort(starts.begin(), starts.end(), [](const Candidate& a, const Candidate& b) {
    return a.specificity < b.specificity;
  });
  for (const Candidate& c : starts) Start(c.part, c.animation, c.backwards, now);
}

void StyleAnimator::Start(int part, int animation, bool backwards, double now) {
  // One animation per part: the newest takes over from the colour the part shows now, so a
  // change of mind half-way never jumps.
  std::erase_if(running_, [&](const Running& r) { return r.part == part; });
  const ColorAnimation& anim =
      style_->parts[static_cast<size_t>(part)].animations[static_cast<size_t>(animation)];
  running_.push_back({part, animation, backwards, now, fills_[static_cast<size_t>(part)]});
  // Applies the colour at once, so an animation started next on this part begins from it.
  if (anim.duration <= 0) Advance(now);
}

void StyleAnimator::Advance(double now) {
  for (const Running& r : running_) {
    const ColorAnimation& anim = style_->parts[static_cast<size_t>(r.part)]
                                     .animations[static_cast<size_t>(r.animation)];
    // Replaces whichever end the run begins at with the colour shown when it started; the full
    // duration still applies.
    ColorAnimation from_current = anim;
    if (r.backwards) {
      from_current.to = r.start_color;
    } else {
      from_current.from = r.start_color;
    }
    fills_[static_cast<size_t>(r.part)] = AnimatedColor(from_current, r.backwards, now - r.start);
  }
  // Removed only after the fills were written, so the last step's colour stays.
  std::erase_if(running_, [&](const Running& r) {
    const ColorAnimation& anim = style_->parts[static_cast<size_t>(r.part)]
                                     .animations[static_cast<size_t>(r.animation)];
    // a hair of slack so that steps adding up to the duration end the animation
    return now - r.start >= anim.duration - 1e-9;
  });
}

Color StyleAnimator::Fill(int part_index) const {
  // Also covers the -1 that PartIndex gives for a missing part.
  if (part_index < 0 || static_cast<size_t>(part_index) >= fills_.size()) return 0;
  return fills_[static_cast<size_t>(part_index)];
}

}  // namespace qv::scene
