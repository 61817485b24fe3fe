#pragma once

#include "host/Definitions.h"

#include <string>

namespace host::avxhost {

// The parameters of the effect, found by the names its definition gives them.
struct EffectParameters {
  const host::ParameterDefinition* start = nullptr;
  const host::ParameterDefinition* dropFrame = nullptr;
  const host::ParameterDefinition* offset = nullptr;
};

// Throws PlayError when the effect lacks one of them.
EffectParameters parametersOf(const host::EffectDefinition& effect);

// A text parameter's default, or the empty text.
std::string defaultText(const host::ParameterDefinition& parameter);

} // namespace host::avxhost
