// Hooks and shared state of the VCL layer's sources.
#pragma once

#include <functional>
#include <optional>

class TCustomForm;

namespace kvvcl::detail {

using ModalHook = std::function<void(TCustomForm&)>;
ModalHook CurrentModalHook();
void SetModalHook(ModalHook hook);

using HaltHook = std::function<void(int)>;
HaltHook CurrentHaltHook();
void SetHaltHook(HaltHook hook);

}  // namespace kvvcl::detail
