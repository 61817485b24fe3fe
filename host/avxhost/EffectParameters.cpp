#include "host/avxhost/EffectParameters.h"

#include "host/avxhost/PlayError.h"

#include <variant>

namespace host::avxhost {
namespace {

void collectParameters(const host::LayoutDefinition& layout, EffectParameters& found) {
  if (const auto& fields = layout.fields(); fields && fields->parameter && fields->parameter->fields()) {
    const std::string& name = fields->parameter->fields()->name;
    if (name == "Timecode Start") {
      found.start = fields->parameter;
    } else if (name == "Drop-Frame") {
      found.dropFrame = fields->parameter;
    } else if (name == "Playback Time Offset") {
      found.offset = fields->parameter;
    }
  }
  for (const host::LayoutDefinition* child : layout.children()) {
    collectParameters(*child, found);
  }
}

} // namespace

EffectParameters parametersOf(const host::EffectDefinition& effect) {
  EffectParameters found;
  for (const host::LayoutDefinition* layout : effect.layouts()) {
    collectParameters(*layout, found);
  }
  if (!found.start || !found.dropFrame || !found.offset) {
    throw PlayError("the effect does not define the parameters \"Timecode Start\", \"Drop-Frame\" and "
                    "\"Playback Time Offset\"");
  }
  return found;
}

std::string defaultText(const host::ParameterDefinition& parameter) {
  const host::Attribute* value = parameter.defaultValue();
  const auto* text = value ? std::get_if<host::Text>(&value->value) : nullptr;
  return text ? text->utf8 : std::string();
}

} // namespace host::avxhost
