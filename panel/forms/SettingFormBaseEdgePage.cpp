// The device settings windows' Edge Compensation page as both editions have it: four bars of 5-unit steps,
// each edition pairing them with the device's offsets its own way.
#include <utility>

#include "SettingFormBase.h"
#include "SettingFormShared.h"

using namespace kvsettings;

// row picks one pairing of kEdgeOffsetTable and must be 0 to 3, since it indexes the table
// directly; with row 1 = {3, 2, 0, 1} the left bar shows offsets[3] (YMaxOffset), the right
// offsets[2], the top offsets[0] and the bottom offsets[1].
void TDeviceSettingBase::ShowEdgeOffsets(const DWORD offsets[4], DWORD row) {
  const int* pairing = kEdgeOffsetTable[row];
  SetEdgeTrackBars(offsets[pairing[0]], offsets[pairing[1]], offsets[pairing[2]], offsets[pairing[3]]);
}

// The bar gets the value divided by kEdgeStep, rounded down, while the label keeps the exact
// value: 12 gives position 2 and the label 12.
void TDeviceSettingBase::SetEdgeTrackBars(unsigned left, unsigned right, unsigned top, unsigned bottom) {
  const std::pair<TTrackBar*, TLabel*> bars[4] = {{LeftTrackBar, LeftOffsetLabel},
                                                  {RightTrackBar, RightOffsetLabel},
                                                  {TopTrackBar, TopOffsetLabel},
                                                  {BottomTrackBar, BottomOffsetLabel}};
  const unsigned values[4] = {left, right, top, bottom};
  for (int i = 0; i < 4; ++i) {
    bars[i].first->Position = BarPosition(values[i] / kEdgeStep);
    bars[i].second->Caption = IntToStr(static_cast<long long>(values[i]));
  }
}

// This reverses SetEdgeTrackBars: position 2 becomes 10, so a value off the 5-unit grid shown
// earlier is replaced by the grid value once the bar moves. The edition's WriteEdgeOffset maps the
// bar to its offset.
void TDeviceSettingBase::EdgeTrackBarChanged(int bar, TTrackBar* trackBar, TLabel* label) {
  if (!device) return;
  const unsigned value = static_cast<unsigned>(trackBar->Position) * kEdgeStep;
  label->Caption = IntToStr(static_cast<long long>(value));
  WriteEdgeOffset(bar, value);
}

void TDeviceSettingBase::LeftTrackBarChange(TObject*) { EdgeTrackBarChanged(0, LeftTrackBar, LeftOffsetLabel); }
void TDeviceSettingBase::RightTrackBarChange(TObject*) { EdgeTrackBarChanged(1, RightTrackBar, RightOffsetLabel); }
void TDeviceSettingBase::TopTrackBarChange(TObject*) { EdgeTrackBarChanged(2, TopTrackBar, TopOffsetLabel); }
void TDeviceSettingBase::BottomTrackBarChange(TObject*) {
  EdgeTrackBarChanged(3, BottomTrackBar, BottomOffsetLabel);
}

void TDeviceSettingBase::EdgeTabSheetShow(TObject*) {
  if (device) BackToDefaultButton->Visible = true;
}

// This needs a device. All four offsets take one value, so they are written straight to
// kOffsetNames without any pairing.
void TDeviceSettingBase::EdgePageToDefault() {
  const unsigned offset = MachineEdgeOffset();
  SetEdgeTrackBars(offset, offset, offset, offset);
  for (const char* name : kOffsetNames) device->setParameter(name, offset);
}
