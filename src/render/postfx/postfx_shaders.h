#pragma once
// The six pixel programs as HLSL text, compiled at run time, and the macro
// sets of their variants (22 programs in all).
#include <cstddef>
#include <cstdint>

namespace qv::render {

struct ShaderMacro {
  const char* name;
  const char* definition;
};

struct ShaderProgram {
  const char* name;    // also the compiler's source name
  const char* source;  // entry point "main"
};

extern const ShaderProgram kGradeProgram;   // s0 scene, s1 bloom, s2 LUT, s3 dirt; c0, c1
extern const ShaderProgram kBrightProgram;  // s0 half frame; c0
extern const ShaderProgram kBlurProgram;    // s0 source; c0
extern const ShaderProgram kRaysProgram;    // s0 bloom; c0, c1
extern const ShaderProgram kSsaoProgram;    // s0 depth; c0, c1
extern const ShaderProgram kDofProgram;     // s0 frame, s1 half frame, s2 depth; c0, c1

// The composite's feature bits; a variant's index is the sum of its bits.
enum GradeFeature : uint32_t { kGradeBloom = 1, kGradeSharpen = 2, kGradeDirt = 4, kGradeCa = 8 };
inline constexpr int kGradeVariants = 16;
inline constexpr int kMaxMacros = 5;  // four features or one sample count, and the closing empty entry

// The variant's macros, each "1", closed by an empty entry; the count without it.
int GradeVariantMacros(uint32_t bits, ShaderMacro out[kMaxMacros]);
// QV_RAY_SAMPLES as "16" for 16 or more samples, else "8".
int RaysMacros(int samples, ShaderMacro out[kMaxMacros]);

// The compile targets. Programs are compiled for ps_3_0 on a device that
// reports pixel shader 3.0 (every Direct3D 9 GPU players still use); for
// ps_2_0 only where the compiled program's counted slots fit the profile.
inline constexpr const char* kPs30Target = "ps_3_0";
inline constexpr const char* kPs20Target = "ps_2_0";

// What one ps_2_0 program may use.
inline constexpr int kPs20ArithmeticSlots = 64;
inline constexpr int kPs20TextureSlots = 32;

struct ShaderSlots {
  int arithmetic = 0;  // moves included: what the compiler emitted is what runs
  int moves = 0;
  int texture = 0;
  bool FitsPs20() const { return arithmetic <= kPs20ArithmeticSlots && texture <= kPs20TextureSlots; }
};
// Counts the instruction slots of compiled byte code (tokens of 32 bits),
// macro instructions at their documented cost; false for a stream that is not
// pixel-shader byte code or runs past its end.
bool CountShaderSlots(const uint32_t* tokens, size_t count, ShaderSlots* out);

}  // namespace qv::render
