#pragma once

#include "host/Definitions.h"

#include <ostream>

namespace host::avxhost {

// The definitions a module registered, as an indented tree for people.
void printPlugin(std::ostream& out, const host::PluginDefinition& plugin, const host::Recorder& recorder);
void printEffect(std::ostream& out, const host::EffectDefinition& effect, const host::Recorder& recorder);

} // namespace host::avxhost
