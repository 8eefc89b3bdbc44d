// The game-data readers on synthetic archives and scripts: the bounded VER2
// directory, anim\cuts.img and models\cutscene.img indexes, main.scm's scene
// interiors, the csplay.dff lookup, the game folder, and the running game's
// archive and texture-dictionary lookups.
#include <gtest/gtest.h>

#include "cutscene/cutscene_fixture.h"
#include "world/cutscene/game_data.h"
#include "world/cutscene/img_directory.h"

namespace qv::test {
namespace {

using namespace cutscene_sim;

// Gathers the entry names into a list and puts the reader's status in *st. The visitor never ends
// the walk, so only the directory itself can stop it; names read before a failure stay in the
// list, which lets a test check the partial result and the status together.
std::vector<std::string> Names(const std::vector<uint8_t>& img, uint32_t max, ImgDirStatus* st) {
  std::vector<std::string> out;
  *st = ReadImgDirectory(img.data(), img.size(), max, [&](const ImgEntry& e) {
    out.push_back(e.name);
    return true;
  });
  return out;
}

// Zero entries, or one more than the caller's limit, is refused before any entry is visited. A
// count equal to the limit passes that check, so 20000 with a single entry present fails later, as
// a short entry.
TEST(ImgDirectory, CountLimitsShortEntriesAndUnterminatedNames) {
  ImgDirStatus st;
  EXPECT_TRUE(Names(Img({}, 0), 20000, &st).empty());
  EXPECT_EQ(st, ImgDirStatus::kBadCount);
  EXPECT_TRUE(Names(Img({"A.CUT"}, 20001), 20000, &st).empty());
  EXPECT_EQ(st, ImgDirStatus::kBadCount);
  Names(Img({"A.CUT"}, 20000), 20000, &st);
  EXPECT_EQ(st, ImgDirStatus::kShortEntry);
  // Three entries take 8 + 3 * 32 = 104 bytes. At 103 the first two are still delivered, and only
  // the third is reported short.
  std::vector<uint8_t> img = Img({"A.CUT", "B.CUT", "C.CUT"});
  img.resize(img.size() - 1);  // the last entry is one byte short
  EXPECT_EQ(Names(img, 20000, &st), (std::vector<std::string>{"A.CUT", "B.CUT"}));
  EXPECT_EQ(st, ImgDirStatus::kShortEntry);
  // Twenty-four characters fill the name field completely and leave no room for a NUL, so the
  // reader has to bound the name by the field's width.
  const std::string full24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
  EXPECT_EQ(Names(Img({full24}), 20000, &st), (std::vector<std::string>{full24}));
  // Unterminated and followed by another entry: the name stops at its field's end.
  EXPECT_EQ(Names(Img({full24, "B.CUT"}), 20000, &st), (std::vector<std::string>{full24, "B.CUT"}));
  EXPECT_EQ(st, ImgDirStatus::kDone);
  // The visitor stops the walk; each entry it got carried its own fields.
  const std::vector<uint8_t> three = Img({"LONGER_THAN_SSO_NAME.CUT", "B.CUT", "C.CUT"});
  // The visitor returns false once it holds two names, so the third entry is never delivered. A
  // walk ended by its visitor still counts as kDone, not as an error.
  std::vector<std::string> seen;
  EXPECT_EQ(ReadImgDirectory(three.data(), three.size(), 20000,
                             [&](const ImgEntry& e) { return seen.push_back(e.name), seen.size() < 2; }),
            ImgDirStatus::kDone);
  EXPECT_EQ(seen, (std::vector<std::string>{"LONGER_THAN_SSO_NAME.CUT", "B.CUT"}));
  std::vector<uint8_t> bad = Img({"A.CUT"});
  bad[3] = '1';
  Names(bad, 20000, &st);
  EXPECT_EQ(st, ImgDirStatus::kNotVer2);
  // Five bytes carry the right magic but not the whole 8-byte header, which gives a different
  // status from a wrong magic.
  Names(std::vector<uint8_t>{'V', 'E', 'R', '2', 1}, 20000, &st);
  EXPECT_EQ(st, ImgDirStatus::kNoHeader);
}

TEST(ImgDirectory, ALargeDirectoryIsReadInChunksAndAShortChunkKeepsItsWholeEntries) {
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) names.push_back("m" + std::to_string(i) + ".dff");
  const std::vector<uint8_t> img = Img(names);
  int reads = 0;
  size_t limit = img.size();
  // Acts like a file read: it returns fewer bytes than asked for near the limit and 0 at or past
  // it. Both limit and the call counter are captured by reference, so the file can be shortened
  // later without building a new source.
  auto source = [&](uint64_t offset, void* buf, size_t n) -> size_t {
    ++reads;
    if (offset >= limit) return 0;
    const size_t take = std::min<size_t>(n, limit - offset);
    std::memcpy(buf, img.data() + offset, take);
    return take;
  };
  int seen = 0;
  EXPECT_EQ(ReadImgDirectory(source, 20000, [&](const ImgEntry&) { return ++seen, true; }), ImgDirStatus::kDone);
  EXPECT_EQ(seen, 1000);
  EXPECT_EQ(reads, 3);  // the header, then 512 + 488 entries
  // The limit is 22413 bytes. After the first 512 entries the second chunk starts at 16392 and
  // gets 6021 bytes: 188 whole entries and 5 bytes over. Those 188 must still be visited, 512 +
  // 188 = 700, before the short entry is reported.
  limit = 8 + 32 * 700 + 5;  // the file ends inside entry 700
  seen = 0;
  EXPECT_EQ(ReadImgDirectory(source, 20000, [&](const ImgEntry&) { return ++seen, true; }), ImgDirStatus::kShortEntry);
  EXPECT_EQ(seen, 700);
  seen = 0;  // the visitor stops the walk
  EXPECT_EQ(ReadImgDirectory(source, 20000, [&](const ImgEntry&) { return ++seen < 3; }), ImgDirStatus::kDone);
  EXPECT_EQ(seen, 3);
}

// Members are destroyed in reverse order, so the manager goes before the simulated game it works
// on, and the log capture outlives both.
class GameDataTest : public ::testing::Test {
 protected:
  // Storing under the same path replaces the earlier file, so a test can swap an archive between
  // two calls.
  void Put(const std::string& rel, std::vector<uint8_t> bytes) { sim.os.files.files[kFolder + rel] = std::move(bytes); }
  LogCapture log;
  CutsceneSim sim;
  CutsceneManager mgr{Deps()};
};

TEST_F(GameDataTest, CutsImgIsIndexedByExtensionInUpperCase) {
  Put("/anim/cuts.img", Img({"abc.cut", "abc.ifp", "abc.dat", "a.b.cut", "noext", "x.txt", "abc.CUT"}));
  Put("/models/cutscene.img", Img({"sweet.dff", "bare", ".dff", "Ryder.TXD"}));
  mgr.IndexCutsImg();
  EXPECT_EQ(mgr.CutNames(), (std::vector<std::string>{"ABC", "A.B", "ABC"}));
  EXPECT_EQ(mgr.IfpNames(), (std::vector<std::string>{"ABC"}));
  EXPECT_EQ(mgr.DatNames(), (std::vector<std::string>{"ABC"}));
  EXPECT_TRUE(mgr.CutsImgIndexed());
  EXPECT_EQ(mgr.CastModelNames(), (std::vector<std::string>{"SWEET", "BARE", "RYDER"}));
  EXPECT_TRUE(mgr.HasCastModelFile("ryder"));
  EXPECT_FALSE(mgr.HasCastModelFile("smoke"));
  EXPECT_FALSE(mgr.HasCastModelFile(""));
  EXPECT_FALSE(mgr.HasCastModelFile(nullptr));
  EXPECT_EQ(log.Count("indexed anim\\cuts.img - 3 .CUT, 1 .IFP, 1 .DAT"), 1u);
  EXPECT_EQ(log.Count("indexed 4 cast model(s)"), 0u);
  EXPECT_EQ(log.Count("indexed 3 cast model(s) in models\\cutscene.img"), 1u);
}

TEST_F(GameDataTest, UnreadableOrForeignArchivesLeaveTheListsEmpty) {
  mgr.IndexCutsImg();
  EXPECT_FALSE(mgr.CutsImgIndexed());
  EXPECT_EQ(log.Count("anim\\cuts.img not readable - name checks disabled"), 1u);
  std::vector<uint8_t> foreign = Img({"A.CUT"});
  foreign[0] = 'X';
  Put("/anim/cuts.img", foreign);
  mgr.IndexCutsImg();
  EXPECT_TRUE(mgr.CutNames().empty());
  EXPECT_EQ(log.Count("anim\\cuts.img is not a VER2 archive"), 1u);
  // Without an index any well-formed name plays.
  mgr.Init();
  mgr.Play("ANY", 0, 0, 0, 0, 0);
  EXPECT_EQ(mgr.State(), CutsceneState::kLoading);
}

// Builds a script image: four zero bytes, then each part followed by three zeros, then the
// padding. The zeros between parts count towards the distance from a switch to its load, and the
// tail gives the last load the bytes the scanner wants after it.
std::vector<uint8_t> Scm(std::initializer_list<std::vector<uint8_t>> parts, size_t pad = 16) {
  std::vector<uint8_t> out(4, 0);
  for (const auto& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
    out.insert(out.end(), 3, 0);
  }
  out.insert(out.end(), pad, 0);
  return out;
}
// A load command of 11 bytes: two opcode bytes, the type byte 0x09 and a name field of eight,
// padded with zeros. A longer name is cut, and one of exactly eight has no NUL.
std::vector<uint8_t> Load(const std::string& name) {
  std::vector<uint8_t> v = {0xE4, 0x02, 0x09};
  for (size_t i = 0; i < 8; ++i) v.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
  return v;
}

std::unordered_map<std::string, int32_t> ScanInto(const std::vector<uint8_t>& scm) {
  std::unordered_map<std::string, int32_t> interiors;
  ScanMainScm(scm.data(), scm.size(), &interiors);
  return interiors;
}

TEST(MainScm, InteriorsComeFromTheSwitchWithin24BytesBeforeTheLoad) {
  struct Case {
    const char* what;
    std::vector<uint8_t> scm;
    std::map<std::string, int32_t> want;
  };
  // With this filler the switch starts 4 + 3 + 30 + 3 = 40 bytes before the load, outside the
  // 24-byte window.
  const std::vector<uint8_t> far(30, 0);
  const Case cases[] = {
      {"8-bit", Scm({{0xBB, 0x04, 0x04, 0x03}, Load("sweet1a")}), {{"SWEET1A", 3}}},
      {"16-bit -1", Scm({{0xBB, 0x04, 0x05, 0xFF, 0xFF}, Load("A")}), {}},
      {"16-bit 12", Scm({{0xBB, 0x04, 0x05, 12, 0}, Load("A")}), {{"A", 12}}},
      {"32-bit 33", Scm({{0xBB, 0x04, 0x06, 33, 0, 0, 0}, Load("A")}), {}},
      {"32-bit 32", Scm({{0xBB, 0x04, 0x06, 32, 0, 0, 0}, Load("A")}), {{"A", 32}}},
      {"unknown type", Scm({{0xBB, 0x04, 0x07, 1}, Load("A")}), {}},
      {"too far", Scm({{0xBB, 0x04, 0x04, 3}, far, Load("A")}), {}},
      {"first value stays", Scm({{0xBB, 0x04, 0x04, 3}, Load("A"), {0xBB, 0x04, 0x04, 5}, Load("A")}), {{"A", 3}}},
      {"eight-character name without NUL", Scm({{0xBB, 0x04, 0x04, 1}, Load("ABCDEFGH")}), {{"ABCDEFGH", 1}}},
      {"empty name", Scm({{0xBB, 0x04, 0x04, 1}, Load("")}), {}},
      {"stray opcode bytes before the load", Scm({{0xBB, 0x04, 0x04, 4, 0xE4, 0xE4, 0x02}, Load("B")}), {{"B", 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = ScanInto(c.scm);
    // Copied into an ordered map so that it has the same type as the expected value and compares
    // directly.
    const std::map<std::string, int32_t> sorted(got.begin(), got.end());
    EXPECT_EQ(sorted, c.want);
  }
}

// With the load at 4, a size of 17 makes i + 13 equal to the size and the load is skipped, though
// its 11 bytes end at 15. One more byte and it is read.
TEST(MainScm, ALoadIsReadOnlyWhenThirteenBytesFollowItsStart) {
  std::vector<uint8_t> scm = {0xBB, 0x04, 0x04, 0x02};
  const auto load = Load("ABC");
  scm.insert(scm.end(), load.begin(), load.end());  // the load starts at 4 and takes 11 bytes
  scm.resize(4 + 13);                               // i + 13 == size: not read
  EXPECT_TRUE(ScanInto(scm).empty());
  scm.push_back(0);
  EXPECT_EQ(ScanInto(scm).at("ABC"), 2);
}

TEST_F(GameDataTest, MainScmIsReadThroughTheFileSeamWithItsLimits) {
  mgr.ReadMainScm();
  EXPECT_EQ(log.Count("data\\script\\main.scm not readable"), 1u);
  Put("/data/script/main.scm", {});
  mgr.ReadMainScm();
  EXPECT_TRUE(mgr.SceneInteriors().empty());
  Put("/data/script/main.scm", Scm({{0xBB, 0x04, 0x04, 0x07}, Load("ryder1")}));
  mgr.ReadMainScm();
  EXPECT_EQ(mgr.SceneInteriors().at("RYDER1"), 7);
  EXPECT_EQ(log.Count("read main.scm - 1 cutscene(s) carry an interior"), 1u);
}

TEST_F(GameDataTest, CsplayIsFoundInGta3ImgWhateverItsCase) {
  ImgLocation loc;
  EXPECT_FALSE(FindCsplayInGta3Img(&loc));
  std::vector<uint8_t> img = Img({"a.dff", "b.dff", "CSPLAY.DFF"});
  Put("/models/gta3.img", img);
  ASSERT_TRUE(FindCsplayInGta3Img(&loc));
  EXPECT_EQ(loc.offset, 20u);
  EXPECT_EQ(loc.size, 3u);  // the streaming size
  // Entry 2 starts at 8 + 2 * 32 = 72, with its streaming size at 76 and its archive size at 78.
  // Clearing the low byte is enough because the values are small.
  img[8 + 2 * 32 + 4] = 0;  // no streaming size: the archive size counts
  Put("/models/gta3.img", img);
  ASSERT_TRUE(FindCsplayInGta3Img(&loc));
  EXPECT_EQ(loc.size, 4u);
  img[8 + 2 * 32 + 6] = 0;  // both sizes 0: missing
  Put("/models/gta3.img", img);
  EXPECT_FALSE(FindCsplayInGta3Img(&loc));
  // The only entry matches, but the header claims 200001 entries, so the directory is refused
  // before the name is looked at.
  Put("/models/gta3.img", Img({"csplay.dff"}, 200001));
  EXPECT_FALSE(FindCsplayInGta3Img(&loc));
}

TEST(GameFolder, IsTheExecutablesFolderOrDot) {
  EXPECT_EQ(FolderOfPath("gta_sa.exe"), ".");
  EXPECT_EQ(FolderOfPath("C:\\Games\\GTA\\gta_sa.exe"), "C:\\Games\\GTA");
  EXPECT_EQ(FolderOfPath("/games/gta/gta_sa.exe"), "/games/gta");
  FakeOs os;
  // The binding is declared after the fake it points to, so it is undone before the fake is
  // destroyed.
  platform::ScopedOsBinding bind(os);
  os.hostFileName = "gta_sa.exe";
  EXPECT_EQ(GameFolder(), ".");
}

TEST_F(GameDataTest, TheRunningGamesArchiveAndTextureLookups) {
  SimMemory& m = sim.Mem();
  EXPECT_EQ(FindGta3ImgArchive(), -1);
  const std::string path = "models\\gta3.img";
  m.Poke(kArchives + 48 * 2, path.c_str(), path.size() + 1);
  EXPECT_EQ(FindGta3ImgArchive(), 2);
  // The match is in record 2, but record 1 cannot be read: the lookup gives up with -1 and does
  // not step over the bad record.
  m.InjectFault(kArchives + 48 * 1);
  EXPECT_EQ(FindGta3ImgArchive(), -1);
  m.ClearFaults();

  EXPECT_EQ(FindPlayerTxdSlot(), -1);
  m.Map(0x0C000000, 0x1000);
  const uint32_t rec = 0x0C000000, objects = 0x0C000100, flags = 0x0C000800;
  // The pool record holds the object array at 0, the flag bytes at 4 and the slot count at 8.
  // Objects are 12 bytes apart with the name key at offset 8.
  m.Object(rec, 12).U32(0, objects).U32(4, flags).I32(8, 10);
  m.PokeValue<uint32_t>(kTxdPool, rec);
  const uint32_t key = CutsceneSim::Key("player");
  m.PokeValue<uint32_t>(objects + 12 * 3 + 8, key);
  // Slot 3 carries the same key as slot 5, but its top flag bit is set, so the search must pass it
  // and return 5.
  m.PokeValue<uint8_t>(flags + 3, 0x80);  // free
  m.PokeValue<uint32_t>(objects + 12 * 5 + 8, key);
  EXPECT_EQ(FindPlayerTxdSlot(), 5);
  // Slot 5 still matches, yet an implausible slot count makes the lookup refuse the whole pool.
  m.PokeValue<int32_t>(rec + 8, 40001);
  EXPECT_EQ(FindPlayerTxdSlot(), -1);
}

}  // namespace
}  // namespace qv::test
