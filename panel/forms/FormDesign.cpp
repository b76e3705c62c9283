// Creating a form's components from its design table.
#include "FormDesign.h"

namespace {

// A row without a parent goes on the form. A named parent is found by its Name among the form's
// components, so its row must come earlier in the table and it must be a windowed control.
TWinControl* DesignParent(TForm* form, const TComponentDesign& row) {
  if (!row.parent) return form;
  auto* parent = dynamic_cast<TWinControl*>(form->FindComponent(row.parent));
  if (!parent) throw Exception(String("Design of ") + form->Name.Get() + ": no parent " + row.parent + " for " + row.name);
  return parent;
}

// Only fields that differ from the TFontDesign defaults are applied. Bold replaces the style set
// with fsBold alone, while false leaves the style unchanged.
void ApplyFont(TFont* font, const TFontDesign& design) {
  if (design.name) font->Name = design.name;
  if (design.height) font->Height = design.height;
  if (design.bold) font->Style = TFontStyles{fsBold};
  if (design.color != clDefault) font->Color = design.color;
}

}  // namespace

void CreateDesigned(TForm* form, std::span<const TComponentDesign> design) {
  for (const TComponentDesign& row : design) {
    TComponent* component = row.create(form);
    // The class is compared by name, so a field type that differs from the row's className stops
    // construction with an exception.
    if (component->ClassName() != String(row.className))
      throw Exception(String("Design of ") + form->Name.Get() + ": " + row.name + " is a " + component->ClassName() +
                      ", not a " + row.className);
    component->Name = row.name;
    auto* control = dynamic_cast<TControl*>(component);
    // Components that are not controls get only their name; parent, place, caption, font and
    // visibility apply to controls.
    if (!control) continue;
    TWinControl* parent = DesignParent(form, row);
    if (auto* page = dynamic_cast<TTabSheet*>(control)) {
      // A page takes its tab's caption before it joins its page control, so the tab is laid out once.
      auto* pages = dynamic_cast<TPageControl*>(parent);
      if (!pages) throw Exception(String("Design of ") + form->Name.Get() + ": page " + row.name + " outside a page control");
      if (row.caption) page->Caption = row.caption;
      if (row.keepSize) page->SetBounds(row.left, row.top, row.width, row.height);
      page->PageControl = pages;
    } else {
      control->Parent = parent;
      // Bounds come before the caption, so a control that sizes itself to its text may resize;
      // keepSize below puts the row's bounds back.
      control->SetBounds(row.left, row.top, row.width, row.height);
      if (row.caption) control->Caption = row.caption;
    }
    ApplyFont(control->Font, row.font);
    if (!row.visible) control->Visible = false;
    // Pages are skipped here because their bounds were set before they joined their page control.
    if (row.keepSize && !dynamic_cast<TTabSheet*>(control))
      control->SetBounds(row.left, row.top, row.width, row.height);
    if (auto* image = dynamic_cast<TImage*>(control)) {
      // The bitmap takes the row's size, not the control's size after any resizing.
      image->Picture->Bitmap->Width = row.width;
      image->Picture->Bitmap->Height = row.height;
    }
  }
}
