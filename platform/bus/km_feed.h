// Feeding the bus from the kernel-mode layer loaded in this process: the I/O manager's interface
// arrivals and removals, and the class stand-ins' input records, in the bus's terms.
//
//   kvplat::bus::Publisher pub;  pub.Start();
//   kvplat::bus::InterfaceFeed feed(pub);            // every interface enable/disable from now on
//   mouse->SetListener([&](const MOUSE_INPUT_DATA& d) { kvplat::bus::PublishMouseInput(pub, name, d); });
//   kvplat::bus::HidCollections collections(hid->ReportDescriptor());
//   hid->SetListener([&](const std::vector<UCHAR>& r) { kvplat::bus::PublishHidReport(pub, link, collections, r); });
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bus.h"
#include "kbdmou.h"
#include "wdm.h"

namespace kvplat::bus {

// GUID of the kernel layer to the bus's.
Guid FromKernelGuid(const GUID& guid);

// A kernel-form name ("\??\X", "\DosDevices\X") in the user form "\\?\X", as UTF-8.
std::string UserLinkName(const std::u16string& kernelName);

// Publishes every interface arrival and removal the I/O manager reports while it lives.
class InterfaceFeed {
 public:
  explicit InterfaceFeed(Publisher& publisher);
  ~InterfaceFeed();
  InterfaceFeed(const InterfaceFeed&) = delete;
  InterfaceFeed& operator=(const InterfaceFeed&) = delete;

 private:
  int listener_ = 0;
};

// One MOUSE_INPUT_DATA record of the mouse class as a bus sample of device.
void PublishMouseInput(Publisher& publisher, const std::string& device, const MOUSE_INPUT_DATA& data);

// The top-level collections of a HID report descriptor by report id: which usage page and usage a
// report belongs to. A descriptor without report ids has one collection for every report (id 0).
class HidCollections {
 public:
  using Usage = std::pair<std::uint16_t, std::uint16_t>;  // usage page, usage
  explicit HidCollections(std::span<const std::uint8_t> descriptor);
  // The collection of a report (by its first byte when the descriptor uses ids); nullopt when unknown.
  std::optional<Usage> Of(const std::vector<std::uint8_t>& report) const;

 private:
  bool usesIds_ = false;
  std::map<std::uint8_t, Usage> byId_;
};

// Publishes a report of the HID class with its collection's usage (0, 0 when the descriptor does not know
// it, so that no raw-input registration takes it).
void PublishHidReport(Publisher& publisher, const std::string& device, const HidCollections& collections,
                      const std::vector<std::uint8_t>& report);

}  // namespace kvplat::bus
