#pragma once
// The six programs' maths on the CPU, one pixel at a time, for checking what a
// device draws. A sampler answers a texture coordinate with a colour.
#include <functional>

namespace qv::render {

struct Rgb {
  float r = 0, g = 0, b = 0;
};
using Sampler = std::function<Rgb(float u, float v)>;
struct Float4 {
  float x = 0, y = 0, z = 0, w = 0;
};

Rgb BrightReference(const Sampler& src, float u, float v, Float4 c0);
Rgb BlurReference(const Sampler& src, float u, float v, Float4 c0);
Rgb RaysReference(const Sampler& src, float u, float v, Float4 c0, Float4 c1, int samples);
// `bits`: the composite's feature bits (postfx_shaders.h).
Rgb GradeReference(const Sampler& scene, const Sampler& bloom, const Sampler& lut, const Sampler& dirt, float u, float v,
                   Float4 c0, Float4 c1, unsigned bits);
// Depth samplers answer the raw depth in .r.
Rgb SsaoReference(const Sampler& depth, float u, float v, Float4 c0, Float4 c1);
Rgb DofReference(const Sampler& sharp, const Sampler& soft, const Sampler& depth, float u, float v, Float4 c0, Float4 c1);

}  // namespace qv::render
