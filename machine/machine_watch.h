// kvmachine watch: a subscriber of the running machine's bus in a process of its own, printing what
// reaches the system: interface arrivals and removals, removal events, serial-mouse samples and HID
// reports, one line each.
#pragma once

namespace kvmachine {

// Watches until SIGINT or SIGTERM, until count input events arrived (count > 0), or until seconds passed
// (seconds > 0). Waits up to waitMs for the machine's bus to appear. Exit status: 0, or 1 when no
// machine could be reached.
int Watch(int count, int seconds, int waitMs);

}  // namespace kvmachine
