/*
 * Walks clump, dictionary and collision data in the order a reader takes it, checking counts,
 * indexes and names against the arrays and fields they would fill, and returns the first finding
 * as text or an empty string. A Stream steps from chunk to chunk over the whole buffer and hands
 * out Spans that bound the reads within one body. Outcomes travel as exceptions: Finding carries
 * the text, Stop ends a walk with no finding, and the outer functions catch them. Counts read
 * early bound later indexes, so the order of steps matters. WalkClump also passes collision data
 * held in its extension to WalkCollision.
 */
#include "rw_reader_walk.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qv::test::rwwalk {
namespace {

// Thrown from any depth of helper or lambda, so a walk ends at its first finding; the outer
// functions turn it into their return value.
struct Finding {
  std::string what;
};
struct Stop {};  // the reader gives up cleanly (a chunk not found, the stream's end)

[[noreturn]] void Found(const std::string& what) { throw Finding{what}; }

// Bytes of one chunk body (or struct), read front to back; reading past them is a finding.
class Span {
 public:
  // Borrows the bytes and takes n on trust from the caller, which has to prove it against the
  // enclosing buffer before the first read.
  Span(const uint8_t* p, uint64_t n, const char* what) : p_(p), n_(n), what_(what) {}
  void Bytes(void* out, uint64_t n) {
    // pos_ never exceeds n_, so this subtraction cannot wrap, whereas pos_ + n could for a huge n.
    if (n > n_ - pos_) Found(std::string("read past ") + what_);
    std::memcpy(out, p_ + pos_, n);
    pos_ += n;
  }
  uint32_t U32() { uint32_t v; Bytes(&v, 4); return v; }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  uint16_t U16() { uint16_t v; Bytes(&v, 2); return v; }
  uint8_t U8() { uint8_t v; Bytes(&v, 1); return v; }
  void Skip(uint64_t n) {
    if (n > n_ - pos_) Found(std::string("skip past ") + what_);
    pos_ += n;
  }
  // A raw pointer with no bound of its own; Left tells how much may be read from it.
  const uint8_t* Here() const { return p_ + pos_; }
  uint64_t Left() const { return n_ - pos_; }
  uint64_t Used() const { return pos_; }

 private:
  const uint8_t* p_;
  uint64_t n_, pos_ = 0;
  const char* what_;
};

// An array the reader allocated from a count.
template <class T>
struct Array {
  std::vector<T> items;
  const char* what;
  // The signed 64-bit parameter lets a negative index from the data arrive as negative and be
  // reported. Several callers store a 1 just to run this check.
  T& operator[](int64_t i) {
    if (i < 0 || static_cast<uint64_t>(i) >= items.size()) Found(std::string("index outside ") + what);
    return items[static_cast<size_t>(i)];
  }
};

// Copies a name into a fixed field as the reader's string copy does.
void Name(const uint8_t* p, uint64_t bytes, uint64_t field, const char* what) {
  // A name shorter than its field passes even without a zero byte; only an exactly full field
  // needs one. With a field of 32, 32 bytes and no zero is a finding, 31 bytes is not. The name is
  // only looked at, so the caller still has to step over it.
  if (bytes > field) Found(std::string("name longer than its field: ") + what);
  if (std::memchr(p, 0, bytes) == nullptr && bytes == field) Found(std::string("name without terminator: ") + what);
}

// Vector lengths come from hostile counts: refuse ones no real file reaches before allocating.
void Allocatable(uint64_t count, uint64_t item, uint64_t available, const char* what) {
  // The product is taken in 64 bits, so a 32-bit count times a small item size cannot wrap round
  // to a value that passes.
  if (count * item > available) Found(std::string("array larger than its data: ") + what);
}

// Keeps the position in the whole buffer. Find stops just behind a matching header, so the next
// Find searches inside that chunk, which is how containers are entered. Consume and Skip check
// nothing: callers pass at most the length Find has already checked, and that keeps pos_ within
// n_.
class Stream {
 public:
  Stream(const uint8_t* d, uint64_t n) : d_(d), n_(n) {}
  // RwStreamFindChunk: skips whole chunks of other types from the current position.
  uint64_t Find(uint32_t type) {
    for (;;) {
      // A chunk header is 12 bytes: type, body length, library id. Fewer bytes left means the
      // stream has ended, which is not a finding.
      if (n_ - pos_ < 12) throw Stop{};
      uint32_t t, len, library;
      std::memcpy(&t, d_ + pos_, 4);
      std::memcpy(&len, d_ + pos_ + 4, 4);
      std::memcpy(&library, d_ + pos_ + 8, 4);
      // Ids with any of the upper 16 bits set hold a packed version: 0x1803FFFF gives 0x6000 +
      // 0x30000, then | 3, so 0x36003. Older ids are just shifted: 0x310 gives 0x31000. Both forms
      // can then be compared with the same limits.
      version = library & 0xFFFF0000u ? (((library >> 14) & 0x3FF00u) + 0x30000u) | ((library >> 16) & 0x3Fu)
                                      : library << 8;
      pos_ += 12;
      if (t == type) {
        if (len > n_ - pos_) throw Stop{};  // a short stream read fails cleanly
        return len;
      }
      if (len > n_ - pos_) throw Stop{};
      pos_ += len;
    }
  }
  // Does not move the stream; the caller follows with Consume or Skip if more chunks are to be
  // read.
  Span Take(uint64_t len, const char* what) { return Span(d_ + pos_, len, what); }
  // Each header overwrites this, skipped ones included, so callers use or copy it before the next
  // Find.
  uint32_t version = 0;  // of the chunk found last
  // The reader moves on by what it consumed, not by the chunk's size.
  void Consume(uint64_t n) { pos_ += n; }
  void Skip(uint64_t n) { pos_ += n; }
  const uint8_t* Here() const { return d_ + pos_; }

 private:
  const uint8_t* d_;
  uint64_t n_, pos_ = 0;
};

constexpr uint32_t kMaxSide = 4096;

struct Geometry {
  int64_t vertices = 0;
  int64_t materials = 0;
};

// Expects the stream just behind the texture chunk's own header, so the caller finds 0x06 first.
// It leaves the stream behind the texture's extension.
void WalkTextureChunk(Stream& s) {
  Span st = s.Take(s.Find(0x01), "texture struct");
  st.U32();
  s.Consume(st.Used());
  for (const char* what : {"texture name", "mask name"}) {
    const uint64_t len = s.Find(0x02);
    Name(s.Here(), len, 32, what);
    s.Skip(len);
  }
  const uint64_t ext = s.Find(0x03);
  s.Skip(ext);
}

void WalkMaterialEffects(Span& p) {
  p.U32();
  // Both slots are always read, and each slot's payload must be stepped over exactly, because the
  // second type word follows it directly.
  for (int slot = 0; slot < 2; ++slot) {
    const uint32_t type = p.U32();
    auto texture = [&p] {
      if (p.U32() == 0) return;
      // The nested texture is walked on a stream of its own, limited to this plug-in; p stays in
      // place meanwhile and is moved afterwards.
      Stream sub(p.Here(), p.Left());
      try {
        sub.Find(0x06);
        WalkTextureChunk(sub);
      } catch (const Stop&) {
        throw;  // the plug-in read fails, and the clump's with it
      }
      uint32_t len;
      // Reads the length from the header at p. Its bytes are known to exist, because sub.Find
      // would have thrown Stop with fewer than 12 left.
      std::memcpy(&len, p.Here() + 4, 4);
      p.Skip(12 + uint64_t{len});
    };
    // Each texture has its own presence word, so type 1 reads two of them even when neither
    // texture is there.
    if (type == 1) { p.Skip(4); texture(); texture(); }
    else if (type == 2 || type == 4) { p.Skip(8); texture(); }
    else if (type != 0 && type != 5) Found("unknown material effect");
  }
}

// Needs the final vertex and material counts in g, since plug-in data is sized and indexed by
// them. WalkGeometry therefore calls it last.
void WalkGeometryPlugins(Stream& s, const Geometry& g) {
  const uint64_t ext = s.Find(0x03);
  Span e = s.Take(ext, "geometry extension");
  s.Skip(ext);
  while (e.Left() > 0) {
    const uint32_t id = e.U32(), len = e.U32();
    e.U32();  // library id
    // len is not yet checked here; the Skip on the next line raises a finding if it runs past the
    // extension, before anything is read through p.
    Span p(e.Here(), len, "geometry plug-in");
    e.Skip(len);
    if (id == 0x50E) {  // bin mesh: one index array of the total
      p.U32();
      const uint32_t meshes = p.U32(), total = p.U32();
      Allocatable(total, 4, len, "bin mesh indexes");
      // The array is sized by the total, while the meshes bring their own counts. With a total of
      // 6 and two meshes of 4, the seventh index is written at 6 and is reported.
      Array<uint32_t> indexes{std::vector<uint32_t>(total), "bin mesh indexes"};
      int64_t at = 0;
      for (uint32_t m = 0; m < meshes; ++m) {
        const uint32_t count = p.U32();
        const int64_t material = p.U32();
        if (material >= g.materials) Found("bin mesh material outside the materials");
        for (uint32_t i = 0; i < count; ++i) {
          const uint32_t v = p.U32();
          if (v >= g.vertices) Found("bin mesh index outside the vertices");
          indexes[at++] = v;
        }
      }
    } else if (id == 0x116) {  // skin
      // Declarators are evaluated left to right, so the two bytes are read in file order; the
      // multiple reads per declaration elsewhere rely on this too.
      const uint8_t bones = p.U8(), used = p.U8();
      p.Skip(2);
      Array<int> matrices{std::vector<int>(bones), "skin bones"};
      // Both the list of used bones and the four indexes per vertex must stay below the bone
      // count, which sizes the table.
      for (int i = 0; i < used; ++i) matrices[p.U8()] = 1;
      for (int64_t i = 0; i < 4 * g.vertices; ++i) matrices[p.U8()] = 1;
      p.Skip(16 * static_cast<uint64_t>(g.vertices));
      // With no used-bone list each matrix takes four more bytes, 68 instead of 64.
      for (int b = 0; b < bones; ++b) p.Skip(used == 0 ? 68 : 64);
    } else if (id == 0x0253F2F9) {  // night colours
      if (p.U32() != 0) p.Skip(4 * static_cast<uint64_t>(g.vertices));
    } else if (id == 0x0253F2F8) {  // 2d effects
      const uint32_t count = p.U32();
      for (uint32_t i = 0; i < count; ++i) {
        p.Skip(12);
        const uint32_t type = p.U32(), bytes = p.U32();
        Span r(p.Here(), bytes, "2d effect");
        p.Skip(bytes);
        if (type == 0) {
          r.Skip(25);
          Name(r.Here(), 24, 24, "corona");
          r.Skip(24);
          Name(r.Here(), 24, 24, "shadow");
          // Takes the 24 bytes of the shadow name, which Name did not step over, and three more:
          // 25 + 24 + 27 makes 76 bytes.
          r.Skip(27);
        } else if (type == 1) {
          // Looks at no more than the record holds; if that is under 24 bytes, the Skip below
          // reports it.
          Name(r.Here(), std::min<uint64_t>(24, r.Left()), 24, "particle");
          r.Skip(24);
        }
      }
    } else if (id == 0x0253F2FD) {  // breakable
      if (p.U32() == 0) continue;
      Span h(p.Here(), 52, "breakable header");
      p.Skip(52);
      h.Skip(4);
      const uint16_t verts = h.U16();
      h.Skip(14);
      const uint16_t tris = h.U16();
      h.Skip(10);
      const uint16_t mats = h.U16();
      p.Skip(24 * uint64_t{verts});
      for (int i = 0; i < 3 * tris; ++i)
        if (p.U16() >= verts) Found("breakable corner outside its vertices");
      for (int i = 0; i < tris; ++i)
        if (p.U16() >= mats) Found("breakable material outside its materials");
      for (int i = 0; i < 2 * mats; ++i) {
        Name(p.Here(), 32, 32, "breakable texture");
        p.Skip(32);
      }
      p.Skip(12 * uint64_t{mats});
    }
  }
}

// Returns the vertex and material counts. Triangle materials can be checked only after the
// material list, so they are kept in materialOf until then.
Geometry WalkGeometry(Stream& s) {
  s.Find(0x0F);
  const uint64_t len = s.Find(0x01);
  Span st = s.Take(len, "geometry struct");
  const uint32_t format = st.U32();
  Geometry g;
  const uint32_t version = s.version;
  const int32_t tris = st.I32(), verts = st.I32(), morphs = st.I32();
  if (version < 0x34000) st.Skip(12);  // surface properties
  // Negative counts have to be refused before the casts to unsigned sizes below, where -1 would
  // become a huge number.
  if (tris < 0 || verts < 0 || morphs < 1) Found("geometry counts");
  g.vertices = verts;
  if (format & 0x01000000u) Found("native geometry has no arrays behind its counts");
  // An explicit set count in bits 16 to 23 wins; when it is zero the flags decide. A format of
  // 0x84 gives 2 sets, as 0x80 is tested first, and 0x04 alone gives 1.
  uint32_t sets = (format >> 16) & 0xFF;
  if (sets == 0) sets = (format & 0x80) ? 2 : (format & 0x04) ? 1 : 0;
  if (sets > 8) Found("texture-coordinate sets past the geometry's table");
  Allocatable(uint64_t(verts) * (4 + 8 * sets) + uint64_t(tris) * 8, 1, len, "geometry arrays");
  if (format & 0x08) st.Skip(4 * uint64_t(verts));
  st.Skip(8 * uint64_t(verts) * sets);
  std::vector<uint16_t> materialOf(static_cast<size_t>(tris));
  Array<int> vertices{std::vector<int>(static_cast<size_t>(verts)), "vertices"};
  for (int32_t i = 0; i < tris; ++i) {
    // The material sits third, between the corners, so the reading order must not be rearranged.
    const uint16_t b = st.U16(), a = st.U16(), m = st.U16(), c = st.U16();
    vertices[a] = vertices[b] = vertices[c] = 1;
    materialOf[static_cast<size_t>(i)] = m;
  }
  for (int32_t m = 0; m < morphs; ++m) {
    st.Skip(16);
    const uint32_t hasVerts = st.U32(), hasNormals = st.U32();
    if (hasVerts) st.Skip(12 * uint64_t(verts));
    if (hasNormals) st.Skip(12 * uint64_t(verts));
  }
  s.Consume(st.Used());

  s.Find(0x08);
  Span ml = s.Take(s.Find(0x01), "material list struct");
  const uint32_t count = ml.U32();
  Allocatable(count, 4, ml.Left(), "materials");
  std::vector<int32_t> entries(count);
  for (uint32_t i = 0; i < count; ++i) {
    entries[i] = ml.I32();
    // A non-negative entry reuses an earlier material and has no chunk of its own. For the entries
    // -1, 0, -1 the second shares material 0 and just two material chunks follow. Entry 0 can
    // never be a reuse, as nothing precedes it.
    if (entries[i] >= 0 && static_cast<uint32_t>(entries[i]) >= i) Found("material entry names one not read yet");
  }
  s.Consume(ml.Used());
  for (uint32_t i = 0; i < count; ++i) {
    if (entries[i] >= 0) continue;
    s.Find(0x07);
    Span mt = s.Take(s.Find(0x01), "material struct");
    // Copied now because the searches for the texture and the extension replace s.version.
    const uint32_t version = s.version;
    mt.Skip(12);
    const uint32_t textured = mt.U32();
    if (version > 0x30400) mt.Skip(12);
    s.Consume(mt.Used());
    if (textured) {
      s.Find(0x06);
      WalkTextureChunk(s);
    }
    const uint64_t ext = s.Find(0x03);
    Span e = s.Take(ext, "material extension");
    s.Skip(ext);
    while (e.Left() > 0) {
      const uint32_t id = e.U32(), plen = e.U32();
      e.U32();  // library id
      Span p(e.Here(), plen, "material plug-in");
      e.Skip(plen);
      if (id == 0x120) WalkMaterialEffects(p);
      if (id == 0x135) {
        const uint32_t n = p.U32();
        for (uint32_t k = 0; k < n; ++k) {
          Name(p.Here(), std::min<uint64_t>(32, p.Left()), 32, "uv animation");
          p.Skip(32);
        }
      }
      if (id == 0x0253F2F6) {
        p.Skip(4);
        Name(p.Here(), std::min<uint64_t>(24, p.Left()), 24, "specular texture");
        p.Skip(24);
      }
    }
  }
  g.materials = count;
  // With no materials at all, any triangle is a finding, since even material 0 is then outside.
  for (uint16_t m : materialOf)
    if (m >= count) Found("triangle material outside the materials");
  WalkGeometryPlugins(s, g);
  return g;
}

void WalkFramePlugins(Stream& s, int64_t frames) {
  const uint64_t ext = s.Find(0x03);
  Span e = s.Take(ext, "frame extension");
  s.Skip(ext);
  while (e.Left() > 0) {
    const uint32_t id = e.U32(), len = e.U32();
    e.U32();  // library id
    Span p(e.Here(), len, "frame plug-in");
    e.Skip(len);
    // The field counts 23 bytes: a longer name is a finding, and one of exactly 23 needs a zero
    // byte among them.
    if (id == 0x0253F2FE) Name(p.Here(), len, 23, "frame name");
    if (id == 0x11E) {
      p.Skip(8);
      const uint32_t nodes = p.U32();
      // A count of zero ends the plug-in's data here, so the 8 bytes below are expected only with
      // nodes.
      if (nodes == 0) continue;
      p.Skip(8);
      Allocatable(nodes, 12, p.Left(), "hierarchy nodes");
      Array<int> table{std::vector<int>(nodes), "hierarchy nodes"};
      for (uint32_t i = 0; i < nodes; ++i) {
        p.Skip(4);
        // Each 12-byte node carries an index in its middle word, which must lie in 0 to nodes - 1.
        // Duplicates are accepted.
        table[p.I32()] = 1;
        p.Skip(4);
      }
    }
  }
  (void)frames;
}

}  // namespace

std::string WalkClump(const uint8_t* data, size_t size) {
  try {
    Stream s(data, size);
    s.Find(0x10);
    const uint64_t cl = s.Find(0x01);
    // Must be taken right after the struct is found. Older clumps store only the atomic count, and
    // reading two more words there would run past their struct.
    const bool withLights = s.version > 0x33000;
    Span cs = s.Take(cl, "clump struct");
    const int32_t atomics = cs.I32();
    const int32_t lights = withLights ? cs.I32() : 0, cameras = withLights ? cs.I32() : 0;
    s.Consume(cs.Used());
    if (atomics < 0 || lights < 0 || cameras < 0) Found("clump counts");

    s.Find(0x0E);
    const uint64_t fl = s.Find(0x01);
    Span fs = s.Take(fl, "frame list struct");
    const uint32_t frames = fs.U32();
    Allocatable(frames, 56, fs.Left(), "frames");
    Array<int> frame{std::vector<int>(frames), "frames"};
    for (uint32_t i = 0; i < frames; ++i) {
      fs.Skip(48);
      const int32_t parent = fs.I32();
      fs.Skip(4);
      if (parent >= 0) {
        // Parents must come earlier in the list. A frame naming itself or a later one finds a 0,
        // because its own mark is set only afterwards; a parent past the end fails in the
        // subscript.
        if (frame[parent] == 0) Found("frame parent not read yet");
      }
      frame[i] = 1;
    }
    s.Consume(fs.Used());
    for (uint32_t i = 0; i < frames; ++i) WalkFramePlugins(s, frames);

    s.Find(0x1A);
    Span gs = s.Take(s.Find(0x01), "geometry list struct");
    const uint32_t geometries = gs.U32();
    s.Consume(gs.Used());
    // Each geometry needs at least one 12-byte chunk header, so the whole file's size limits how
    // many there can be.
    Allocatable(geometries, 12, size, "geometries");
    Array<Geometry> geometry{std::vector<Geometry>(geometries), "geometries"};
    for (uint32_t i = 0; i < geometries; ++i) geometry[i] = WalkGeometry(s);

    for (int32_t a = 0; a < atomics; ++a) {
      s.Find(0x14);
      Span as = s.Take(s.Find(0x01), "atomic struct");
      const int32_t f = as.I32(), g = as.I32();
      as.Skip(8);
      s.Consume(as.Used());
      frame[f] = 1;
      // Adds nothing; the subscript is what matters, reporting an atomic whose geometry index is
      // out of range.
      geometry[g].vertices += 0;
      s.Skip(s.Find(0x03));
    }
    for (int32_t l = 0; l < lights + cameras; ++l) {
      Span ls = s.Take(s.Find(0x01), "light struct");
      frame[ls.I32()] = 1;
      s.Consume(ls.Used());
      // Lights come first and cameras after them, each a struct with a frame index followed by its
      // own chunk type.
      s.Skip(s.Find(l < lights ? 0x12 : 0x05));
    }
    const uint64_t ext = s.Find(0x03);
    Span e = s.Take(ext, "clump extension");
    while (e.Left() > 0) {
      const uint32_t id = e.U32(), len = e.U32();
    e.U32();  // library id
      const uint8_t* p = e.Here();
      e.Skip(len);
      if (id == 0x0253F2FA) {
        // WalkCollision catches its own findings, so the text is thrown again here with a prefix
        // that tells where the data was embedded.
        const std::string col = WalkCollision(p, len);
        if (!col.empty()) Found("embedded collision: " + col);
      }
    }
  } catch (const Finding& f) {
    return f.what;
  } catch (const Stop&) {
  }
  return {};
}

std::string WalkDictionary(const uint8_t* data, size_t size) {
  try {
    Stream s(data, size);
    s.Find(0x16);
    Span ds = s.Take(s.Find(0x01), "dictionary struct");
    const uint16_t count = ds.U16();
    ds.U16();
    s.Consume(ds.Used());
    for (uint16_t t = 0; t < count; ++t) {
      s.Find(0x15);
      const uint64_t len = s.Find(0x01);
      Span n = s.Take(len, "native texture struct");
      const uint32_t platform = n.U32();
      if (platform != 8 && platform != 9) return {};  // the PC reader refuses it
      n.Skip(4);
      Name(n.Here(), 32, 32, "texture name");
      n.Skip(32);
      Name(n.Here(), 32, 32, "mask name");
      n.Skip(32);
      const uint32_t raster = n.U32(), d3d = n.U32();
      const uint32_t w = n.U16(), h = n.U16();
      const uint32_t depth = n.U8(), levels = n.U8();
      n.U8();
      const uint8_t flags = n.U8();
      if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) Found("raster size");
      // A cube raster stores six faces, each with its full run of levels, and the loop below reads
      // them one after another.
      const bool cube = platform == 9 && (flags & 2);
      if (cube && w != h) Found("cube faces not square");
      uint32_t block = 0;
      // Block size in bytes per 4 by 4 pixels: 8 for '1', 16 for '2' to '5'. It stays 0 for
      // uncompressed rasters, which use bpp instead.
      if (platform == 9 && (d3d & 0xFFFFFF) == 0x545844 && (d3d >> 24) >= '1' && (d3d >> 24) <= '5')
        block = (d3d >> 24) == '1' ? 8 : 16;
      if (platform == 8 && flags >= 1 && flags <= 5) block = flags == 1 ? 8 : 16;
      uint32_t bpp = 0;
      if (raster & 0x6000) bpp = 1;
      else switch (raster & 0xF00) {
          case 0x100: case 0x200: case 0x300: case 0xA00: bpp = 2; break;
          case 0x400: bpp = 1; break;
          case 0x500: case 0x600: bpp = 4; break;
        }
      if (!block && !bpp) Found("raster format unknown");
      if (!block && !(raster & 0x6000) && depth != 8 * bpp) Found("depth disagrees with format");
      // These tables lie between the raster header and the first level, so they must be passed
      // before any level size is read.
      if (raster & 0x2000) n.Skip(1024);
      else if (raster & 0x4000) n.Skip(128);
      uint32_t maxLevels = 1;
      // Counts the halvings of the longer side: 256 by 64 allows 9 levels, from 256 down to 1.
      for (uint32_t side = std::max(w, h); side > 1; side >>= 1) ++maxLevels;
      if (levels == 0 || levels > maxLevels) Found("level count past the raster");
      for (int f = 0; f < (cube ? 6 : 1); ++f)
        for (uint32_t l = 0; l < levels; ++l) {
          const uint64_t lw = std::max(1u, w >> l), lh = std::max(1u, h >> l);
          // Partial blocks are rounded up: a 10 by 10 level needs 3 by 3 blocks, 72 bytes at 8 per
          // block. Smaller data is accepted, larger would overrun the level.
          const uint64_t room = block ? std::max<uint64_t>(1, (lw + 3) / 4) * std::max<uint64_t>(1, (lh + 3) / 4) * block
                                      : lw * lh * bpp;
          const uint32_t bytes = n.U32();
          if (bytes > room) Found("level larger than its raster level");
          n.Skip(bytes);
        }
      s.Consume(n.Used());
      s.Skip(s.Find(0x03));
    }
  } catch (const Finding& f) {
    return f.what;
  } catch (const Stop&) {
  }
  return {};
}

std::string WalkCollision(const uint8_t* data, size_t size) {
  try {
    Span file(data, size, "collision file");
    char magic[4];
    file.Bytes(magic, 4);
    const uint32_t declared = file.U32();
    file.Skip(24);
    // The declared size starts counting after the first 8 bytes and includes the 24 just skipped,
    // so the body is declared - 24 bytes from byte 32.
    if (declared < 24) return {};
    Span b(file.Here(), declared - 24, "collision body");
    if (declared - 24 > file.Left()) Found("collision body past the file");
    const uint8_t* body = file.Here();
    const uint64_t len = declared - 24;
    // This layout has no offsets: the sections follow each other, each behind its count. A huge
    // count cannot keep the loops going, as each step consumes bytes and fails at the body's end.
    if (magic[3] == 'L') {
      b.Skip(40);
      const uint32_t spheres = b.U32();
      for (uint32_t i = 0; i < spheres; ++i) { b.Skip(16); if (b.U8() >= 179) Found("surface"); b.Skip(3); }
      const uint32_t lines = b.U32();
      b.Skip(24 * uint64_t{lines});
      const uint32_t boxes = b.U32();
      for (uint32_t i = 0; i < boxes; ++i) { b.Skip(24); if (b.U8() >= 179) Found("surface"); b.Skip(3); }
      const uint32_t verts = b.U32();
      b.Skip(12 * uint64_t{verts});
      const uint32_t faces = b.U32();
      if (spheres > 0xFFFF || boxes > 0xFFFF || verts > 0xFFFF || faces > 0xFFFF || lines > 0xFF)
        Found("count truncated by the game");
      for (uint32_t i = 0; i < faces; ++i) {
        for (int k = 0; k < 3; ++k)
          if (b.U32() >= verts) Found("face corner outside the vertices");
        if (b.U8() >= 179) Found("surface");
        b.Skip(3);
      }
      return {};
    }
    if (magic[3] != '2' && magic[3] != '3') return {};
    const bool v3 = magic[3] == '3';
    // The fields read below add up to 40 + 8 + 4 + 24 = 76 bytes; the three extra words of '3'
    // make 88.
    const uint64_t header = v3 ? 88 : 76;
    if (len < header) return {};
    Span h(body, header, "collision header");
    h.Skip(40);
    const uint16_t spheres = h.U16(), boxes = h.U16(), faces = h.U16();
    const uint8_t lines = h.U8();
    h.Skip(1);
    const uint32_t flags = h.U32();
    uint32_t off[6];
    for (auto& o : off) o = h.U32();
    const uint32_t shadowFaces = v3 ? h.U32() : 0;
    const uint32_t shadowVerts = v3 ? h.U32() : 0, shadowFaceAt = v3 ? h.U32() : 0;
    // An offset becomes a pointer into the body; everything read there must be inside it.
    auto at = [&](uint32_t o, uint64_t count, uint64_t item) -> Span {
      // Offsets count from byte 4 of the file, while the body starts at byte 32. An offset of 116
      // lands at 88, right behind the longer header; 0 gives -28 and is reported, which is why the
      // sum is signed.
      const int64_t p = int64_t{o} + 4 - 32;
      // The offset of an empty section is not looked at, so it may hold any value.
      if (count == 0) return Span(body, 0, "empty section");
      if (p < int64_t(header) || uint64_t(p) > len) Found("section offset outside the body");
      return Span(body + p, len - uint64_t(p), "collision body");
      (void)item;
    };
    Span sp = at(off[0], spheres, 20);
    for (int i = 0; i < spheres; ++i) { sp.Skip(16); if (sp.U8() >= 179) Found("surface"); sp.Skip(3); }
    at(off[2], lines, 32).Skip(32 * uint64_t{lines});
    Span bx = at(off[1], boxes, 28);
    for (int i = 0; i < boxes; ++i) { bx.Skip(24); if (bx.U8() >= 179) Found("surface"); bx.Skip(3); }
    auto mesh = [&](uint32_t faceAt, uint64_t count, uint32_t vertAt) {
      Span fs = at(faceAt, count, 8);
      uint32_t top = 0;
      for (uint64_t i = 0; i < count; ++i) {
        // The vertex count is not stored, so it is derived from the highest corner index. A top of
        // 9 means 10 vertices, 60 bytes at 6 each.
        top = std::max({top, uint32_t{fs.U16()}, uint32_t{fs.U16()}, uint32_t{fs.U16()}});
        if (fs.U8() >= 179) Found("surface");
        fs.Skip(1);
      }
      // Without faces top stays 0 and would still demand one vertex, so the check is left out.
      if (count) at(vertAt, 1, 6).Skip(6 * (uint64_t{top} + 1));
    };
    mesh(off[4], faces, off[3]);
    if (v3) mesh(shadowFaceAt, shadowFaces, shadowVerts);
    // Groups lie backwards from the faces: the count in the 4 bytes before them, the 28-byte
    // groups before that. With faces at 200 and 2 groups, the count is at 196 and the groups start
    // at 140. The mesh call above must come first, as it proves that the faces' offset is within
    // the body.
    if ((flags & 8) && faces) {
      const int64_t faceAt = int64_t{off[4]} + 4 - 32;
      if (faceAt - 4 < int64_t(header)) Found("face group count before the faces");
      uint32_t groups;
      std::memcpy(&groups, body + faceAt - 4, 4);
      if (int64_t(groups) * 28 > faceAt - 4 - int64_t(header)) Found("face groups before the body");
      Span g(body + faceAt - 4 - 28 * int64_t(groups), 28 * uint64_t(groups), "face groups");
      for (uint32_t i = 0; i < groups; ++i) {
        g.Skip(24);
        const uint16_t first = g.U16(), last = g.U16();
        // Both ends are inclusive, so last must be below the face count and a group always covers
        // at least one face.
        if (first > last || last >= faces) Found("face group outside the faces");
      }
    } else if (flags & 8) {
      Found("face groups without faces");
    }
    // Zero marks this section as absent. The count of 1 makes the offset itself checked even when
    // there are no faces; the Skip then covers 10 bytes per face.
    if (off[5] != 0) at(off[5], 1, 10).Skip(10 * uint64_t{faces});
  } catch (const Finding& f) {
    return f.what;
  }
  return {};
}

}  // namespace qv::test::rwwalk
