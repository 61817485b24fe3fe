#pragma once

// The host's identifiers. The values are ours; once released they never change.

#include "acf/ACFTypes.h"

inline constexpr _acfUID IID_IACFUnknown = ACFUIDFromString("3368CC3B-B2A7-4FBB-B4D3-8BCC75DD8BF7");
inline constexpr _acfUID IID_IACFClassFactory = ACFUIDFromString("89DF8D15-E8F7-48F6-8815-6A8B60F93387");
inline constexpr _acfUID IID_IACFDefinition = ACFUIDFromString("C23D89BF-5F00-4ECC-ADAE-96D3AB69E8A4");
inline constexpr _acfUID IID_IACFComponentFactory = ACFUIDFromString("AC9C0015-2555-4B48-A498-3784D374769E");
inline constexpr _acfUID IID_IACFPluginDefinition = ACFUIDFromString("BA500844-5C96-48C9-81A5-9233252A062B");
inline constexpr _acfUID IID_IAVXEffectDefinition = ACFUIDFromString("F04B3380-C8A7-4388-B58E-6473EC004E21");
inline constexpr _acfUID IID_IAVXParameterDefinition = ACFUIDFromString("D7D42692-6733-4011-80A7-F36BE3D67F14");
inline constexpr _acfUID IID_IAVXLayoutDefinition = ACFUIDFromString("C8819658-3978-4670-8D4F-32403D01AAE6");
inline constexpr _acfUID IID_IACFValue = ACFUIDFromString("CE192AB2-543A-4732-A0BB-6BF108B27BEE");
inline constexpr _acfUID IID_IAVXEffect = ACFUIDFromString("23FCAB76-8934-4FB4-9757-1A177D5909C9");
inline constexpr _acfUID IID_IAVXEffectContext = ACFUIDFromString("510B1421-D257-4A01-A2F0-2C45B7E2E28E");
inline constexpr _acfUID IID_IAVXFrameContext = ACFUIDFromString("00E101DE-4D8E-493B-BDFF-AD65EE6D2174");
inline constexpr _acfUID IID_IAVXRenderContext = ACFUIDFromString("B000E958-6C83-4A21-A516-CF61ED302DF1");
inline constexpr _acfUID IID_IAVXOutput = ACFUIDFromString("E13D61BA-1824-44EE-921B-BE7402A3266B");
inline constexpr _acfUID IID_IAVXImage = ACFUIDFromString("57384918-16EC-4412-B49C-4A7589F1B94A");
inline constexpr _acfUID IID_IAVXImageFormat = ACFUIDFromString("0AFA8953-9FDD-42CE-97BC-17280BE17AAD");
inline constexpr _acfUID IID_IAVXImageInput = ACFUIDFromString("8CBA2D7E-C72D-4200-BF2E-583946C5BAF4");
inline constexpr _acfUID IID_IAVXParameter = ACFUIDFromString("70DD07BA-5055-4154-B3C9-1BD851FE388B");
inline constexpr _acfUID ACFCompID_PluginDefinition = ACFUIDFromString("5BCB73A5-D0EA-4946-BAF4-836E1B130CAB");
inline constexpr _acfUID ACFCompID_EffectDefinition = ACFUIDFromString("CA40218F-8D57-4FD8-966B-5C2A5C9E6CC1");
inline constexpr _acfUID ACFCompID_ParameterDefinition = ACFUIDFromString("5044024C-F65D-41DB-8611-DF28A5259606");
inline constexpr _acfUID ACFCompID_LayoutDefinition = ACFUIDFromString("AC55EC8C-977E-40BE-B8E9-0043A48FAF27");
inline constexpr _acfUID ACFCompType_ImageEffect = ACFUIDFromString("2E13CB9B-809A-4C67-B039-DEEF28CB2346");
inline constexpr _acfUID ACFATTR_Definition_Description = ACFUIDFromString("E19AF017-E68C-4AAD-A353-C68B1B6413A6");
inline constexpr _acfUID ACFATTR_Effect_Category = ACFUIDFromString("20C80D0D-4D5A-4477-B9AF-D02A80C70A97");
inline constexpr _acfUID AVXATTR_Effect_Realtime = ACFUIDFromString("5E9B26FC-D6EB-419F-B01D-985F54B33BF0");
inline constexpr _acfUID AVXATTR_Effect_DynamicEffect = ACFUIDFromString("0CF8158B-0C1A-43F2-8EEE-9821C63D9D80");
inline constexpr _acfUID AVXATTR_Effect_DownstreamKeyPreview = ACFUIDFromString("2EEB7583-D307-42E3-ABA9-59FF1BC23A81");
inline constexpr _acfUID AVXATTR_Effect_RenderSingleThreaded = ACFUIDFromString("137CB566-470D-4F0E-8BFF-55F8EA67C6EA");
inline constexpr _acfUID ACFATTR_ParamDefinition_Default = ACFUIDFromString("0314EA4A-A3E9-4793-8F52-BA294EDB5CB4");
inline constexpr _acfUID ACFTypeID_UnicodeString = ACFUIDFromString("83A1E26F-EB36-4B24-9B99-12713F0EB98A");
inline constexpr _acfUID ACFTypeID_ASCIIString = ACFUIDFromString("D15B2BC2-50D8-42BF-8F72-8E99E26EE49C");
inline constexpr _acfUID ACFTypeID_Boolean = ACFUIDFromString("6FB7914F-2DC2-48ED-9B5A-0E23F8A067F6");
inline constexpr _acfUID ACF_WIDGET_EDITBOX = ACFUIDFromString("0442A4C5-52DE-49EC-A9A0-F36626F311AD");
inline constexpr _acfUID ACF_WIDGET_CHECKBOX = ACFUIDFromString("EB3AF57A-4523-40F0-A969-60333035B962");
inline constexpr _acfUID ACFLayerID_Input = ACFUIDFromString("84858011-A177-433C-91DC-75E0824359D1");
inline constexpr _acfUID ACFLayerID_Output = ACFUIDFromString("AA55C945-34FD-49D9-AE11-2F4D8A7F0036");
inline constexpr _acfUID AVXOutputTypeID_Image = ACFUIDFromString("6DA6370A-DD20-4AC0-B3D6-F602910D2DC0");
inline constexpr _acfUID AVXInputTypeID_Image = ACFUIDFromString("EF94642B-CDE0-4C9A-A75A-73D8B91D693F");
