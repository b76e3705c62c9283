// A form's design as data, as a form file holds it: one row per component, in the order the components
// are created (which is their order on the form and in the tab order), with the class, the parent, the
// place, the size, the caption, the font and the visibility the component starts with. CreateDesigned
// reads a form's table once, in its constructor; what a design cannot say (list items, pictures,
// handlers, defaults of one kind of control) stays in the form's code.
//
// Each row names the form's field that receives the component, so the table is the one place a
// component of the form is declared to exist:
//
//   constexpr TComponentDesign kDesign[] = {
//       {Field<&TMainForm::btnOK>, "btnOK", "TButton", nullptr, 374, 289, 75, 25, "OK"},
//   };
#pragma once

#include <span>
#include <type_traits>

#include "vcl.h"

// A font of a design row; fields left at their defaults keep the parent's font.
struct TFontDesign {
  const char* name = nullptr;
  int height = 0;  // as TFont::Height: negative for the character height in pixels
  bool bold = false;
  TColor color = clDefault;
};

struct TComponentDesign {
  // Creates the component, owned by the form, and stores it in the form's field.
  TComponent* (*create)(TForm* form);
  const char* name;
  const char* className;
  // The parent control by name; nullptr for the form itself. A TTabSheet's parent is its page control.
  // Components that are not controls (image lists, timers, menus) have none and no place.
  const char* parent;
  int left, top, width, height;
  const char* caption = nullptr;  // nullptr: the control's text is left as it is
  TFontDesign font{};
  bool visible = true;
  // The row's place and size hold over its caption and font: a label that sizes itself to its text does
  // so only when its text changes later, as when a form sets a control's caption before placing it. A
  // page that keeps its size has the row's bounds until its page control first lays it out.
  bool keepSize = false;
};

namespace formdesign {

template <class M>
struct FieldOf;
template <class Form, class Component>
struct FieldOf<Component* Form::*> {
  using FormType = Form;
  using ComponentType = Component;
};

}  // namespace formdesign

// The create entry of a row whose component is the form's field `Member` (e.g. &TMainForm::btnOK).
template <auto Member>
TComponent* Field(TForm* form) {
  using Traits = formdesign::FieldOf<decltype(Member)>;
  auto* owner = dynamic_cast<typename Traits::FormType*>(form);
  auto* component = new typename Traits::ComponentType(form);
  owner->*Member = component;
  return component;
}

// Creates the design's components on the form, in the table's order: each is named, put on its parent,
// placed and sized, given its caption, font and visibility; an image gets a bitmap of its own size to
// draw on. Throws Exception when a row does not fit the form (unknown parent, a class other than the
// row says), which a test of each table shows at once.
void CreateDesigned(TForm* form, std::span<const TComponentDesign> design);
