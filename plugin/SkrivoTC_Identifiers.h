#pragma once

// The module's own identifiers. Published with the first release: never change them.

#include "acf/ACFTypes.h"

inline constexpr _acfUID AVXVendorID_Orvanta = ACFUIDFromString("BB337196-8CD5-424F-906E-0AB84DF78665");
inline constexpr _acfUID AVXPluginID_Skrivo = ACFUIDFromString("7BEDE9D9-0C08-4D83-A0FE-D9D28C8D04E7");
inline constexpr _acfUID AVXEffectID_Skrivo = ACFUIDFromString("2857A911-5717-41F6-8AA6-07D108CE65F0");
inline constexpr _acfUID CLSID_SkrivoTC_Effect = ACFUIDFromString("C4374550-F2DE-40DD-8BD2-81825F003455");

inline constexpr _acfUID PARAMETER_TCStart_GUID = ACFUIDFromString("0C987FF4-874D-4FE4-A5E4-A4318F3A98C1");
inline constexpr _acfUID LAYOUT_TCStart_Header_GUID = ACFUIDFromString("2555231D-73C1-4B77-9225-88B9DDBFA70D");
inline constexpr _acfUID LAYOUT_TCStart_GUID = ACFUIDFromString("FB326EB1-4BE4-47A0-90DE-47D5A559F9D5");

inline constexpr _acfUID PARAMETER_DropFrame_GUID = ACFUIDFromString("696E25DF-866E-454B-AD97-7BB2E7C8F5A0");
inline constexpr _acfUID LAYOUT_DropFrame_GUID = ACFUIDFromString("1358A3F3-C192-42F0-83D9-F9DDDF4E0F47");

inline constexpr _acfUID PARAMETER_TimeOffset_GUID = ACFUIDFromString("D870DE96-10D0-40BA-86A9-E4CF4F842204");
inline constexpr _acfUID LAYOUT_TimeOffset_Header_GUID = ACFUIDFromString("C63A9D4F-F0B9-4DCF-878A-72E67A258762");
inline constexpr _acfUID LAYOUT_TimeOffset_GUID = ACFUIDFromString("ABDB4740-5BA4-4C17-A2D9-C3DC39D9860A");
