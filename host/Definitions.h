#pragma once

#include "acf/ACFIdentifiers.h"
#include "acf/ACFInterfaces.h"
#include "host/Recorder.h"

#include <optional>
#include <string>
#include <vector>

namespace host {

// One attribute as a module set it.
struct Attribute {
  _acfUID id;
  _acfUID type;
  Argument value; // decoded: Text, an integer for a boolean, else Bytes
  uint32_t size;
};

// SetAttribute for every definition and for the host object: recorded, and
// kept in the order first set (a later value for the same attribute replaces it).
template <class Interface>
class Definition : public Interface, public RecordedObject {
public:
  using RecordedObject::RecordedObject;

  HOST_RECORDED_UNKNOWN

  ACFRESULT SetAttribute(const _acfUID& attributeID, const _acfUID& typeID, const void* value, uint32_t size) override {
    PendingCall call = begin("SetAttribute", {attributeID, typeID, typedValue(typeID, value, size), Size{size}});
    if (call.injected()) {
      return call.finishInjected();
    }
    if (!value) {
      return call.finish(ACF_E_POINTER);
    }
    if (typeID == ACFTypeID_Boolean && size != ACFSize_Boolean) {
      return call.finish(ACF_E_INVALIDARG);
    }
    storeAttribute({attributeID, typeID, typedValue(typeID, value, size), size});
    return call.finish(ACF_OK);
  }

  const std::vector<Attribute>& attributes() const { return attributes_; }
  const Attribute* attribute(const _acfUID& id) const {
    for (const Attribute& attribute : attributes_) {
      if (attribute.id == id) {
        return &attribute;
      }
    }
    return nullptr;
  }

private:
  void storeAttribute(Attribute attribute) {
    for (Attribute& held : attributes_) {
      if (held.id == attribute.id) {
        held = std::move(attribute);
        return;
      }
    }
    attributes_.push_back(std::move(attribute));
  }

  std::vector<Attribute> attributes_;
};

class PluginDefinition final : public Definition<IACFPluginDefinition> {
public:
  using Definition::Definition;

  struct Fields {
    _acfUID pluginID{};
    uint32_t majorVersion = 0, minorVersion = 0;
    std::string fileName;
    _acfUID vendorID{};
    std::string vendorName;
    uint32_t majorHostVersion = 0, minorHostVersion = 0;
  };

  ACFRESULT DefinePlugin(const _acfUID& pluginID, uint32_t majorVersion, uint32_t minorVersion,
                         const acfUniChar* fileName, const _acfUID& vendorID, const acfUniChar* vendorName,
                         uint32_t majorHostVersion, uint32_t minorHostVersion) override;

  // Set once DefinePlugin has succeeded.
  const std::optional<Fields>& fields() const { return fields_; }

protected:
  Faces faces() override;

private:
  std::optional<Fields> fields_;
};

class ParameterDefinition final : public Definition<IAVXParameterDefinition> {
public:
  using Definition::Definition;

  struct Fields {
    _acfUID parameterID{};
    std::string name, description;
    _acfUID dataTypeID{};
    uint64_t options = 0;
    uint32_t displayFlags = 0, units = 0;
    const void* context = nullptr;
  };

  ACFRESULT DefineParameter(const _acfUID& parameterID, const acfUniChar* name, const acfUniChar* description,
                            const _acfUID& dataTypeID, uint64_t options, uint32_t displayFlags, uint32_t units,
                            const void* context) override;

  const std::optional<Fields>& fields() const { return fields_; }
  const Attribute* defaultValue() const { return attribute(ACFATTR_ParamDefinition_Default); }

protected:
  Faces faces() override;

private:
  std::optional<Fields> fields_;
};

class LayoutDefinition final : public Definition<IAVXLayoutDefinition> {
public:
  using Definition::Definition;

  struct Fields {
    _acfUID layoutID{};
    std::string name, description;
    std::optional<_acfUID> widgetID;
    ParameterDefinition* parameter = nullptr; // held with a reference
  };

  ACFRESULT DefineLayout(const _acfUID& layoutID, const acfUniChar* name, const acfUniChar* description,
                         const _acfUID* widgetID, IAVXParameterDefinition* parameter) override;
  ACFRESULT AddChild(IAVXLayoutDefinition* child) override;

  const std::optional<Fields>& fields() const { return fields_; }
  // Held with a reference each, in the order added.
  const std::vector<LayoutDefinition*>& children() const { return children_; }

protected:
  Faces faces() override;
  void lastReferenceReleased() override;

private:
  std::optional<Fields> fields_;
  std::vector<LayoutDefinition*> children_;
};

class EffectDefinition final : public Definition<IAVXEffectDefinition> {
public:
  using Definition::Definition;

  struct Fields {
    _acfUID effectID{};
    _acfUID componentTypeID{};
    uint32_t majorVersion = 0, minorVersion = 0;
    _acfUID classID{};
    std::string name;
  };
  struct Layer {
    _acfUID layerID;
    std::string name;
    uint32_t options;
  };
  struct Support {
    int32_t feature, level, options;
  };

  ACFRESULT DefineEffect(const _acfUID& effectID, const _acfUID& componentTypeID, uint32_t majorVersion,
                         uint32_t minorVersion, const _acfUID& classID, const acfUniChar* name) override;
  ACFRESULT AddInput(const _acfUID& layerID, const acfUniChar* name, uint32_t options) override;
  ACFRESULT AddOutput(const _acfUID& layerID, const acfUniChar* name, uint32_t options) override;
  ACFRESULT DeclareSupport(int32_t feature, int32_t level, int32_t options) override;
  ACFRESULT AddLayout(IAVXLayoutDefinition* layout) override;

  const std::optional<Fields>& fields() const { return fields_; }
  const std::vector<Layer>& inputs() const { return inputs_; }
  const std::vector<Layer>& outputs() const { return outputs_; }
  const std::vector<Support>& support() const { return support_; }
  // Top-level layouts, each held with a reference, in the order added.
  const std::vector<LayoutDefinition*>& layouts() const { return layouts_; }

protected:
  Faces faces() override;
  void lastReferenceReleased() override;

private:
  ACFRESULT addLayer(const char* operation, std::vector<Layer>& layers, const _acfUID& layerID, const acfUniChar* name,
                     uint32_t options);

  std::optional<Fields> fields_;
  std::vector<Layer> inputs_, outputs_;
  std::vector<Support> support_;
  std::vector<LayoutDefinition*> layouts_;
};

} // namespace host
