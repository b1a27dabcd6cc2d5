// Named styles: the look of a styled control as a list of parts laid out inside it, plus the
// state-triggered colour animations that act on a part's fill.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scene/painter.h"

namespace qv::scene {

// The states a trigger may name.
struct ControlState {
  bool is_mouse_over = false;
  bool is_pressed = false;
  bool is_focused = false;
};

// "IsMouseOver=true;IsPressed=false": holds when every condition matches.
class Trigger {
 public:
  Trigger() = default;
  explicit Trigger(std::string_view text);  // unknown state names never match

  bool Holds(const ControlState& state) const;
  bool Names(std::string_view state_name) const;
  bool Empty() const { return conditions_.empty(); }
  size_t Conditions() const { return conditions_.size(); }

 private:
  std::vector<std::pair<std::string, bool>> conditions_;
  bool valid_ = true;
};

// Runs the part's fill from `from` to `to` when `trigger` starts to hold, and backwards when
// `inverse` does; an animation that ends leaves its end value.
struct ColorAnimation {
  Color from = 0;
  Color to = 0;
  double duration = 0.2;  // seconds
  Trigger trigger;
  Trigger inverse;
};

enum class PartKind {
  Rectangle,  // filled/outlined rounded rectangle inside the insets
  Text,       // the control's caption
  Brush,      // a colour only (text colour, selection colour)
  Content,    // an area the control fills itself (the text box's editing area)
  Glow,       // focus glow around the control
};

struct StylePart {
  std::string name;  // "background", "text", "foreground", "selection", "content"; glow: ""
  PartKind kind = PartKind::Rectangle;
  Insets insets;
  Color fill = 0;  // Rectangle fill; Text, Brush: the colour
  Color stroke = 0;
  double stroke_thickness = 0;
  double radius_x = 0, radius_y = 0;
  bool word_wrap = false;
  std::vector<ColorAnimation> animations;
  // Glow
  Trigger glow_trigger;
  double softness = 0;
  double opacity = 1;
};

struct Style {
  std::string name;
  std::vector<StylePart> parts;  // drawing order

  const StylePart* Part(std::string_view part_name) const;
  int PartIndex(std::string_view part_name) const;  // -1 when absent
};

class StyleSheet {
 public:
  void Add(Style style);
  const Style* Find(std::string_view name) const;

 private:
  std::map<std::string, Style, std::less<>> styles_;
};

// Pure: the colour an animation shows `elapsed` seconds after it started.
Color AnimatedColor(const ColorAnimation& animation, bool backwards, double elapsed);

// Runtime colours of one styled control: the current fill of every part and the animation
// running on each (at most one per part; a newer one takes over from the current colour). Time is whatever the scene's clock says.
class StyleAnimator {
 public:
  void Bind(const Style* style);
  // Call after one state changed: for each animation naming it, the inverse is tested first.
  void StateChanged(std::string_view state_name, const ControlState& state, double now);
  void Advance(double now);
  bool IsAnimating() const { return !running_.empty(); }
  Color Fill(int part_index) const;

 private:
  struct Running {
    int part;
    int animation;
    bool backwards;
    double start;
    Color start_color;  // the part's colour when it started
  };
  void Start(int part, int animation, bool backwards, double now);

  const Style* style_ = nullptr;
  std::vector<Color> fills_;
  std::vector<Running> running_;
};

}  // namespace qv::scene
