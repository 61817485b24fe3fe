#include "host/avxhost/DefinitionTree.h"

#include <algorithm>
#include <string>
#include <vector>

namespace host::avxhost {
namespace {

using host::Attribute;
using host::LayoutDefinition;
using host::ParameterDefinition;
using host::Recorder;

std::string version(uint32_t major, uint32_t minor) { return std::to_string(major) + "." + std::to_string(minor); }

std::string valueText(const Attribute& attribute, const Recorder& recorder) {
  if (attribute.type == ACFTypeID_Boolean) {
    if (const auto* flag = std::get_if<int64_t>(&attribute.value); flag && (*flag == 0 || *flag == 1)) {
      return *flag ? "on" : "off";
    }
  }
  return recorder.text(attribute.value);
}

void printAttributes(std::ostream& out, const std::vector<Attribute>& attributes, const Recorder& recorder) {
  if (attributes.empty()) {
    return;
  }
  out << "  attributes:\n";
  for (const Attribute& attribute : attributes) {
    out << "    " << recorder.names().nameOf(attribute.id) << " = " << valueText(attribute, recorder) << " ("
        << recorder.names().nameOf(attribute.type) << ")\n";
  }
}

// Parameters in the order their layouts show them, each once.
void collectParameters(const std::vector<LayoutDefinition*>& layouts, std::vector<const ParameterDefinition*>& found) {
  for (const LayoutDefinition* layout : layouts) {
    if (layout->fields() && layout->fields()->parameter &&
        std::find(found.begin(), found.end(), layout->fields()->parameter) == found.end()) {
      found.push_back(layout->fields()->parameter);
    }
    collectParameters(layout->children(), found);
  }
}

void printParameter(std::ostream& out, const ParameterDefinition& parameter, const Recorder& recorder) {
  const auto& fields = parameter.fields();
  if (!fields) {
    out << "    " << parameter.label() << " (never defined)\n";
    return;
  }
  out << "    " << recorder.names().nameOf(fields->parameterID) << " \"" << fields->name
      << "\": " << recorder.names().nameOf(fields->dataTypeID);
  if (const Attribute* value = parameter.defaultValue()) {
    out << ", default " << valueText(*value, recorder);
  }
  out << "\n      description: \"" << fields->description << "\"\n";
  for (const Attribute& attribute : parameter.attributes()) {
    if (&attribute != parameter.defaultValue()) {
      out << "      " << recorder.names().nameOf(attribute.id) << " = " << valueText(attribute, recorder) << "\n";
    }
  }
}

void printLayouts(std::ostream& out, const std::vector<LayoutDefinition*>& layouts, const Recorder& recorder,
                  int depth) {
  const std::string indent(4 + 2 * depth, ' ');
  for (const LayoutDefinition* layout : layouts) {
    const auto& fields = layout->fields();
    if (!fields) {
      out << indent << layout->label() << " (never defined)\n";
    } else {
      out << indent << recorder.names().nameOf(fields->layoutID) << " \"" << fields->name << "\"";
      if (fields->widgetID) {
        out << ": " << recorder.names().nameOf(*fields->widgetID);
      }
      if (fields->parameter && fields->parameter->fields()) {
        out << " for \"" << fields->parameter->fields()->name << "\"";
      }
      out << (layout->children().empty() && !fields->widgetID ? " (empty group)" : "") << "\n";
    }
    printLayouts(out, layout->children(), recorder, depth + 1);
  }
}

void printLayers(std::ostream& out, const char* title, const std::vector<host::EffectDefinition::Layer>& layers,
                 const Recorder& recorder) {
  if (layers.empty()) {
    return;
  }
  out << "  " << title << ":\n";
  for (const auto& layer : layers) {
    out << "    " << recorder.names().nameOf(layer.layerID) << " \"" << layer.name << "\" (options " << layer.options
        << ")\n";
  }
}

} // namespace

void printPlugin(std::ostream& out, const host::PluginDefinition& plugin, const Recorder& recorder) {
  const auto& fields = plugin.fields();
  if (!fields) {
    out << "Plug-in (never defined)\n";
  } else {
    out << "Plug-in " << recorder.names().nameOf(fields->pluginID) << " \"" << fields->fileName << "\" version "
        << version(fields->majorVersion, fields->minorVersion) << "\n"
        << "  vendor: " << recorder.names().nameOf(fields->vendorID) << " \"" << fields->vendorName << "\"\n"
        << "  host version: " << version(fields->majorHostVersion, fields->minorHostVersion) << "\n";
  }
  printAttributes(out, plugin.attributes(), recorder);
}

void printEffect(std::ostream& out, const host::EffectDefinition& effect, const Recorder& recorder) {
  const auto& fields = effect.fields();
  if (!fields) {
    out << "effect (never defined)\n";
  } else {
    out << "effect " << recorder.names().nameOf(fields->effectID) << " \"" << fields->name << "\" version "
        << version(fields->majorVersion, fields->minorVersion) << "\n"
        << "  type: " << recorder.names().nameOf(fields->componentTypeID) << "\n"
        << "  class: " << recorder.names().nameOf(fields->classID) << "\n";
  }
  printAttributes(out, effect.attributes(), recorder);

  std::vector<const ParameterDefinition*> parameters;
  collectParameters(effect.layouts(), parameters);
  if (!parameters.empty()) {
    out << "  parameters:\n";
    for (const ParameterDefinition* parameter : parameters) {
      printParameter(out, *parameter, recorder);
    }
  }
  if (!effect.layouts().empty()) {
    out << "  layouts:\n";
    printLayouts(out, effect.layouts(), recorder, 0);
  }
  printLayers(out, "inputs", effect.inputs(), recorder);
  printLayers(out, "outputs", effect.outputs(), recorder);
  if (!effect.support().empty()) {
    out << "  declared support:\n";
    for (const auto& support : effect.support()) {
      out << "    " << support.feature << ", " << support.level << ", " << support.options << "\n";
    }
  }
}

} // namespace host::avxhost
