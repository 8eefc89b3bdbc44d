#pragma once
// A model's texture dictionary and its textures, stand-alone TXD files, and
// the diagnostic dumps of texture names. Dictionaries, textures and rasters
// are game addresses; null (0) arguments give the failure value. Every
// access runs under the fault guard. Game thread only.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::assets::rw {

// Names compare on at most this many characters, without regard to case.
inline constexpr size_t kTextureNameChars = 32;
// Dump caps: textures of one dictionary; models and names per model of the world-object dump.
inline constexpr int kDumpTexturesCap = 512;
inline constexpr int kDumpModelsCap = 120;
inline constexpr int kDumpNamesPerModel = 8;
inline constexpr uint32_t kFirstWorldObjectModel = 615;

// A TXD file read through the layer's checked reader.
uint32_t LoadTxdFile(const char* path);
void DestroyTxd(uint32_t dictionary);
// The dictionary of the model's TXD slot; 0 for ids above 19999, no model
// info, no dictionary or a fault.
uint32_t GetModelTxd(uint32_t modelId);
uint32_t FindTexture(uint32_t dictionary, std::string_view name);
uint32_t FirstTexture(uint32_t dictionary);
uint32_t GetTextureRaster(uint32_t texture);
bool SetTextureRaster(uint32_t texture, uint32_t raster);

int DumpTxdDict(uint32_t dictionary, const char* label);
int DumpModelTxd(uint32_t modelId);
int DumpStreamedWorldObjectTextures();

// Equal as the game's texture lookup sees names: case-blind, at most 32 characters.
bool TextureNameEquals(std::string_view a, std::string_view b);
// The one spelling of a name as that lookup sees it: lower-cased A-Z, cut to 32 characters.
std::string TextureNameKey(std::string_view name);

}  // namespace qv::assets::rw
