#pragma once

// Identifiers of the test module, shared with the tests that check what it registers.
#include "acf/ACFTypes.h"

namespace testmodule {

inline constexpr _acfUID VendorID = ACFUIDFromString("6B0C5C3E-1D0A-4E0B-9F3A-2C1D00000001");
inline constexpr _acfUID PluginID = ACFUIDFromString("6B0C5C3E-1D0A-4E0B-9F3A-2C1D00000002");
inline constexpr _acfUID EffectID = ACFUIDFromString("6B0C5C3E-1D0A-4E0B-9F3A-2C1D00000003");
inline constexpr _acfUID ClassID = ACFUIDFromString("6B0C5C3E-1D0A-4E0B-9F3A-2C1D00000004");
inline constexpr _acfUID InvertParameterID = ACFUIDFromString("6B0C5C3E-1D0A-4E0B-9F3A-2C1D00000005");
inline constexpr _acfUID InvertLayoutID = ACFUIDFromString("6B0C5C3E-1D0A-4E0B-9F3A-2C1D00000006");
inline constexpr _acfUID LabelParameterID = ACFUIDFromString("6B0C5C3E-1D0A-4E0B-9F3A-2C1D00000007");
inline constexpr _acfUID LabelGroupID = ACFUIDFromString("6B0C5C3E-1D0A-4E0B-9F3A-2C1D00000008");
inline constexpr _acfUID LabelLayoutID = ACFUIDFromString("6B0C5C3E-1D0A-4E0B-9F3A-2C1D00000009");

} // namespace testmodule
