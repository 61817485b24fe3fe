#include "acf/ACFIdentifiers.h"
#include "acf/ACFPtr.h"
#include "acf/ACFResult.h"
#include "acf/CACFClassFactory.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// A kit object that writes down its life, so that tests can see the order.
struct Journal {
  std::vector<std::string> events;
};

class JournalObject : public IACFValue, public CACFUnknown {
public:
  JournalObject(Journal& journal, IACFUnknown* outer = nullptr) : CACFUnknown(outer), m_Journal(journal) {}
  ~JournalObject() override { m_Journal.events.push_back("destroyed"); }

  ACF_FORWARD_UNKNOWN_TO_CONTROLLER

  ACFRESULT GetValue(const _acfUID&, void*, uint32_t) override { return ACF_OK; }
  ACFRESULT SetValue(const _acfUID&, const void*, uint32_t) override { return ACF_OK; }

  ACFRESULT InternalQueryInterface(const _acfUID& iid, void** ppOut) override {
    if (ppOut && iid == IID_IACFValue) {
      *ppOut = static_cast<IACFValue*>(this);
      AddRef();
      return ACF_OK;
    }
    return CACFUnknown::InternalQueryInterface(iid, ppOut);
  }
  void FinalRelease() override { m_Journal.events.push_back("final release"); }
  void ReclaimMemory() override {
    m_Journal.events.push_back("reclaim");
    CACFUnknown::ReclaimMemory();
  }

private:
  Journal& m_Journal;
};

TEST(ACFUID, EqualOnlyWhenAllSixteenBytesAre) {
  constexpr _acfUID a = ACFUIDFromString("00112233-4455-6677-8899-AABBCCDDEEFF");
  static_assert(a.bytes[0] == 0x00 && a.bytes[5] == 0x55 && a.bytes[15] == 0xFF);
  _acfUID b = a;
  EXPECT_EQ(a, b);
  b.bytes[15] ^= 1;
  EXPECT_NE(a, b);
  EXPECT_NE(IID_IACFUnknown, IID_IACFClassFactory);
}

TEST(ACFUID, HostIdentifiersAreDistinct) {
  const _acfUID all[] = {IID_IACFUnknown, IID_IACFClassFactory, IID_IACFDefinition, IID_IACFComponentFactory,
                         IID_IACFPluginDefinition, IID_IAVXEffectDefinition, IID_IAVXParameterDefinition,
                         IID_IAVXLayoutDefinition, IID_IACFValue, IID_IAVXEffect, IID_IAVXEffectContext,
                         IID_IAVXFrameContext, IID_IAVXRenderContext, IID_IAVXOutput, IID_IAVXImage,
                         IID_IAVXImageFormat, IID_IAVXImageInput, IID_IAVXParameter, ACFCompID_PluginDefinition,
                         ACFCompID_EffectDefinition, ACFCompID_ParameterDefinition, ACFCompID_LayoutDefinition,
                         ACFCompType_ImageEffect, ACFATTR_Definition_Description, ACFATTR_Effect_Category,
                         AVXATTR_Effect_Realtime, AVXATTR_Effect_DynamicEffect, AVXATTR_Effect_DownstreamKeyPreview,
                         AVXATTR_Effect_RenderSingleThreaded, ACFATTR_ParamDefinition_Default,
                         ACFTypeID_UnicodeString, ACFTypeID_ASCIIString, ACFTypeID_Boolean, ACF_WIDGET_EDITBOX,
                         ACF_WIDGET_CHECKBOX, ACFLayerID_Input, ACFLayerID_Output, AVXOutputTypeID_Image,
                         AVXInputTypeID_Image};
  for (std::size_t i = 0; i < std::size(all); ++i) {
    for (std::size_t j = i + 1; j < std::size(all); ++j) {
      EXPECT_NE(all[i], all[j]) << i << " and " << j;
    }
  }
}

TEST(CACFUnknown, LastReleaseRunsFinalReleaseThenReclaimMemory) {
  Journal journal;
  const int32_t before = CACFUnknown::GetActiveObjectCount();
  auto* object = new JournalObject(journal);
  EXPECT_EQ(CACFUnknown::GetActiveObjectCount(), before + 1);
  EXPECT_EQ(object->AddRef(), 1u);
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_TRUE(journal.events.empty());
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(journal.events, (std::vector<std::string>{"final release", "reclaim", "destroyed"}));
  EXPECT_EQ(CACFUnknown::GetActiveObjectCount(), before);
}

TEST(CACFUnknown, QueryForUnknownGivesInnerUnknownWithAReference) {
  Journal journal;
  auto* object = new JournalObject(journal);
  object->AddRef();
  void* out = reinterpret_cast<void*>(1);
  ASSERT_EQ(object->QueryInterface(IID_IACFUnknown, &out), ACF_OK);
  EXPECT_EQ(out, object->GetPrivateUnknown());
  EXPECT_EQ(object->GetControllingUnknown(), object->GetPrivateUnknown());
  EXPECT_EQ(object->Release(), 1u);

  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(IID_IAVXEffect, &out), ACF_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  static_cast<IACFUnknown*>(object->GetPrivateUnknown())->Release();
}

TEST(CACFUnknown, AggregatedObjectForwardsToTheOuterUnknown) {
  Journal outerJournal, innerJournal;
  auto* outer = new JournalObject(outerJournal);
  outer->AddRef();
  auto* inner = new JournalObject(innerJournal, outer->GetPrivateUnknown());
  IACFUnknown* innerUnknown = inner->GetPrivateUnknown();
  innerUnknown->AddRef();
  EXPECT_EQ(inner->GetControllingUnknown(), outer->GetPrivateUnknown());

  // The subclass's AddRef counts on the outer object; the inner one keeps its own count.
  EXPECT_EQ(inner->AddRef(), 2u);
  EXPECT_EQ(inner->Release(), 1u);
  void* out = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IACFValue, &out), ACF_OK);
  EXPECT_EQ(out, static_cast<IACFValue*>(outer));
  outer->Release();

  EXPECT_EQ(innerUnknown->Release(), 0u);
  EXPECT_EQ(innerJournal.events.size(), 3u);
  EXPECT_TRUE(outerJournal.events.empty());
  outer->Release();
}

TEST(CACFUnknown, ActiveObjectCountHoldsUnderManyThreads) {
  const int32_t before = CACFUnknown::GetActiveObjectCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      Journal journal;
      for (int i = 0; i < 2000; ++i) {
        auto* object = new JournalObject(journal);
        object->AddRef();
        object->Release();
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(CACFUnknown::GetActiveObjectCount(), before);
}

Journal createdJournal;

ACFRESULT createJournalObject(IACFUnknown*, IACFUnknown* outer, const _acfUID& iid, void** ppOut) {
  auto* object = new JournalObject(createdJournal, outer);
  object->InternalAddRef();
  const ACFRESULT result = object->InternalQueryInterface(iid, ppOut);
  object->InternalRelease();
  return result;
}

TEST(CACFClassFactory, CreateRefusesNullArgumentsAndUnknownInterfaces) {
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CACFClassFactory::Create(nullptr, IID_IACFClassFactory, &out), ACF_E_INVALIDARG);
  EXPECT_EQ(CACFClassFactory::Create(createJournalObject, IID_IACFClassFactory, nullptr), ACF_E_INVALIDARG);

  const int32_t before = CACFUnknown::GetActiveObjectCount();
  EXPECT_EQ(CACFClassFactory::Create(createJournalObject, IID_IAVXEffect, &out), ACF_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CACFUnknown::GetActiveObjectCount(), before);
}

TEST(CACFClassFactory, CreateInstanceRefusals) {
  void* raw = nullptr;
  ASSERT_EQ(CACFClassFactory::Create(createJournalObject, IID_IACFClassFactory, &raw), ACF_OK);
  auto factory = ACFPtr<IACFClassFactory>::attach(static_cast<IACFClassFactory*>(raw));
  Journal hostJournal;
  auto* host = new JournalObject(hostJournal);
  ACFPtr<IACFUnknown> hostRef(host->GetPrivateUnknown());

  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, nullptr, IID_IACFValue, &out), ACF_E_INVALIDARG);
  EXPECT_EQ(factory->CreateInstance(host, nullptr, IID_IACFValue, nullptr), ACF_E_INVALIDARG);
  EXPECT_EQ(factory->CreateInstance(host, host, IID_IACFValue, &out), ACF_CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);

  ASSERT_EQ(factory->CreateInstance(host, nullptr, IID_IACFValue, &out), ACF_OK);
  ACFPtr<IACFValue>::attach(static_cast<IACFValue*>(out)).reset();
  ASSERT_EQ(factory->CreateInstance(host, host->GetPrivateUnknown(), IID_IACFUnknown, &out), ACF_OK);
  ACFPtr<IACFUnknown>::attach(static_cast<IACFUnknown*>(out)).reset();
}

TEST(ACFPtr, HoldsOneReferenceAndThrowsWhenUsedEmpty) {
  Journal journal;
  auto* object = new JournalObject(journal);
  {
    ACFPtr<IACFValue> held(object);
    ACFPtr<IACFValue> copy = held;
    ACFPtr<IACFValue> moved = std::move(copy);
    EXPECT_EQ(object->AddRef(), 3u);
    object->Release();
  }
  EXPECT_EQ(journal.events.size(), 3u);

  ACFPtr<IACFValue> empty;
  EXPECT_FALSE(empty);
  auto expectPointerCode = [](auto&& use) {
    try {
      use();
      ADD_FAILURE() << "nothing thrown";
    } catch (ACFRESULT code) {
      EXPECT_EQ(code, ACF_E_POINTER);
    }
  };
  expectPointerCode([&] { empty->GetValue(ACFTypeID_Boolean, nullptr, 0); });
  expectPointerCode([&] { empty.detach(); });
}

TEST(ACFGuard, TurnsWhatIsThrownIntoResultCodes) {
  EXPECT_EQ(ACFGuard([] { return ACF_OK; }), ACF_OK);
  EXPECT_EQ(ACFGuard([]() -> ACFRESULT { return ACFCheck(ACF_E_FAIL); }), ACF_E_FAIL);
  EXPECT_EQ(ACFGuard([]() -> ACFRESULT { return ACFPtr<IACFValue>()->SetValue(ACFTypeID_Boolean, nullptr, 0); }),
            ACF_E_POINTER);
  EXPECT_EQ(ACFGuard([]() -> ACFRESULT { throw std::runtime_error("boom"); }), ACF_E_UNEXPECTED);
}

} // namespace
