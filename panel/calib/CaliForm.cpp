// The calibration window: its frame, its timers and the layout of its targets.
#include "CaliForm.h"

#include "windows.h"

namespace {

// Target k of mode 4 runs clockwise from the top left corner.
constexpr int kFourColumn[4] = {0, 1, 1, 0};
constexpr int kFourRow[4] = {0, 0, 1, 1};

// Mode 0's targets on the four edges and its verification target, in percent of the area.
constexpr int kEdgeTargetPct[5][2] = {{25, 0}, {100, 25}, {75, 100}, {0, 75}, {30, 70}};

// The verification target of the point-grid modes and its prompt, in percent of the area.
constexpr int kVerifyTargetPct[2] = {30, 70};
constexpr int kVerifyTextPct[2] = {12, 80};

}  // namespace

TCalibrateForm::TCalibrateForm(TComponent* Owner, KorvantaDevice* device)
    : TForm(Owner),
      Animator(new TTimer(this)),
      TransientTimer(new TTimer(this)),
      IdleTimer(new TTimer(this)),
      MessageTimer(new TTimer(this)),
      Device(device) {
  Name = "CalibrateForm";
  BorderStyle = bsNone;

  Animator->Name = "Animator";
  Animator->Enabled = false;
  Animator->Interval = 50;
  Animator->OnTimer = TNotifyEvent(this, &TCalibrateForm::AnimatorTimer);

  TransientTimer->Name = "TransientTimer";
  TransientTimer->Enabled = false;
  TransientTimer->Interval = 20;
  TransientTimer->OnTimer = TNotifyEvent(this, &TCalibrateForm::TransientTimerTimer);

  IdleTimer->Name = "IdleTimer";
  IdleTimer->Interval = 10000;

  MessageTimer->Name = "MessageTimer";
  MessageTimer->Enabled = false;
  MessageTimer->Interval = 2000;
}

void TCalibrateForm::CreateParams(TCreateParams& Params) {
  TForm::CreateParams(Params);
  Params.Style = WS_POPUP | WS_CLIPCHILDREN;
}

KorvantaDevice* TCalibrateForm::CurrentDevice() const {
  if (Device) return Device;
  return DeviceManager ? DeviceManager->lastDevice.load() : nullptr;
}

double TCalibrateForm::DrawScale() const {
  const int width = GetWidth();
  if (width > 800 && GetHeight() > 600) return width * 0.00125 * 1.25;
  return 1.0;
}

void TCalibrateForm::LayoutTargets() {
  if (KorvantaDevice* device = CurrentDevice()) {
    DWORD margin = 2;  // the driver answers with one byte; the upper bytes stay zero
    if (!device->getParameter("CalibOffset", &margin)) margin = 2;
    TargetMargin = static_cast<std::int32_t>(margin);
    if (TargetMargin < 1) TargetMargin = 1;
    if (TargetMargin > 15) TargetMargin = 15;
  } else if (MonitorCount == 0) {
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    DrawStartPrompt(RECT{x, y, x + GetClientWidth(), y + GetClientHeight()});
    return;
  }

  AreaFixed = true;
  const int a = TargetMargin;
  const int c = (100 - 2 * a) / 3;
  const int f = (50 - a) / 2;
  const std::int32_t target4[] = {a, 100 - a};
  const std::int32_t text4[] = {a + 10, 85 - a};
  const std::int32_t target9[] = {a, 50, 100 - a};
  const std::int32_t text9[] = {a + 10, 60, 85 - a};
  const std::int32_t target16[] = {a, a + c, 100 - a - c, 100 - a};
  const std::int32_t text16[] = {a + 10, a + c + 10, 110 - a - c, 85 - a};
  const std::int32_t target25[] = {a, a + f, 50, 100 - a - f, 100 - a};
  const std::int32_t text25[] = {a + 10, a + f + 10, 60, 85 - a - f, 85 - a};
  std::copy(std::begin(target4), std::end(target4), TargetPct4);
  std::copy(std::begin(text4), std::end(text4), TextPct4);
  std::copy(std::begin(target9), std::end(target9), TargetPct9);
  std::copy(std::begin(text9), std::end(text9), TextPct9);
  std::copy(std::begin(target16), std::end(target16), TargetPct16);
  std::copy(std::begin(text16), std::end(text16), TextPct16);
  std::copy(std::begin(target25), std::end(target25), TargetPct25);
  std::copy(std::begin(text25), std::end(text25), TextPct25);
}

TCalibrateForm::Area TCalibrateForm::TargetArea() {
  if (CustomRegion) return Area{RegionLeft, RegionTop, RegionRight - RegionLeft, RegionBottom - RegionTop};
  AreaWidth = GetWidth();
  AreaHeight = GetHeight();
  return Area{0, 0, AreaWidth, AreaHeight};
}

void TCalibrateForm::StagePercents(int k, int* targetX, int* targetY, int* textX, int* textY) const {
  const int n = CalibMode == 0 ? 4 : CalibMode;
  if (CalibMode == 0) {
    *targetX = kEdgeTargetPct[k][0];
    *targetY = kEdgeTargetPct[k][1];
    *textX = *targetX;
    *textY = *targetY;
    return;
  }
  if (k >= n) {
    *targetX = kVerifyTargetPct[0];
    *targetY = kVerifyTargetPct[1];
    *textX = kVerifyTextPct[0];
    *textY = kVerifyTextPct[1];
    return;
  }
  const std::int32_t* target = TargetPct4;
  const std::int32_t* text = TextPct4;
  int column = 0;
  int row = 0;
  switch (CalibMode) {
    case 4:
      column = kFourColumn[k];
      row = kFourRow[k];
      break;
    case 9:
      target = TargetPct9, text = TextPct9, column = k % 3, row = k / 3;
      break;
    case 16:
      target = TargetPct16, text = TextPct16, column = k % 4, row = k / 4;
      break;
    default:
      target = TargetPct25, text = TextPct25, column = k % 5, row = k / 5;
      break;
  }
  *targetX = target[column];
  *targetY = target[row];
  *textX = text[column];
  *textY = text[row];
}
