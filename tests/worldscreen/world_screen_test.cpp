// World screens over a fake browser backend, fake rasters and bindings, and
// a scripted clock and listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>

#include "support/fake_os.h"
#include "support/log_capture.h"
#include "ui/cef/local_file_scheme.h"
#include "ui/world_screens/world_screen_manager.h"
#include "ui/world_screens/world_screen_page.h"
#include "wire/bitstream.h"
#include "wire/protocol.h"
#include "worldtex/fake_texture_layer.h"

namespace qv::test {
namespace {

using ui::WorldScreenManager;

// What the backends and the raster side saw, kept past the backends' deletion.
struct Journal {
  std::vector<std::string> calls;
  int backendsMade = 0;
  // Scripts are kept apart from the calls, so a test can look at the last volume sent without
  // searching through ticks and copies.
  std::vector<std::string> js;
  bool createOk = true, copyOk = true;
  std::function<bool(const std::string&)> policy;  // the last backend's
};

// Calls go into one list in the order they came, which lets a test check what happened before
// what. Resizing, navigation, messages and input leave no trace.
class FakeBackend final : public ui::IBrowserBackend {
 public:
  explicit FakeBackend(Journal& j) : j_(j) {}
  bool Create(int w, int h, const std::string& url, std::function<void(const std::string&)> cb) override {
    // The " cb" suffix appears only when a message callback was passed, so an exact match without
    // it proves that there was none.
    j_.calls.push_back("create " + std::to_string(w) + "x" + std::to_string(h) + " " + url + (cb ? " cb" : ""));
    return j_.createOk;
  }
  void Close() override { j_.calls.push_back("close"); }
  void Resize(int, int) override {}
  void Navigate(const std::string&) override {}
  void Send(const std::string&) override {}
  void Tick() override { j_.calls.push_back("tick"); }
  bool SetMuted(bool m) override {
    j_.calls.push_back(m ? "mute" : "unmute");
    return true;
  }
  void ExecuteJs(const std::string& code) override { j_.js.push_back(code); }
  bool CopyFrame(void* dst, int w, int h, int pitch) override {
    j_.calls.push_back("copy " + std::to_string(w) + "x" + std::to_string(h) + " pitch " + std::to_string(pitch));
    // One marker byte is enough to show that the copy went into the memory lockRaster handed out.
    if (j_.copyOk) static_cast<uint8_t*>(dst)[0] = 0xAB;
    return j_.copyOk;
  }
  void MouseMove(int, int) override {}
  void MouseClick(int, bool, int, int) override {}
  void MouseWheel(int, int, int) override {}
  void Key(uint32_t, uintptr_t, intptr_t) override {}
  bool CopyFrameChanges(void*, int, int, int, ui::FrameRegion*) override { return false; }
  void RestrictNavigations(std::function<bool(const std::string&)> allowed) override {
    j_.calls.push_back("restrict");
    j_.policy = std::move(allowed);
  }

 private:
  Journal& j_;
};

class WorldScreenTest : public ::testing::Test {
 protected:
  // By the time this body runs the members exist, so the wrapper page that Init writes lands in
  // the fake files and its log lines in the capture.
  WorldScreenTest() {
    current = this;
    os.files.onDisk = false;
    mgr.Init("C:\\data");
  }
  ~WorldScreenTest() override { current = nullptr; }

  // The URL check is a plain function: it notes the test's checks and answers
  // as the running test says.
  static inline WorldScreenTest* current = nullptr;
  static bool CheckUrl(const std::string& url, const char* who) {
    current->checked.push_back(std::string(who) + " " + url);
    return current->allowUrl;
  }

  // The lambdas read the fixture's fields when they are called, not when the manager is built. A
  // test can therefore turn on failRaster, lockFails or a listener in the middle of a run.
  ui::WorldScreenDeps Deps() {
    ui::WorldScreenDeps d;
    d.makeBackend = [this] {
      ++journal.backendsMade;
      return std::unique_ptr<ui::IBrowserBackend>(new FakeBackend(journal));
    };
    d.createRaster = [this](int w, int h) -> uint32_t {
      rasterLog.push_back("create " + std::to_string(w) + "x" + std::to_string(h));
      // 0 stands for a failed creation and uses up no handle. Handles count from 0x100, so the
      // first raster shows as 256 in the log strings and the next as 257.
      return failRaster ? 0 : nextRaster++;
    };
    d.lockRaster = [this](uint32_t r, int* pitch) -> void* {
      rasterLog.push_back("lock " + std::to_string(r));
      *pitch = 4096;
      return lockFails ? nullptr : pixels.data();
    };
    d.unlockRaster = [this](uint32_t r) { rasterLog.push_back("unlock " + std::to_string(r)); };
    d.destroyRaster = [this](uint32_t r) {
      rasterLog.push_back("destroy " + std::to_string(r));
      // The texture layer hears of it too, so that ShowingDestroyed can name a texture that still
      // shows a freed raster.
      texLayer.DestroyRaster(r);
    };
    d.logRasterInfo = [this](uint32_t r) { rasterLog.push_back("info " + std::to_string(r)); };
    d.bindRaster = [this](uint32_t m, const std::string& t, uint32_t r) {
      rasterLog.push_back("bind " + std::to_string(m) + " " + t + " " + std::to_string(r));
      return textures ? textures->BindRaster(m, t, r) : true;
    };
    d.unbindRaster = [this](uint32_t m, const std::string& t) {
      rasterLog.push_back("unbind " + std::to_string(m) + " " + t);
      // With real bindings their own answer counts; without them unbindProves decides whether the
      // manager may take the raster for uninstalled and free it.
      return textures ? textures->UnbindRaster(m, t) : unbindProves;
    };
    d.checkServerUrl = &CheckUrl;
    d.wrapperUrlSetting = [this] { return wrapperSetting; };
    d.listenerPosition = [this](float* x, float* y, float* z) {
      // No listener set means no position, as when there is no player to measure from.
      if (!listener) return false;
      *x = (*listener)[0], *y = (*listener)[1], *z = (*listener)[2];
      return true;
    };
    d.tickCount = [this] { return tick; };
    return d;
  }

  // Goes straight to StartSurface, past the parsing of a command, and is never positional. Tests
  // that need a position send a Command instead.
  bool Start(uint32_t model, const std::string& tex, uint16_t w = 512, uint16_t h = 256, uint8_t flags = 0,
             uint8_t fps = 30) {
    return mgr.StartSurface(model, tex, "https://example.org/page", w, h, flags, fps, false, 0, 0, 0, 3, 0);
  }
  // A misc 22 command; `floats` are appended as given.
  static RakNet::BitStream Command(uint8_t op, uint32_t model, const std::string& tex,
                                   std::optional<std::string> url = std::nullopt, std::vector<float> floats = {},
                                   uint8_t flags = 1) {
    // Op, model and texture name are a whole stop (op 0). Giving a url adds what a start (op 1)
    // needs: a size of 256x128, the flags, 30 fps and the address. Bit 0 of the flags turns the
    // audio on.
    RakNet::BitStream s;
    s.Write(op);
    s.Write(model);
    network::WriteString8(&s, tex);
    if (url) {
      s.Write(uint16_t{256});
      s.Write(uint16_t{128});
      s.Write(flags);
      s.Write(uint8_t{30});
      network::WriteString8(&s, *url);
      for (const float& f : floats) s.Write(f);
    }
    return s;
  }
  // Hands over a fresh stream that reads from the start and holds at most `bytes` bytes of the
  // command, which is how a cut packet is made. The default keeps all of it.
  void Send(const RakNet::BitStream& s, uint32_t bytes = UINT32_MAX) {
    RakNet::BitStream in(s.GetData(), std::min(bytes, s.GetNumberOfBytesUsed()), true);
    mgr.OnWorldScreenCommand(&in);
  }
  // Counts whole strings, so "mute" does not also find "unmute". The log's own Count is given
  // fragments of lines instead.
  size_t Count(const std::vector<std::string>& v, const std::string& what) {
    return static_cast<size_t>(std::count(v.begin(), v.end(), what));
  }

  FakeOs os;
  platform::ScopedOsBinding bind{os};
  LogCapture log;
  Journal journal;
  std::vector<std::string> rasterLog, checked;
  // Holds 1024 rows at the pitch of 4096 that lockRaster reports.
  std::vector<uint8_t> pixels = std::vector<uint8_t>(4096 * 1024);
  uint32_t nextRaster = 0x100;
  bool failRaster = false, lockFails = false, unbindProves = true, allowUrl = true;
  std::string wrapperSetting;
  std::optional<std::array<float, 3>> listener;
  uint32_t tick = 50000;
  // The real bindings over a texture layer, for the tests that set `textures`.
  FakeTextureLayer texLayer;
  render::WorldTextureManager* textures = nullptr;
  // Declared last because Deps hands out the members above. It is also destroyed before them, so a
  // backend closed at that point can still write to the journal.
  WorldScreenManager mgr{Deps()};
};

// Screens over the real texture bindings and a layer that records freed rasters.
class WorldScreenOnTexturesTest : public WorldScreenTest {
 protected:
  // The manager was built before this body runs, yet it uses the real bindings from here on,
  // because its lambdas look at `textures` on each call. Both assets are cached up front, so a
  // retexture has its file at hand.
  WorldScreenOnTexturesTest() {
    textures = &bindings;
    bindings.Init();
    texLayer.LoadModel(1000, {"screen"});
    texLayer.LoadModel(1500, {"wall"});
    texLayer.CacheAsset(77, {"a77"});
    texLayer.CacheAsset(9, {"brick"});
  }
  // Builds the message OnRetex reads: model, texture name, asset and a closing string, in that
  // order.
  void Retex(uint32_t model, const std::string& tex, uint32_t asset) {
    RakNet::BitStream s;
    s.Write(model);
    network::WriteString8(&s, tex);
    s.Write(asset);
    network::WriteString8(&s, "");
    RakNet::BitStream in(s.GetData(), s.GetNumberOfBytesUsed(), true);
    bindings.OnRetex(&in);
  }
  uint32_t AssetRaster(uint32_t asset) {
    // Goes from the asset to its cached file, to that file's first texture, and to the raster this
    // texture holds.
    return texLayer.rasterOf[texLayer.FirstTexture(texLayer.files[texLayer.cached[asset]])];
  }
  // Both managers shut down as the plug-in does: screens first.
  void ShutdownAll() {
    // Stopping a screen unbinds it through `bindings`, which therefore has to be running still.
    // `mgr` belongs to the base fixture and outlives `bindings`, so the screens are best stopped
    // here and not left to the destructors.
    mgr.Shutdown();
    bindings.Shutdown();
  }
  render::WorldTextureManager bindings{texLayer};
};

TEST_F(WorldScreenTest, InitWritesTheWrapperPageAndServesItsFolder) {
  const std::string path = "C:\\data\\web\\world-screen.html";
  ASSERT_TRUE(os.files.Has(path));
  EXPECT_EQ(os.files.Text(path), ui::WorldScreenPageText());
  EXPECT_EQ(mgr.WrapperPagePath(), path);
  EXPECT_EQ(ui::LocalWebRoot, "C:\\data\\web");
  EXPECT_TRUE(mgr.Ready());
  EXPECT_EQ(log.Count("[INF]WorldScreenManager: ready (idle until the server sends a WorldScreen cmd)"), 1u);

  WorldScreenManager other{Deps()};
  os.files.writeFails["D:\\x\\web\\world-screen.html"] = 5;
  // This folder ends in a backslash and the first one did not; the page's path gets a single
  // separator either way.
  other.Init("D:\\x\\");
  EXPECT_EQ(log.Count("[WRN]WorldScreen: could not write the wrapper page to 'D:\\x\\web\\world-screen.html'"), 1u);
  EXPECT_TRUE(other.WrapperPagePath().empty());
  // Without the page only qvscreen addresses fail, with an empty result that stands for "do not
  // start".
  EXPECT_EQ(other.ResolveScreenUrl("qvscreen://youtube/abc"), "");
  EXPECT_EQ(log.Count("requested but the wrapper page is not available"), 1u);
  EXPECT_EQ(other.ResolveScreenUrl("https://plain.example/"), "https://plain.example/") << "plain URLs still work";
}

TEST_F(WorldScreenTest, ScreenUrls) {
  struct Case {
    std::string setting, url, want;
  };
  // The id is added as v, after & when the configured address already has a query and after ? when
  // it has none. A setting that is not http or https falls back to the local page. The qvscreen
  // prefix is matched by exact case, so QVSCREEN passes through as a plain address.
  const std::vector<Case> cases = {
      {"", "https://a.example/x?y=1", "https://a.example/x?y=1"},
      {"", "qvscreen://youtube/dQw4w9WgXcQ", "https://qv.local/world-screen.html?v=dQw4w9WgXcQ"},
      {"", "qvscreen://youtube/a_b-C9", "https://qv.local/world-screen.html?v=a_b-C9"},
      {"https://host.example/wrap?lang=cs", "qvscreen://youtube/abc", "https://host.example/wrap?lang=cs&v=abc"},
      {"http://host.example/wrap", "qvscreen://youtube/abc", "http://host.example/wrap?v=abc"},
      {"ftp://host.example/wrap", "qvscreen://youtube/abc", "https://qv.local/world-screen.html?v=abc"},
      {"", "qvscreen://youtube/", ""},
      {"", "qvscreen://youtube/ab$c", ""},
      {"", "qvscreen://youtube/ab/../c", ""},
      {"", "QVSCREEN://youtube/abc", "QVSCREEN://youtube/abc"},
  };
  for (const Case& c : cases) {
    wrapperSetting = c.setting;
    EXPECT_EQ(mgr.ResolveScreenUrl(c.url), c.want) << c.url << " with '" << c.setting << "'";
  }
  EXPECT_EQ(log.Count("[WRN]WorldScreen: qvscreen://youtube/ with no video id"), 1u);
  // The two are "ab$c" and "ab/../c"; an id may hold letters, digits, _ and -, as "a_b-C9" shows.
  EXPECT_EQ(log.Count("[WRN]WorldScreen: refusing a video id with unexpected characters"), 2u);
}

TEST_F(WorldScreenTest, SizesAndFrameRatesAreRounded) {
  struct Case {
    uint16_t w, h;
    uint8_t fps;
    int wantW, wantH, interval;
  };
  // A size of 0 takes the default, 512 wide or 256 high, while 1 is raised to 64 and 2000 lowered
  // to 1024. The interval is 1000 / fps in whole milliseconds: 30 gives 33. A rate of 0 counts as
  // 1 fps, and 200 is held to the 16 ms of 60 fps.
  for (const Case c : {Case{300, 0, 0, 256, 256, 1000}, Case{2000, 70, 200, 1024, 64, 16}, Case{512, 256, 30, 512, 256, 33},
                       Case{0, 1, 60, 512, 64, 16}}) {
    ASSERT_TRUE(Start(100, "tex", c.w, c.h, 0, c.fps));
    const auto& s = mgr.Surface(0);
    EXPECT_EQ(s.width, c.wantW) << c.w;
    EXPECT_EQ(s.height, c.wantH) << c.h;
    EXPECT_EQ(s.frameIntervalMs, c.interval) << int{c.fps};
    // Frees the slot, so each case lands in slot 0 again.
    mgr.StopSurface(0, "test");
  }
  EXPECT_EQ(log.Count("[INF]WorldScreen: 300x0 rounded to power-of-two 256x256"), 1u);
  EXPECT_EQ(log.Count("[INF]WorldScreen: 2000x70 rounded to power-of-two 1024x64"), 1u);
  EXPECT_EQ(log.Count("[INF]WorldScreen: 512x256 rounded"), 0u);
}

TEST_F(WorldScreenTest, TwoSlotsARestartReusesItsSlotAndAThirdIsRefused) {
  ASSERT_TRUE(Start(100, "a"));
  ASSERT_TRUE(Start(200, "b"));
  EXPECT_FALSE(Start(300, "c"));
  EXPECT_EQ(log.Count("[WRN]WorldScreen: start refused - all 2 surfaces in use. Each one is a full Chromium renderer "
                      "process; stop another screen first."),
            1u);
  // Both slots are taken, but the same model and texture stop their old screen first, so the
  // restart finds room where a third screen did not.
  ASSERT_TRUE(Start(200, "b", 1024, 512));
  EXPECT_EQ(log.Count("[INF]WorldScreen: stopping model 200 tex 'b' (restart)"), 1u);
  EXPECT_EQ(mgr.Surface(1).width, 1024);
  EXPECT_EQ(mgr.Surface(0).modelId, 100u);
  // Two starts and the restart; the refused one made no backend at all.
  EXPECT_EQ(journal.backendsMade, 3);
  EXPECT_EQ(Count(journal.calls, "create 512x256 https://example.org/page"), 2u) << "no message callback";
  EXPECT_EQ(Count(rasterLog, "bind 100 a 256"), 1u);
  EXPECT_EQ(Count(rasterLog, "info 256"), 1u) << "the raster described once for its slot";
}

TEST_F(WorldScreenTest, EveryNavigationOfAScreenMeetsTheServerUrlPolicy) {
  ASSERT_TRUE(Start(100, "a"));
  ASSERT_TRUE(journal.policy);
  // A policy set after Create would come too late for the first page the browser loads.
  EXPECT_EQ(journal.calls.at(0), "restrict") << "before the browser is created";
  allowUrl = false;
  // The answer was turned to no after the screen had started, so this shows that the policy asks
  // again for each address and does not keep the verdict of the start.
  EXPECT_FALSE(journal.policy("https://192.168.1.1/"));
  EXPECT_EQ(checked.back(), "WorldScreen https://192.168.1.1/");
}

TEST_F(WorldScreenTest, StartRefusals) {
  EXPECT_FALSE(Start(0, "a"));
  EXPECT_FALSE(Start(20000, "a"));
  EXPECT_EQ(log.Count("[WRN]WorldScreen: start refused - model id 20000 out of range"), 1u);
  // Ids run from 1 to 19999; 0 and 20000 are refused above.
  EXPECT_TRUE(Start(19999, "a")) << "the last model id";
  mgr.StopSurface(0, "test");
  allowUrl = false;
  EXPECT_FALSE(Start(100, "a"));
  EXPECT_EQ(checked.back(), "WorldScreen https://example.org/page");
  allowUrl = true;
  failRaster = true;
  EXPECT_FALSE(Start(100, "a"));
  EXPECT_EQ(log.Count("[WRN]WorldScreen: start failed - could not create the raster surface"), 1u);
  failRaster = false;
  journal.createOk = false;
  // The raster is made before the browser, so a browser that fails to start has to give it back.
  // nextRaster - 1 is the handle last given out.
  EXPECT_FALSE(Start(100, "a"));
  EXPECT_EQ(log.Count("[WRN]WorldScreen: start failed - browser Create failed"), 1u);
  EXPECT_EQ(rasterLog.back(), "destroy " + std::to_string(nextRaster - 1)) << "the raster is dropped";
  EXPECT_FALSE(mgr.Surface(0).active);
  EXPECT_EQ(mgr.Surface(0).raster, 0u);
}

TEST_F(WorldScreenTest, AnUnprovenUnbindLeaksTheRasterInsteadOfFreeingIt) {
  ASSERT_TRUE(Start(100, "a"));
  // From here the bindings cannot say that the game's texture let go of the raster. Losing its
  // memory is the lesser harm; a freed raster still on a texture would be drawn from.
  unbindProves = false;
  Send(Command(0, 100, "a"));
  EXPECT_EQ(log.Count("[INF]WorldScreen: stopping model 100 tex 'a' (server stop)"), 1u);
  EXPECT_EQ(log.Count("[WRN]WorldScreen: LEAKING raster 0x100 (model 100 tex 'a') - could not prove it is "
                      "un-installed; freeing it would dangle a live texture"),
            1u);
  EXPECT_EQ(Count(rasterLog, "destroy 256"), 0u);
  // The slot is free and the browser closed even though the raster was given up, so a leak does
  // not cost one of the two screens.
  EXPECT_FALSE(mgr.Surface(0).active);
  EXPECT_EQ(Count(journal.calls, "close"), 1u);
  Send(Command(0, 100, "a"));
  EXPECT_EQ(log.Count("[WRN]WorldScreen: stop ignored - no screen on model 100 tex 'a'"), 1u);
}

TEST_F(WorldScreenTest, ACutAtEveryFieldLogsWhatWasMissing) {
  // The fields end at bytes 1, 5, 8, 14 and 35: 1 for the op, 4 for the model, 3 for "tv" with its
  // length, 6 for the geometry, 21 for the address with its length. Each cut falls at the start of
  // a field or inside it; 34 lacks just the last byte.
  const RakNet::BitStream full = Command(1, 100, "tv", std::string("https://example.org/"));
  // op | model (4) | tex len + 2 | w h flags fps (6) | url len + 20
  const std::vector<std::pair<uint32_t, std::string>> cuts = {
      {0, "truncated command (op)"},
      {1, "truncated command (modelId)"},
      {4, "truncated command (modelId)"},
      {5, "truncated/empty target texture name"},
      {7, "truncated/empty target texture name"},
      {8, "truncated start command (geometry)"},
      {13, "truncated start command (geometry)"},
      {14, "truncated/empty URL"},
      {34, "truncated/empty URL"},
  };
  for (const auto& [bytes, line] : cuts) {
    // Several cuts share a line, so the count is compared with the one before and not with 1.
    const size_t before = log.Count(line);
    Send(full, bytes);
    EXPECT_EQ(log.Count(line), before + 1) << bytes << " bytes";
  }
  EXPECT_EQ(journal.backendsMade, 0);
  // These are complete and still start nothing: an empty texture name, an empty address, a name of
  // 49 characters and an unknown op.
  Send(Command(1, 100, "", std::string("https://example.org/")));
  Send(Command(1, 100, "tv", std::string("")));
  Send(Command(1, 100, std::string(49, 't'), std::string("https://example.org/")));
  Send(Command(7, 100, "tv"));
  EXPECT_EQ(log.Count("[WRN]WorldScreen: unknown op 7"), 1u);
  EXPECT_EQ(journal.backendsMade, 0);
  Send(full);
  EXPECT_EQ(journal.backendsMade, 1) << "the whole command starts a screen";
}

TEST_F(WorldScreenTest, PositionCountsOnlyWhenAllFiveFloatsAreSane) {
  struct Case {
    const char* what;
    std::vector<float> floats;
    bool positional;
    bool warns;
  };
  // Too few floats, or a silent radius of 0, simply mean no position and give no warning. A value
  // that is not finite or a negative silent radius also drops the position, but is logged. A
  // negative full radius is mended to 0 and the screen stays positional.
  const std::vector<Case> cases = {
      {"none", {}, false, false},
      {"four of five", {1, 2, 3, 4}, false, false},
      {"all five", {1, 2, 3, 10, 8}, true, false},
      {"silent radius zero", {1, 2, 3, 1, 0}, false, false},
      {"NaN distance", {1, 2, 3, 1, NAN}, false, true},
      {"infinite x", {INFINITY, 2, 3, 1, 8}, false, true},
      {"negative full radius", {1, 2, 3, -1, 8}, true, false},
      {"negative silent radius", {1, 2, 3, 1, -8}, false, true},
  };
  for (const Case& c : cases) {
    const size_t warned = log.Count("not finite or negative - the screen is not positional");
    Send(Command(1, 500, "tv", std::string("https://example.org/"), c.floats));
    ASSERT_TRUE(mgr.Surface(0).active) << c.what;
    EXPECT_EQ(mgr.Surface(0).positional, c.positional) << c.what;
    EXPECT_EQ(log.Count("not finite or negative - the screen is not positional"), warned + (c.warns ? 1 : 0)) << c.what;
    if (c.what == std::string("all five")) {
      // The full radius of 10 lies beyond the silent one of 8, which would leave no room to fade,
      // so it becomes 8 / 2 = 4.
      EXPECT_EQ(mgr.Surface(0).fullRadius, 4.0f) << "a full radius not below the silent one becomes half of it";
      EXPECT_EQ(mgr.Surface(0).silentRadius, 8.0f);
    }
    if (c.what == std::string("negative full radius")) {
      EXPECT_EQ(mgr.Surface(0).fullRadius, 0.0f) << "clamped to 0";
    }
    mgr.StopSurface(0, "test");
  }
}

TEST_F(WorldScreenTest, PositionalWithoutTheAudioFlagStaysSilentAndSaysSo) {
  // The five floats are sound; only the flags of 0 keep the screen from being positional, and it
  // still starts, muted.
  Send(Command(1, 500, "tv", std::string("https://example.org/"), {1, 2, 3, 1, 8}, 0));
  EXPECT_FALSE(mgr.Surface(0).positional);
  EXPECT_EQ(log.Count("[WRN]WorldScreen: positional data given but the audio flag is off"), 1u);
  EXPECT_EQ(log.Count("[INF]WorldScreen: model 500 tex 'tv' <- 256x128 @30fps muted 'https://example.org/'"), 1u);
}

TEST_F(WorldScreenTest, SoundFadesWithDistanceAndUnmutesOnlyWellInsideTheSilentRadius) {
  Send(Command(1, 500, "tv", std::string("https://example.org/"), {0, 0, 0, 2, 10}));
  ASSERT_TRUE(mgr.Surface(0).positional);
  EXPECT_EQ(log.Count("positional audio at (0.0, 0.0, 0.0) full<=2.0m silent>=10.0m"), 1u);
  // The screen is at the origin, so x is the distance. The 150 ms make the next audio update due.
  auto at = [&](float x) {
    listener = std::array<float, 3>{x, 0, 0};
    tick += 150;
    mgr.Tick();
  };
  auto mutes = [&] { return std::count_if(journal.calls.begin(), journal.calls.end(), [](auto& c) { return c == "mute" || c == "unmute"; }); };
  const auto startMutes = mutes();  // the start mutes once
  // The limit for unmuting is 0.97 * 10 = 9.7 m, so 9.8 m is too far and 9.6 m is near enough. The
  // gap keeps a listener at the edge from switching the sound on and off.
  at(9.8f);  // inside the radius but not inside 0.97 of it: stays muted
  EXPECT_EQ(mutes(), startMutes);
  EXPECT_TRUE(journal.js.empty());
  at(9.6f);
  EXPECT_EQ(Count(journal.calls, "unmute"), 1u);
  ASSERT_EQ(journal.js.size(), 1u);
  // The gain at 9.6 m is ((10 - 9.6) / (10 - 2))^2 = 0.0025, a quarter of a percent, so the page
  // is unmuted at volume 0.
  EXPECT_EQ(journal.js.back(), ui::VolumeScript(0)) << "(0.4 / 8)^2 rounds to 0";
  at(1.0f);
  EXPECT_EQ(journal.js.back(), ui::VolumeScript(100));
  at(1.5f);
  EXPECT_EQ(journal.js.size(), 2u) << "an unchanged gain is not sent again";
  at(6.0f);
  // Halfway through the fade: ((10 - 6) / 8)^2 = 0.25, sent as 25.
  EXPECT_EQ(journal.js.back(), ui::VolumeScript(25));
  // At 2 m the volume would be 100, but only 100 of the 150 ms have passed, so the last script
  // sent is still the one for 25.
  tick += 100;
  listener = std::array<float, 3>{2.0f, 0, 0};
  mgr.Tick();
  EXPECT_EQ(journal.js.back(), ui::VolumeScript(25)) << "audio updates wait 150 ms";
  at(10.0f);
  // One mute is from the start and one from now.
  EXPECT_EQ(Count(journal.calls, "mute"), 2u) << "past the silent radius the page is muted";
  const size_t sent = journal.js.size();
  at(9.8f);
  EXPECT_EQ(journal.js.size(), sent) << "still far";
}

TEST_F(WorldScreenTest, UploadsFollowTheFrameRate) {
  // At 10 fps a frame is due every 100 ms. The first tick uploads at once, one 99 ms later does
  // not, and the one at exactly 100 ms does.
  ASSERT_TRUE(Start(100, "a", 256, 128, 0, 10));  // 100 ms
  mgr.Tick();
  EXPECT_EQ(Count(journal.calls, "copy 256x128 pitch 4096"), 1u);
  EXPECT_EQ(pixels[0], 0xAB);
  tick += 99;
  mgr.Tick();
  EXPECT_EQ(Count(journal.calls, "copy 256x128 pitch 4096"), 1u);
  tick += 1;
  mgr.Tick();
  EXPECT_EQ(Count(journal.calls, "copy 256x128 pitch 4096"), 2u);
  // One unlock for each copy: a raster left locked could not be used for drawing.
  EXPECT_EQ(Count(rasterLog, "unlock 256"), 2u);
  EXPECT_EQ(log.Count("[INF]WorldScreen: first frame uploaded to model 100 tex 'a' (pitch=4096)"), 1u);
  lockFails = true;
  tick += 100;
  mgr.Tick();
  EXPECT_EQ(Count(journal.calls, "copy 256x128 pitch 4096"), 2u) << "no copy without a lock";
}

TEST_F(WorldScreenTest, ADeviceResetRebuildsTheRasterAtMostOnceASecondWithoutRestartingThePage) {
  ASSERT_TRUE(Start(100, "a"));
  // A device reset takes the raster with it, so it is dropped at once and only marked for
  // rebuilding; the new one is made from Tick.
  mgr.OnDeviceReset();
  EXPECT_EQ(log.Count("[INF]WorldScreen: device Reset - dropping surface, will rebuild next frame"), 1u);
  EXPECT_EQ(Count(rasterLog, "destroy 256"), 1u);
  EXPECT_TRUE(mgr.Surface(0).needsRaster);
  failRaster = true;
  mgr.Tick();  // first try fails
  // Creations are counted by prefix, since the size in the string does not matter here. The failed
  // try is among them, because the fake logs before it fails.
  const size_t creates = std::count_if(rasterLog.begin(), rasterLog.end(), [](auto& s) { return s.rfind("create", 0) == 0; });
  failRaster = false;
  tick += 999;
  mgr.Tick();
  EXPECT_EQ(std::count_if(rasterLog.begin(), rasterLog.end(), [](auto& s) { return s.rfind("create", 0) == 0; }), creates)
      << "not again within the second";
  // Now exactly 1000 ms after the failed try, which is when the next one is allowed.
  tick += 1;
  mgr.Tick();
  EXPECT_FALSE(mgr.Surface(0).needsRaster);
  // The failed creation used no handle, so the rebuilt raster is 257.
  EXPECT_EQ(Count(rasterLog, "bind 100 a 257"), 1u);
  EXPECT_EQ(journal.backendsMade, 1) << "the browser kept running";
  EXPECT_EQ(Count(rasterLog, "info 257"), 0u) << "described once per slot";
}

TEST_F(WorldScreenTest, ShutdownStopsEverySlotAndEndsTheCommands) {
  ASSERT_TRUE(Start(100, "a"));
  ASSERT_TRUE(Start(200, "b"));
  mgr.Shutdown();
  EXPECT_EQ(log.Count("(shutdown)"), 2u);
  EXPECT_EQ(Count(journal.calls, "close"), 2u);
  EXPECT_FALSE(mgr.Ready());
  // A start that arrives after the shutdown must not bring up a browser, so the count stays at the
  // 2 made before.
  Send(Command(1, 300, "c", std::string("https://example.org/")));
  mgr.Tick();
  EXPECT_EQ(journal.backendsMade, 2);
}

// Reset (the browser lifecycle fuzz target's per-input start) against a
// manager made anew: a positional screen that played and uploaded, a second
// one whose raster a device reset dropped, and the wrapper page of Init are
// left behind first, so a reset that forgets any surface field or flag fails.
TEST_F(WorldScreenTest, ResetLeavesWhatANewManagerHolds) {
  // Never initialised, so it has no wrapper page; this is the state Reset has to return to.
  const WorldScreenManager fresh(Deps());
  EXPECT_FALSE(mgr.SameStateAs(fresh)) << "started, with its wrapper page";
  Send(Command(1, 500, "tv", std::string("https://example.org/"), {0, 0, 0, 2, 10}));
  // Slot 0 holds the positional screen, so this one takes slot 1.
  ASSERT_TRUE(Start(100, "a"));
  listener = std::array<float, 3>{1.0f, 0, 0};
  // Long enough for both the audio update and the uploads to be due, so the single Tick changes
  // the sound state and the frame state together.
  tick += 1000;
  mgr.Tick();
  ASSERT_FALSE(mgr.Surface(0).isFar);
  mgr.OnDeviceReset();
  ASSERT_TRUE(mgr.Surface(1).needsRaster);
  mgr.Reset();
  EXPECT_TRUE(mgr.SameStateAs(fresh));
  EXPECT_EQ(Count(journal.calls, "close"), 2u) << "each page closed as a shutdown closes it";
  // And it works as a new one.
  mgr.Init("C:\\data");
  ASSERT_TRUE(Start(100, "a"));
  EXPECT_TRUE(mgr.Surface(0).active);
  EXPECT_FALSE(mgr.Surface(1).active);
}

TEST_F(WorldScreenOnTexturesTest, ARetextureOverALiveScreenIsShownWhenTheScreenStops) {
  // The model's own raster, taken before anything covers it, to compare with after the shutdown.
  const uint32_t stock = texLayer.Showing(1000, "screen");
  Send(Command(1, 1000, "screen", std::string("https://example.org/")));
  const uint32_t live = mgr.Surface(0).raster;
  ASSERT_EQ(texLayer.Showing(1000, "screen"), live);
  // The bindings must remember this texture beneath the screen. Showing it now would hide the live
  // page, and forgetting it would bring back the stock texture when the screen stops.
  Retex(1000, "screen", 77);
  EXPECT_EQ(texLayer.Showing(1000, "screen"), live) << "the screen stays on top";
  Send(Command(0, 1000, "screen"));
  EXPECT_EQ(Count(rasterLog, "destroy " + std::to_string(live)), 1u);
  EXPECT_EQ(texLayer.Showing(1000, "screen"), AssetRaster(77));
  // No texture may still show the raster freed by the stop, which would happen if it were
  // destroyed without being taken off first.
  EXPECT_EQ(texLayer.ShowingDestroyed(), std::vector<std::string>{});
  ShutdownAll();
  EXPECT_EQ(texLayer.Showing(1000, "screen"), stock);
  EXPECT_EQ(texLayer.ShowingDestroyed(), std::vector<std::string>{});
}

TEST_F(WorldScreenOnTexturesTest, AScreenOverAnAssetTextureThenShutdownRestoresTheModelsOwn) {
  const uint32_t brick = texLayer.Showing(1500, "wall");
  Retex(1500, "wall", 9);
  Send(Command(1, 1500, "wall", std::string("https://example.org/")));
  // Lets the bindings do their periodic work while the screen covers the asset, which must still
  // be there to show when the screen stops.
  texLayer.tick += 5000;
  bindings.Tick();
  Send(Command(0, 1500, "wall"));
  EXPECT_EQ(texLayer.Showing(1500, "wall"), AssetRaster(9));
  ShutdownAll();
  EXPECT_EQ(texLayer.Showing(1500, "wall"), brick);
  EXPECT_EQ(texLayer.ShowingDestroyed(), std::vector<std::string>{});
}

TEST_F(WorldScreenOnTexturesTest, ScreensMatchTextureNamesAsTheGameDoes) {
  Send(Command(1, 1000, "screen", std::string("https://example.org/")));
  const uint32_t first = mgr.Surface(0).raster;
  // Names compare without regard to case, so this is a restart of the first screen. Taken as a
  // second one, it would put two rasters on one texture and each stop would restore the wrong one.
  Send(Command(1, 1000, "SCREEN", std::string("https://example.org/")));
  EXPECT_EQ(log.Count("[INF]WorldScreen: stopping model 1000 tex 'screen' (restart)"), 1u);
  EXPECT_FALSE(mgr.Surface(1).active) << "one texture, one screen";
  EXPECT_EQ(Count(rasterLog, "destroy " + std::to_string(first)), 1u);
  // A third spelling stops it as well, so the stop uses the same comparison as the start.
  Send(Command(0, 1000, "Screen"));
  EXPECT_FALSE(mgr.Surface(0).active);
  ShutdownAll();
  EXPECT_EQ(texLayer.ShowingDestroyed(), std::vector<std::string>{});
}

TEST(WorldScreenPage, VolumeScriptIsBuiltFromAClampedInteger) {
  // The volume is passed as the argument of the script's closing call, as a plain number.
  EXPECT_NE(ui::VolumeScript(42).find("})(42);"), std::string::npos);
  EXPECT_EQ(ui::VolumeScript(-5), ui::VolumeScript(0));
  EXPECT_EQ(ui::VolumeScript(1000), ui::VolumeScript(100));
  // Inside the full radius the gain is exactly 1 and at the silent radius exactly 0. Between them
  // it falls with the square: ((10 - 6) / (10 - 2))^2 = 0.25.
  EXPECT_EQ(ui::ScreenGain(1, 2, 10), 1.0f);
  EXPECT_EQ(ui::ScreenGain(10, 2, 10), 0.0f);
  EXPECT_FLOAT_EQ(ui::ScreenGain(6, 2, 10), 0.25f);
}

}  // namespace
}  // namespace qv::test
