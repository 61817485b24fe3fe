#pragma once

#include "acf/ACFIdentifiers.h"
#include "acf/ACFInterfaces.h"
#include "host/Recorder.h"

#include <set>
#include <string>
#include <vector>

// The objects a host hands to an effect's render: contexts, output, pictures
// with real pixel buffers, their formats, the image input and parameters. Each
// is made by a Recorder (recorder.make<Image>("outputImage")), records every
// call, and the calls that return a result code can be made to fail there.
// Values are set by the test or the host before the calls; the setters are not
// for use while a module is calling.
namespace host {

class ImageFormat final : public IAVXImageFormat, public RecordedObject {
public:
  using RecordedObject::RecordedObject;
  HOST_RECORDED_UNKNOWN

  // Defaults: kind 2 (one byte per component), 4 components at offsets 0, 1, 2, 3.
  void setComponentKind(int32_t kind) { kind_ = kind; }
  void setComponentCount(int32_t count) { count_ = count; }
  void setComponentOffsets(std::vector<int32_t> offsets) { offsets_ = std::move(offsets); }

  int32_t GetComponentKind() override;
  int32_t GetComponentCount() override;
  // -1 for a component past the offsets set.
  int32_t GetComponentOffset(uint32_t component) override;

protected:
  Faces faces() override;

private:
  int32_t kind_ = 2;
  int32_t count_ = 4;
  std::vector<int32_t> offsets_{0, 1, 2, 3};
};

class Image final : public IAVXImage, public RecordedObject {
public:
  using RecordedObject::RecordedObject;
  HOST_RECORDED_UNKNOWN

  // A zeroed buffer of `height` rows, `bytesPerRow` apart (width * 4 when 0).
  void setSize(uint32_t width, uint32_t height, uint32_t bytesPerRow = 0);
  void setFieldLayout(int32_t layout) { fieldLayout_ = layout; }
  void setFieldMode(int32_t mode) { fieldMode_ = mode; }
  void setFirstField(int32_t field) { firstField_ = field; }
  void setFormat(ImageFormat* format) { format_ = format; }
  // GetRowAddress answers null for this row.
  void setRowMissing(uint32_t row) { missingRows_.insert(row); }

  uint32_t bytesPerRow() const { return bytesPerRow_; }
  std::vector<uint8_t>& pixels() { return pixels_; }
  // The row's bytes, whether or not GetRowAddress hands it out.
  uint8_t* row(uint32_t row) { return pixels_.data() + std::size_t{row} * bytesPerRow_; }
  // Every byte a function of its row and position, different for each `seed`.
  void fillPattern(uint8_t seed);

  uint32_t GetWidth() override;
  uint32_t GetHeight() override;
  int32_t GetFieldLayout() override;
  int32_t GetFieldMode() override;
  int32_t GetFirstField() override;
  ACFRESULT GetImageFormat(IAVXImageFormat** ppFormat) override;
  // Null for a row past the height, a missing row or a plane other than 0.
  void* GetRowAddress(uint32_t row, uint32_t plane) override;

protected:
  Faces faces() override;

private:
  uint32_t width_ = 0, height_ = 0, bytesPerRow_ = 0;
  int32_t fieldLayout_ = 0, fieldMode_ = 0, firstField_ = 0;
  ImageFormat* format_ = nullptr;
  std::set<uint32_t> missingRows_;
  std::vector<uint8_t> pixels_;
};

class ImageInput final : public IAVXImageInput, public RecordedObject {
public:
  using RecordedObject::RecordedObject;
  HOST_RECORDED_UNKNOWN

  // The picture GetImage hands out, whatever frame and field are asked for.
  void setImage(Image* image) { image_ = image; }

  ACFRESULT GetImage(int32_t frameNumber, int32_t field, int32_t fieldLayout, IAVXImage** ppImage) override;

protected:
  Faces faces() override;

private:
  Image* image_ = nullptr;
};

class Parameter final : public IAVXParameter, public RecordedObject {
public:
  using RecordedObject::RecordedObject;
  HOST_RECORDED_UNKNOWN

  void setValue(const _acfUID& typeID, std::vector<uint8_t> bytes);
  // A byte text (ACFTypeID_ASCIIString), handed out with its zero byte when it fits.
  void setText(const std::string& text);
  // ACFTypeID_Boolean, a 32-bit 0 or 1.
  void setBoolean(bool on);

  // A type other than the value's gives ACF_E_INVALIDARG; a null buffer ACF_E_POINTER.
  // A text longer than the buffer fills it without a zero byte.
  ACFRESULT GetValueAt(const int64_t& time, const _acfUID& typeID, void* buffer, uint32_t size) override;
  ACFRESULT GetValue(const _acfUID& typeID, void* buffer, uint32_t size) override;

protected:
  Faces faces() override;

private:
  ACFRESULT copyValue(PendingCall& call, const _acfUID& typeID, void* buffer, uint32_t size);

  _acfUID type_{};
  std::vector<uint8_t> bytes_;
};

class EffectContext final : public IAVXEffectContext, public RecordedObject {
public:
  using RecordedObject::RecordedObject;
  HOST_RECORDED_UNKNOWN

  void setRenderMode(int32_t mode) { renderMode_ = mode; }
  void setRenderFlag(int32_t flag) { renderFlag_ = flag; }
  void setFrameRate(double rate) { frameRate_ = rate; }
  // The parameter GetParameter hands out for `parameterID`, made on first use.
  Parameter& parameter(const _acfUID& parameterID);
  // Inputs by index, in the order added.
  void addInput(ImageInput* input) { inputs_.push_back(input); }

  // Defaults: mode 0, flag 0, 30 frames per second.
  int32_t GetRenderMode() override;
  int32_t GetRenderFlag() override;
  double GetFrameRate() override;
  // An unknown parameter gives ACF_E_INVALIDARG.
  ACFRESULT GetParameter(const _acfUID& parameterID, const _acfUID& iid, void** ppOut) override;
  // An index past the inputs or a type other than AVXInputTypeID_Image gives ACF_E_INVALIDARG.
  ACFRESULT GetInput(uint32_t index, const _acfUID& inputTypeID, const _acfUID& iid, void** ppOut) override;

protected:
  Faces faces() override;
  bool lent() const override { return true; }

private:
  int32_t renderMode_ = 0, renderFlag_ = 0;
  double frameRate_ = 30.0;
  std::vector<std::pair<_acfUID, Parameter*>> parameters_;
  std::vector<ImageInput*> inputs_;
};

class FrameContext final : public IAVXFrameContext, public RecordedObject {
public:
  using RecordedObject::RecordedObject;
  HOST_RECORDED_UNKNOWN

  void setFrameNumber(int32_t frame) { frame_ = frame; }
  int32_t GetFrameNumber() override;

protected:
  Faces faces() override;
  bool lent() const override { return true; }

private:
  int32_t frame_ = 0;
};

class RenderContext final : public IAVXRenderContext, public RecordedObject {
public:
  using RecordedObject::RecordedObject;
  HOST_RECORDED_UNKNOWN

  void setField(int32_t field) { field_ = field; }
  int32_t GetField() override;

protected:
  Faces faces() override;
  bool lent() const override { return true; }

private:
  int32_t field_ = 0;
};

class Output final : public IAVXOutput, public RecordedObject {
public:
  using RecordedObject::RecordedObject;
  HOST_RECORDED_UNKNOWN

  // Output pictures by index, in the order added.
  void addImage(Image* image) { images_.push_back(image); }

  // An index past the pictures or a type other than AVXOutputTypeID_Image gives ACF_E_INVALIDARG.
  ACFRESULT GetOutput(uint32_t index, const _acfUID& outputTypeID, const _acfUID& iid, void** ppOut) override;

protected:
  Faces faces() override;
  bool lent() const override { return true; }

private:
  std::vector<Image*> images_;
};

// One of each, wired together as a host renders one frame of a four-byte
// picture: the effect context's input 0 gives `inputImage`, the output's picture
// 0 is `outputImage`, both of `format` and of the same size.
struct RenderScene {
  explicit RenderScene(Recorder& recorder, uint32_t width = 4, uint32_t height = 4);

  // Calls the effect's Render with these objects and null data slots.
  ACFRESULT render(IAVXEffect& effect);

  ImageFormat& format;
  Image& inputImage;
  Image& outputImage;
  ImageInput& input;
  Output& output;
  EffectContext& effectContext;
  FrameContext& frameContext;
  RenderContext& renderContext;
};

} // namespace host
