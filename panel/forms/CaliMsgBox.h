// CaliMsgBox: the save question shown after a failed verification touch. Its answer is left in
// CalibSaveAnswer: 1 keeps the calibration (Yes), 0 calibrates again (No, and any other way of
// closing the question).
#pragma once

#include <cstdint>

#include "vcl.h"

extern std::uint8_t CalibSaveAnswer;

class TCalibMsgForm : public TForm {
  VCL_DECLARE_CLASS(TCalibMsgForm, TForm)
 public:
  // The owner is the calibration window; the question starts at No.
  explicit TCalibMsgForm(TComponent* Owner);

  void YesBnClick(TObject* Sender);
  void NoBnClick(TObject* Sender);

  TLabel* Label1 = nullptr;
  TButton* YesBn = nullptr;
  TButton* NoBn = nullptr;
};
