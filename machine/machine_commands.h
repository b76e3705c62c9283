// The commands of the machine's control socket:
//
//   status                              one line per controller: name family backend class state;
//                                       then one per USB controller: name device "usb" plugged|unplugged
//   add COMn backend=.. family=.. class=.. [baud=..] [device=..]   hot plug of a new controller
//   plug COMn | USBn                    plug a listed controller back
//   unplug COMn | USBn                  surprise removal (the line dies, then the device goes)
//   remove COMn                         orderly removal; the controller is forgotten (add brings it back)
//   sleep [COMn]   resume [COMn]        device power D3 / D0 (every controller when none is named)
//   touch COMn tap X Y [MS]             touch scenarios on a simulated controller; X and Y are
//   touch COMn hold X Y [MS]              fractions of the screen (0 to 1), MS the time the finger
//   touch COMn drag X1 Y1 X2 Y2 [MS]      stays down (tap 80, hold 1500, drag 600 by default)
//   touch USBn CODE                     a touch event with that code on a USB controller's stand-in
//   usb USBn                            its waits pending and the requests it received (time code [value])
//   stop                                remove every device and end the machine
#pragma once

#include <string>
#include <vector>

#include "machine.h"

namespace kvmachine {

struct CommandResult {
  bool ok = false;
  std::string text;  // the reply: "ok ..." or "error: ..."
  bool stop = false; // the machine is to stop
};

CommandResult RunCommand(Machine& machine, const std::vector<std::string>& words);

}  // namespace kvmachine
