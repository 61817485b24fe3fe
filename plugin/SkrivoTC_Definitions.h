#pragma once

// The plug-in and effect definitions that the module describes itself to the
// host with. A host call that fails throws its code; an object the host
// leaves empty where one is needed throws ACF_E_POINTER.

#include "acf/ACFInterfaces.h"
#include "acf/ACFPtr.h"

namespace skrivo {

// Who made the module, its file name and its description.
ACFPtr<IACFPluginDefinition> definePlugin(IACFComponentFactory& factory);

// "Skrivo Timecode Plugin": its attributes, three parameters with their
// layouts, one input and one output layer.
ACFPtr<IAVXEffectDefinition> defineEffect(IACFComponentFactory& factory);

} // namespace skrivo
