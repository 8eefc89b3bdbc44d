/*
 * Holds the HLSL source of the post-processing pixel programs, with helpers that build macro lists
 * for their variants and a counter that totals the instruction slots of compiled code.
 * PostFX::CompilePixelShader takes a program with an optional macro list, and asks the counter
 * only when the device is limited to pixel shader 2.0. The register comments inside the programs
 * fix the order in which samplers and constants must be set. The CPU versions in
 * postfx_reference.cpp repeat the same maths, so a change to a formula belongs in both places.
 */
#include "render/postfx/postfx_shaders.h"

#include <cstddef>

namespace qv::render {

// clang-format off
const ShaderProgram kBrightProgram{"qv_bright", R"(
sampler2D src : register(s0);
float4 p : register(c0); // threshold, knee, texel x, texel y
float4 main(float2 uv : TEXCOORD0) : COLOR0 {
  float3 c = tex2D(src, uv + p.zw).rgb + tex2D(src, uv - p.zw).rgb
           + tex2D(src, uv + float2(p.z, -p.w)).rgb + tex2D(src, uv + float2(-p.z, p.w)).rgb;
  c *= 0.25;
  float l = dot(c, float3(0.2126, 0.7152, 0.0722));
  float w = saturate((l - p.x) / max(p.y, 0.0001));
  return float4(c * (w * w), 1);
}
)"};

// Five fetches do the work of a nine-texel Gaussian. An offset of 1.3846 lies between texels 1 and
// 2, so linear filtering mixes them about 62 to 38 in one read; point filtering would break the
// weights. The weights add up to 1 (0.2270 + 2 * 0.3162 + 2 * 0.0703), so brightness changes only
// through the gain. One axis is blurred per pass, chosen by the step.
const ShaderProgram kBlurProgram{"qv_blur", R"(
sampler2D src : register(s0);
float4 p : register(c0); // step x, step y, gain
float4 main(float2 uv : TEXCOORD0) : COLOR0 {
  float2 a = p.xy * 1.3846154;
  float2 b = p.xy * 3.2307692;
  float3 s = tex2D(src, uv).rgb * 0.2270270;
  s += (tex2D(src, uv + a).rgb + tex2D(src, uv - a).rgb) * 0.3162162;
  s += (tex2D(src, uv + b).rgb + tex2D(src, uv - b).rgb) * 0.0702703;
  return float4(s * p.z, 1);
}
)"};

// The tap count is a compile-time constant, which lets the loop be unrolled for ps_2_0. With three
// taps and decay d the loop computes (t2 * d + t1) * d + t0, so the pixel's own tap has weight 1
// and the farthest the least.
const ShaderProgram kRaysProgram{"qv_rays", R"(
#ifndef QV_RAY_SAMPLES
#define QV_RAY_SAMPLES 8
#endif
sampler2D src : register(s0);
float4 p : register(c0); // sun u, sun v, step fraction, decay
float4 g : register(c1); // gain
float4 main(float2 uv : TEXCOORD0) : COLOR0 {
  float2 delta = (uv - p.xy) * p.z;
  // Horner's form of sum(tap i * decay^i), walking from the farthest tap
  // back to the pixel: one step and one multiply-add per tap.
  float2 at = uv - delta * (QV_RAY_SAMPLES - 1);
  float3 sum = tex2D(src, at).rgb;
  for (int i = QV_RAY_SAMPLES - 2; i >= 0; i--) {
    at += delta;
    sum = sum * p.w + tex2D(src, at).rgb;
  }
  return float4(sum * g.x, 1);
}
)"};

// The order matters: aberration replaces red and blue before sharpening reads c, bloom is added
// next, and the result is clamped before it becomes a table coordinate. Grain comes after the
// table, so the grade does not reshape it. QV_DIRT is nested inside QV_BLOOM and does nothing
// without it.
const ShaderProgram kGradeProgram{"qv_grade", R"(
sampler2D scene : register(s0);
sampler2D bloom : register(s1);
sampler2D lut : register(s2);
sampler2D dirt : register(s3);
float4 p0 : register(c0); // bloom strength, sharpen, 1 / width, 1 / height
float4 p1 : register(c1); // grain, grain seed, aberration, dirt strength
float4 main(float2 uv : TEXCOORD0) : COLOR0 {
  float3 c = tex2D(scene, uv).rgb;
#ifdef QV_CA
  float2 off = (uv - 0.5) * (p1.z * 0.008);
  c.r = tex2D(scene, uv + off).r;
  c.b = tex2D(scene, uv - off).b;
#endif
#ifdef QV_SHARPEN
  float3 n = tex2D(scene, uv + float2(p0.z, 0)).rgb + tex2D(scene, uv - float2(p0.z, 0)).rgb
           + tex2D(scene, uv + float2(0, p0.w)).rgb + tex2D(scene, uv - float2(0, p0.w)).rgb;
  c += (c - n * 0.25) * p0.y;
#endif
#ifdef QV_BLOOM
  float3 b = tex2D(bloom, uv).rgb;
#ifdef QV_DIRT
  b *= 1 + tex2D(dirt, float2(uv.x * (p0.w / p0.z), uv.y)).rgb * p1.w;
#endif
  c += b * p0.x;
#endif
  c = saturate(c);
  float z = c.b * 15;
  float f = frac(z);
  float2 at = float2(((z - f) * 16 + c.r * 15 + 0.5) / 256, (c.g * 15 + 0.5) / 16);
  float3 g = lerp(tex2D(lut, at).rgb, tex2D(lut, at + float2(1.0 / 16, 0)).rgb, f);
  float2 px = uv / p0.zw;
  float noise = frac(52.9829189 * frac(dot(px + p1.y, float2(0.06711056, 0.00583715))));
  g += (noise - 0.5) * p1.x;
  return float4(saturate(g), 1);
}
)"};

// Nine taps, each linearised: written four taps to a vector so it fits ps_2_0.
const ShaderProgram kSsaoProgram{"qv_ssao", R"(
sampler2D depth : register(s0);
float4 p : register(c0); // radius at 1 m, bias m, strength, range m
float4 k : register(c1); // linear depth = k.x / (z - k.y)
float4 Lin4(float4 z) { return k.x / (z - k.y); }
float4 main(float2 uv : TEXCOORD0) : COLOR0 {
  float d0 = k.x / (tex2D(depth, uv).r - k.y);
  float r = p.x / max(d0, 1);
  float4 za, zb;
  za.x = tex2D(depth, uv + float2(0, r)).r;
  za.y = tex2D(depth, uv + float2(0.707, 0.707) * r).r;
  za.z = tex2D(depth, uv + float2(r, 0)).r;
  za.w = tex2D(depth, uv + float2(0.707, -0.707) * r).r;
  zb.x = tex2D(depth, uv - float2(0, r)).r;
  zb.y = tex2D(depth, uv - float2(0.707, 0.707) * r).r;
  zb.z = tex2D(depth, uv - float2(r, 0)).r;
  zb.w = tex2D(depth, uv + float2(-0.707, 0.707) * r).r;
  float4 da = d0 - Lin4(za);
  float4 db = d0 - Lin4(zb);
  float inv = 1 / p.w;
  float4 wa = (da >= p.y) * (1 - saturate(da * inv));
  float4 wb = (db >= p.y) * (1 - saturate(db * inv));
  float occ = saturate(dot(wa + wb, 0.125)) * p.z;
  float v = d0 > 900 ? 1 : 1 - occ;
  return float4(v, v, v, 1);
}
)"};

// The blend grows with the distance from the focus band in both directions. Depths beyond 900 are
// kept sharp, which leaves the sky unblurred.
const ShaderProgram kDofProgram{"qv_dof", R"(
sampler2D sharp : register(s0);
sampler2D soft : register(s1);
sampler2D depth : register(s2);
float4 p : register(c0); // focus m, in-focus range m, strength, far falloff m
float4 k : register(c1); // linear depth = k.x / (z - k.y)
float4 main(float2 uv : TEXCOORD0) : COLOR0 {
  float lin = k.x / (tex2D(depth, uv).r - k.y);
  float coc = saturate((abs(lin - p.x) - p.y) / max(p.w, 0.001));
  coc = lin > 900 ? 0 : coc;
  float3 c = lerp(tex2D(sharp, uv).rgb, tex2D(soft, uv).rgb, coc * p.z);
  return float4(c, 1);
}
)"};
// clang-format on

int GradeVariantMacros(uint32_t bits, ShaderMacro out[kMaxMacros]) {
  // Table order sets macro order: bits for bloom and aberration produce QV_BLOOM, QV_CA and the
  // terminator, and the return value is 2.
  static constexpr struct {
    uint32_t bit;
    const char* name;
  } kFeatures[] = {{kGradeBloom, "QV_BLOOM"}, {kGradeSharpen, "QV_SHARPEN"}, {kGradeDirt, "QV_DIRT"}, {kGradeCa, "QV_CA"}};
  int n = 0;
  for (const auto& f : kFeatures) {
    if ((bits & f.bit) != 0) out[n++] = {f.name, "1"};
  }
  // The null pair ends the list for the compiler and is not counted in the result. With four
  // features set it lands in the fifth entry, so kMaxMacros must be at least 5.
  out[n] = {nullptr, nullptr};
  return n;
}

int RaysMacros(int samples, ShaderMacro out[kMaxMacros]) {
  // Two variants exist, so other counts are rounded to one of them: 12 gives 8 taps and 20 gives
  // 16.
  out[0] = {"QV_RAY_SAMPLES", samples >= 16 ? "16" : "8"};
  out[1] = {nullptr, nullptr};
  return 1;
}

namespace {

// Instruction slots by opcode (ps_2_0): texture ops count as texture slots,
// declarations, definitions and comments as none.
enum class SlotKind { None, Arithmetic, Texture };
struct OpCost {
  SlotKind kind;
  int slots;
};

// Macro instructions expand into several slots, so counting tokens alone would understate the
// program. An opcode not listed counts as one arithmetic slot.
OpCost CostOf(uint32_t op) {
  switch (op) {
    case 0: return {SlotKind::None, 0};           // nop
    case 31: case 47: case 48: case 81:            // dcl, defb, defi, def
      return {SlotKind::None, 0};
    case 65: case 66: case 93: case 95:            // texkill, texld (and its b/p forms), texldd, texldl
      return {SlotKind::Texture, 1};
    case 18: return {SlotKind::Arithmetic, 2};     // lrp
    case 20: return {SlotKind::Arithmetic, 4};     // m4x4
    case 21: return {SlotKind::Arithmetic, 3};     // m4x3
    case 22: return {SlotKind::Arithmetic, 4};     // m3x4
    case 23: return {SlotKind::Arithmetic, 3};     // m3x3
    case 24: return {SlotKind::Arithmetic, 2};     // m3x2
    case 32: return {SlotKind::Arithmetic, 3};     // pow
    case 33: return {SlotKind::Arithmetic, 2};     // crs
    case 36: return {SlotKind::Arithmetic, 3};     // nrm
    case 37: return {SlotKind::Arithmetic, 8};     // sincos
    case 90: return {SlotKind::Arithmetic, 2};     // dp2add
    default: return {SlotKind::Arithmetic, 1};
  }
}

constexpr uint32_t kMovOpcode = 1;
constexpr uint32_t kCommentToken = 0xFFFE;
constexpr uint32_t kEndToken = 0x0000FFFFu;

}  // namespace

// Walks the stream one instruction at a time by its encoded length. For a two-operand mov the
// token 0x02000001 gives opcode 1 and length 2, so i moves on by 3. False means the stream is
// malformed, and the totals then cover only the part walked.
bool CountShaderSlots(const uint32_t* t, size_t count, ShaderSlots* out) {
  *out = {};
  if (t == nullptr || count == 0 || (t[0] & 0xFFFF0000u) != 0xFFFF0000u) return false;  // pixel-shader version
  size_t i = 1;
  while (i < count) {
    const uint32_t token = t[i];
    // Compared as a whole token before decoding; otherwise its low half would be taken for an
    // unlisted opcode and counted as arithmetic.
    if (token == kEndToken) return true;
    const uint32_t op = token & 0xFFFFu;
    size_t length;
    if (op == kCommentToken) {
      // A comment keeps its length in 15 bits above the opcode, unlike the 4-bit field of an
      // instruction, and adds no slots.
      length = (token >> 16) & 0x7FFFu;
    } else {
      length = (token >> 24) & 0xFu;  // ps_2_0 and later give each instruction's length
      const OpCost cost = CostOf(op);
      if (cost.kind == SlotKind::Arithmetic) out->arithmetic += cost.slots;
      // Moves are also included in the arithmetic total; this is a separate tally of them.
      if (op == kMovOpcode) ++out->moves;
      if (cost.kind == SlotKind::Texture) out->texture += cost.slots;
    }
    // The subtraction cannot wrap because i is below count. With count 10 and i = 7, length 2 is
    // accepted and 3 is refused, so an operand count cannot carry the walk past the array.
    if (length > count - i - 1) return false;
    i += 1 + length;
  }
  return false;  // no end token
}

}  // namespace qv::render
