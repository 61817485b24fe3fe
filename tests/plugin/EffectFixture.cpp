#include "EffectFixture.h"


namespace skrivotest {

EffectFixture::EffectFixture() {
  skrivo::useMidiService(midi);
  // Each case starts as a freshly loaded module does.
  skrivo::rememberFrame(-1, std::nullopt);
  addModuleNames();
}

EffectFixture::~EffectFixture() { skrivo::useMidiService(nullptr); }

void EffectFixture::addModuleNames() {
  auto& names = recorder.names();
  names.add(AVXVendorID_Orvanta, "AVXVendorID_Orvanta");
  names.add(AVXPluginID_Skrivo, "AVXPluginID_Skrivo");
  names.add(AVXEffectID_Skrivo, "AVXEffectID_Skrivo");
  names.add(CLSID_SkrivoTC_Effect, "CLSID_SkrivoTC_Effect");
  names.add(PARAMETER_TCStart_GUID, "PARAMETER_TCStart_GUID");
  names.add(LAYOUT_TCStart_Header_GUID, "LAYOUT_TCStart_Header_GUID");
  names.add(LAYOUT_TCStart_GUID, "LAYOUT_TCStart_GUID");
  names.add(PARAMETER_DropFrame_GUID, "PARAMETER_DropFrame_GUID");
  names.add(LAYOUT_DropFrame_GUID, "LAYOUT_DropFrame_GUID");
  names.add(PARAMETER_TimeOffset_GUID, "PARAMETER_TimeOffset_GUID");
  names.add(LAYOUT_TimeOffset_Header_GUID, "LAYOUT_TimeOffset_Header_GUID");
  names.add(LAYOUT_TimeOffset_GUID, "LAYOUT_TimeOffset_GUID");
}

ACFPtr<IAVXEffect> EffectFixture::createEffect() {
  ACFPtr<IACFClassFactory> factory;
  EXPECT_EQ(ACFGetClassFactory(referenceHost.unknown(), CLSID_SkrivoTC_Effect, IID_IACFClassFactory,
                               factory.putVoid()),
            ACF_OK);
  ACFPtr<IAVXEffect> effect;
  EXPECT_EQ(factory->CreateInstance(referenceHost.unknown(), nullptr, IID_IAVXEffect, effect.putVoid()), ACF_OK);
  return effect;
}

std::vector<std::string> EffectFixture::sentTimecodes() const {
  std::vector<std::string> timecodes;
  for (const platform::midi::PacketList& list : midi->received(tablet)) {
    // Controllers 0x41 up carry the digits from the right.
    std::string digits;
    for (const platform::midi::Packet packet : list) {
      EXPECT_EQ(packet.bytes.size(), 3u);
      EXPECT_EQ(packet.bytes[0], 0xB0);
      EXPECT_EQ(packet.bytes[1], 0x41 + digits.size());
      digits.insert(digits.begin(), static_cast<char>(packet.bytes[2]));
    }
    timecodes.push_back(digits);
  }
  return timecodes;
}

} // namespace skrivotest
