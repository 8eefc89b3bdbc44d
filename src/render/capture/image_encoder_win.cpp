// Screenshots through the Windows Imaging Component.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wincodec.h>

#include "platform/wide_path.h"
#include "render/capture/image_encoder.h"

namespace qv::render {
namespace {

// The component needs COM on the calling thread; S_FALSE (already started)
// is balanced too, and a thread started multithreaded by its owner is used as it is.
class ApartmentScope {
 public:
  ApartmentScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ApartmentScope() {
    // RPC_E_CHANGED_MODE fails this test, so an apartment set up by the thread's owner is not
    // ended here.
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT hr_;
};

// Accepts null, so WicObjects can clean up however far the encode got.
template <class T>
void ReleaseWic(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

// CLSID_WICImagingFactory2, spelled out: not every import library carries it.
constexpr GUID kWicFactory2 = {0x317d06e8, 0x5f24, 0x433d, {0xbd, 0xf7, 0x79, 0xce, 0x68, 0xd8, 0xab, 0xc2}};

// Owns every interface of one encode, so WriteImage can return at any step. Users go before what
// they use: the converter before its bitmap, the frame before the encoder, the encoder before the
// stream.
struct WicObjects {
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapEncoder* encoder = nullptr;
  IWICBitmapFrameEncode* frame = nullptr;
  IPropertyBag2* bag = nullptr;
  IWICBitmap* bitmap = nullptr;
  IWICFormatConverter* converter = nullptr;
  ~WicObjects() {
    ReleaseWic(converter);
    ReleaseWic(bitmap);
    ReleaseWic(bag);
    ReleaseWic(frame);
    ReleaseWic(encoder);
    ReleaseWic(stream);
    ReleaseWic(factory);
  }
};

// Opens the file, sets up the encoder and one frame, writes the pixels and commits, returning
// false at the first required step that fails. A file already created by then is not deleted here.
bool WriteImage(const std::string& path, const ImageToEncode& image) {
  // The wide form, at most MAX_PATH characters: a longer one was refused when named.
  wchar_t wide[MAX_PATH + 1];
  if (!platform::WideFromUtf8(path.c_str(), wide, MAX_PATH + 1)) return false;
  WicObjects w;
  if (FAILED(CoCreateInstance(kWicFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(&w.factory))))
    return false;
  if (FAILED(w.factory->CreateStream(&w.stream)) || FAILED(w.stream->InitializeFromFilename(wide, GENERIC_WRITE)))
    return false;
  if (FAILED(w.factory->CreateEncoder(image.jpeg ? GUID_ContainerFormatJpeg : GUID_ContainerFormatPng, nullptr,
                                      &w.encoder)) ||
      FAILED(w.encoder->Initialize(w.stream, WICBitmapEncoderNoCache)) ||
      FAILED(w.encoder->CreateNewFrame(&w.frame, &w.bag)))
    return false;
  // The option has to be in the bag before the frame's Initialize, which reads it.
  if (image.jpeg && w.bag != nullptr) {
    PROPBAG2 option{};
    option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R4;
    // The option runs from 0 to 1, so quality 90 becomes 0.9.
    value.fltVal = static_cast<float>(image.quality) / 100.0f;
    w.bag->Write(1, &option, &value);
  }
  if (FAILED(w.frame->Initialize(w.bag)) || FAILED(w.frame->SetSize(image.width, image.height))) return false;
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  // The call replaces format with the nearest layout the encoder supports, so the value must be
  // compared again below before raw pixels are written.
  if (FAILED(w.frame->SetPixelFormat(&format))) return false;
  // Rows count at their full stride: 7680 bytes by 1080 rows is 8294400.
  const UINT bytes = image.stride * image.height;
  BYTE* pixels = const_cast<BYTE*>(image.pixels);
  if (IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) {
    if (FAILED(w.frame->WritePixels(image.height, image.stride, bytes, pixels))) return false;
  } else {
    // The encoder wants another layout (JPEG takes no alpha): convert on the way.
    if (FAILED(w.factory->CreateBitmapFromMemory(image.width, image.height, GUID_WICPixelFormat32bppBGRA,
                                                 image.stride, bytes, pixels, &w.bitmap)) ||
        FAILED(w.factory->CreateFormatConverter(&w.converter)) ||
        FAILED(w.converter->Initialize(w.bitmap, format, WICBitmapDitherTypeNone, nullptr, 0.0,
                                       WICBitmapPaletteTypeCustom)) ||
        FAILED(w.frame->WriteSource(w.converter, nullptr)))
      return false;
  }
  // The frame must be committed before the encoder. Only both succeeding means the file is
  // complete.
  return SUCCEEDED(w.frame->Commit()) && SUCCEEDED(w.encoder->Commit());
}

class WicImageEncoder : public ImageEncoder {
 public:
  bool Encode(const std::string& path, const ImageToEncode& image) override {
    // Outlives the WicObjects inside WriteImage, so every interface is released before COM is
    // uninitialised.
    ApartmentScope com;
    return com.usable() && WriteImage(path, image);
  }
};

}  // namespace

ImageEncoder& SystemImageEncoder() {
  // Built on first use and shared by all callers; it has no fields, and each Encode keeps its
  // state on the stack.
  static WicImageEncoder encoder;
  return encoder;
}

}  // namespace qv::render
