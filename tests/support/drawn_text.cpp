/*
 * Reads text and plain rectangles back out of ImGui's finished draw data. Runs() maps each baked
 * glyph by its place in the font atlas, walks the indices of every draw command, recognises glyph
 * quads by their texture coordinates and joins neighbouring quads into runs. DrawnGlyphsOf() finds
 * a run again by its list and first index, so it needs the same draw data the run came from.
 * Everything that looks at glyphs or fills uses the atlas of the current ImGui context, which must
 * be the one that drew the data.
 */
#include "support/drawn_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "imgui_internal.h"

namespace qv::test {
namespace {

using UvKey = std::tuple<long, long, long, long>;
// Holds the same glyph in two units: height and top in pixels at the baked size, stemTexels and
// texelHeight in atlas texels. Runs() scales either kind by the height of the drawn quad.
struct Baked {
  float size;
  float height;  // the glyph's height in pixels at `size`
  float stemTexels;  // a capital's or figure's tallest ink column, in texels; 0 for other glyphs
  float texelHeight;
  float top;  // the glyph's top below its line's top, in pixels at `size`
  unsigned codepoint;
};

// Whole texels make an exact map key where floating-point coordinates would not: 0.25 of a 512
// texel texture is 128, and a tiny error in the coordinate rounds away.
long Texel(float uv, int extent) { return std::lround(uv * static_cast<float>(extent)); }

// Glyphs with a stem from the baseline to the capital height.
bool HasCapitalStem(unsigned c) {
  // Other characters get a stem of 0, which Runs() takes as no measurement.
  for (const char* p = "BDEFHIKLMNPRT14"; *p != '\0'; ++p)
    if (c == static_cast<unsigned char>(*p)) return true;
  return false;
}

// Does no bounds check, so callers must pass a texel inside the texture. Alpha8 has one byte per
// texel; otherwise coverage is the fourth byte.
float Coverage(const ImTextureData* tex, int x, int y) {
  const unsigned char* px = tex->Pixels + (static_cast<size_t>(y) * tex->Width + x) * tex->BytesPerPixel;
  return (tex->Format == ImTextureFormat_Alpha8 ? px[0] : px[3]) / 255.0f;
}

// The glyph's ink height in texels: each row's strongest coverage against the
// glyph's strongest, summed down the rows. The atlas blurs glyphs
// sideways (horizontal oversampling), never up and down, so a stem's rows
// keep their share of the peak and the top and bottom rows their part.
float StemTexels(const ImTextureData* tex, long x0, long y0, long x1, long y1) {
  // The right and bottom edges are exclusive, so they may equal the texture's size.
  if (tex == nullptr || tex->Pixels == nullptr || x0 < 0 || y0 < 0 || x1 > tex->Width || y1 > tex->Height) return 0.0f;
  std::vector<float> rows;
  float peak = 0.0f;
  for (long y = y0; y < y1; ++y) {
    float row = 0.0f;
    for (long x = x0; x < x1; ++x) row = std::max(row, Coverage(tex, static_cast<int>(x), static_cast<int>(y)));
    rows.push_back(row);
    peak = std::max(peak, row);
  }
  // A glyph without ink has no peak to divide by.
  if (peak <= 0.0f) return 0.0f;
  float sum = 0.0f;
  // Rows of 0.4, 0.8, 0.8 and 0.2 have a peak of 0.8 and add up to 0.5 + 1 + 1 + 0.25 = 2.75
  // texels.
  for (const float r : rows) sum += r / peak;
  return sum;
}

// Every baked glyph by its place in the atlas.
std::map<UvKey, Baked> BakedGlyphs() {
  std::map<UvKey, Baked> out;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  if (atlas == nullptr || atlas->Builder == nullptr || atlas->TexData == nullptr) return out;
  const int w = atlas->TexData->Width, h = atlas->TexData->Height;
  ImStableVector<ImFontBaked, 32>& pool = atlas->Builder->BakedPool;
  for (int i = 0; i < pool.Size; ++i) {
    const ImFontBaked& b = pool[i];
    for (const ImFontGlyph& g : b.Glyphs) {
      // Spaces are not visible glyphs and get no quad, so "Save file" is read back as "Savefile".
      // Leaving out flat glyphs also keeps the later divisions by height from dividing by zero.
      if (!g.Visible || g.Y1 <= g.Y0) continue;
      const long x0 = Texel(g.U0, w), y0 = Texel(g.V0, h), x1 = Texel(g.U1, w), y1 = Texel(g.V1, h);
      const float stem = HasCapitalStem(g.Codepoint) ? StemTexels(atlas->TexData, x0, y0, x1, y1) : 0.0f;
      out[{x0, y0, x1, y1}] = {b.Size, g.Y1 - g.Y0, stem, static_cast<float>(y1 - y0), g.Y0, g.Codepoint};
    }
  }
  return out;
}

std::string ListName(const ImDrawList* list) {
  return list->_OwnerName != nullptr ? list->_OwnerName : "";
}

// The four corners of the quad ImGui writes as (0,1,2)(0,2,3) at `at`, when
// the six indices there are one axis-aligned quad.
bool QuadAt(const ImDrawList* list, const ImDrawCmd& cmd, unsigned at, const ImDrawVert** v) {
  // `at` counts from the start of the list's index buffer. All six indices must belong to this
  // command, or the quad would be pieced together from two.
  if (at + 6 > cmd.IdxOffset + cmd.ElemCount) return false;
  const ImDrawIdx* idx = list->IdxBuffer.Data + at;
  if (idx[3] != idx[0] || idx[4] != idx[2]) return false;
  // Indices are relative to the command's vertex offset, which is not zero once a list has
  // outgrown 16-bit indices.
  const unsigned base = cmd.VtxOffset;
  for (int k = 0; k < 3; ++k) v[k] = &list->VtxBuffer[static_cast<int>(base + idx[k])];
  v[3] = &list->VtxBuffer[static_cast<int>(base + idx[5])];
  // The corners run top left, top right, bottom right, bottom left. The strict comparisons turn
  // away empty and mirrored quads, and a quad whose corners differ in colour is refused too.
  return v[0]->pos.y == v[1]->pos.y && v[1]->pos.x == v[2]->pos.x && v[2]->pos.y == v[3]->pos.y &&
         v[3]->pos.x == v[0]->pos.x && v[0]->pos.x < v[1]->pos.x && v[0]->pos.y < v[3]->pos.y &&
         v[0]->col == v[1]->col && v[0]->col == v[2]->col && v[0]->col == v[3]->col;
}

// Undoes the sRGB encoding, because the luminance weights apply to linear light.
float Linear(unsigned c) {
  const float s = static_cast<float>(c) / 255.0f;
  return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
}
// Alpha is ignored, so a translucent colour has to go through Over() first.
float Luminance(ImU32 c) {
  return 0.2126f * Linear((c >> IM_COL32_R_SHIFT) & 0xFF) + 0.7152f * Linear((c >> IM_COL32_G_SHIFT) & 0xFF) +
         0.0722f * Linear((c >> IM_COL32_B_SHIFT) & 0xFF);
}

}  // namespace

namespace {

std::vector<DrawnTextRun> Runs(const ImDrawData* data, bool byLine) {
  std::vector<DrawnTextRun> runs;
  if (data == nullptr) return runs;
  const std::map<UvKey, Baked> glyphs = BakedGlyphs();
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  for (int li = 0; li < data->CmdListsCount; ++li) {
    const ImDrawList* list = data->CmdLists[li];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr) continue;
      // A command may still name the atlas's texture from before it grew:
      // the glyphs kept their pixels, its UVs are in that texture's size.
      const ImTextureData* tex = cmd.TexRef._TexData != nullptr ? cmd.TexRef._TexData : atlas->TexData;
      const int w = tex->Width, h = tex->Height;
      // Starts afresh for each command, so a run never spans two. That keeps one clip rectangle
      // true for the whole run and lets DrawnGlyphsOf() find it within a single command.
      size_t open = SIZE_MAX;
      unsigned openEnd = 0;
      float lastTop = 0.0f, lastX = 0.0f;  // the previous glyph's line top and left edge
      for (unsigned at = cmd.IdxOffset; at + 3 <= cmd.IdxOffset + cmd.ElemCount;) {
        const ImDrawVert* v[4];
        if (!QuadAt(list, cmd, at, v)) {
          // Something other than a quad is passed one triangle at a time, so a quad right behind
          // it is still found.
          at += 3;
          continue;
        }
        const auto g = glyphs.find({Texel(v[0]->uv.x, w), Texel(v[0]->uv.y, h), Texel(v[2]->uv.x, w),
                                    Texel(v[2]->uv.y, h)});
        if (g == glyphs.end()) {
          // Skipping a quad that is no glyph leaves openEnd behind `at`, so the next glyph opens a
          // new run.
          at += 6;
          continue;
        }
        // A glyph baked at size 16 with a height of 10 and drawn 15 high has been scaled by 1.5,
        // which makes the text size 24.
        const float size = g->second.size * (v[3]->pos.y - v[0]->pos.y) / g->second.height;
        // Where the line's top moves or the pen steps back left, a new line
        // or another call's copy of a text starts.
        const float lineTop = v[0]->pos.y - g->second.top * (v[3]->pos.y - v[0]->pos.y) / g->second.height;
        // Tall and low letters start at different heights, so the line's top is compared and not
        // the quad's. A quarter of a pixel is allowed for rounding.
        const bool sameLine = std::fabs(lineTop - lastTop) < 0.25f && v[0]->pos.x >= lastX;
        lastTop = lineTop, lastX = v[0]->pos.x;
        const bool joins = open != SIZE_MAX && openEnd == at && runs[open].colour == v[0]->col &&
                           std::fabs(runs[open].size - size) < 0.25f && (!byLine || sameLine);
        if (!joins) {
          DrawnTextRun r;
          r.list = ListName(list);
          r.listIndex = li;
          r.size = size;
          r.colour = v[0]->col;
          // The box starts as the first glyph's own, since the min and max below can only widen
          // it.
          r.box = {v[0]->pos.x, v[0]->pos.y, v[2]->pos.x, v[2]->pos.y};
          r.clip = {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w};
          r.firstIndex = static_cast<int>(at);
          runs.push_back(r);
          open = runs.size() - 1;
        }
        DrawnTextRun& run = runs[open];
        // If 10 of a glyph's 14 texels are stem and it is drawn 21 pixels high, the capital
        // measures 15 pixels. The run keeps its largest.
        if (g->second.stemTexels > 0.0f && g->second.texelHeight > 0.0f)
          run.capitalPx = std::max(run.capitalPx,
                                   g->second.stemTexels * (v[3]->pos.y - v[0]->pos.y) / g->second.texelHeight);
        run.box.x0 = std::min(run.box.x0, v[0]->pos.x);
        run.box.y0 = std::min(run.box.y0, v[0]->pos.y);
        run.box.x1 = std::max(run.box.x1, v[2]->pos.x);
        run.box.y1 = std::max(run.box.y1, v[2]->pos.y);
        ++run.glyphs;
        // A character beyond ASCII counts as a glyph but is left out of the text, so the text can
        // be shorter than the glyph count.
        if (g->second.codepoint < 0x80) run.text += static_cast<char>(g->second.codepoint);
        at += 6;
        openEnd = at;
      }
    }
  }
  return runs;
}

}  // namespace

std::vector<DrawnTextRun> DrawnTextRuns(const ImDrawData* data) { return Runs(data, false); }
std::vector<DrawnTextRun> DrawnTextLines(const ImDrawData* data) { return Runs(data, true); }

std::vector<DrawnGlyph> DrawnGlyphsOf(const ImDrawData* data, const DrawnTextRun& run) {
  std::vector<DrawnGlyph> out;
  if (data == nullptr || run.listIndex < 0 || run.listIndex >= data->CmdListsCount) return out;
  const ImDrawList* list = data->CmdLists[run.listIndex];
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const unsigned first = static_cast<unsigned>(run.firstIndex);
  for (const ImDrawCmd& cmd : list->CmdBuffer) {
    // Picks the command whose index range holds the run's first index.
    if (cmd.UserCallback != nullptr || first < cmd.IdxOffset || first >= cmd.IdxOffset + cmd.ElemCount) continue;
    const ImTextureData* tex = cmd.TexRef._TexData != nullptr ? cmd.TexRef._TexData : atlas->TexData;
    const float w = static_cast<float>(tex->Width), h = static_cast<float>(tex->Height);
    for (int k = 0; k < run.glyphs; ++k) {
      const ImDrawVert* v[4];
      // The glyphs of a run follow one another without a gap, so glyph k starts 6k indices after
      // the first.
      if (!QuadAt(list, cmd, first + 6u * static_cast<unsigned>(k), v)) break;
      DrawnGlyph g;
      g.box = {v[0]->pos.x, v[0]->pos.y, v[2]->pos.x, v[2]->pos.y};
      // Multiplying by the size of the texture the command names gives atlas texels, left
      // unrounded here.
      g.tx0 = v[0]->uv.x * w, g.ty0 = v[0]->uv.y * h, g.tx1 = v[2]->uv.x * w, g.ty1 = v[2]->uv.y * h;
      out.push_back(g);
    }
  }
  return out;
}

float AtlasCoverage(int tx, int ty) {
  const ImTextureData* tex = ImGui::GetIO().Fonts->TexData;
  if (tex == nullptr || tex->Pixels == nullptr || tx < 0 || ty < 0 || tx >= tex->Width || ty >= tex->Height) return 0.0f;
  return Coverage(tex, tx, ty);
}

std::vector<DrawnFill> DrawnFills(const ImDrawData* data) {
  std::vector<DrawnFill> fills;
  if (data == nullptr) return fills;
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  for (int li = 0; li < data->CmdListsCount; ++li) {
    const ImDrawList* list = data->CmdLists[li];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr) continue;
      for (unsigned at = cmd.IdxOffset; at + 3 <= cmd.IdxOffset + cmd.ElemCount;) {
        const ImDrawVert* v[4];
        // ImGui gives untextured shapes the coordinates of the atlas's white pixel, copied
        // unchanged, so an exact comparison holds.
        if (!QuadAt(list, cmd, at, v) || v[0]->uv.x != white.x || v[0]->uv.y != white.y ||
            v[2]->uv.x != white.x || v[2]->uv.y != white.y) {
          at += 3;
          continue;
        }
        DrawnFill f;
        f.listIndex = li;
        f.firstIndex = static_cast<int>(at);
        f.box = {v[0]->pos.x, v[0]->pos.y, v[2]->pos.x, v[2]->pos.y};
        f.clip = {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w};
        f.colour = v[0]->col;
        fills.push_back(f);
        at += 6;
      }
    }
  }
  return fills;
}

float ContrastRatio(ImU32 a, ImU32 b) {
  const float la = Luminance(a), lb = Luminance(b);
  // Taking the larger luminance on top makes the order of the colours irrelevant. Black and white
  // give 1.05 / 0.05 = 21, and equal colours give 1.
  return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

ImU32 Over(ImU32 top, ImU32 below) {
  // The lower colour counts as opaque whatever its alpha, and so does the result. White with alpha
  // 128 over black gives 128 in each channel.
  const float a = static_cast<float>((top >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
  auto mix = [&](int shift) {
    const float t = static_cast<float>((top >> shift) & 0xFF), b = static_cast<float>((below >> shift) & 0xFF);
    return static_cast<ImU32>(std::lround(t * a + b * (1.0f - a))) << shift;
  };
  return mix(IM_COL32_R_SHIFT) | mix(IM_COL32_G_SHIFT) | mix(IM_COL32_B_SHIFT) | (0xFFu << IM_COL32_A_SHIFT);
}

}  // namespace qv::test
