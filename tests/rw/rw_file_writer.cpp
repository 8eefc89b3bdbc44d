/*
 * Builds small model, texture dictionary and collision files in memory, with knobs that make a
 * header disagree with the bytes behind it. Model and dictionary shapes first become a tree of
 * chunks, which a test may still alter, and Write then turns the tree into bytes and works out the
 * sizes. Collision entries are not chunk trees, so they are laid out directly, with offsets
 * computed before the parts they point to are appended. Nothing is shared between calls; the same
 * shape gives the same bytes.
 */
#include "rw/rw_file_writer.h"

#include <cstring>

namespace qv::test::rwfile {

// Copies the value in the host's byte order, so the little-endian layout of these formats relies
// on a little-endian host.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  const size_t at = out.size();
  out.resize(at + 4);
  std::memcpy(out.data() + at, &v, 4);
}

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  const size_t at = out.size();
  out.resize(at + 2);
  std::memcpy(out.data() + at, &v, 2);
}

// Own bytes come first, then the children, each written recursively. The size field leaves out the
// chunk's 12-byte header: a struct with 4 bytes has size 4 and takes 16 bytes, so a parent holding
// just that struct has size 16. An override changes the field but not the bytes that follow.
std::vector<uint8_t> Write(const Chunk& c) {
  std::vector<uint8_t> body = c.data;
  for (const Chunk& child : c.children) {
    const std::vector<uint8_t> b = Write(child);
    body.insert(body.end(), b.begin(), b.end());
  }
  std::vector<uint8_t> out;
  PutU32(out, c.type);
  PutU32(out, c.sizeOverride ? c.size : static_cast<uint32_t>(body.size()));
  PutU32(out, kLibraryId);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Chunk Struct(std::vector<uint8_t> bytes) { return Chunk{0x01, std::move(bytes), {}}; }

namespace {
Chunk Ext() { return Chunk{0x03, {}, {}}; }
}  // namespace

Chunk Dff(const DffShape& s) {
  std::vector<uint8_t> clump;
  PutU32(clump, static_cast<uint32_t>(s.atomics));
  PutU32(clump, 0);
  PutU32(clump, 0);

  std::vector<uint8_t> frames;
  PutU32(frames, s.frames);
  // A frame takes 56 bytes with its parent index at byte 48, so two frames make 4 + 112 = 116
  // bytes. The first frame's parent is -1, the root.
  frames.resize(4 + 56 * static_cast<size_t>(s.frames));
  for (uint32_t i = 0; i < s.frames; ++i) {  // a chain: each frame hangs from the one before
    const int32_t parent = static_cast<int32_t>(i) - 1;
    std::memcpy(frames.data() + 4 + 56 * i + 48, &parent, 4);
  }
  // Trimmed after the parents are written, since a shorter buffer would let those copies run past
  // its end. The count in front keeps its full value, and the missing bytes must not exceed the
  // struct's size.
  frames.resize(frames.size() - s.frameBytesMissing);
  Chunk frameList{0x0E, {}, {Struct(frames)}};
  for (uint32_t i = 0; i < s.frames; ++i) frameList.children.push_back(Ext());

  std::vector<uint8_t> geometry;
  PutU32(geometry, s.geometryFlags);
  PutU32(geometry, static_cast<uint32_t>(s.triangles));
  PutU32(geometry, static_cast<uint32_t>(s.vertices));
  PutU32(geometry, 1);  // morph targets
  // A negative count still goes into the header as given but adds no bytes, because converting it
  // to size_t would ask for an enormous buffer.
  const size_t v = s.vertices > 0 ? static_cast<size_t>(s.vertices) : 0;
  const size_t t = s.triangles > 0 ? static_cast<size_t>(s.triangles) : 0;
  geometry.resize(geometry.size() + 8 * v + 8 * t);  // one texture set, triangles
  geometry.resize(geometry.size() + 16);             // bounding sphere
  PutU32(geometry, 1);                               // has vertices
  PutU32(geometry, 0);                               // no normals
  geometry.resize(geometry.size() + 12 * v);

  std::vector<uint8_t> materials;
  PutU32(materials, 1);
  PutU32(materials, 0xFFFFFFFF);
  std::vector<uint8_t> material(28, 0);
  Chunk materialList{0x08, {}, {Struct(materials), Chunk{0x07, {}, {Struct(material), Ext()}}}};
  Chunk geometryChunk{0x0F, {}, {Struct(geometry), materialList, Ext()}};
  std::vector<uint8_t> one;
  PutU32(one, 1);
  Chunk geometryList{0x1A, {}, {Struct(one), geometryChunk}};

  Chunk out{0x10, {}, {Struct(clump), frameList, geometryList}};
  // The clump's declared count and the atomics really present are separate, so a shape can claim 4
  // and carry 1.
  const int32_t atomicChunks = s.atomicChunks < 0 ? s.atomics : s.atomicChunks;
  for (int32_t i = 0; i < atomicChunks; ++i) {
    std::vector<uint8_t> atomic;
    PutU32(atomic, 0);
    PutU32(atomic, 0);
    PutU32(atomic, 5);
    PutU32(atomic, 0);
    out.children.push_back(Chunk{0x14, {}, {Struct(atomic), Ext()}});
  }
  out.children.push_back(Ext());
  return out;
}

Chunk Txd(const TxdShape& s) {
  std::vector<uint8_t> head;
  PutU16(head, s.textures);
  PutU16(head, 2);  // device
  Chunk out{0x16, {}, {Struct(head)}};
  const uint16_t chunks = s.textureChunks == 0xFFFF ? s.textures : s.textureChunks;
  for (uint16_t i = 0; i < chunks; ++i) {
    std::vector<uint8_t> native(88, 0);
    native[0] = 9;  // Direct3D 9
    const char name[] = "body";
    std::memcpy(native.data() + 8, name, sizeof name);
    native[73] = 0x05;  // 8888 pixels
    native[80] = 4;     // width
    native[82] = 4;     // height
    native[84] = 32;
    native[85] = s.levels;
    native[86] = 4;  // texture raster
    for (uint8_t l = 0; l < s.levels; ++l) {
      // Each level halves the side: 4, 2 and 1 pixels give 64, 16 and 4 bytes. The size written in
      // front may differ from the bytes appended after it.
      const uint32_t side = 4u >> l;
      const uint32_t bytes = s.levelBytes ? s.levelBytes : side * side * 4;
      PutU32(native, s.declaredLevelBytes == 0xFFFFFFFF ? bytes : s.declaredLevelBytes);
      native.resize(native.size() + bytes);
    }
    out.children.push_back(Chunk{0x15, {}, {Struct(native), Ext()}});
  }
  out.children.push_back(Ext());
  return out;
}

std::vector<uint8_t> Col(const ColShape& s) {
  std::vector<uint8_t> body(40, 0);  // bounds
  const uint32_t faces = static_cast<uint32_t>(s.faces.size() / 3);
  if (s.version == 'L') {
    PutU32(body, 0);  // spheres
    PutU32(body, 0);  // lines
    PutU32(body, 0);  // boxes
    PutU32(body, s.vertices);
    body.resize(body.size() + 12 * static_cast<size_t>(s.vertices));
    PutU32(body, faces);
    for (uint32_t i = 0; i < faces; ++i) {
      for (int k = 0; k < 3; ++k) PutU32(body, s.faces[3 * i + k]);
      PutU32(body, s.surface);
    }
  } else {
    const uint32_t header = s.version == '3' ? 88 : 76;
    const uint32_t groupBytes = s.faceGroups ? 4 + 28 * static_cast<uint32_t>(s.groups.size()) : 0;
    // Positions here count from the start of the body, which begins at byte 32 of the entry, while
    // stored offsets count from byte 4, hence the + 28 below. For version 3 with 4 vertices and no
    // groups, vertices sit at 88 and are stored as 116, faces at 112 and stored as 140.
    const uint32_t vertexAt = header, faceAt = header + 6 * s.vertices + groupBytes;
    const uint32_t planeAt = faceAt + 8 * faces;
    PutU16(body, 0);  // spheres
    PutU16(body, 0);  // boxes
    PutU16(body, static_cast<uint16_t>(faces));
    body.push_back(0);  // lines
    body.push_back(0);
    PutU32(body, 2 | (s.faceGroups ? 8 : 0));  // flags: not empty, face groups
    PutU32(body, 0);  // spheres
    PutU32(body, 0);  // boxes
    PutU32(body, 0);  // lines
    PutU32(body, vertexAt + 28);
    PutU32(body, faces ? faceAt + 28 : 0);
    PutU32(body, s.planeOffset != 0xFFFFFFFF ? s.planeOffset : s.planeBytes ? planeAt + 28 : 0);
    if (s.version == '3') {
      PutU32(body, 0);
      PutU32(body, 0);
      PutU32(body, 0);
    }
    body.resize(body.size() + 6 * static_cast<size_t>(s.vertices));
    for (const auto& [first, last] : s.groups) {
      body.resize(body.size() + 24);  // bounds
      PutU16(body, first);
      PutU16(body, last);
    }
    // The group count follows the groups, so it lies directly in front of the first face.
    if (s.faceGroups) PutU32(body, static_cast<uint32_t>(s.groups.size()));
    for (uint32_t i = 0; i < faces; ++i) {
      for (int k = 0; k < 3; ++k) PutU16(body, s.faces[3 * i + k]);
      body.push_back(s.surface);
      body.push_back(0);  // light
    }
    body.resize(body.size() + s.planeBytes);
  }
  std::vector<uint8_t> out = {'C', 'O', 'L', static_cast<uint8_t>(s.version)};
  // The size leaves out the 8 bytes of magic and size field, so 24 of the 32 header bytes are
  // counted.
  PutU32(out, static_cast<uint32_t>(24 + body.size()));
  out.resize(32, 0);  // name and model id
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace qv::test::rwfile
