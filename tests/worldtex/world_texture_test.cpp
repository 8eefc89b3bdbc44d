// World-texture bindings over a fake texture layer: live and custom
// bindings, the reapply cadence, streaming reloads, undo and shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "support/log_capture.h"
#include "wire/bitstream.h"
#include "wire/protocol.h"
#include "worldtex/fake_texture_layer.h"

namespace qv::test {
namespace {

using render::WorldTextureManager;

// Runs the world-texture manager over a fake texture layer that records rasters, remaps, dumps and
// destroyed dictionaries. Bindings come from two sides: BindRaster installs a live raster, and
// retexture commands sent as bit streams install a texture from a cached asset. Tests move the
// layer's tick and call Tick to trigger reapplies, then compare what a texture shows with the
// stock raster noted earlier. The later tests run whole sequences and check that no texture is
// left on a raster that has been destroyed. Init must run before any binding is accepted, and
// Shutdown ends all of it.
class WorldTextureTest : public ::testing::Test {
 protected:
  WorldTextureTest() { mgr.Init(); }

  // A misc 12 command.
  static RakNet::BitStream Retex(uint32_t model, const std::string& tex, uint32_t asset, const std::string& custom) {
    // The handler reads the fields in this order: model, texture name, asset id, custom texture
    // name. Changing it here breaks every command test.
    RakNet::BitStream s;
    s.Write(model);
    network::WriteString8(&s, tex);
    s.Write(asset);
    network::WriteString8(&s, custom);
    return s;
  }
  void Send(RakNet::BitStream s, bool inspect = false) {
    // A new stream over the written bytes starts reading at the beginning, as a received command
    // would.
    RakNet::BitStream in(s.GetData(), s.GetNumberOfBytesUsed(), true);
    inspect ? mgr.OnRetexInspect(&in) : mgr.OnRetex(&in);
  }

  // Declared before the manager, which is constructed with it, so the layer is also destroyed
  // after the manager.
  FakeTextureLayer layer;
  WorldTextureManager mgr{layer};
  LogCapture log;
};

TEST_F(WorldTextureTest, BindRasterRefusals) {
  WorldTextureManager idle{layer};
  // The arguments are good here, so only the missing Init can cause the refusal.
  EXPECT_FALSE(idle.BindRaster(1000, "screen", 0x77));
  EXPECT_EQ(log.Count("[WRN]WorldTexture: BindRaster refused - manager not initialised"), 1u);
  EXPECT_FALSE(mgr.BindRaster(0, "screen", 0x77));
  EXPECT_FALSE(mgr.BindRaster(0x80000000u, "screen", 0x77)) << "negative as a model id";
  EXPECT_FALSE(mgr.BindRaster(1000, "", 0x77));
  EXPECT_FALSE(mgr.BindRaster(1000, "screen", 0));
  // The four bad calls share one message: model 0, a negative model, an empty name and raster 0.
  EXPECT_EQ(log.Count("[WRN]WorldTexture: BindRaster refused - bad model / texture name / raster"), 4u);
  EXPECT_TRUE(mgr.Bindings().empty());
}

TEST_F(WorldTextureTest, DeferredBindingIsInstalledByTheFirstReapplyAfterTheModelLoads) {
  // False here means not installed yet, not refused: the binding is kept and waits for the model.
  EXPECT_FALSE(mgr.BindRaster(1000, "screen", 0x77));
  EXPECT_EQ(log.Count("[INF]WorldTexture: bound live raster 0x77 to model 1000 tex 'screen' (deferred until model loads)"),
            1u);
  layer.LoadModel(1000, {"frame", "screen"});
  // Read before the pass runs, since afterwards the texture shows 0x77 and the stock raster can no
  // longer be seen there.
  const uint32_t stock = layer.Showing(1000, "screen");
  mgr.Tick();  // the first pass at tick 100000 runs
  EXPECT_EQ(layer.Showing(1000, "screen"), 0x77u);
  EXPECT_EQ(mgr.Bindings()[0].stockRaster, stock);

  layer.ReloadModel(1000);  // streaming undid it
  const uint32_t fresh = layer.Showing(1000, "screen");
  // The last pass ran at 100000, so 101999 is still too early and 102000, exactly two seconds
  // later, is due.
  layer.tick += 1999;
  mgr.Tick();
  EXPECT_EQ(layer.Showing(1000, "screen"), fresh) << "not before two seconds";
  layer.tick += 1;
  mgr.Tick();
  EXPECT_EQ(layer.Showing(1000, "screen"), 0x77u);
  EXPECT_EQ(mgr.Bindings()[0].stockRaster, fresh) << "the new stock raster is the one to put back";
}

TEST_F(WorldTextureTest, LiveBindingsStretchOverTheirFaces) {
  layer.LoadModel(1000, {"screen"});
  // The fake returns this from its remap call: a positive value is a vertex count, a negative one
  // an error code.
  layer.remapResult = 12;
  EXPECT_TRUE(mgr.BindRaster(1000, "screen", 0x77));
  EXPECT_EQ(layer.remaps, (std::vector<std::string>{"1000 screen mirror"}));
  EXPECT_EQ(log.Count("[INF]WorldTexture: stretched 'screen' across model 1000 (12 vertices remapped)"), 1u);

  layer.LoadModel(1001, {"screen"});
  layer.remapResult = -6;
  layer.flipU = false;
  // A failed stretch only logs a warning. The raster is installed all the same, so the bind still
  // succeeds.
  EXPECT_TRUE(mgr.BindRaster(1001, "screen", 0x78));
  EXPECT_EQ(layer.remaps.back(), "1001 screen");
  EXPECT_EQ(log.Count("[WRN]WorldTexture: could NOT stretch 'screen' on model 1001 (code -6)"), 1u);

  layer.LoadModel(1002, {"screen"});
  layer.stretch = false;
  EXPECT_TRUE(mgr.BindRaster(1002, "screen", 0x79));
  // Still the two earlier remaps: with stretching off, the bind does not ask for one.
  EXPECT_EQ(layer.remaps.size(), 2u);

  layer.stretch = true;
  layer.LoadModel(1003, {"wall"});
  layer.CacheAsset(9, {"brick"});
  Send(Retex(1003, "wall", 9, "brick"));
  EXPECT_EQ(layer.remaps.size(), 2u) << "an asset texture keeps the model's own mapping";
}

TEST_F(WorldTextureTest, UnbindProvesTheRasterIsOutOrRefuses) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool result;
    const char* status;
  };
  const uint32_t model = 1000;
  // True tells the caller that its raster is no longer shown. All three rows reach that by a
  // different route, which the log text tells apart.
  const std::vector<Case> cases = {
      {"model not loaded", [&] { layer.modelTxd.erase(model); }, true, "(no live texture to restore)"},
      {"reverted by streaming", [&] { layer.ReloadModel(model); }, true, "(already reverted by streaming)"},
      {"stock put back", [] {}, true, "(restored stock raster)"},
  };
  for (const Case& c : cases) {
    // Loads the model afresh for each row, because the row before may have erased or reloaded it.
    layer.LoadModel(model, {"screen"});
    ASSERT_TRUE(mgr.BindRaster(model, "screen", 0x77)) << c.what;
    // Must be read before the unbind, which removes the binding that holds it.
    const uint32_t stock = mgr.Bindings()[0].stockRaster;
    c.arrange();
    EXPECT_EQ(mgr.UnbindRaster(model, "screen"), c.result) << c.what;
    EXPECT_EQ(log.Count(std::string("WorldTexture: unbound live raster from model 1000 tex 'screen' ") + c.status), 1u)
        << c.what;
    EXPECT_TRUE(mgr.Bindings().empty()) << c.what;
    if (std::string(c.what) == "stock put back") {
      EXPECT_EQ(layer.Showing(model, "screen"), stock);
    }
  }
  EXPECT_TRUE(mgr.UnbindRaster(model, "nothing")) << "no binding: nothing installed";
}

TEST_F(WorldTextureTest, UnbindWithNoStockRasterRecordedIsNotProven) {
  const uint32_t txd = layer.LoadModel(1000, {});
  layer.AddTexture(txd, "screen", 0x77);  // already shows our raster: no stock is recorded
  // Makes the fake report that it had coordinates to restore, which leads to the log line checked
  // below.
  layer.restoreResult = true;
  EXPECT_TRUE(mgr.BindRaster(1000, "screen", 0x77));
  // With no stock raster to put back, 0x77 stays on the texture, so the caller must not free it.
  // The coordinates are restored regardless.
  EXPECT_FALSE(mgr.UnbindRaster(1000, "screen"));
  EXPECT_EQ(log.Count("[WRN]WorldTexture: unbound live raster from model 1000 tex 'screen' (NO original raster "
                      "recorded - swap left in place)"),
            1u);
  EXPECT_EQ(log.Count("[INF]WorldTexture: restored original UVs on model 1000"), 1u);
  EXPECT_EQ(layer.restores, (std::vector<uint32_t>{1000}));
}

TEST_F(WorldTextureTest, CustomTextureFromAnAsset) {
  layer.LoadModel(1500, {"wall"});
  const uint32_t assetTxd = layer.CacheAsset(9, {"first", "brick"});
  const uint32_t brick = layer.rasterOf[layer.FindTexture(assetTxd, "brick")];
  Send(Retex(1500, "wall", 9, "brick"));
  EXPECT_EQ(layer.Showing(1500, "wall"), brick);
  EXPECT_EQ(log.Count("[INF]WorldTexture: model 1500 tex 'wall' <- asset 9 'brick' (applied)"), 1u);
  ASSERT_EQ(mgr.Bindings().size(), 1u);
  EXPECT_FALSE(mgr.Bindings()[0].isLive);

  // An empty custom name selects the dictionary's first texture. The command has the same model
  // and texture, so it updates the existing binding instead of adding one.
  Send(Retex(1500, "wall", 9, ""));  // same binding, the dictionary's first texture
  EXPECT_EQ(layer.Showing(1500, "wall"), layer.rasterOf[layer.FindTexture(assetTxd, "first")]);
  EXPECT_EQ(mgr.Bindings().size(), 1u);
  EXPECT_EQ(layer.loads, 1) << "the dictionary stays loaded";

  // The live raster takes the existing binding over, so index 0 below is the same entry, now live.
  EXPECT_TRUE(mgr.BindRaster(1500, "wall", 0x77));
  EXPECT_EQ(log.Count("[WRN]WorldTexture: live raster takes over model 1500 tex 'wall' from an existing asset replacement"),
            1u);
  EXPECT_TRUE(mgr.Bindings()[0].isLive);
}

TEST_F(WorldTextureTest, RetexRefusals) {
  layer.LoadModel(1500, {"wall"});
  // Model 0 asks for the object being looked at, and at this point the layer reports none.
  Send(Retex(0, "wall", 9, ""));
  EXPECT_EQ(log.Count("[WRN]WorldTexture: /retex aim - not facing any world object"), 1u);
  Send(Retex(1500, "wall", 9, ""));
  EXPECT_EQ(log.Count("[WRN]WorldTexture: custom TXD asset not cached yet"), 1u);
  // The asset now has a cached path but no dictionary behind it, so the command gets past the
  // cache check and fails on reading.
  layer.cached[9] = "cache/missing.txd";
  Send(Retex(1500, "wall", 9, ""));
  EXPECT_EQ(log.Count("[WRN]WorldTexture: ReadTxdDict failed for custom TXD"), 1u);
  // An empty dictionary has no first texture, and the message prints '<first>' in place of the
  // missing name.
  layer.CacheAsset(10, {});
  Send(Retex(1500, "wall", 10, ""));
  EXPECT_EQ(log.Count("[WRN]WorldTexture: custom texture '<first>' not found in asset 10"), 1u);
  Send(Retex(1500, "wall", 10, "brick"));
  EXPECT_EQ(log.Count("[WRN]WorldTexture: custom texture 'brick' not found in asset 10"), 1u);
  layer.CacheAsset(11, {"a"});
  // Asset 11 and its texture are both usable, so the model id is what keeps this command from
  // binding.
  Send(Retex(20000, "wall", 11, "a"));
  EXPECT_TRUE(mgr.Bindings().empty());
  EXPECT_TRUE(layer.events.empty());

  // The same kind of request as the first refusal succeeds once a model is being looked at.
  layer.lookedAt = 1500;
  Send(Retex(0, "wall", 11, "a"));
  EXPECT_EQ(mgr.Bindings().size(), 1u) << "the looked-at model";
}

TEST_F(WorldTextureTest, ACutAtEveryFieldDropsTheCommandSilently) {
  layer.LoadModel(1500, {"wall"});
  layer.CacheAsset(9, {"brick"});
  RakNet::BitStream full = Retex(1500, "wall", 9, "brick");
  const uint32_t bytes = full.GetNumberOfBytesUsed();
  // Tries each length from 0 to one byte short of the whole, so the cut falls within every field
  // and between them.
  for (uint32_t cut = 0; cut < bytes; ++cut) {
    RakNet::BitStream in(full.GetData(), cut, true);
    mgr.OnRetex(&in);
  }
  // These three commands are complete, but carry an empty name or one of 49 characters, which is
  // also dropped without a log line.
  Send(Retex(1500, "", 9, "brick"));
  Send(Retex(1500, std::string(49, 'w'), 9, "brick"));
  Send(Retex(1500, "wall", 9, std::string(49, 'b')));
  EXPECT_TRUE(mgr.Bindings().empty());
  EXPECT_EQ(log.Count("WorldTexture: "), 0u);
  // The uncut command binds, which shows that the cuts, and not the setup, stopped the earlier
  // ones.
  Send(full);
  EXPECT_EQ(mgr.Bindings().size(), 1u);
}

TEST_F(WorldTextureTest, InspectTargets) {
  layer.CacheAsset(9, {"a", "b"});
  // Leaving the asset out ends the stream after the target, which makes the cut command used last.
  auto inspect = [&](uint32_t target, std::optional<uint32_t> asset = std::nullopt) {
    RakNet::BitStream s;
    s.Write(target);
    if (asset) s.Write(*asset);
    Send(std::move(s), true);
  };
  // The target picks the kind of dump: 0xFFFFFFFE an asset whose id follows, 0xFFFFFFFF the
  // streamed models, 0 the object looked at, and other values a model id.
  inspect(0xFFFFFFFE, 9);
  EXPECT_EQ(log.Count("[INF]WorldTexture: custom asset 9 TXD has 2 texture(s)"), 1u);
  inspect(0xFFFFFFFE, 8);
  EXPECT_EQ(log.Count("[WRN]WorldTexture: /retexsrc - custom asset TXD not cached (run /loadskin first)"), 1u);
  inspect(0);
  EXPECT_EQ(log.Count("[WRN]WorldTexture: /retexdump aim - not facing any world object"), 1u);
  layer.lookedAt = 640;
  inspect(0);
  inspect(0xFFFFFFFF);
  inspect(1234);
  inspect(0xFFFFFFFE);  // cut before the asset id
  // Four entries from seven commands: the uncached asset, the aim at nothing and the cut command
  // add none.
  EXPECT_EQ(layer.dumps, (std::vector<std::string>{"ASSET[9]", "model 640", "streamed", "model 1234"}));
}

TEST_F(WorldTextureTest, ShutdownRestoresEveryRasterBeforeAnyDictionaryIsDestroyed) {
  layer.LoadModel(1500, {"wall"});
  layer.LoadModel(1000, {"screen"});
  const uint32_t wallStock = layer.Showing(1500, "wall"), screenStock = layer.Showing(1000, "screen");
  const uint32_t assetTxd = layer.CacheAsset(9, {"brick"});
  Send(Retex(1500, "wall", 9, "brick"));
  ASSERT_TRUE(mgr.BindRaster(1000, "screen", 0x77));
  // Drops what the binds recorded, so the three events counted below all come from the shutdown:
  // two rasters put back, then one dictionary destroyed.
  layer.events.clear();
  mgr.Shutdown();
  EXPECT_EQ(log.Count("[WRN]WorldTexture: shutdown with live raster still bound (model 1000 tex 'screen') - "
                      "WorldScreenManager must shut down FIRST"),
            1u);
  EXPECT_EQ(layer.Showing(1500, "wall"), wallStock);
  EXPECT_EQ(layer.Showing(1000, "screen"), screenStock);
  ASSERT_EQ(layer.events.size(), 3u);
  EXPECT_EQ(layer.events.back(), "destroy " + std::to_string(assetTxd)) << "the dictionary goes last";
  EXPECT_FALSE(mgr.Ready());
  EXPECT_TRUE(mgr.Bindings().empty());
  EXPECT_EQ(mgr.CustomTxdCount(), 0u);
  // Moves well past the two-second interval, so a reapply would be due if the manager were still
  // running.
  layer.tick += 5000;
  mgr.Tick();
  Send(Retex(1500, "wall", 9, "brick"));
  EXPECT_TRUE(mgr.Bindings().empty()) << "nothing after shutdown";
}

// Sequences of server commands and screen starts and stops, each on a fresh
// layer and manager; after each and after shutdown no texture shows a
// destroyed raster, and every texture shows the game's own raster again (the
// one streaming put in last).
struct Rig {
  Rig() {
    layer.LoadModel(1000, {"frame", "screen"});
    layer.CacheAsset(77, {"a77"});
    layer.CacheAsset(78, {"a78"});
    mgr.Init();
  }
  // Sends an empty custom name, so the binding uses the asset's first texture, the same one
  // AssetRaster looks up.
  void Retex(uint32_t model, const std::string& tex, uint32_t asset) {
    RakNet::BitStream s;
    s.Write(model);
    network::WriteString8(&s, tex);
    s.Write(asset);
    network::WriteString8(&s, "");
    RakNet::BitStream in(s.GetData(), s.GetNumberOfBytesUsed(), true);
    mgr.OnRetex(&in);
  }
  // Goes from asset id to cached path, to dictionary, to its first texture, to the raster that
  // texture holds.
  uint32_t AssetRaster(uint32_t asset) { return layer.rasterOf[layer.FirstTexture(layer.files[layer.cached[asset]])]; }
  // A screen as the world screens stop one: its raster is freed only on a proven unbind.
  void StopScreen(const std::string& name, uint32_t raster) {
    // Freeing after a false result could leave the texture showing a destroyed raster, which is
    // the state these sequences look for.
    if (mgr.UnbindRaster(1000, name)) layer.DestroyRaster(raster);
  }
  void Later() {
    // 5000 ms is more than the two-second interval, so the next Tick runs a reapply pass.
    layer.tick += 5000;
    mgr.Tick();
  }
  FakeTextureLayer layer;
  WorldTextureManager mgr{layer};
};

TEST_F(WorldTextureTest, NoSequenceLeavesATextureShowingAFreedRaster) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> run;
  };
  const std::vector<Case> cases = {
      {"two retextures of one texture",
       [](Rig& r) {
         r.Retex(1000, "screen", 77);
         // The texture shows asset 77's raster at this point. Recording that as stock would make
         // shutdown put back a raster whose dictionary it then destroys.
         r.Retex(1000, "screen", 78);
       }},
      {"two spellings of one name",
       [](Rig& r) {
         r.Retex(1000, "screen", 77);
         r.Retex(1000, "SCREEN", 78);
         EXPECT_EQ(r.mgr.Bindings().size(), 1u) << "one texture, one binding";
       }},
      {"names equal on their first 32 characters",
       [](Rig& r) {
         // The texture's name is exactly 32 characters. Both commands name it with 33, differing
         // in case and in the last letter, so they must resolve to one binding.
         r.layer.AddTexture(r.layer.modelTxd[1000], std::string(32, 'n'), 0x9000);
         r.Retex(1000, std::string(32, 'n') + "a", 77);
         r.Retex(1000, std::string(32, 'N') + "b", 78);
         EXPECT_EQ(r.mgr.Bindings().size(), 1u);
       }},
      {"retexture over a live screen, then the screen stops",
       [](Rig& r) {
         r.mgr.BindRaster(1000, "screen", 0x500);
         // The asset is stored beneath the live raster without being shown, and appears only when
         // the screen stops.
         r.Retex(1000, "screen", 77);
         EXPECT_EQ(r.layer.Showing(1000, "screen"), 0x500u) << "the screen stays on top";
         r.StopScreen("screen", 0x500);
         EXPECT_EQ(r.layer.Showing(1000, "screen"), r.AssetRaster(77)) << "the asset texture shows again";
       }},
      {"asset texture, a screen over it, the screen stops",
       [](Rig& r) {
         r.Retex(1000, "screen", 77);
         r.mgr.BindRaster(1000, "screen", 0x500);
         r.StopScreen("screen", 0x500);
         EXPECT_EQ(r.layer.Showing(1000, "screen"), r.AssetRaster(77));
       }},
      {"a screen restarted over an asset texture, with reapplies between",
       [](Rig& r) {
         r.Retex(1000, "screen", 77);
         r.mgr.BindRaster(1000, "screen", 0x500);
         // Reapplying while the screen runs must not record its raster as stock, since StopScreen
         // destroys it right after.
         r.Later();
         r.StopScreen("screen", 0x500);
         r.mgr.BindRaster(1000, "Screen", 0x600);
         r.Later();
         r.StopScreen("Screen", 0x600);
       }},
      {"streaming reloads the model after a retexture",
       [](Rig& r) {
         r.Retex(1000, "screen", 77);
         // No pass runs before shutdown, so the recorded stock raster is the one from before the
         // reload. Shutdown must leave the newly streamed raster in place.
         r.layer.ReloadModel(1000);
       }},
      {"streaming reloads the model, the reapply installs it again",
       [](Rig& r) {
         r.Retex(1000, "screen", 77);
         r.layer.ReloadModel(1000);
         r.Later();
         EXPECT_EQ(r.layer.Showing(1000, "screen"), r.AssetRaster(77));
       }},
  };
  for (const Case& c : cases) {
    Rig r;
    c.run(r);
    // Checked before and after shutdown, because a bad stock raster does no harm until something
    // puts it back.
    EXPECT_EQ(r.layer.ShowingDestroyed(), std::vector<std::string>{}) << c.what;
    r.mgr.Shutdown();
    EXPECT_EQ(r.layer.ShowingDestroyed(), std::vector<std::string>{}) << c.what << ", after shutdown";
    // Stricter than the checks above: a raster can be alive and still not be the game's own.
    for (auto& [name, tex] : r.layer.dicts[r.layer.modelTxd[1000]])
      EXPECT_EQ(r.layer.rasterOf[tex], r.layer.stockOf[tex]) << c.what << ": '" << name << "' shows the game's own";
  }
}

TEST_F(WorldTextureTest, TheServersBindingsAreCappedAndFoundByKey) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("t" + std::to_string(i));
  layer.LoadModel(1500, names);
  layer.CacheAsset(9, {"brick"});
  ASSERT_TRUE(mgr.BindRaster(1500, "t299", 0x77)) << "a live binding";
  // The live binding counts towards the cap of 256. Names t0 to t254 fill the other 255 places,
  // t255 to t298 are the 44 refused, and t299 needs no new place because its binding exists.
  for (const std::string& n : names) Send(Retex(1500, n, 9, "brick"));
  EXPECT_EQ(mgr.Bindings().size(), render::kWorldTexMaxBindings);
  EXPECT_EQ(log.Count("[WRN]WorldTexture: refused model 1500 tex"), 5u) << "the first five of 44 refusals";
  EXPECT_EQ(log.Count("texture replacements already"), 5u);
  EXPECT_EQ(layer.Showing(1500, "t299"), 0x77u) << "the live binding took the asset underneath";
  // t298 was refused above, so this adds a new binding beyond the cap.
  EXPECT_TRUE(mgr.BindRaster(1500, "t298", 0x78)) << "live bindings are always admitted";
  EXPECT_TRUE(mgr.UnbindRaster(1500, "t299"));
  EXPECT_EQ(layer.Showing(1500, "t299"), layer.rasterOf[layer.FindTexture(layer.files["cache/9.txd"], "brick")]);
  // T0 finds t0 whatever the case, and holds only an asset texture. True means that no live raster
  // is installed, not that the asset was removed.
  EXPECT_TRUE(mgr.UnbindRaster(1500, "T0")) << "no live raster there";
}


// Four screens on one model, stopped in every order: after each stop the
// stopped texture shows its stock raster, every other one still shows its own
// screen, and each remaining binding is still found under its own name.
TEST_F(WorldTextureTest, SeveralScreensStopInEveryOrder) {
  const std::vector<std::string> names = {"t0", "t1", "t2", "t3"};
  // Must start sorted: next_permutation returns false after the last ordering, so a later start
  // would skip some of the 4! = 24.
  std::vector<size_t> order = {0, 1, 2, 3};
  int orders = 0;
  do {
    // A new layer and manager for each order, so nothing left by one order can affect the next.
    FakeTextureLayer l;
    l.LoadModel(1000, names);
    std::map<std::string, uint32_t> stock;
    // Noted before any bind, while the textures still show their own rasters.
    for (const std::string& n : names) stock[n] = l.Showing(1000, n);
    WorldTextureManager m{l};
    m.Init();
    for (size_t i = 0; i < names.size(); ++i) ASSERT_TRUE(m.BindRaster(1000, names[i], 0x500 + uint32_t(i)));
    std::vector<bool> bound(names.size(), true);
    std::string seq;
    for (size_t k : order) seq += std::to_string(k);
    for (size_t k : order) {
      ASSERT_TRUE(m.UnbindRaster(1000, names[k])) << seq;
      bound[k] = false;
      for (size_t i = 0; i < names.size(); ++i) {
        const uint32_t want = bound[i] ? 0x500 + uint32_t(i) : stock[names[i]];
        EXPECT_EQ(l.Showing(1000, names[i]), want) << "order " << seq << ", after stopping " << k << ": " << names[i];
        if (!bound[i]) continue;
        // A screen restarted on a remaining texture takes its own binding.
        const size_t before = m.Bindings().size();
        ASSERT_TRUE(m.BindRaster(1000, names[i], 0x600 + uint32_t(i))) << seq;
        // Puts the original raster back after the 0x600 trial, because later rounds expect 0x500 +
        // i on the textures still bound.
        ASSERT_TRUE(m.BindRaster(1000, names[i], 0x500 + uint32_t(i))) << seq;
        // If removing a binding left a remaining name unfindable, the rebind would add a second
        // entry and the count would grow.
        EXPECT_EQ(m.Bindings().size(), before) << "order " << seq << ": " << names[i] << " found as another";
      }
    }
    EXPECT_TRUE(m.Bindings().empty()) << seq;
    ++orders;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(orders, 24);
}

// A stock raster recorded before its address became another screen's live
// raster is not put back, and an unbind that could not prove its raster out
// keeps that raster ours: a later binding never records it as stock.
TEST_F(WorldTextureTest, UnbindNeverPutsBackAnotherScreensRasterAndAnUnprovenOneStaysOurs) {
  const uint32_t txd = layer.LoadModel(1000, {"screen"});
  layer.AddTexture(txd, "frame", 0x700);
  ASSERT_TRUE(mgr.BindRaster(1000, "frame", 0x500));  // records 0x700 as the stock
  ASSERT_TRUE(mgr.BindRaster(1000, "screen", 0x700));  // a new screen's raster at that address
  // The stock recorded for frame is 0x700, which is now the live raster of screen. Putting it back
  // would show that screen on the wrong texture, so the unbind reports no proof instead.
  EXPECT_FALSE(mgr.UnbindRaster(1000, "frame"));
  EXPECT_NE(layer.Showing(1000, "frame"), 0x700u) << "another screen's live raster put back";
  EXPECT_EQ(layer.Showing(1000, "frame"), 0x500u) << "the unproven swap stays in place";
  // An asset texture over the unproven raster records no stock; shutdown then
  // cannot hand 0x500 (which the screens may free) back to the texture.
  layer.CacheAsset(9, {"brick"});
  Send(Retex(1000, "frame", 9, "brick"));
  ASSERT_TRUE(mgr.UnbindRaster(1000, "screen"));
  mgr.Shutdown();
  // Frame shows the asset's raster and has no stock to return to, so shutdown leaves it there and
  // keeps asset 9's dictionary alive.
  EXPECT_NE(layer.Showing(1000, "frame"), 0x500u);
  EXPECT_EQ(log.Count("[WRN]WorldTexture: keeping custom TXD of asset 9 - a model still shows it"), 1u);
}

// Shutdown while a model still draws an asset texture with no stock raster
// known: that dictionary stays, the others are destroyed.
TEST_F(WorldTextureTest, ShutdownKeepsOnlyTheDictionaryAModelStillDraws) {
  const uint32_t keptTxd = layer.CacheAsset(9, {"brick"});
  const uint32_t freedTxd = layer.CacheAsset(10, {"tile"});
  const uint32_t brick = layer.rasterOf[layer.FindTexture(keptTxd, "brick")];
  const uint32_t model = layer.LoadModel(1500, {"floor"});
  layer.AddTexture(model, "wall", brick);  // already shows the asset's raster: no stock
  Send(Retex(1500, "wall", 9, "brick"));
  // Floor shows its own raster before this command, so it has a stock to return to and asset 10
  // can be freed. Wall has none.
  Send(Retex(1500, "floor", 10, "tile"));
  ASSERT_EQ(mgr.Bindings().size(), 2u);
  layer.events.clear();
  mgr.Shutdown();
  // Shutdown decides for each dictionary separately: one that is still drawn must not stop the
  // other from being destroyed.
  EXPECT_EQ(std::count(layer.events.begin(), layer.events.end(), "destroy " + std::to_string(keptTxd)), 0)
      << "a dictionary a model still draws was freed";
  EXPECT_EQ(std::count(layer.events.begin(), layer.events.end(), "destroy " + std::to_string(freedTxd)), 1);
  EXPECT_EQ(log.Count("[WRN]WorldTexture: keeping custom TXD of asset 9"), 1u);
  EXPECT_EQ(layer.Showing(1500, "wall"), brick);
}

}  // namespace
}  // namespace qv::test
