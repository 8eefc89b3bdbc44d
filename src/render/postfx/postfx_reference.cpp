/*
 * Evaluates bloom extraction, blur, light rays, grading, ambient occlusion and depth of field for
 * one texture coordinate, fetching colours through sampler callbacks. The functions share no
 * state; each takes its constants in the component order that the matching HLSL program reads from
 * c0 and c1. The formulas and literals must stay in step with that shader text, or the comparison
 * loses its meaning.
 */
#include "render/postfx/postfx_reference.h"

#include <algorithm>
#include <cmath>

#include "render/postfx/postfx_shaders.h"

namespace qv::render {
namespace {

Rgb Add(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb Mul(Rgb a, float k) { return {a.r * k, a.g * k, a.b * k}; }
float Sat(float v) { return std::clamp(v, 0.f, 1.f); }
Rgb Sat(Rgb a) { return {Sat(a.r), Sat(a.g), Sat(a.b)}; }
float Frac(float v) { return v - std::floor(v); }
Rgb Lerp(Rgb a, Rgb b, float t) { return Add(a, Mul(Add(b, Mul(a, -1.f)), t)); }

}  // namespace

Rgb BrightReference(const Sampler& s, float u, float v, Float4 c0) {
  Rgb c = Add(Add(s(u + c0.z, v + c0.w), s(u - c0.z, v - c0.w)), Add(s(u + c0.z, v - c0.w), s(u - c0.z, v + c0.w)));
  c = Mul(c, 0.25f);
  const float l = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
  // Soft threshold: with threshold 0.7 and knee 0.2, a luminance of 0.8 gives w = 0.5, and
  // squaring it keeps a quarter of the colour. The floor on the knee avoids a division by zero.
  const float w = Sat((l - c0.x) / std::max(c0.y, 0.0001f));
  return Mul(c, w * w);
}

Rgb BlurReference(const Sampler& s, float u, float v, Float4 c0) {
  const float a = 1.3846154f, b = 3.2307692f;
  Rgb sum = Mul(s(u, v), 0.2270270f);
  sum = Add(sum, Mul(Add(s(u + c0.x * a, v + c0.y * a), s(u - c0.x * a, v - c0.y * a)), 0.3162162f));
  sum = Add(sum, Mul(Add(s(u + c0.x * b, v + c0.y * b), s(u - c0.x * b, v - c0.y * b)), 0.0702703f));
  return Mul(sum, c0.z);
}

Rgb RaysReference(const Sampler& s, float u, float v, Float4 c0, Float4 c1, int samples) {
  const float du = (u - c0.x) * c0.z, dv = (v - c0.y) * c0.z;
  float w = 1.f;
  Rgb sum;
  // Sums forward with a running weight, where the shader uses Horner's form from the far end; both
  // give tap i the weight c0.w to the power i.
  for (int i = 0; i < samples; ++i) {
    sum = Add(sum, Mul(s(u - du * i, v - dv * i), w));
    w *= c0.w;
  }
  return Mul(sum, c1.x);
}

Rgb GradeReference(const Sampler& scene, const Sampler& bloom, const Sampler& lut, const Sampler& dirt, float u, float v,
                   Float4 c0, Float4 c1, unsigned bits) {
  Rgb c = scene(u, v);
  if ((bits & kGradeCa) != 0) {
    const float ou = (u - 0.5f) * c1.z * 0.008f, ov = (v - 0.5f) * c1.z * 0.008f;
    c.r = scene(u + ou, v + ov).r;
    c.b = scene(u - ou, v - ov).b;
  }
  if ((bits & kGradeSharpen) != 0) {
    const Rgb n = Add(Add(scene(u + c0.z, v), scene(u - c0.z, v)), Add(scene(u, v + c0.w), scene(u, v - c0.w)));
    c = Add(c, Mul(Add(c, Mul(n, -0.25f)), c0.y));
  }
  if ((bits & kGradeBloom) != 0) {
    Rgb b = bloom(u, v);
    if ((bits & kGradeDirt) != 0) {
      const Rgb d = dirt(u * (c0.w / c0.z), v);
      b = {b.r * (1 + d.r * c1.w), b.g * (1 + d.g * c1.w), b.b * (1 + d.b * c1.w)};
    }
    c = Add(c, Mul(b, c0.x));
  }
  c = Sat(c);
  const float z = c.b * 15.f, f = Frac(z);
  // The table is a strip of 16 tiles, one per blue level, with red across and green down. Blue 0.5
  // gives z = 7.5, so tiles 7 and 8 are mixed half and half. At blue 1, f is 0, so the second
  // lookup past the right edge has no weight.
  const float lu = ((z - f) * 16.f + c.r * 15.f + 0.5f) / 256.f, lv = (c.g * 15.f + 0.5f) / 16.f;
  Rgb g = Lerp(lut(lu, lv), lut(lu + 1.f / 16.f, lv), f);
  const float px = u / c0.z, py = v / c0.w;
  const float noise = Frac(52.9829189f * Frac((px + c1.y) * 0.06711056f + (py + c1.y) * 0.00583715f));
  g = Add(g, Rgb{(noise - 0.5f) * c1.x, (noise - 0.5f) * c1.x, (noise - 0.5f) * c1.x});
  return Sat(g);
}

Rgb SsaoReference(const Sampler& depth, float u, float v, Float4 c0, Float4 c1) {
  auto lin = [&](float du, float dv) { return c1.x / (depth(u + du, v + dv).r - c1.y); };
  const float d0 = lin(0, 0);
  if (d0 > 900.f) return {1, 1, 1};
  // The radius shrinks with distance so it covers a similar size in the world; closer than 1 it
  // stops growing.
  const float r = c0.x / std::max(d0, 1.f);
  static constexpr float kDirs[8][2] = {{0, 1},  {0.707f, 0.707f},   {1, 0},  {0.707f, -0.707f},
                                        {0, -1}, {-0.707f, -0.707f}, {-1, 0}, {-0.707f, 0.707f}};
  float sum = 0;
  for (const auto& d : kDirs) {
    const float diff = d0 - lin(d[0] * r, d[1] * r);
    // A neighbour nearer than the pixel gives a positive diff. With bias 0.05 and range 1, a diff
    // of 0.25 adds 0.75, while 0.01 or anything from 1 up adds nothing.
    sum += (diff >= c0.y ? 1.f : 0.f) * (1.f - Sat(diff / c0.w));
  }
  const float occ = Sat(sum / 8.f) * c0.z;
  return {1 - occ, 1 - occ, 1 - occ};
}

Rgb DofReference(const Sampler& sharp, const Sampler& soft, const Sampler& depth, float u, float v, Float4 c0,
                 Float4 c1) {
  const float lin = c1.x / (depth(u, v).r - c1.y);
  // Focus 20, range 5 and falloff 50 put a depth of 50 at (30 - 5) / 50 = 0.5.
  float coc = Sat((std::fabs(lin - c0.x) - c0.y) / std::max(c0.w, 0.001f));
  if (lin > 900.f) coc = 0.f;
  return Lerp(sharp(u, v), soft(u, v), coc * c0.z);
}

}  // namespace qv::render
