#pragma once

// Host objects for one render that do nothing but answer: no recording, no
// reference checks, so that a benchmark times the effect and not the host.

#include "acf/ACFIdentifiers.h"
#include "acf/ACFInterfaces.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace bench {

// Every object here lives as long as the scene: references are not counted.
template <class Interface>
struct Plain : Interface {
  ACFRESULT QueryInterface(const _acfUID&, void** ppOut) override {
    *ppOut = this;
    return ACF_OK;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
};

// Four one-byte components, at offsets 0 to 3 unless a benchmark sets others.
struct PlainFormat final : Plain<IAVXImageFormat> {
  int32_t GetComponentKind() override { return 2; }
  int32_t GetComponentCount() override { return 4; }
  int32_t GetComponentOffset(uint32_t component) override { return offsets.at(component); }

  std::array<int32_t, 4> offsets{0, 1, 2, 3};
};

// Pictures start on a page, as a host's frame buffers do, so that both sides
// of a comparison see the same alignment: with the output a few bytes past the
// input modulo 4 KiB, one memcpy runs at a third of its speed on some CPUs.
template <class T>
struct PageAligned {
  using value_type = T;
  static constexpr std::align_val_t page{4096};

  PageAligned() = default;
  template <class U>
  PageAligned(const PageAligned<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), page)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, page); }
  bool operator==(const PageAligned&) const = default;
};

struct PlainImage final : Plain<IAVXImage> {
  PlainImage(uint32_t w, uint32_t h, PlainFormat& f) : width(w), height(h), format(f), pixels(std::size_t{w} * h * 4) {}

  uint32_t GetWidth() override { return width; }
  uint32_t GetHeight() override { return height; }
  int32_t GetFieldLayout() override { return 0; }
  int32_t GetFieldMode() override { return 0; }
  int32_t GetFirstField() override { return 0; }
  ACFRESULT GetImageFormat(IAVXImageFormat** ppFormat) override {
    *ppFormat = &format;
    return ACF_OK;
  }
  void* GetRowAddress(uint32_t row, uint32_t) override { return pixels.data() + std::size_t{row} * width * 4; }

  uint32_t width, height;
  PlainFormat& format;
  std::vector<uint8_t, PageAligned<uint8_t>> pixels;
};

struct PlainImageInput final : Plain<IAVXImageInput> {
  explicit PlainImageInput(PlainImage& i) : image(i) {}
  ACFRESULT GetImage(int32_t, int32_t, int32_t, IAVXImage** ppImage) override {
    *ppImage = &image;
    return ACF_OK;
  }
  PlainImage& image;
};

// A text parameter, or the drop-frame switch when `text` is null.
struct PlainParameter final : Plain<IAVXParameter> {
  explicit PlainParameter(const char* t) : text(t) {}
  ACFRESULT GetValueAt(const int64_t&, const _acfUID&, void* buffer, uint32_t size) override {
    return GetValue(ACFTypeID_Boolean, buffer, size);
  }
  ACFRESULT GetValue(const _acfUID&, void* buffer, uint32_t size) override {
    std::memset(buffer, 0, size);
    if (text) {
      std::memcpy(buffer, text, std::min<std::size_t>(std::strlen(text), size));
    }
    return ACF_OK;
  }
  const char* text;
};

struct PlainScene {
  PlainScene(uint32_t width, uint32_t height) : inputImage(width, height, format), outputImage(width, height, format) {}

  struct EffectContext final : Plain<IAVXEffectContext> {
    explicit EffectContext(PlainScene& s) : scene(s) {}
    int32_t GetRenderMode() override { return 0; }
    int32_t GetRenderFlag() override { return 0; }
    double GetFrameRate() override { return 29.97; }
    // Defined by the benchmark, which knows the effect's parameters.
    ACFRESULT GetParameter(const _acfUID& parameterID, const _acfUID&, void** ppOut) override;
    ACFRESULT GetInput(uint32_t, const _acfUID&, const _acfUID&, void** ppOut) override {
      *ppOut = &scene.input;
      return ACF_OK;
    }
    PlainScene& scene;
  };
  struct FrameContext final : Plain<IAVXFrameContext> {
    int32_t GetFrameNumber() override { return frame; }
    int32_t frame = 0;
  };
  struct RenderContext final : Plain<IAVXRenderContext> {
    int32_t GetField() override { return 0; }
  };
  struct Output final : Plain<IAVXOutput> {
    explicit Output(PlainImage& i) : image(i) {}
    ACFRESULT GetOutput(uint32_t, const _acfUID&, const _acfUID&, void** ppOut) override {
      *ppOut = &image;
      return ACF_OK;
    }
    PlainImage& image;
  };

  ACFRESULT render(IAVXEffect& effect, int32_t frame) {
    frameContext.frame = frame;
    return effect.Render(&effectContext, nullptr, nullptr, &frameContext, nullptr, &renderContext, &output);
  }

  PlainFormat format;
  PlainImage inputImage;
  PlainImage outputImage;
  PlainImageInput input{inputImage};
  PlainParameter start{"01:00:00;00"};
  PlainParameter dropFrame{nullptr};
  PlainParameter offset{"-00:00:02:15"};
  EffectContext effectContext{*this};
  FrameContext frameContext;
  RenderContext renderContext;
  Output output{outputImage};
};

} // namespace bench
