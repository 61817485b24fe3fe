#pragma once

// The host's component interfaces as the module calls them. Every interface
// begins with QueryInterface, AddRef and Release; a call that returns a result
// code has failed when the code is negative.

#include "acf/ACFTypes.h"

struct IACFUnknown {
  virtual ACFRESULT QueryInterface(const _acfUID& iid, void** ppOut) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

protected:
  ~IACFUnknown() = default;
};

struct IACFClassFactory : IACFUnknown {
  virtual ACFRESULT CreateInstance(IACFUnknown* pUnkHost, IACFUnknown* pUnkOuter, const _acfUID& iid,
                                   void** ppOut) = 0;

protected:
  ~IACFClassFactory() = default;
};

struct IACFValue : IACFUnknown {
  virtual ACFRESULT GetValue(const _acfUID& typeID, void* buffer, uint32_t size) = 0;
  virtual ACFRESULT SetValue(const _acfUID& typeID, const void* value, uint32_t size) = 0;

protected:
  ~IACFValue() = default;
};

// Anything that carries attributes: the host object and every definition that
// the module builds.
struct IACFDefinition : IACFUnknown {
  virtual ACFRESULT SetAttribute(const _acfUID& attributeID, const _acfUID& typeID, const void* value,
                                 uint32_t size) = 0;

protected:
  ~IACFDefinition() = default;
};

struct IACFComponentFactory : IACFUnknown {
  virtual ACFRESULT CreateComponent(const _acfUID& componentID, IACFUnknown* pUnkOuter, const _acfUID& iid,
                                    void** ppOut) = 0;

protected:
  ~IACFComponentFactory() = default;
};

struct IACFPluginDefinition : IACFDefinition {
  virtual ACFRESULT DefinePlugin(const _acfUID& pluginID, uint32_t majorVersion, uint32_t minorVersion,
                                 const acfUniChar* fileName, const _acfUID& vendorID,
                                 const acfUniChar* vendorName, uint32_t majorHostVersion,
                                 uint32_t minorHostVersion) = 0;

protected:
  ~IACFPluginDefinition() = default;
};

struct IAVXParameterDefinition : IACFDefinition {
  // The four trailing arguments are the host's own; the module passes zeros and null.
  virtual ACFRESULT DefineParameter(const _acfUID& parameterID, const acfUniChar* name,
                                    const acfUniChar* description, const _acfUID& dataTypeID, uint64_t options,
                                    uint32_t displayFlags, uint32_t units, const void* context) = 0;

protected:
  ~IAVXParameterDefinition() = default;
};

struct IAVXLayoutDefinition : IACFDefinition {
  virtual ACFRESULT DefineLayout(const _acfUID& layoutID, const acfUniChar* name, const acfUniChar* description,
                                 const _acfUID* widgetID, IAVXParameterDefinition* parameter) = 0;
  virtual ACFRESULT AddChild(IAVXLayoutDefinition* child) = 0;

protected:
  ~IAVXLayoutDefinition() = default;
};

struct IAVXEffectDefinition : IACFDefinition {
  virtual ACFRESULT DefineEffect(const _acfUID& effectID, const _acfUID& componentTypeID, uint32_t majorVersion,
                                 uint32_t minorVersion, const _acfUID& classID, const acfUniChar* name) = 0;
  virtual ACFRESULT AddInput(const _acfUID& layerID, const acfUniChar* name, uint32_t options) = 0;
  virtual ACFRESULT AddOutput(const _acfUID& layerID, const acfUniChar* name, uint32_t options) = 0;
  virtual ACFRESULT DeclareSupport(int32_t feature, int32_t level, int32_t options) = 0;
  virtual ACFRESULT AddLayout(IAVXLayoutDefinition* layout) = 0;

protected:
  ~IAVXEffectDefinition() = default;
};

struct IAVXImageFormat : IACFUnknown {
  virtual int32_t GetComponentKind() = 0;
  virtual int32_t GetComponentCount() = 0;
  virtual int32_t GetComponentOffset(uint32_t component) = 0;

protected:
  ~IAVXImageFormat() = default;
};

struct IAVXImage : IACFUnknown {
  virtual uint32_t GetWidth() = 0;
  virtual uint32_t GetHeight() = 0;
  virtual int32_t GetFieldLayout() = 0;
  virtual int32_t GetFieldMode() = 0;
  virtual int32_t GetFirstField() = 0;
  virtual ACFRESULT GetImageFormat(IAVXImageFormat** ppFormat) = 0;
  // The address of the row's first byte, or null.
  virtual void* GetRowAddress(uint32_t row, uint32_t plane) = 0;

protected:
  ~IAVXImage() = default;
};

struct IAVXImageInput : IACFUnknown {
  virtual ACFRESULT GetImage(int32_t frameNumber, int32_t field, int32_t fieldLayout, IAVXImage** ppImage) = 0;

protected:
  ~IAVXImageInput() = default;
};

struct IAVXParameter : IACFUnknown {
  virtual ACFRESULT GetValueAt(const int64_t& time, const _acfUID& typeID, void* buffer, uint32_t size) = 0;
  virtual ACFRESULT GetValue(const _acfUID& typeID, void* buffer, uint32_t size) = 0;

protected:
  ~IAVXParameter() = default;
};

struct IAVXEffectContext : IACFUnknown {
  virtual int32_t GetRenderMode() = 0;
  virtual int32_t GetRenderFlag() = 0;
  virtual double GetFrameRate() = 0;
  virtual ACFRESULT GetParameter(const _acfUID& parameterID, const _acfUID& iid, void** ppOut) = 0;
  virtual ACFRESULT GetInput(uint32_t index, const _acfUID& inputTypeID, const _acfUID& iid, void** ppOut) = 0;

protected:
  ~IAVXEffectContext() = default;
};

struct IAVXFrameContext : IACFUnknown {
  virtual int32_t GetFrameNumber() = 0;

protected:
  ~IAVXFrameContext() = default;
};

struct IAVXRenderContext : IACFUnknown {
  virtual int32_t GetField() = 0;

protected:
  ~IAVXRenderContext() = default;
};

struct IAVXOutput : IACFUnknown {
  virtual ACFRESULT GetOutput(uint32_t index, const _acfUID& outputTypeID, const _acfUID& iid, void** ppOut) = 0;

protected:
  ~IAVXOutput() = default;
};

// Operations in the host's slot order.
struct IAVXEffect : IACFUnknown {
  virtual ACFRESULT GetEffectAttribute(const _acfUID& attributeID, IACFValue* value,
                                       IAVXEffectContext* effectContext, void* effectData, void* frameRangeData,
                                       IAVXFrameContext* frameContext, void* frameData) = 0;
  virtual ACFRESULT InitializeEffect(IAVXEffectContext* effectContext) = 0;
  virtual ACFRESULT BeginEffect(IAVXEffectContext* effectContext, void** effectData) = 0;
  virtual ACFRESULT BeginFrameRange(IAVXEffectContext* effectContext, void* effectData, void** frameRangeData) = 0;
  virtual ACFRESULT BeginFrame(IAVXEffectContext* effectContext, void* effectData, void* frameRangeData,
                               IAVXFrameContext* frameContext, void** frameData) = 0;
  virtual ACFRESULT Render(IAVXEffectContext* effectContext, void* effectData, void* frameRangeData,
                           IAVXFrameContext* frameContext, void* frameData, IAVXRenderContext* renderContext,
                           IAVXOutput* output) = 0;
  virtual ACFRESULT EndFrame(IAVXEffectContext* effectContext, void* effectData, void* frameRangeData,
                             IAVXFrameContext* frameContext, void* frameData) = 0;
  virtual ACFRESULT EndFrameRange(IAVXEffectContext* effectContext, void* effectData, void* frameRangeData) = 0;
  virtual ACFRESULT EndEffect(IAVXEffectContext* effectContext, void* effectData) = 0;

protected:
  ~IAVXEffect() = default;
};

// The module's entry points, as the host resolves them by name.
extern "C" {
typedef ACFRESULT (*ACFRegisterPluginFn)(IACFUnknown* pUnkHost, IACFPluginDefinition** ppPluginDefinition);
typedef ACFRESULT (*ACFRegisterComponentFn)(IACFUnknown* pUnkHost, uint32_t index, IACFDefinition** ppDefinition);
typedef ACFRESULT (*ACFGetClassFactoryFn)(IACFUnknown* pUnkHost, const _acfUID& classID, const _acfUID& iid,
                                          void** ppOut);
typedef ACFRESULT (*ACFCanUnloadNowFn)(IACFUnknown* pUnkHost);
typedef ACFRESULT (*ACFStartupFn)();
typedef ACFRESULT (*ACFShutdownFn)();
}
