#include "host/RenderObjects.h"

#include <algorithm>
#include <cstring>

namespace host {
namespace {

template <class Interface>
RecordedObject::Faces facesOf(Interface* object, const _acfUID& iid) {
  return {{IID_IACFUnknown, static_cast<IACFUnknown*>(object)}, {iid, object}};
}

// How a call records an output buffer it was given.
Argument bufferArgument(const void* buffer) { return buffer ? Argument{ObjectRef{"buffer"}} : Argument{}; }

} // namespace

RecordedObject::Faces ImageFormat::faces() { return facesOf<IAVXImageFormat>(this, IID_IAVXImageFormat); }

int32_t ImageFormat::GetComponentKind() {
  note("GetComponentKind");
  return kind_;
}

int32_t ImageFormat::GetComponentCount() {
  note("GetComponentCount");
  return count_;
}

int32_t ImageFormat::GetComponentOffset(uint32_t component) {
  note("GetComponentOffset", {int64_t{component}});
  return component < offsets_.size() ? offsets_[component] : -1;
}

RecordedObject::Faces Image::faces() { return facesOf<IAVXImage>(this, IID_IAVXImage); }

void Image::setSize(uint32_t width, uint32_t height, uint32_t bytesPerRow) {
  width_ = width;
  height_ = height;
  bytesPerRow_ = bytesPerRow ? bytesPerRow : width * 4;
  pixels_.assign(std::size_t{bytesPerRow_} * height, 0);
}

void Image::fillPattern(uint8_t seed) {
  for (std::size_t i = 0; i < pixels_.size(); ++i) {
    pixels_[i] = static_cast<uint8_t>(seed * 37 + i * 7 + i / bytesPerRow_ * 13 + 1);
  }
}

uint32_t Image::GetWidth() {
  note("GetWidth");
  return width_;
}

uint32_t Image::GetHeight() {
  note("GetHeight");
  return height_;
}

int32_t Image::GetFieldLayout() {
  note("GetFieldLayout");
  return fieldLayout_;
}

int32_t Image::GetFieldMode() {
  note("GetFieldMode");
  return fieldMode_;
}

int32_t Image::GetFirstField() {
  note("GetFirstField");
  return firstField_;
}

ACFRESULT Image::GetImageFormat(IAVXImageFormat** ppFormat) {
  PendingCall call = begin("GetImageFormat", {});
  return handOut(call, reinterpret_cast<void**>(ppFormat), format_, IID_IAVXImageFormat, ACF_E_FAIL);
}

void* Image::GetRowAddress(uint32_t row, uint32_t plane) {
  note("GetRowAddress", {int64_t{row}, int64_t{plane}});
  if (plane != 0 || row >= height_ || missingRows_.contains(row)) {
    return nullptr;
  }
  return this->row(row);
}

RecordedObject::Faces ImageInput::faces() { return facesOf<IAVXImageInput>(this, IID_IAVXImageInput); }

ACFRESULT ImageInput::GetImage(int32_t frameNumber, int32_t field, int32_t fieldLayout, IAVXImage** ppImage) {
  PendingCall call = begin("GetImage", {int64_t{frameNumber}, int64_t{field}, int64_t{fieldLayout}});
  return handOut(call, reinterpret_cast<void**>(ppImage), image_, IID_IAVXImage, ACF_E_FAIL);
}

RecordedObject::Faces Parameter::faces() { return facesOf<IAVXParameter>(this, IID_IAVXParameter); }

void Parameter::setValue(const _acfUID& typeID, std::vector<uint8_t> bytes) {
  type_ = typeID;
  bytes_ = std::move(bytes);
}

void Parameter::setText(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  setValue(ACFTypeID_ASCIIString, std::move(bytes));
}

void Parameter::setBoolean(bool on) {
  const int32_t flag = on ? 1 : 0;
  std::vector<uint8_t> bytes(sizeof flag);
  std::memcpy(bytes.data(), &flag, sizeof flag);
  setValue(ACFTypeID_Boolean, std::move(bytes));
}

ACFRESULT Parameter::copyValue(PendingCall& call, const _acfUID& typeID, void* buffer, uint32_t size) {
  if (call.injected()) {
    return call.finishInjected();
  }
  if (!buffer) {
    return call.finish(ACF_E_POINTER);
  }
  if (typeID != type_ || (typeID == ACFTypeID_Boolean && size < ACFSize_Boolean)) {
    return call.finish(ACF_E_INVALIDARG);
  }
  std::memcpy(buffer, bytes_.data(), std::min<std::size_t>(size, bytes_.size()));
  return call.finish(ACF_OK);
}

ACFRESULT Parameter::GetValueAt(const int64_t& time, const _acfUID& typeID, void* buffer, uint32_t size) {
  PendingCall call = begin("GetValueAt", {time, typeID, bufferArgument(buffer), Size{size}});
  return copyValue(call, typeID, buffer, size);
}

ACFRESULT Parameter::GetValue(const _acfUID& typeID, void* buffer, uint32_t size) {
  PendingCall call = begin("GetValue", {typeID, bufferArgument(buffer), Size{size}});
  return copyValue(call, typeID, buffer, size);
}

RecordedObject::Faces EffectContext::faces() { return facesOf<IAVXEffectContext>(this, IID_IAVXEffectContext); }

Parameter& EffectContext::parameter(const _acfUID& parameterID) {
  for (const auto& [id, parameter] : parameters_) {
    if (id == parameterID) {
      return *parameter;
    }
  }
  Parameter& made = recorder().make<Parameter>("parameter(" + recorder().names().nameOf(parameterID) + ")");
  parameters_.emplace_back(parameterID, &made);
  return made;
}

int32_t EffectContext::GetRenderMode() {
  note("GetRenderMode");
  return renderMode_;
}

int32_t EffectContext::GetRenderFlag() {
  note("GetRenderFlag");
  return renderFlag_;
}

double EffectContext::GetFrameRate() {
  note("GetFrameRate");
  return frameRate_;
}

ACFRESULT EffectContext::GetParameter(const _acfUID& parameterID, const _acfUID& iid, void** ppOut) {
  PendingCall call = begin("GetParameter", {parameterID, iid});
  Parameter* found = nullptr;
  for (const auto& [id, parameter] : parameters_) {
    if (id == parameterID) {
      found = parameter;
      break;
    }
  }
  return handOut(call, ppOut, found, iid);
}

ACFRESULT EffectContext::GetInput(uint32_t index, const _acfUID& inputTypeID, const _acfUID& iid, void** ppOut) {
  PendingCall call = begin("GetInput", {int64_t{index}, inputTypeID, iid});
  const bool known = inputTypeID == AVXInputTypeID_Image && index < inputs_.size();
  return handOut(call, ppOut, known ? inputs_[index] : nullptr, iid);
}

RecordedObject::Faces FrameContext::faces() { return facesOf<IAVXFrameContext>(this, IID_IAVXFrameContext); }

int32_t FrameContext::GetFrameNumber() {
  note("GetFrameNumber");
  return frame_;
}

RecordedObject::Faces RenderContext::faces() { return facesOf<IAVXRenderContext>(this, IID_IAVXRenderContext); }

int32_t RenderContext::GetField() {
  note("GetField");
  return field_;
}

RecordedObject::Faces Output::faces() { return facesOf<IAVXOutput>(this, IID_IAVXOutput); }

ACFRESULT Output::GetOutput(uint32_t index, const _acfUID& outputTypeID, const _acfUID& iid, void** ppOut) {
  PendingCall call = begin("GetOutput", {int64_t{index}, outputTypeID, iid});
  const bool known = outputTypeID == AVXOutputTypeID_Image && index < images_.size();
  return handOut(call, ppOut, known ? images_[index] : nullptr, iid);
}

RenderScene::RenderScene(Recorder& recorder, uint32_t width, uint32_t height)
    : format(recorder.make<ImageFormat>("format")), inputImage(recorder.make<Image>("inputImage")),
      outputImage(recorder.make<Image>("outputImage")), input(recorder.make<ImageInput>("input")),
      output(recorder.make<Output>("output")), effectContext(recorder.make<EffectContext>("effectContext")),
      frameContext(recorder.make<FrameContext>("frameContext")),
      renderContext(recorder.make<RenderContext>("renderContext")) {
  for (Image* image : {&inputImage, &outputImage}) {
    image->setSize(width, height);
    image->setFormat(&format);
  }
  input.setImage(&inputImage);
  output.addImage(&outputImage);
  effectContext.addInput(&input);
}

ACFRESULT RenderScene::render(IAVXEffect& effect) {
  return effect.Render(&effectContext, nullptr, nullptr, &frameContext, nullptr, &renderContext, &output);
}

} // namespace host
