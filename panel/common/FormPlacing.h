// Placing the controls of a window built in code: each at its design place with its design caption.
#pragma once

#include "vcl.h"

// A control owned by owner on parent at (left, top) with the given size and caption (none: left empty).
template <class T>
T* Place(TComponent* owner, TWinControl* parent, const char* name, const char* caption, int left, int top, int width,
         int height) {
  T* control = new T(owner);
  control->Name = name;
  control->Parent = parent;
  control->SetBounds(left, top, width, height);
  if (caption) control->Caption = caption;
  return control;
}
