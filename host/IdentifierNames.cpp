#include "host/IdentifierNames.h"

#include "acf/ACFIdentifiers.h"

#include <cstdio>
#include <utility>

namespace host {

std::string uidText(const _acfUID& uid) {
  std::string text;
  char digits[3];
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text += '-';
    }
    std::snprintf(digits, sizeof digits, "%02X", uid.bytes[i]);
    text += digits;
  }
  return text;
}

#define HOST_IDENTIFIER(name) Entry{name, #name}

IdentifierNames::IdentifierNames()
    : entries_{HOST_IDENTIFIER(IID_IACFUnknown),
                HOST_IDENTIFIER(IID_IACFClassFactory),
                HOST_IDENTIFIER(IID_IACFDefinition),
                HOST_IDENTIFIER(IID_IACFComponentFactory),
                HOST_IDENTIFIER(IID_IACFPluginDefinition),
                HOST_IDENTIFIER(IID_IAVXEffectDefinition),
                HOST_IDENTIFIER(IID_IAVXParameterDefinition),
                HOST_IDENTIFIER(IID_IAVXLayoutDefinition),
                HOST_IDENTIFIER(IID_IACFValue),
                HOST_IDENTIFIER(IID_IAVXEffect),
                HOST_IDENTIFIER(IID_IAVXEffectContext),
                HOST_IDENTIFIER(IID_IAVXFrameContext),
                HOST_IDENTIFIER(IID_IAVXRenderContext),
                HOST_IDENTIFIER(IID_IAVXOutput),
                HOST_IDENTIFIER(IID_IAVXImage),
                HOST_IDENTIFIER(IID_IAVXImageFormat),
                HOST_IDENTIFIER(IID_IAVXImageInput),
                HOST_IDENTIFIER(IID_IAVXParameter),
                HOST_IDENTIFIER(ACFCompID_PluginDefinition),
                HOST_IDENTIFIER(ACFCompID_EffectDefinition),
                HOST_IDENTIFIER(ACFCompID_ParameterDefinition),
                HOST_IDENTIFIER(ACFCompID_LayoutDefinition),
                HOST_IDENTIFIER(ACFCompType_ImageEffect),
                HOST_IDENTIFIER(ACFATTR_Definition_Description),
                HOST_IDENTIFIER(ACFATTR_Effect_Category),
                HOST_IDENTIFIER(AVXATTR_Effect_Realtime),
                HOST_IDENTIFIER(AVXATTR_Effect_DynamicEffect),
                HOST_IDENTIFIER(AVXATTR_Effect_DownstreamKeyPreview),
                HOST_IDENTIFIER(AVXATTR_Effect_RenderSingleThreaded),
                HOST_IDENTIFIER(ACFATTR_ParamDefinition_Default),
                HOST_IDENTIFIER(ACFTypeID_UnicodeString),
                HOST_IDENTIFIER(ACFTypeID_ASCIIString),
                HOST_IDENTIFIER(ACFTypeID_Boolean),
                HOST_IDENTIFIER(ACF_WIDGET_EDITBOX),
                HOST_IDENTIFIER(ACF_WIDGET_CHECKBOX),
                HOST_IDENTIFIER(ACFLayerID_Input),
                HOST_IDENTIFIER(ACFLayerID_Output),
                HOST_IDENTIFIER(AVXOutputTypeID_Image),
                HOST_IDENTIFIER(AVXInputTypeID_Image)} {}

#undef HOST_IDENTIFIER

void IdentifierNames::add(const _acfUID& uid, std::string name) {
  for (Entry& entry : entries_) {
    if (entry.uid == uid) {
      entry.name = std::move(name);
      return;
    }
  }
  entries_.push_back({uid, std::move(name)});
}

const IdentifierNames::Entry* IdentifierNames::find(const _acfUID& uid) const {
  for (const Entry& entry : entries_) {
    if (entry.uid == uid) {
      return &entry;
    }
  }
  return nullptr;
}

bool IdentifierNames::knows(const _acfUID& uid) const { return find(uid) != nullptr; }

std::string IdentifierNames::nameOf(const _acfUID& uid) const {
  const Entry* entry = find(uid);
  return entry ? entry->name : "{" + uidText(uid) + "}";
}

std::string resultText(ACFRESULT result) {
  static constexpr std::pair<ACFRESULT, const char*> names[] = {
      {ACF_OK, "ACF_OK"},
      {ACF_E_NOTIMPL, "ACF_E_NOTIMPL"},
      {ACF_E_OUTOFMEMORY, "ACF_E_OUTOFMEMORY"},
      {ACF_E_INVALIDARG, "ACF_E_INVALIDARG"},
      {ACF_E_NOINTERFACE, "ACF_E_NOINTERFACE"},
      {ACF_E_POINTER, "ACF_E_POINTER"},
      {ACF_E_FAIL, "ACF_E_FAIL"},
      {ACF_E_UNEXPECTED, "ACF_E_UNEXPECTED"},
      {ACF_CLASS_E_NOAGGREGATION, "ACF_CLASS_E_NOAGGREGATION"},
      {ACF_CLASS_E_CLASSNOTAVAILABLE, "ACF_CLASS_E_CLASSNOTAVAILABLE"},
  };
  char value[16];
  std::snprintf(value, sizeof value, "0x%08X", static_cast<unsigned>(result));
  for (const auto& [code, name] : names) {
    if (code == result) {
      return std::string(name) + " (" + value + ")";
    }
  }
  return value;
}

} // namespace host
