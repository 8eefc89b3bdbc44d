// Asset channel codec and the catalogue's handlers: MANIFEST, XFER_BEGIN,
// XFER_CHUNK strays, CANCEL, RATE and the cached-path query.
#include "asset_test_support.h"

namespace qv::test {
namespace {

using assets::AssetState;

// Fills every byte of the hash with v, so a small number names a distinct hash; H(1) and H(2)
// stand for contents the tests never need to produce.
assets::AssetHash H(uint8_t v) {
  assets::AssetHash h;
  h.fill(v);
  return h;
}

// ---- codec: every inbound decoder, cut at every field boundary

TEST(AssetCodec, EveryDecoderRefusesEachCutAndReadsTheWholeMessage) {
  // The cuts listed for this message follow its fields: three u32 end at 4, 8 and 12, a u8 at 13,
  // two more u32 at 17 and 21, and the 32 hash bytes at 53. A field added to the layout moves
  // every later cut.
  const Bytes begin = XferBeginMsg(11, 22, 401, 2, H(0xAB), 2);
  // Ten bytes of head (two u32 and a u16 length) and three of payload make 13 bytes. The cut at 10
  // leaves no payload and the one at 12 leaves it a single byte short.
  const Bytes chunk = ChunkMsg(5, 9, begin.data(), 3);
  const Bytes cancel = AssetWire().u32(77).b;
  const Bytes apply1 = AssetWire().u8(1).u32(400).u32(1).u32(2).u32(411).u32(3).u8(9).b;
  struct Case {
    const char* name;
    Bytes body;
    std::vector<size_t> cuts;  // each prefix length must fail
    std::function<bool(RakNet::BitStream&)> decode;
  };
  const std::vector<Case> cases = {
      {"XFER_BEGIN", begin, {0, 4, 8, 12, 13, 17, 21, 53},
       [](RakNet::BitStream& bs) {
         assets::XferBeginMsg m;
         return assets::DecodeXferBegin(bs, &m);
       }},
      {"XFER_CHUNK", chunk, {0, 4, 8, 10, 12},
       [](RakNet::BitStream& bs) {
         assets::XferChunkMsg m;
         return assets::DecodeXferChunk(bs, &m) == assets::ChunkDecode::kOk;
       }},
      {"CANCEL", cancel, {0, 3},
       [](RakNet::BitStream& bs) {
         uint32_t id = 0;
         return assets::DecodeCancel(bs, &id);
       }},
      {"APPLY instance", apply1, {0, 1, 5, 9, 13, 21},
       [](RakNet::BitStream& bs) {
         assets::ApplyMsg m;
         return assets::DecodeApply(bs, &m);
       }},
  };
  for (const Case& c : cases) {
    for (size_t cut : c.cuts) {
      // The prefix gets a buffer of its own, so the stream's length ends exactly at the cut and
      // the decoder has to notice the end by itself.
      Bytes part(c.body.begin(), c.body.begin() + cut);
      RakNet::BitStream bs(part.data(), static_cast<uint32_t>(part.size()), true);
      EXPECT_FALSE(c.decode(bs)) << c.name << " cut at " << cut;
    }
    RakNet::BitStream bs(c.body.data(), static_cast<uint32_t>(c.body.size()), true);
    EXPECT_TRUE(c.decode(bs)) << c.name;
  }

  RakNet::BitStream bs(begin.data(), static_cast<uint32_t>(begin.size()), true);
  assets::XferBeginMsg m;
  ASSERT_TRUE(assets::DecodeXferBegin(bs, &m));
  EXPECT_EQ(m.transferId, 11u);
  EXPECT_EQ(m.meta.assetId, 22u);
  EXPECT_EQ(m.meta.version, 7u);
  EXPECT_EQ(m.meta.kind, 3);
  EXPECT_EQ(m.meta.size, 401u);
  EXPECT_EQ(m.meta.chunkCount, 2u);
  EXPECT_EQ(m.meta.sha256, H(0xAB));
  EXPECT_EQ(m.meta.flags, 2);
  EXPECT_EQ(m.meta.chunkSize, 400);

  RakNet::BitStream as(apply1.data(), static_cast<uint32_t>(apply1.size()), true);
  assets::ApplyMsg a;
  ASSERT_TRUE(assets::DecodeApply(as, &a));
  EXPECT_EQ(a.modelHint, 411u);
  EXPECT_EQ(a.colAssetId, 3u);
  EXPECT_EQ(a.entityKind, 0) << "an entity kind above 3 counts as 0";
  // GLOBAL: a missing collision id stays 0.
  const Bytes apply0 = AssetWire().u8(0).u32(400).u32(1).u32(2).b;
  RakNet::BitStream gs(apply0.data(), static_cast<uint32_t>(apply0.size()), true);
  // The same struct is decoded into again while it still holds collision id 3 from the instance
  // message. The 0 expected below therefore shows that the decoder resets the field and does not
  // merely leave it alone.
  ASSERT_TRUE(assets::DecodeApply(gs, &a));
  EXPECT_EQ(a.colAssetId, 0u);
}

// A bad length has a result of its own, apart from a message that is cut short. 512 is the last
// length accepted, and 0 and 513 are the nearest values outside the range.
TEST(AssetCodec, ChunkLengthOutsideOneTo512IsABadLength) {
  Bytes payload(513, 0x5A);
  for (uint16_t len : {uint16_t{0}, uint16_t{513}}) {
    // The message carries as many payload bytes as its length claims, so nothing is cut and only
    // the length itself can be the reason for the refusal.
    Bytes msg = AssetWire().u32(1).u32(0).u16(len).raw(payload.data(), len).b;
    RakNet::BitStream bs(msg.data(), static_cast<uint32_t>(msg.size()), true);
    assets::XferChunkMsg m;
    EXPECT_EQ(assets::DecodeXferChunk(bs, &m), assets::ChunkDecode::kBadLength) << len;
  }
  Bytes msg = AssetWire().u32(1).u32(0).u16(512).raw(payload.data(), 512).b;
  RakNet::BitStream bs(msg.data(), static_cast<uint32_t>(msg.size()), true);
  assets::XferChunkMsg m;
  EXPECT_EQ(assets::DecodeXferChunk(bs, &m), assets::ChunkDecode::kOk);
  EXPECT_EQ(m.length, 512);
}

// Walks every cut from 0 to the full message. The count takes 2 bytes and an entry 41 (two u32, a
// u8 and the 32-byte hash), so the first entry is whole from 43 bytes and the second from 84.
// Entries read before the cut are kept, and the complete flag tells the caller whether to trust
// the list as a whole.
TEST(AssetCodec, ManifestKeepsTheEntriesBeforeACut) {
  const std::vector<assets::ManifestEntry> e = {{1, 2, 3, H(1)}, {4, 5, 6, H(2)}};
  const Bytes full = ManifestMsg(e);
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    Bytes part(full.begin(), full.begin() + cut);
    RakNet::BitStream bs(part.data(), static_cast<uint32_t>(part.size()), true);
    assets::ManifestMsg m = assets::DecodeManifest(bs);
    EXPECT_EQ(m.haveCount, cut >= 2) << cut;
    EXPECT_EQ(m.complete, cut == full.size()) << cut;
    EXPECT_EQ(m.entries.size(), cut >= 84 ? 2u : cut >= 43 ? 1u : 0u) << cut;
  }
}

// The first byte is the message number and integers follow with the low byte first: 258 is 0x0102
// and goes out as 2, 1, 0, 0. The missing list has a 16-bit count before its ids, and an empty
// list still writes that count as 0.
TEST(AssetCodec, EncodersWriteTheWireLayout) {
  const uint32_t ids[] = {0x01020304, 5};
  EXPECT_EQ(assets::EncodeMissing(ids), (Bytes{3, 2, 0, 4, 3, 2, 1, 5, 0, 0, 0}));
  EXPECT_EQ(assets::EncodeMissing({}), (Bytes{3, 0, 0}));
  EXPECT_EQ(assets::EncodeTransferResult(0x0A0B0C0D, true), (Bytes{4, 0x0D, 0x0C, 0x0B, 0x0A, 1}));
  EXPECT_EQ(assets::EncodeCancel(258), (Bytes{5, 2, 1, 0, 0}));
  EXPECT_EQ(assets::EncodeApplyResult(1, 2, 1, 0x10000, 1), (Bytes{7, 1, 2, 0, 0, 0, 1, 0, 0, 1, 0, 1}));
  EXPECT_EQ(assets::EncodeRate(0x1234), (Bytes{9, 0x34, 0x12}));
}

// A negative setting is read as a huge unsigned number, so -1 ends at the cap of 65535 exactly as
// 100000 does. 0 passes through unchanged.
TEST(AssetCodec, RateSettingIsCappedAsUnsigned) {
  EXPECT_EQ(assets::RateFromSetting(100000), 65535);
  EXPECT_EQ(assets::RateFromSetting(-1), 65535);
  EXPECT_EQ(assets::RateFromSetting(0), 0);
  EXPECT_EQ(assets::RateFromSetting(512), 512);
}

// ---- the manager

class Catalogue : public AssetFixture {};

// The expected list fixes the order across both manifests: RATE, then MISSING for id 1, then
// MISSING for id 2 with no second RATE. The setting of 100000 also shows the cap being applied on
// the way out.
TEST_F(Catalogue, FirstManifestSendsRateBeforeMissingLaterOnesDoNot) {
  config.Set("asset_download_limit_kbps", "100000");
  Start();
  Manifest({{1, 1, 0, H(1)}});
  Manifest({{2, 1, 0, H(2)}});
  const uint32_t one[] = {1};
  const uint32_t two[] = {2};
  EXPECT_EQ(sender.Take(), (std::vector<Bytes>{assets::EncodeRate(65535), assets::EncodeMissing(one),
                                               assets::EncodeMissing(two)}));
  EXPECT_EQ(mgr->GetDownloadStats().manifestsReceived, 2u);
}

TEST_F(Catalogue, EmptyManifestIsCountedAndAnsweredWithMissingZero) {
  Start();
  Manifest({});
  const auto sent = sender.Take();
  // Two messages, because the first manifest after a start also sends RATE; the answer to the
  // manifest itself is the second one.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], assets::EncodeMissing({}));
  EXPECT_EQ(mgr->GetDownloadStats().manifestsReceived, 1u);
  EXPECT_NE(mgr->GetDownloadStats().lastManifestTick, 0u);
}

TEST_F(Catalogue, CutManifestKeepsEntriesButNeitherCountsNorReplies) {
  Start();
  // An empty manifest first uses up the one-time RATE message, so any message seen after the cut
  // manifest would have to be an answer to it.
  Manifest({});
  sender.Take();
  Bytes msg = ManifestMsg({{1, 1, 0, H(1)}, {2, 1, 0, H(2)}});
  // Five bytes less leaves 79 of 84: entry 1 ends at 43 and is whole, entry 2 has lost the end of
  // its hash and is not taken over.
  msg.resize(msg.size() - 5);
  Feed([&](RakNet::BitStream& bs) { mgr->OnManifest(bs); }, msg);
  EXPECT_TRUE(sender.Take().empty());
  EXPECT_EQ(mgr->GetDownloadStats().manifestsReceived, 1u);
  assets::AssetCatalogEntry e;
  EXPECT_TRUE(mgr->GetEntry(1, &e));
  EXPECT_FALSE(mgr->GetEntry(2, &e));
}

TEST_F(Catalogue, CachedAssetIsLeftOutVanishedOneListedDuplicateListedTwice) {
  Start();
  const Bytes a = Pattern(1000, 1), b = Pattern(900, 2);
  ASSERT_TRUE(cache.Store(HashOf(a), a.data(), a.size()));
  ASSERT_TRUE(cache.Store(HashOf(b), b.data(), b.size()));
  // Both stored files are left out of the reply. Id 3 appears twice in the manifest and the reply
  // repeats it, since the list is built per manifest entry and not per id.
  Manifest({{1, 1, 0, HashOf(a)}, {2, 1, 0, HashOf(b)}, {3, 1, 0, H(9)}, {3, 1, 0, H(9)}});
  auto sent = sender.Take();
  const uint32_t first[] = {3, 3};
  EXPECT_EQ(sent.back(), assets::EncodeMissing(first));

  // Deletes the file behind the cache's back. The next manifest has to look at the disk again,
  // because what the cache remembered about the file would still call asset 2 present.
  ASSERT_EQ(std::remove(CachedFile(b).c_str()), 0);
  Manifest({{1, 1, 0, HashOf(a)}, {2, 1, 0, HashOf(b)}});
  const uint32_t second[] = {2};
  EXPECT_EQ(sender.Take().back(), assets::EncodeMissing(second));
  // This count is over catalogue ids, so the doubled id 3 counts once. Id 3 is missing from the
  // second manifest but still counted: a manifest adds to the catalogue and does not replace it.
  EXPECT_EQ(mgr->GetDownloadStats().entriesNotCached, 2u);  // 2 and 3
}

TEST_F(Catalogue, CountsEntriesAndThoseTheCallerTakesAsCached) {
  Start();
  const Bytes a = Pattern(1000, 1);
  ASSERT_TRUE(cache.Store(HashOf(a), a.data(), a.size()));
  Manifest({{1, 1, 0, HashOf(a)}, {2, 1, 0, H(8)}, {3, 1, 0, H(9)}});
  size_t known = 0, cached = 0;
  mgr->CountCatalogue([](uint8_t state) { return state == static_cast<uint8_t>(assets::AssetState::Cached); },
                      &known, &cached);
  EXPECT_EQ(known, 3u);
  EXPECT_EQ(cached, 1u);
  // The second call reuses the same variables. Getting 3 and not 6 shows that the outputs are
  // overwritten, and the predicate alone decides what counts as cached.
  mgr->CountCatalogue([](uint8_t) { return false; }, &known, &cached);
  EXPECT_EQ(known, 3u);
  EXPECT_EQ(cached, 0u);
}

TEST_F(Catalogue, CatalogueHoldsAtMostItsCapOfIds) {
  // The manager is put together by hand here so that the cap can be set in its dependencies. The
  // transfer manager comes first because the dependencies hold a plain pointer to it.
  transfers = std::make_unique<assets::TransferManager>(cache, limits);
  assets::AssetManagerDeps deps;
  deps.sender = &sender;
  deps.cache = &cache;
  deps.transfers = transfers.get();
  deps.config = &config;
  deps.memWatch = &mem;
  deps.catalogueCap = 3;
  mgr = std::make_unique<assets::AssetManager>(deps);
  mgr->Init(cacheDir);
  Manifest({{1, 1, 0, H(1)}, {2, 1, 0, H(1)}, {3, 1, 0, H(1)}, {4, 1, 0, H(1)}});
  // With a cap of 3 the fourth id is dropped from the reply as well as from the catalogue, so the
  // server is not asked for an asset the manager could not track.
  const uint32_t listed[] = {1, 2, 3};
  EXPECT_EQ(sender.Take().back(), assets::EncodeMissing(listed));
  assets::AssetCatalogEntry e;
  EXPECT_FALSE(mgr->GetEntry(4, &e));
  // A known id is still updated when the catalogue is full.
  Manifest({{2, 9, 0, H(2)}});
  ASSERT_TRUE(mgr->GetEntry(2, &e));
  EXPECT_EQ(e.meta.version, 9u);
}

// A size must lie between 1 and 1 << 27, and the chunk count must be the size divided by 400,
// rounded up. 401 bytes need exactly 2 chunks, so 1 is refused, and 400 bytes with 2 chunks are
// refused as well. The case one byte past the limit has a correct count, so only its size can
// refuse it.
TEST_F(Catalogue, XferBeginSizeAndChunkCountRules) {
  Start();
  struct Case {
    uint32_t size, chunks;
    bool admitted;
  } cases[] = {
      {0, 0, false},
      {1u << 27, (1u << 27) / 400 + 1, true},
      {(1u << 27) + 1, ((1u << 27) + 1 + 399) / 400, false},
      {400, 1, true},
      {400, 2, false},
      {401, 2, true},
      {401, 1, false},
  };
  uint32_t xfer = 100;
  for (const Case& c : cases) {
    ++xfer;
    Feed([&](RakNet::BitStream& bs) { mgr->OnXferBegin(bs); }, XferBeginMsg(xfer, xfer, c.size, c.chunks, H(1)));
    EXPECT_EQ(transfers->ActiveTransferCount() == 1, c.admitted) << c.size << "/" << c.chunks;
    EXPECT_TRUE(sender.Take().empty()) << "a rejection is only logged";
    // Frees the admitted transfer, so the next case again compares against a count that starts
    // from 0.
    transfers->Cancel(xfer);
  }
}

TEST_F(Catalogue, XferBeginWithoutHeadroomIsRefusedSilently) {
  Start();
  // Leaves room for exactly 1000 bytes above the reserve. 1001 bytes are refused and 1000
  // admitted, and since both need 3 chunks the chunk count rule cannot decide either case.
  FakeSpace::largestFree = core::kMemHeadroom + 1000;
  mem.Drop();  // the snapshot is walked again at the next ask
  Feed([&](RakNet::BitStream& bs) { mgr->OnXferBegin(bs); }, XferBeginMsg(1, 1, 1001, 3, H(1)));
  EXPECT_EQ(transfers->ActiveTransferCount(), 0u);
  EXPECT_TRUE(sender.Take().empty());
  Feed([&](RakNet::BitStream& bs) { mgr->OnXferBegin(bs); }, XferBeginMsg(1, 1, 1000, 3, H(1)));
  EXPECT_EQ(transfers->ActiveTransferCount(), 1u);
}

// Each offer is cancelled under its own transfer id, but success is reported once per asset:
// transfer 40 gets a cancel and a result, transfer 41 only the cancel.
TEST_F(Catalogue, OfferForACachedAssetIsCancelledAndReportedOnce) {
  Start();
  const Bytes a = Pattern(800);
  ASSERT_TRUE(cache.Store(HashOf(a), a.data(), a.size()));
  Manifest({{5, 1, 0, HashOf(a)}});
  sender.Take();
  Begin(40, 5, a);
  Begin(41, 5, a);
  EXPECT_EQ(sender.Take(), (std::vector<Bytes>{assets::EncodeCancel(40), assets::EncodeTransferResult(40, true),
                                               assets::EncodeCancel(41)}));
  EXPECT_EQ(transfers->ActiveTransferCount(), 0u);
}

TEST_F(Catalogue, OfferForAnAssetEvictedSinceIsAdmitted) {
  Start();
  const Bytes a = Pattern(800);
  ASSERT_TRUE(cache.Store(HashOf(a), a.data(), a.size()));
  Manifest({{5, 1, 0, HashOf(a)}});
  sender.Take();
  // The manifest has already marked the asset as cached. Removing the file now makes the offer
  // depend on a fresh look at the disk; if the old state were believed, the transfer would be
  // cancelled and the asset never arrive.
  ASSERT_EQ(std::remove(CachedFile(a).c_str()), 0);
  Begin(40, 5, a);
  EXPECT_TRUE(sender.Take().empty());
  EXPECT_EQ(transfers->ActiveTransferCount(), 1u);
  assets::AssetCatalogEntry e;
  ASSERT_TRUE(mgr->GetEntry(5, &e));
  EXPECT_EQ(e.state, AssetState::ChunkTransfer);
}

TEST_F(Catalogue, RefusedBeginGoesBackToMissingWithCancel) {
  // Room for no transfers makes the begin fail after its message has passed the checks. The entry
  // must then return to Missing, since ChunkTransfer would claim a download that does not exist.
  limits.maxTransfers = 0;
  Start();
  Manifest({{5, 1, 0, H(3)}});
  sender.Take();
  Begin(40, 5, Pattern(10));
  EXPECT_EQ(sender.Take(), std::vector<Bytes>{assets::EncodeCancel(40)});
  assets::AssetCatalogEntry e;
  ASSERT_TRUE(mgr->GetEntry(5, &e));
  EXPECT_EQ(e.state, AssetState::Missing);
}

// Chunks for an unknown transfer are counted per id, so a server that keeps sending is not
// answered for each one. The loop runs to 3600 to show that chunk 3500 gets no reply any more.
TEST_F(Catalogue, StrayChunksAreAnsweredOnTheFirstAndEvery500thUpTo3000) {
  Start();
  const uint8_t byte = 1;
  std::vector<int> answered;
  for (int n = 1; n <= 3600; ++n) {
    Chunk(9, 0, &byte, 1);
    // Emptying the sender after every chunk ties a reply to the number of the chunk that caused
    // it.
    if (!sender.Take().empty()) answered.push_back(n);
  }
  EXPECT_EQ(answered, (std::vector<int>{1, 500, 1000, 1500, 2000, 2500, 3000}));
}

TEST_F(Catalogue, PastTheStrayIdCapEveryChunkIsAnswered) {
  Start();
  const uint8_t byte = 1;
  // Fills the table of counted ids with 1024 of them; each is on its first chunk and so gets an
  // answer.
  for (uint32_t id = 1; id <= 1024; ++id) Chunk(id, 0, &byte, 1);
  EXPECT_EQ(sender.Take().size(), 1024u);
  // Id 5000 finds no room to be counted, so both of its chunks look like a first one and both are
  // answered.
  Chunk(5000, 0, &byte, 1);
  Chunk(5000, 1, &byte, 1);
  EXPECT_EQ(sender.Take(), (std::vector<Bytes>{assets::EncodeCancel(5000), assets::EncodeCancel(5000)}));
  Chunk(7, 0, &byte, 1);  // a counted id keeps its schedule
  EXPECT_TRUE(sender.Take().empty());
}

// No transfer 3 exists, so a well-formed chunk would be answered with a cancel as a stray. The
// silence shows that the length is judged before the chunk is counted as one.
TEST_F(Catalogue, ChunkOfBadLengthIsIgnoredWithoutReply) {
  Start();
  Bytes payload(513, 1);
  for (uint16_t len : {uint16_t{0}, uint16_t{513}}) {
    Feed([&](RakNet::BitStream& bs) { mgr->OnXferChunk(bs); }, AssetWire().u32(3).u32(0).u16(len).raw(payload.data(), len).b);
  }
  EXPECT_TRUE(sender.Take().empty());
}

// The cancel comes from the server, so it is not echoed back. Only the transfer goes; the
// catalogue entry stays in ChunkTransfer.
TEST_F(Catalogue, ServerCancelDropsTheTransferAndLeavesTheEntry) {
  Start();
  Manifest({{5, 1, 0, H(3)}});
  Begin(40, 5, Pattern(1000));
  sender.Take();
  Feed([&](RakNet::BitStream& bs) { mgr->OnCancel(bs); }, AssetWire().u32(40).b);
  EXPECT_EQ(transfers->ActiveTransferCount(), 0u);
  EXPECT_TRUE(sender.Take().empty());
  assets::AssetCatalogEntry e;
  ASSERT_TRUE(mgr->GetEntry(5, &e));
  EXPECT_EQ(e.state, AssetState::ChunkTransfer);
}

TEST_F(Catalogue, CompletedTransferIsReportedOnceAndItsPathServed) {
  Start();
  // 1001 bytes travel as chunks of 400, 400 and 201, so a short last chunk is covered too.
  const Bytes a = Pattern(1001);
  Manifest({{5, 1, 0, HashOf(a)}});
  sender.Take();
  Begin(40, 5, a);
  SendAll(40, a);
  // The result is not ready when the last chunk has been fed, so the test waits for the message
  // before it reads the list.
  ASSERT_TRUE(sender.WaitFor(1));
  EXPECT_EQ(sender.Take(), std::vector<Bytes>{assets::EncodeTransferResult(40, true)});
  EXPECT_EQ(platform::NativePath(mgr->GetCachedPath(5)), CachedFile(a));
  // Again (the cache was cleaned up behind it): stored, but not reported twice.
  mgr->OnTransferComplete(41, assets::AssetMeta{5}, true);
  EXPECT_TRUE(sender.Take().empty());
}

TEST_F(Catalogue, RefusedReportIsSentAgainNextTime) {
  Start();
  sender.accept = false;
  mgr->ReportAssetCached(5, 40);
  sender.accept = true;
  mgr->ReportAssetCached(5, 41);
  mgr->ReportAssetCached(5, 42);
  // The sender also records what it refuses, which is why 40 is in the list. A refused report does
  // not mark the asset as reported, so 41 goes out again; 41 was accepted, so 42 is held back.
  EXPECT_EQ(sender.Take(), (std::vector<Bytes>{assets::EncodeTransferResult(40, true),
                                               assets::EncodeTransferResult(41, true)}));
}

TEST_F(Catalogue, CachedPathIsEmptyForUnknownMissingAndDeletedAssets) {
  Start();
  const Bytes a = Pattern(700);
  ASSERT_TRUE(cache.Store(HashOf(a), a.data(), a.size()));
  Manifest({{1, 1, 0, HashOf(a)}, {2, 1, 0, H(7)}});
  EXPECT_EQ(mgr->GetCachedPath(99), "");
  EXPECT_EQ(mgr->GetCachedPath(2), "");
  EXPECT_NE(mgr->GetCachedPath(1), "");
  // The path was served a moment ago. The empty answer afterwards shows that each query checks
  // that the file is still there.
  ASSERT_EQ(std::remove(CachedFile(a).c_str()), 0);
  EXPECT_EQ(mgr->GetCachedPath(1), "");
}

TEST_F(Catalogue, AFileNotProvenYetIsMissingForTheGameThreadAndNotHashedThere) {
  Start();
  const Bytes a = Pattern(700);
  Bytes bad = a;
  bad[10] ^= 1;
  // Files from an earlier run, one of them damaged since.
  ASSERT_TRUE(platform::RealFileSystem().CreateFolder(cacheDir));
  // Written past the cache's Store, so the cache has no proof for these files yet, just as after a
  // restart.
  WriteWholeFile(CachedFile(a), std::string(bad.begin(), bad.end()));
  const Bytes b = Pattern(900, 4);
  WriteWholeFile(CachedFile(b), std::string(b.begin(), b.end()));
  transfers->Stop();  // keep the worker's own check out of the way
  Manifest({{1, 1, 0, HashOf(a)}, {2, 1, 0, HashOf(b)}});
  sender.Take();
  EXPECT_EQ(mgr->GetCachedPath(1), "");
  EXPECT_EQ(mgr->GetCachedPath(2), "");
  // Nothing was found out on this thread: the worker's proof decides.
  EXPECT_TRUE(sender.Take().empty());
  // A check that fails deletes the damaged file, so its presence here means that this thread did
  // not hash it.
  EXPECT_TRUE(platform::RealFileSystem().Exists(CachedFile(a)));
  EXPECT_FALSE(cache.IsVerified(HashOf(b)));
  // Proving the file is all that was lacking: asset 2 gets its path without another manifest.
  ASSERT_TRUE(cache.Verify(HashOf(b), 0, nullptr));
  EXPECT_NE(mgr->GetCachedPath(2), "");
}

TEST_F(Catalogue, ManifestHasTheWorkerProveFilesFromEarlierRuns) {
  Start();
  const Bytes a = Pattern(700);
  Bytes bad = a;
  bad[3] ^= 1;
  ASSERT_TRUE(platform::RealFileSystem().CreateFolder(cacheDir));
  WriteWholeFile(CachedFile(a), std::string(bad.begin(), bad.end()));
  Manifest({{1, 1, 0, HashOf(a)}});
  // RATE, MISSING {} then, from the worker, MISSING {1}.
  ASSERT_TRUE(sender.WaitFor(3));
  const uint32_t one[] = {1};
  EXPECT_EQ(sender.Take().back(), assets::EncodeMissing(one));
  // The damaged file is already gone when the request for asset 1 has been sent, so the new
  // download does not meet the old bytes.
  EXPECT_FALSE(platform::RealFileSystem().Exists(CachedFile(a)));
}

// Time comes from the fake clock, so no real waiting is needed. The first frame step only notes
// when the silence began; without it the jump of 20000 would have nothing to be measured from. The
// failure is sent inside the second step itself, so it can be read at once.
TEST_F(Catalogue, StalledTransferIsReportedFailedFromTheFrameStep) {
  Start();
  Manifest({{5, 1, 0, H(3)}});
  Begin(40, 5, Pattern(1000));
  sender.Take();
  mgr->OnGameProcess();  // starts the silence clock
  os.tick += 20000;
  mgr->OnGameProcess();
  EXPECT_EQ(sender.Take(), std::vector<Bytes>{assets::EncodeTransferResult(40, false)});
  assets::AssetCatalogEntry e;
  ASSERT_TRUE(mgr->GetEntry(5, &e));
  EXPECT_EQ(e.state, AssetState::Failed);
}

}  // namespace
}  // namespace qv::test
