#pragma once
// The widgets every sign-in screen is made of, laid out in a centred column of fixed width.

#include "paint/look.hpp"
#include "tessary/signin/keyboard.hpp"
#include "tessary/signin/screens.hpp"

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::signin::paint {

using look::Role;

// For a whole screen: items follow one another with no gap of their own, so that the spaces
// between them are the ones drawn with space().
class ScreenStyle {
 public:
  ScreenStyle();
  ~ScreenStyle();
  ScreenStyle(const ScreenStyle&) = delete;
  ScreenStyle& operator=(const ScreenStyle&) = delete;
};

// A top-down column `width` wide with the same space before and after it, centred in what is
// left of the current line.
class Column {
 public:
  explicit Column(float width);
  // Centred in `available` rather than in what the window has left.
  Column(float width, float available);
  ~Column();
  Column(const Column&) = delete;
  Column& operator=(const Column&) = delete;

  float width() const { return width_; }
  // Moves the cursor so that an item `w` wide is centred in the column.
  void centre(float w) const;

 private:
  float width_;
  float indent_;
  float left_;
};

void space(float height);

// Text wrapped at the column's width; each line centred, or flush left.
void centred_text(const Column& column, std::string_view text, float size, Role role, bool bold = false);
void text(const Column& column, std::string_view text, float size, Role role, bool bold = false);

// An entry's label: 13 points in the body colour.
void label(const Column& column, std::string_view text);

// The heights these take, for a screen that lays out a part to fit what is left of the window.
float text_height(const Column& column, std::string_view text, float size, bool bold = false);
float label_height(const Column& column, std::string_view text);
float entry_height(float font_size = 0);
float link_button_height(float size);

struct EntryResult {
  bool edited = false;
  bool enter = false;  // Enter pressed in it
};
enum class Entry : std::uint8_t {
  plain,
  secret,  // shown, but kept out of the undo record (two-factor codes)
  masked,  // a password or an answer: dots, no undo record
};
// A single-line entry the column's width with 8 × 6 inner margins, editing `value` in place.
// A value changed from outside while the entry is being edited (a filter, a task's write) wins
// over what the entry holds, and the entry stays in use. Its ImGui label follows from its name
// ("##username", "##answer3").
EntryResult entry(const Column& column, EntryName name, std::string& value, Entry kind, float font_size = 0);

// The screen's one primary button: strong text on the primary fill, at least `width` × `height`,
// centred. False while disabled.
bool primary_button(const Column& column, const char* label, float text_size, float width, float height,
                    bool enabled = true);
// A frameless button that looks like a link, centred.
bool link_button(const Column& column, const char* label, float size, Role role);
// A button in the theme's own style, centred.
bool plain_button(const Column& column, const char* label);

// The logo scaled to fit a `box` × `box` square, keeping its aspect ratio, centred; then a space
// of 8. Nothing at all without a logo.
void logo(const Column& column, const std::optional<Logo>& logo, float box);

// A spinning arc, `size` across, centred.
void spinner(const Column& column, float size, Role role);

// Whether the form drawn under `key` hands the keyboard to its entry in this frame (keyboard_due);
// `view` tells its sets of entries apart, `busy` whether a request of it is in flight.
bool keyboard_due_here(const char* key, const session::ScreenTicket& screen, int view, bool busy);

// The keyboard to the form's entry when it is due and the step gave it nowhere else.
template <class Form>
void keyboard_on_sight(Effects& effects, const Form& form, bool due) {
  if (due && !effects.keyboard && !effects.next) effects.keyboard = entry_with_keyboard(form);
}

// Applies a step's effects for the screen drawn (the keyboard to the entry they name, drawn in
// this frame), and drops ImGui's copy of any entry when the screen is left.
void finish(Effects effects, PaintContext& context, FormPlace place = FormPlace::screen);

}  // namespace tessary::signin::paint
