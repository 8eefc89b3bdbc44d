// D3DCompile through its address: the compiler library is found at run time.
#include <d3dcommon.h>
#include <windows.h>

#include <cstring>

#include "render/postfx/shader_compiler.h"

namespace qv::render {
namespace {

using D3DCompileFn = HRESULT(WINAPI*)(const void* data, SIZE_T size, const char* sourceName,
                                      const D3D_SHADER_MACRO* defines, ID3DInclude* include, const char* entry,
                                      const char* target, UINT flags1, UINT flags2, ID3DBlob** code,
                                      ID3DBlob** errors);

}  // namespace

bool CompileShaderTokens(uintptr_t compiler, const ShaderProgram& program, const ShaderMacro* macros,
                         const char* target, std::vector<uint32_t>* tokens, std::string* error) {
  // Both outputs are emptied first, so a failed call leaves no byte code from an earlier one. With
  // a null compiler address the error text stays empty too.
  tokens->clear();
  error->clear();
  if (compiler == 0) return false;
  // One entry more than kMaxMacros and all zero, so the list D3DCompile walks ends in a null name
  // even if the caller fills all five.
  D3D_SHADER_MACRO defines[kMaxMacros + 1] = {};
  for (int i = 0; macros != nullptr && i < kMaxMacros && macros[i].name != nullptr; ++i) {
    defines[i] = {macros[i].name, macros[i].definition != nullptr ? macros[i].definition : "1"};
  }
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  const auto compile = reinterpret_cast<D3DCompileFn>(reinterpret_cast<void*>(compiler));
  const HRESULT hr = compile(program.source, std::strlen(program.source), program.name, defines, nullptr, "main",
                             target, 0, 0, &code, &errors);
  // The compiler can hand back warnings on success as well, so a non-empty error text does not by
  // itself mean failure.
  if (errors != nullptr) {
    error->assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
    errors->Release();
  }
  if (FAILED(hr) || code == nullptr) {
    if (code != nullptr) code->Release();
    return false;
  }
  // Byte code is a stream of 32-bit tokens. It is copied out because the blob's memory goes with
  // the Release below.
  const size_t words = code->GetBufferSize() / 4;
  tokens->resize(words);
  std::memcpy(tokens->data(), code->GetBufferPointer(), words * 4);
  code->Release();
  return true;
}

}  // namespace qv::render
