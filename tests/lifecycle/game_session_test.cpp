// A server session through the shipped module: the stand-in game loads a
// stand-in samp.dll of a fully hooked build (R5) and plays a stand-in
// server's script frame by frame through SA:MP's own entries; what the module
// sends is read back from samp.dll's client, what it lets through from
// samp.dll's incoming-RPC routine. Beside it the build no one has on record.
#include <windows.h>
#include <bcrypt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "patches/patch_catalogue_copy.h"
#include "rw/rw_file_writer.h"
#include "support/child_process.h"

namespace {

using Outcome = qv::test::ChildOutcome;

// Every case of the suite; the long session is run once and judged step by step.
class GameSession : public ::testing::Test {};

// Everything under `dir`, and the folder itself.
void RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAA found{};
  HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(path);
      else DeleteFileA(path.c_str());
    } while (FindNextFileA(find, &found));
    FindClose(find);
  }
  RemoveDirectoryA(dir.c_str());
}

// A fresh data folder: a process id comes round again in a later run, and a
// file left by it (a cached asset) would change what the module does.
std::string Folder(const char* tag, const std::string& ini) {
  char tmp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tmp);
  const std::string dir = std::string(tmp) + "qv-session-" + tag + "-" + std::to_string(GetCurrentProcessId());
  RemoveTree(dir);
  CreateDirectoryA(dir.c_str(), nullptr);
  const std::string data = dir + "\\qv-plugin";
  CreateDirectoryA(data.c_str(), nullptr);
  std::ofstream(data + "\\qv-plugin.ini", std::ios::binary) << ini;
  return dir;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!l.empty()) lines.push_back(l);
  }
  return lines;
}

int Count(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const std::string& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

int Find(const std::vector<std::string>& lines, const std::string& part, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i].find(part) != std::string::npos) return i;
  }
  return -1;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += ' ';
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

// The stand-in server's bits: most significant bit of each byte first.
class Bits {
 public:
  void Bit(bool b) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
    ++used_;
  }
  void Low(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
  }
  void Byte(uint8_t b) { Low(b, 8); }
  // RakNet's compressed unsigned 32-bit: from the top byte down, a 1 bit per
  // zero byte; at the first non-zero one a 0 bit and the rest as they are;
  // the last byte as 1 and its low nibble when its high nibble is zero.
  void Compressed(uint32_t v) {
    for (int byte = 3; byte > 0; --byte) {
      const uint8_t b = static_cast<uint8_t>(v >> (8 * byte));
      if (b != 0) {
        Bit(false);
        for (int k = 0; k <= byte; ++k) Byte(static_cast<uint8_t>(v >> (8 * k)));
        return;
      }
      Bit(true);
    }
    const uint8_t last = static_cast<uint8_t>(v);
    if ((last & 0xF0) == 0) {
      Bit(true);
      Low(last, 4);
    } else {
      Bit(false);
      Byte(last);
    }
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t used_ = 0;
};

constexpr uint8_t kRpcPacketId = 0x14;

// SA:MP's incoming RPC as its routine takes it: packet id, RPC id, the
// payload's bit count compressed, the payload.
std::vector<uint8_t> RpcPacket(uint8_t id, const std::vector<uint8_t>& payload, uint32_t declaredBits = ~0u) {
  Bits b;
  b.Byte(kRpcPacketId);
  b.Byte(id);
  b.Compressed(declaredBits != ~0u ? declaredBits : static_cast<uint32_t>(payload.size() * 8));
  for (uint8_t x : payload) b.Byte(x);
  return b.Bytes();
}

std::vector<uint8_t> U32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> F32(float f) {
  uint32_t v = 0;
  std::memcpy(&v, &f, 4);
  return U32(v);
}

// A length byte and the text.
std::vector<uint8_t> Str8(const std::string& text) {
  std::vector<uint8_t> b{static_cast<uint8_t>(text.size())};
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

// A frame the host saved: 24-bit bottom-up BMP, read as 0xRRGGBB rows top first.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> px;
  uint32_t At(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

bool ReadBmp(const std::string& path, Picture* out) {
  const std::string file = ReadAll(path);
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return false;
  int32_t w = 0, h = 0;
  uint32_t offset = 0;
  std::memcpy(&offset, file.data() + 10, 4);
  std::memcpy(&w, file.data() + 18, 4);
  std::memcpy(&h, file.data() + 22, 4);
  const size_t row = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
  if (w <= 0 || h <= 0 || file.size() < offset + row * h) return false;
  out->width = w;
  out->height = h;
  out->px.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const uint8_t* line = reinterpret_cast<const uint8_t*>(file.data()) + offset + row * (h - 1 - y);
    for (int x = 0; x < w; ++x)
      out->px[static_cast<size_t>(y) * w + x] = line[x * 3 + 2] << 16 | line[x * 3 + 1] << 8 | line[x * 3];
  }
  return true;
}

struct Box {
  int x0, y0, x1, y1;  // x1, y1 excluded
};

// Pixels of the box for which `match` holds.
template <class Match>
int CountIn(const Picture& p, Box b, Match match) {
  int n = 0;
  for (int y = b.y0; y < b.y1 && y < p.height; ++y)
    for (int x = b.x0; x < b.x1 && x < p.width; ++x) n += match(p.At(x, y)) ? 1 : 0;
  return n;
}

// The box's brightest colour and how many of its pixels differ from its first,
// for a failure message: missing elements and elements drawn dark read apart.
std::string BoxSummary(const Picture& p, Box b) {
  uint32_t brightest = 0;
  int brightestSum = -1, differing = 0;
  const uint32_t first = b.y0 < p.height && b.x0 < p.width ? p.At(b.x0, b.y0) : 0;
  for (int y = b.y0; y < b.y1 && y < p.height; ++y)
    for (int x = b.x0; x < b.x1 && x < p.width; ++x) {
      const uint32_t c = p.At(x, y);
      const int sum = static_cast<int>((c >> 16 & 255) + (c >> 8 & 255) + (c & 255));
      if (sum > brightestSum) brightestSum = sum, brightest = c;
      differing += c != first ? 1 : 0;
    }
  char text[96];
  std::snprintf(text, sizeof text, "brightest 0x%06X, %d pixels unlike the corner", brightest, differing);
  return text;
}

int R(uint32_t c) { return static_cast<int>(c >> 16 & 255); }
int G(uint32_t c) { return static_cast<int>(c >> 8 & 255); }
int B(uint32_t c) { return static_cast<int>(c & 255); }

// The frame's mean colour, per channel.
void Mean(const Picture& p, double out[3]) {
  out[0] = out[1] = out[2] = 0;
  for (uint32_t c : p.px) {
    out[0] += R(c);
    out[1] += G(c);
    out[2] += B(c);
  }
  for (int i = 0; i < 3; ++i) out[i] /= static_cast<double>(p.px.empty() ? 1 : p.px.size());
}

// HMAC-SHA256 through the system's own provider.
std::vector<uint8_t> HmacSha256(const std::string& key, const std::vector<uint8_t>& message) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::vector<uint8_t> mac(32);
  bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                       BCRYPT_ALG_HANDLE_HMAC_FLAG)) &&
            BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0,
                                            reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                                            static_cast<ULONG>(key.size()), 0)) &&
            BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(message.data()), static_cast<ULONG>(message.size()), 0)) &&
            BCRYPT_SUCCESS(BCryptFinishHash(hash, mac.data(), 32, 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (alg != nullptr) BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) mac.clear();
  return mac;
}

// The hello as a server checks it: the 11 bytes before the proof, then the
// first four bytes of HMAC-SHA256(key, those bytes + challenge LE), in the
// order they come out of the MAC.
std::vector<uint8_t> ExpectedHello(const std::string& key, uint32_t capabilities, uint32_t challenge) {
  const std::vector<uint8_t> head = Cat({2, 1, 0, 0, 1, 0, 1}, U32(capabilities));
  const std::vector<uint8_t> mac = HmacSha256(key, Cat(head, U32(challenge)));
  if (mac.size() < 4) return {};
  return Cat(head, {mac[0], mac[1], mac[2], mac[3]});
}

TEST_F(GameSession, TheHelloProofFormulaMatchesTheWorkedExample) {
  EXPECT_EQ(Hex(ExpectedHello("qv-example-key", 0x3FFFF, 0x12345678)), "02 01 00 00 01 00 01 ff ff 03 00 b6 09 b5 87");
  Bits b;
  b.Compressed(120);
  EXPECT_EQ(Hex(b.Bytes()), "e7 80");  // 1,1,1 then 0 and 0x78
}

struct Script {
  std::string text;
  void In(int frame, const std::vector<uint8_t>& packet) { text += std::to_string(frame) + " in " + Hex(packet) + "\n"; }
  void Out(int frame, int id, const std::vector<uint8_t>& payload = {}) {
    text += std::to_string(frame) + " out " + std::to_string(id) + " " + Hex(payload) + "\n";
  }
  void Line(int frame, const std::string& rest) { text += std::to_string(frame) + " " + rest + "\n"; }
};

struct Session {
  Outcome outcome;
  std::string dir;
  std::vector<std::string> out;
  std::vector<std::string> log;
};

// The module the sessions load: the shipped one, or a scratch build with a
// planted fault given as --qv_session_module=<path> (no spaces).
std::string Module() {
  const std::string line = GetCommandLineA();
  const std::string flag = "--qv_session_module=";
  const size_t at = line.find(flag);
  if (at == std::string::npos) return QV_SHIPPED_PLUGIN;
  const size_t from = at + flag.size();
  return line.substr(from, line.find_first_of(" \"", from) - from);
}

// A file put into the module's data folder before the session: its path
// under the folder and its bytes.
struct DataFile {
  std::string path;
  std::string bytes;
};

Session RunSession(const char* tag, const char* samp, const Script& script, const std::string& ini, int frames,
                   const std::vector<DataFile>& files = {}) {
  Session s;
  s.dir = Folder(tag, ini);
  for (const DataFile& f : files) {
    const std::string path = s.dir + "\\qv-plugin\\" + f.path;
    CreateDirectoryA(path.substr(0, path.find_last_of('\\')).c_str(), nullptr);
    std::ofstream(path, std::ios::binary) << f.bytes;
  }
  const std::string scriptPath = s.dir + "\\server-script.txt";
  std::ofstream(scriptPath, std::ios::binary) << script.text;
  SetEnvironmentVariableA("QV_GAME_HOST_SERVER", scriptPath.c_str());
  SetEnvironmentVariableA("QV_GAME_HOST_SAMP", samp);
  SetEnvironmentVariableA("QV_GAME_HOST_SHOTS", s.dir.c_str());
  const std::string cmd = std::string("\"") + QV_GAME_HOST + "\" \"" + Module() + "\" \"" + s.dir + "\" " +
                          std::to_string(frames) + " 20 -c -n player -h 127.0.0.1 -p 7777";
  std::string hostDir = QV_GAME_HOST;
  hostDir.resize(hostDir.find_last_of("/\\"));
  s.outcome = qv::test::RunCaptured(cmd, hostDir.c_str(), 180000);
  SetEnvironmentVariableA("QV_GAME_HOST_SERVER", nullptr);
  SetEnvironmentVariableA("QV_GAME_HOST_SAMP", nullptr);
  SetEnvironmentVariableA("QV_GAME_HOST_SHOTS", nullptr);
  s.out = Lines(s.outcome.out);
  s.log = Lines(ReadAll(s.dir + "\\qv-plugin\\qv-plugin.log"));
  return s;
}

// What a failing case prints, once: the module's log and the session's records.
std::string Story(const Session& s) { return "--- log\n" + Join(s.log) + "--- host\n" + Join(s.out); }

// Printed when the case fails from here on: a case that runs several
// sessions tells the story of the one that failed.
struct StoryOnFailure {
  const Session& s;
  const bool failedBefore = ::testing::Test::HasFailure();
  ~StoryOnFailure() {
    if (::testing::Test::HasFailure() && !failedBefore) std::printf("%s", Story(s).c_str());
  }
};

// The records of frame `frame` that start with `what`.
std::vector<std::string> At(const Session& s, int frame, const std::string& what) {
  std::vector<std::string> found;
  const std::string prefix = "frame=" + std::to_string(frame) + " " + what;
  for (const std::string& l : s.out) {
    if (l.compare(0, prefix.size(), prefix) == 0) found.push_back(l.substr(prefix.size()));
  }
  return found;
}

const std::string kKey = "qv-session-key";
// The longest toast a server may ask for.
constexpr uint32_t kSessionToastMs = 20000;
constexpr uint32_t kChallenge = 0x5EC0DE17;
constexpr uint32_t kCapabilities = 0x7FFFF;  // with the dialog placement: the stand-in shows a dialog
constexpr uint8_t kAck = 201, kChallengeRpc = 207, kMisc = 203, kAssets = 205;
// SA:MP's own client message RPC: the module lets it through untouched.
constexpr uint8_t kSampClientMessage = 93;
const std::vector<uint8_t> kClientMessage = {0xFF, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};

// What rightly stays changed in the game's code at exit, each a fix on by
// default that must keep guarding the game's threads until ExitProcess stops
// them (reverted before that, it would reopen the window it closes while the
// process goes down): the byte fixes (edits of the game's own instructions),
// the clothes fix's rewrite of the texture-slot read, and the crash fixes'
// calls redirected into the module (which stays mapped to the end). Every
// detour's entry is back, and samp.dll's code is as it was.
struct StayingSite {
  uint32_t address;
  uint32_t bytes;
  const char* fix;
};
constexpr StayingSite kStayingSites[] = {
    {0x5A60EA, 32, "clothes_badtxdslot_crash"}, {0x4C7364, 5, "pedskel_hitcol_crash"},
    {0x5E5E7E, 5, "pedtask_nulltask_crash"},    {0x48C3A4, 5, "animblock_missing_crash"},
    {0x685815, 5, "pedanim_noclump_crash"},     {0x4CDCD9, 5, "texread_nulllock_crash"},
};

bool StaysAtExit(uint32_t address, uint32_t length) {
  for (const StayingSite& site : kStayingSites) {
    if (address >= site.address && address + length <= site.address + site.bytes) return true;
  }
  for (const qv::test::TypedFix& f : qv::test::TypedCatalogue()) {
    if (!f.defaultOn || f.hook) continue;
    for (const qv::test::TypedEdit& e : f.edits) {
      if (address >= e.address && address + length <= e.address + e.fixed.size()) return true;
    }
  }
  return false;
}

// Game data a session may rightly leave changed (its first and one past its last byte).
struct DataRange {
  uint32_t from, to;
};

// Every hook gone at exit: samp.dll's code as it was, and in the game's range
// only what rightly stays changed (and the session's own game data); nothing
// written up as a crash.
void ExpectEveryHookGoneAtExit(const Session& s, std::initializer_list<DataRange> data = {}) {
  EXPECT_EQ(Count(s.out, "exit-compared regions="), 1);
  EXPECT_EQ(Count(s.out, "exit-unreadable "), 0);
  EXPECT_EQ(Count(s.out, "exit-diff samp "), 0);
  for (const std::string& line : s.out) {
    unsigned address = 0;
    unsigned long length = 0;
    if (std::sscanf(line.c_str(), "exit-diff game 0x%x %lu", &address, &length) != 2) continue;
    const bool inData = std::any_of(data.begin(), data.end(), [&](const DataRange& r) {
      return address >= r.from && address + length <= r.to;
    });
    EXPECT_TRUE(StaysAtExit(address, length) || inData) << line;
  }
  EXPECT_EQ(Count(s.log, "CRASH-PROBE"), 0);
  // The rows ran, not only the exit detour around them.
  EXPECT_EQ(Count(s.log, "] RE Vozadu shutting down"), 1);
  EXPECT_EQ(Count(s.log, "Plugin: orderly teardown done in"), 1);
}

// Channel #1 commands of the session.
constexpr uint8_t kHudSet = 0, kHitEvent = 6, kPostFxPush = 8, kNotify = 14, kRadioSet = 15, kUiOpen = 16,
                  kHitSoundRegister = 19, kCapture = 21, kDialogPosition = 27;
constexpr uint32_t kGreen = 0x00FF00FF, kRed = 0xFF0000FF, kBlue = 0x0000FFFF;  // 0xRRGGBBAA
constexpr uint8_t kText = 0, kBar = 1, kDial = 2, kImage = 6;

std::vector<uint8_t> HudSet(uint16_t id, uint8_t kind, float x, float y, float w, float h, uint32_t colour,
                            float value, const std::string& text) {
  std::vector<uint8_t> b{kHudSet, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), kind};
  for (float f : {x, y, w, h}) b = Cat(b, F32(f));
  b = Cat(b, U32(colour));
  b = Cat(b, F32(value));
  b.push_back(1);  // visible
  b = Cat(b, Str8(text));
  b.push_back(0);  // anchored top-left
  return b;
}

// What the layer says when it cannot open without a browser runtime.
const char* const kLayerFailure = "NuiManager: backend Create failed";

// The HUD text boxes the open and closed steps look at: drawn before the
// acknowledgement, after it, and after the refusal.
struct HudProbe {
  uint16_t id;
  float x, y;
};
constexpr HudProbe kBeforeAck{5, 0.30f, 0.20f}, kAfterAck{6, 0.30f, 0.30f}, kAfterRefusal{7, 0.55f, 0.70f};

std::vector<uint8_t> HudProbeSet(const HudProbe& p) {
  return RpcPacket(kMisc, HudSet(p.id, kText, p.x, p.y, 0, 0, kGreen, 0, "QVQVQVQVQV"));
}

Box ProbeBox(const HudProbe& p, const Picture& frame) {
  const int x = static_cast<int>(p.x * frame.width), y = static_cast<int>(p.y * frame.height);
  return {x, y, x + 160, y + 40};
}

bool Green(uint32_t c) { return G(c) > 150 && R(c) < 110 && B(c) < 110; }

// Join, challenge, acknowledgement, what the server then drives, hostile
// packets, refusal and reconnect, exit: one run, judged in the steps below.
Session RunMainSession() {
  Script script;
  script.Out(2, 128, U32(0));                               // SA:MP asks for a class: the hello goes first
  script.In(4, RpcPacket(kChallengeRpc, U32(kChallenge)));   // the server's challenge
  script.In(6, HudProbeSet(kBeforeAck));                     // a private RPC before the handshake
  script.In(6, RpcPacket(kSampClientMessage, kClientMessage));
  script.Line(7, "shot session-unopened");
  script.In(8, RpcPacket(kAck, Cat({1, 2}, U32(0))));        // accepted
  script.In(10, HudProbeSet(kAfterAck));                     // now dispatched
  script.In(10, RpcPacket(kSampClientMessage, kClientMessage));
  script.Line(11, "shot session-open");
  script.Line(12, "command /qvdlgpos");                      // the module's command
  script.Line(12, "command /pm 1 hi");                       // SA:MP's
  // What the server drives, with a frame of the game alone (but for the
  // probe) before it; from here the module's clock is the case's.
  script.Line(13, "shot session-before");
  script.Line(13, "clock hold");
  script.In(14, RpcPacket(kMisc, HudSet(1, 0, 0.05f, 0.05f, 0, 0, kGreen, 0, "QVQVQVQVQV")));
  script.In(14, RpcPacket(kMisc, HudSet(2, 1, 0.05f, 0.60f, 0.30f, 0.05f, kRed, 1.0f, "")));
  script.In(15, RpcPacket(kMisc, Cat(Cat({kNotify, 0}, U32(kSessionToastMs)), Cat(Str8("Server"), Str8("A toast from the server")))));
  script.Line(16, "shot session-elements");
  script.In(17, RpcPacket(kMisc, {kPostFxPush, 1, 255, 64, 64, 128, 0}));
  script.Line(19, "shot session-graded");
  script.In(20, RpcPacket(kMisc, {kCapture, 0}));
  script.In(21, RpcPacket(kMisc, Cat({kUiOpen, 0, 0}, Str8("https://qv-plugin.example/ui"))));
  // The grade switched from the red tint to a vignette alone; SA:MP's dialog
  // put in the bottom-right corner, 10 and 20 pixels in.
  script.Line(21, "dialog");
  script.In(22, RpcPacket(kMisc, {kPostFxPush, 1, 255, 255, 255, 128, 255}));
  script.In(22, RpcPacket(kMisc, {kDialogPosition, 0, 8, 0xF6, 0xFF, 0xEC, 0xFF}));
  script.Line(24, "shot session-switched");
  script.Line(24, "dialog");
  // Hostile packets: each dropped with its line, nothing else changes.
  script.In(23, RpcPacket(kMisc, {kHudSet, 3, 0}, 4000));      // declares more bits than it holds
  script.In(23, RpcPacket(kMisc, HudSet(3, 0, std::nanf(""), 0.5f, 0, 0, kGreen, 0, "nan")));
  script.In(23, RpcPacket(kMisc, HudSet(4, 0, 0.5f, 0.5f, 0, 0, kGreen, 0, std::string(200, 'X'))));
  script.In(23, RpcPacket(kMisc, HudSet(300, 0, 0.5f, 0.5f, 0, 0, kGreen, 0, "id")));
  script.In(23, RpcPacket(kMisc, {kPostFxPush, 1, 0}));
  script.In(23, RpcPacket(kMisc, {253}));
  script.In(23, RpcPacket(230, {1, 2, 3}));
  // The grade off again: the toasts are judged on the game's own colour.
  script.In(25, RpcPacket(kMisc, {kPostFxPush, 0, 255, 255, 255, 128, 0}));
  script.Line(26, "shot session-after-hostile");
  script.In(27, RpcPacket(kAck, Cat({0, 2}, U32(0))));       // refused
  // Past the longest toast on the module's clock: every toast has gone.
  script.Line(28, "clock +" + std::to_string(kSessionToastMs + 5000));
  script.In(29, HudProbeSet(kAfterRefusal));
  script.Line(30, "shot session-refused");
  script.Line(31, "connect");
  script.Out(32, 128, U32(0));
  char tmp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tmp);
  const std::string captures = std::string(tmp) + "qv-session-captures-" + std::to_string(GetCurrentProcessId());
  RemoveTree(captures);  // no picture of an earlier run counts
  CreateDirectoryA(captures.c_str(), nullptr);
  const std::string ini =
      "hello_proof_key=" + kKey + "\r\ncapture_dir=" + captures + "\r\ncapture_format=png\r\n" +
      // No loading screen: the one layer asked for is the server's.
      "loadscreen_enable=0\r\n";
  Session s = RunSession("r5", QV_SAMP_R5, script, ini, 37);
  std::printf("session log and shots in %s\n", s.dir.c_str());
  return s;
}

const Session& MainSession() {
  static const Session s = RunMainSession();
  return s;
}

// A named shot of the main session, or an empty picture.
Picture Shot(const Session& s, const char* name) {
  Picture p;
  ReadBmp(s.dir + "\\" + name + ".bmp", &p);
  return p;
}

#define MAIN_SESSION_STEP(s)                                        \
  const Session& s = MainSession();                                 \
  const StoryOnFailure tell{s};                                     \
  ASSERT_EQ(s.outcome.exitCode, 0u) << "the session did not finish"

TEST_F(GameSession, Session1StartUpHooksTheClientAndTheGameRunsEveryFrame) {
  MAIN_SESSION_STEP(s);
  EXPECT_EQ(Count(s.out, "samp-hooks handle_rpc=E9 command=E9 client-slots=8"), 1);
  EXPECT_EQ(Count(s.out, "clock-watch import"), 1);
  EXPECT_NE(Find(s.out, "idle=37 "), -1) << "the game ran every frame";
}

// The hello with the proof for challenge 0 ahead of SA:MP's request, then
// once more with the challenge's proof.
TEST_F(GameSession, Session2TheHelloGoesFirstThenWithTheChallengesProof) {
  MAIN_SESSION_STEP(s);
  const std::vector<std::string> join = At(s, 2, "sent rpc ");
  ASSERT_EQ(join.size(), 2u);
  EXPECT_EQ(join[0], "id=200 bits=120 " + Hex(ExpectedHello(kKey, kCapabilities, 0)));
  EXPECT_EQ(join[1], "id=128 bits=32 00 00 00 00");
  const std::vector<std::string> resend = At(s, 4, "sent rpc ");
  ASSERT_EQ(resend.size(), 1u);
  EXPECT_EQ(resend[0], "id=200 bits=120 " + Hex(ExpectedHello(kKey, kCapabilities, kChallenge)));
}

// SA:MP's own RPC reaches SA:MP byte for byte; the private ones never do.
TEST_F(GameSession, Session3SampsRpcsReachSampAndThePrivateOnesNever) {
  MAIN_SESSION_STEP(s);
  const std::string message = Hex(RpcPacket(kSampClientMessage, kClientMessage));
  for (int frame : {6, 10}) EXPECT_EQ(At(s, frame, "samp-in "), std::vector<std::string>{message}) << frame;
  for (int frame : {4, 8, 14, 15, 17, 20, 21, 22, 25, 27, 29}) EXPECT_TRUE(At(s, frame, "samp-in").empty()) << frame;
  // The module's chat command is its own; SA:MP's goes on to SA:MP.
  EXPECT_EQ(At(s, 12, "samp-command "), std::vector<std::string>{"/pm 1 hi"});
}

// Before the acknowledgement a private RPC has no effect, after it it has:
// the server's HUD text is drawn only once accepted, and the one sent before
// is not kept for later.
TEST_F(GameSession, Session4PrivateRpcsOpenOnTheAcknowledgement) {
  MAIN_SESSION_STEP(s);
  EXPECT_EQ(Count(s.log, "HelloHandler: server ACK accepted=1 proto=2 flags=0x00000000"), 1);
  const Picture unopened = Shot(s, "session-unopened"), open = Shot(s, "session-open");
  ASSERT_GT(unopened.width, 0);
  ASSERT_GT(open.width, 0);
  EXPECT_EQ(CountIn(unopened, ProbeBox(kBeforeAck, unopened), Green), 0) << BoxSummary(unopened, ProbeBox(kBeforeAck, unopened));
  EXPECT_EQ(CountIn(open, ProbeBox(kBeforeAck, open), Green), 0) << BoxSummary(open, ProbeBox(kBeforeAck, open));
  EXPECT_GT(CountIn(open, ProbeBox(kAfterAck, open), Green), 20) << BoxSummary(open, ProbeBox(kAfterAck, open));
}

// The server's toast stands while its time runs on the module's clock (held
// by the case, so a slow frame expires nothing), and is gone past it.
TEST_F(GameSession, Session5TheToastStandsForItsTimeAndThenGoes) {
  MAIN_SESSION_STEP(s);
  const Picture before = Shot(s, "session-before"), elements = Shot(s, "session-elements"),
                after = Shot(s, "session-after-hostile"), refused = Shot(s, "session-refused");
  for (const Picture* p : {&before, &elements, &after, &refused}) ASSERT_GT(p->width, 0);
  const int W = before.width, H = before.height;
  const Box toast{W / 2, 0, W, H / 3};
  const uint32_t game = before.At(W / 2, H / 2);
  auto notGame = [game](uint32_t c) { return c != game; };
  EXPECT_EQ(CountIn(before, toast, notGame), 0) << BoxSummary(before, toast);
  EXPECT_GT(CountIn(elements, toast, notGame), 500) << "the toast in the top-right; " << BoxSummary(elements, toast);
  EXPECT_GT(CountIn(after, toast, notGame), 500) << "the toast still up; " << BoxSummary(after, toast);
  EXPECT_EQ(CountIn(refused, toast, notGame), 0) << "every toast gone; " << BoxSummary(refused, toast);
}

// The grade multiplies green and blue down and leaves red; switched to the
// vignette, the tint is gone from the middle and the corners go dark.
TEST_F(GameSession, Session6TheServersGradeTintsThenVignettes) {
  MAIN_SESSION_STEP(s);
  const Picture elements = Shot(s, "session-elements"), graded = Shot(s, "session-graded"),
                switched = Shot(s, "session-switched");
  for (const Picture* p : {&elements, &graded, &switched}) ASSERT_GT(p->width, 0);
  const int W = elements.width, H = elements.height;
  double m0[3], m1[3];
  Mean(elements, m0);
  Mean(graded, m1);
  EXPECT_LT(m1[1], m0[1] - 10);
  EXPECT_LT(m1[2], m0[2] - 5);
  EXPECT_GT(m1[0], m0[0] - 10);
  EXPECT_EQ(Count(s.log, "PostFX: server push - enabled=1 tint=255,64,64 brightness=128 vignette=0"), 1);
  const Box middle{W * 45 / 100, H * 45 / 100, W * 55 / 100, H * 55 / 100};
  const Box corner{0, H * 85 / 100, W * 15 / 100, H};
  auto brightness = [](const Picture& p, Box b) {
    double sum = 0;
    int n = 0;
    for (int y = b.y0; y < b.y1 && y < p.height; ++y)
      for (int x = b.x0; x < b.x1 && x < p.width; ++x, ++n) sum += R(p.At(x, y)) + G(p.At(x, y)) + B(p.At(x, y));
    return n != 0 ? sum / n : 0.0;
  };
  EXPECT_EQ(Count(s.log, "PostFX: server push - enabled=1 tint=255,255,255 brightness=128 vignette=255"), 1);
  EXPECT_NEAR(brightness(switched, middle), brightness(elements, middle), 12)
      << "the middle as without a grade; graded " << brightness(graded, middle);
  EXPECT_LT(brightness(switched, corner), brightness(elements, corner) - 40) << "the vignette darkens the corner";
}

// SA:MP's dialog (300 x 200) moved from where SA:MP showed it into the
// bottom-right corner of the game window's client area, 10 and 20 pixels in.
TEST_F(GameSession, Session7SampsDialogIsPlacedInTheCorner) {
  MAIN_SESSION_STEP(s);
  const std::vector<std::string> shown = At(s, 21, "samp-dialog ");
  int clientW = 0, clientH = 0;
  ASSERT_TRUE(shown.size() == 1 &&
              std::sscanf(shown[0].c_str(), "corner=5,7 dxut=5,7 client=%dx%d", &clientW, &clientH) == 2)
      << "the dialog where SA:MP showed it";
  const std::string placed = std::to_string(clientW - 300 - 10) + "," + std::to_string(clientH - 200 - 20);
  EXPECT_EQ(At(s, 24, "samp-dialog "),
            std::vector<std::string>{"corner=" + placed + " dxut=" + placed + " client=" + std::to_string(clientW) +
                                     "x" + std::to_string(clientH)});
}

// The capture command wrote a picture; the layer cannot open without a
// browser runtime and says so once: with the loading screen off, the one
// line comes from the server's command reaching the layer manager.
TEST_F(GameSession, Session8TheCaptureIsWrittenAndTheLayerFailsOnce) {
  MAIN_SESSION_STEP(s);
  char tmp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tmp);
  const std::string captures = std::string(tmp) + "qv-session-captures-" + std::to_string(GetCurrentProcessId());
  WIN32_FIND_DATAA found{};
  HANDLE find = FindFirstFileA((captures + "\\*.png").c_str(), &found);
  EXPECT_NE(find, INVALID_HANDLE_VALUE) << "no capture in " << captures;
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  EXPECT_EQ(Count(s.log, kLayerFailure), 1);
  EXPECT_EQ(Count(s.log, "NuiManager: layer 0 opened"), 0);
}

// The hostile packets: each dropped with its line, no element of theirs
// drawn, and of them only the id no one handles goes on to SA:MP as it came.
TEST_F(GameSession, Session9HostilePacketsAreDroppedAndTheGameGoesOn) {
  MAIN_SESSION_STEP(s);
  EXPECT_EQ(Count(s.log, "[WRN] HudManager: HudSet dropped - a position, size or value is not a finite number"), 1);
  EXPECT_EQ(Count(s.log, "[WRN] PostFX: server push shorter than six bytes - ignored"), 1);
  EXPECT_EQ(Count(s.log, "[WRN] RpcManager: unknown command 253 on channel #1 - dropped"), 1);
  EXPECT_EQ(At(s, 23, "samp-in "), std::vector<std::string>{Hex(RpcPacket(230, {1, 2, 3}))});
  const Picture after = Shot(s, "session-after-hostile");
  ASSERT_GT(after.width, 0);
  const Box middle{after.width * 45 / 100, after.height * 45 / 100, after.width * 55 / 100, after.height * 55 / 100};
  EXPECT_EQ(CountIn(after, middle, Green), 0) << "no element of the hostile ones drawn";
}

// Refused: private RPCs closed again (the server's HUD text has no effect),
// and the reconnect sends no hello.
TEST_F(GameSession, Session10ARefusalClosesThePrivateRpcs) {
  MAIN_SESSION_STEP(s);
  EXPECT_EQ(Count(s.log, "HelloHandler: server ACK accepted=0 proto=2"), 1);
  const Picture refused = Shot(s, "session-refused");
  ASSERT_GT(refused.width, 0);
  EXPECT_EQ(CountIn(refused, ProbeBox(kAfterRefusal, refused), Green), 0)
      << BoxSummary(refused, ProbeBox(kAfterRefusal, refused));
  EXPECT_EQ(At(s, 31, "samp-connect "), std::vector<std::string>{"127.0.0.1:7777"});
  EXPECT_EQ(At(s, 32, "sent rpc "), std::vector<std::string>{"id=128 bits=32 00 00 00 00"});
  EXPECT_EQ(Count(s.out, "sent rpc id=200 "), 2);
}

TEST_F(GameSession, Session11EveryHookIsGoneAtExit) {
  MAIN_SESSION_STEP(s);
  ExpectEveryHookGoneAtExit(s);
}

// SA:MP's sync packets as the client hands them out: the id, the player's
// id, then the rest of the record (its bytes do not matter here).
std::vector<uint8_t> SyncPacket(uint8_t id, uint16_t player, uint8_t fill) {
  std::vector<uint8_t> b{id, static_cast<uint8_t>(player), static_cast<uint8_t>(player >> 8)};
  for (int i = 0; i < 24; ++i) b.push_back(static_cast<uint8_t>(fill + i));
  return b;
}
constexpr uint8_t kPlayerSync = 207, kVehicleSync = 200;
constexpr uint8_t kPeerChannel = 204, kPeerReportCommand = 3, kPeerSelfReport = 2;

// A peer report (version 2): the player's place, heading and speed, health,
// flags and the sender's clock.
std::vector<uint8_t> PeerReport(uint16_t player, float x, float y, float z, uint32_t senderTick) {
  std::vector<uint8_t> b{kPeerReportCommand, static_cast<uint8_t>(player), static_cast<uint8_t>(player >> 8), 2};
  for (float f : {x, y, z, 0.0f, 0.0f}) b = Cat(b, F32(f));
  b = Cat(b, {100, 0, 0});
  return Cat(b, U32(senderTick));
}

// SA:MP's sync through the module's receive detour: a peer the module
// smooths from the server's reports has SA:MP's own sync held back while its
// report is fresh on the module's clock, and let through again once stale;
// every other player's sync, and what the module cannot read, reaches SA:MP
// byte for byte; every packet is given back once. SA:MP's own packets go out
// as they were sent.
TEST_F(GameSession, SampsSyncPacketsPassTheReceiveDetour) {
  constexpr uint16_t kSmoothed = 7, kOther = 9;
  const std::vector<uint8_t> early = SyncPacket(kPlayerSync, kSmoothed, 0x10);
  const std::vector<uint8_t> other = SyncPacket(kPlayerSync, kOther, 0x20);
  const std::vector<uint8_t> otherCar = SyncPacket(kVehicleSync, kOther, 0x30);
  const std::vector<uint8_t> held = SyncPacket(kPlayerSync, kSmoothed, 0x40);
  const std::vector<uint8_t> heldCar = SyncPacket(kVehicleSync, kSmoothed, 0x50);
  const std::vector<uint8_t> late = SyncPacket(kPlayerSync, kSmoothed, 0x60);
  // Hostile: too short to carry a player id, and an id past every pool.
  const std::vector<uint8_t> stub{kPlayerSync, 7};
  const std::vector<uint8_t> farId = SyncPacket(kPlayerSync, 0xFFFF, 0x70);
  const std::vector<uint8_t> outStream = SyncPacket(kPlayerSync, 0, 0x80);
  const std::vector<uint8_t> outData = SyncPacket(kVehicleSync, 0, 0x90);
  Script script;
  script.Out(2, 128, U32(0));
  script.In(4, RpcPacket(kAck, Cat({1, 2}, U32(0))));
  script.Line(5, "clock hold");
  for (const auto& p : {early, other, otherCar}) script.Line(6, "packet " + Hex(p));
  script.In(7, RpcPacket(kPeerChannel, PeerReport(kSmoothed, 100.0f, 200.0f, 10.0f, 5000)));
  for (const auto& p : {held, other, heldCar, stub, farId, otherCar}) script.Line(8, "packet " + Hex(p));
  // Past the time a report holds SA:MP's sync back.
  script.Line(9, "clock +1000");
  script.Line(10, "packet " + Hex(late));
  script.Line(11, "send-stream " + Hex(outStream));
  script.Line(11, "send-data " + Hex(outData));
  const std::string ini = "hello_proof_key=" + kKey + "\r\nlagcomp_smoothing=1\r\nlagcomp_suppress_native=1\r\n";
  const Session s = RunSession("packets", QV_SAMP_R5, script, ini, 14);
  const StoryOnFailure tell{s};
  ASSERT_EQ(s.outcome.exitCode, 0u);
  EXPECT_EQ(Count(s.out, "samp-hooks handle_rpc=E9 command=E9 client-slots=8"), 1);
  EXPECT_EQ(At(s, 6, "samp-packet "), (std::vector<std::string>{Hex(early), Hex(other), Hex(otherCar)}));
  EXPECT_EQ(At(s, 8, "samp-packet "), (std::vector<std::string>{Hex(other), Hex(stub), Hex(farId), Hex(otherCar)}));
  EXPECT_EQ(At(s, 10, "samp-packet "), std::vector<std::string>{Hex(late)});
  // Given back once each, the held ones by the module.
  auto head = [](const std::vector<uint8_t>& p) { return Hex({p.begin(), p.begin() + std::min<size_t>(3, p.size())}); };
  EXPECT_EQ(At(s, 8, "packet-freed "), (std::vector<std::string>{head(held), head(other), head(heldCar), head(stub),
                                                                  head(farId), head(otherCar)}));
  int handed = 0, freed = 0;
  for (const std::string& l : s.out) {
    handed += l.find(" samp-packet ") != std::string::npos;
    freed += l.find(" packet-freed ") != std::string::npos;
  }
  EXPECT_EQ(handed, 8);
  EXPECT_EQ(freed, 10);
  EXPECT_EQ(At(s, 11, "sent packet "), (std::vector<std::string>{"id=-1 bits=" + std::to_string(outStream.size() * 8) + " " + Hex(outStream),
                                                                 "id=-1 bits=" + std::to_string(outData.size() * 8) + " " + Hex(outData)}));
  EXPECT_NE(Find(s.out, "idle=14 "), -1) << "the game ran every frame";
  ExpectEveryHookGoneAtExit(s);
}

// SA:MP's sync packets are SA:MP's to parse: the module reads only their id
// and player id. Malformed ones (a position that is not a finite number, a
// record cut short, one far longer than any sync, the id alone) of a player
// the module does not smooth reach SA:MP byte for byte; the smoothed peer's
// is held back while its report is fresh, whatever it holds. The game goes
// on and every packet is given back once.
TEST_F(GameSession, MalformedSampSyncIsLeftToSamp) {
  constexpr uint16_t kSmoothed = 7, kOther = 9;
  auto withPosition = [](std::vector<uint8_t> p, float x, float y, float z) {
    const std::vector<uint8_t> at = Cat(Cat(F32(x), F32(y)), F32(z));
    std::copy(at.begin(), at.end(), p.begin() + 3);
    return p;
  };
  const std::vector<uint8_t> notFinite =
      withPosition(SyncPacket(kPlayerSync, kOther, 0x10), std::nanf(""), INFINITY, -INFINITY);
  std::vector<uint8_t> cut = SyncPacket(kVehicleSync, kOther, 0x20);
  cut.resize(4);
  std::vector<uint8_t> overlong = SyncPacket(kPlayerSync, kOther, 0x30);
  overlong.resize(overlong.size() + 400, 0xEE);
  const std::vector<uint8_t> idAlone{kPlayerSync};
  const std::vector<uint8_t> smoothedNotFinite =
      withPosition(SyncPacket(kPlayerSync, kSmoothed, 0x40), std::nanf(""), std::nanf(""), std::nanf(""));
  const std::vector<std::vector<uint8_t>> packets = {notFinite, cut, overlong, idAlone, smoothedNotFinite};
  Script script;
  script.Out(2, 128, U32(0));
  script.In(4, RpcPacket(kAck, Cat({1, 2}, U32(0))));
  script.Line(5, "clock hold");
  script.In(6, RpcPacket(kPeerChannel, PeerReport(kSmoothed, 100.0f, 200.0f, 10.0f, 5000)));
  for (const auto& p : packets) script.Line(7, "packet " + Hex(p));
  const std::string ini = "hello_proof_key=" + kKey + "\r\nlagcomp_smoothing=1\r\nlagcomp_suppress_native=1\r\n";
  const Session s = RunSession("malformed-sync", QV_SAMP_R5, script, ini, 10);
  const StoryOnFailure tell{s};
  ASSERT_EQ(s.outcome.exitCode, 0u);
  EXPECT_EQ(At(s, 7, "samp-packet "), (std::vector<std::string>{Hex(notFinite), Hex(cut), Hex(overlong), Hex(idAlone)}));
  std::vector<std::string> freed;
  for (const auto& p : packets) freed.push_back(Hex({p.begin(), p.begin() + std::min<size_t>(3, p.size())}));
  EXPECT_EQ(At(s, 7, "packet-freed "), freed);
  EXPECT_NE(Find(s.out, "idle=10 "), -1) << "the game ran every frame";
  ExpectEveryHookGoneAtExit(s);
}

// SA:MP's dialog sent while the server's model preview is open is held back
// and reaches SA:MP's own routine once, after the preview closes: its id and
// bytes as the server sent them, under the replay's packet byte 0. SA:MP's
// other RPCs go on meanwhile.
TEST_F(GameSession, ADialogWaitsForTheModelPreviewToClose) {
  constexpr uint8_t kShowDialog = 61, kPreview = 25;
  const std::vector<uint8_t> dialog =
      RpcPacket(kShowDialog, Cat(Cat({5, 0, 0}, Str8("Shop")), Cat(Cat(Str8("Buy"), Str8("Close")), {4, 'i', 'n', 'f', 'o'})));
  std::vector<uint8_t> replayed = dialog;
  replayed[0] = 0;
  // The preview of an asset not in the cache stays open, loading, on the
  // module's clock held by the case.
  const std::vector<uint8_t> open =
      Cat(Cat(Cat({kPreview, 0}, U32(4242)), Cat(U32(0), {1, 0})), Cat(Str8("Preview"), Str8("A model")));
  Script script;
  script.Out(2, 128, U32(0));
  script.In(4, RpcPacket(kAck, Cat({1, 2}, U32(0))));
  script.Line(5, "clock hold");
  script.In(6, RpcPacket(kMisc, open));
  script.In(7, dialog);
  script.In(8, RpcPacket(kSampClientMessage, kClientMessage));
  script.In(10, RpcPacket(kMisc, {kPreview, 1}));
  const Session s = RunSession("held-dialog", QV_SAMP_R5, script, "hello_proof_key=" + kKey + "\r\n", 16);
  const StoryOnFailure tell{s};
  ASSERT_EQ(s.outcome.exitCode, 0u);
  EXPECT_EQ(Count(s.log, "ModelPreview: open requested - dff asset 4242"), 1);
  for (int frame = 6; frame < 10; ++frame)
    EXPECT_EQ(At(s, frame, "samp-in "), frame == 8 ? std::vector<std::string>{Hex(RpcPacket(kSampClientMessage, kClientMessage))}
                                                   : std::vector<std::string>{})
        << frame;
  int reached = 0, firstFrame = -1;
  for (int frame = 10; frame < 16; ++frame) {
    for (const std::string& in : At(s, frame, "samp-in ")) {
      EXPECT_EQ(in, Hex(replayed)) << frame;
      ++reached;
      if (firstFrame < 0) firstFrame = frame;
    }
  }
  EXPECT_EQ(reached, 1) << "the held dialog reaches SA:MP once";
  EXPECT_LE(firstFrame, 11) << "at the close or the frame after";
  EXPECT_NE(Find(s.out, "idle=16 "), -1) << "the game ran every frame";
  ExpectEveryHookGoneAtExit(s);
}

// The server's HUD text, bar, dial and wordmark on the frame, region by
// region against the frame before them. Before the overlay set every draw state it depends on,
// some emulated runs drew nothing of them while the toast was there; on a
// failure the message says what the boxes held (missing, or drawn dark).
TEST_F(GameSession, TheServersHudElementsAreDrawn) {
  Script script;
  script.Out(2, 128, U32(0));
  script.In(4, RpcPacket(kAck, Cat({1, 2}, U32(0))));
  script.Line(5, "shot hud-before");
  script.In(6, RpcPacket(kMisc, HudSet(1, 0, 0.05f, 0.05f, 0, 0, kGreen, 0, "QVQVQVQVQV")));
  script.In(6, RpcPacket(kMisc, HudSet(2, 1, 0.05f, 0.60f, 0.30f, 0.05f, kRed, 1.0f, "")));
  // A full dial of radius a tenth of the width, its centre a radius and ten
  // pixels right of and below its anchor point.
  script.In(6, RpcPacket(kMisc, HudSet(3, kDial, 0.60f, 0.55f, 0.20f, 0, kBlue, 1.0f, "")));
  // The wordmark three tenths of the width wide, tinted green.
  script.In(6, RpcPacket(kMisc, HudSet(4, kImage, 0.55f, 0.05f, 0.30f, 0, kGreen, 0, "")));
  script.Line(9, "shot hud-elements");
  const Session s = RunSession("hud", QV_SAMP_R5, script, "hello_proof_key=" + kKey + "\r\n", 12);
  const StoryOnFailure tell{s};
  ASSERT_EQ(s.outcome.exitCode, 0u);
  Picture before, elements;
  ASSERT_TRUE(ReadBmp(s.dir + "\\hud-before.bmp", &before));
  ASSERT_TRUE(ReadBmp(s.dir + "\\hud-elements.bmp", &elements));
  const int W = before.width, H = before.height;
  const Box text{W * 5 / 100, H * 5 / 100, W * 5 / 100 + 160, H * 5 / 100 + 40};
  const Box bar{W * 5 / 100, H * 60 / 100, W * 35 / 100, H * 65 / 100 + 2};
  auto green = [](uint32_t c) { return G(c) > 150 && R(c) < 110 && B(c) < 110; };
  auto red = [](uint32_t c) { return R(c) > 180 && G(c) < 90 && B(c) < 90; };
  EXPECT_EQ(CountIn(before, text, green), 0);
  EXPECT_GT(CountIn(elements, text, green), 20)
      << "the HUD text's glyphs in its colour; text box: " << BoxSummary(elements, text);
  EXPECT_EQ(CountIn(before, bar, red), 0);
  EXPECT_GT(CountIn(elements, bar, red), 200)
      << "the full bar; bar box: " << BoxSummary(elements, bar);
  // The dial: its dark face, and the value arc in its colour over most of the
  // scale (240 degrees at the radius, 6 pixels thick).
  const int r = W / 10, cx = W * 60 / 100 + r + 10, cy = H * 55 / 100 + r + 10;
  const Box dial{cx - r - 12, cy - r - 12, cx + r + 12, cy + r + 12};
  auto blue = [](uint32_t c) { return B(c) > 180 && R(c) < 90 && G(c) < 90; };
  auto dark = [](uint32_t c) { return R(c) + G(c) + B(c) < 90; };
  const int arc = static_cast<int>(2 * 3.14159 * r * 240 / 360 * 6);
  EXPECT_EQ(CountIn(before, dial, blue), 0);
  EXPECT_EQ(CountIn(before, dial, dark), 0);
  EXPECT_GT(CountIn(elements, dial, blue), arc / 2)
      << "the dial's value arc; dial box: " << BoxSummary(elements, dial);
  EXPECT_GT(CountIn(elements, dial, dark), r * r)
      << "the dial's face; dial box: " << BoxSummary(elements, dial);
  // The wordmark: its box covered by the image tinted green, dark ground and
  // the letters in green.
  const int markW = W * 30 / 100, markH = markW * 17 / 174;
  const Box mark{W * 55 / 100 + 2, H * 5 / 100 + 2, W * 55 / 100 + markW - 2, H * 5 / 100 + markH - 2};
  auto tinted = [](uint32_t c) { return R(c) < 40 && B(c) < 20; };
  auto letter = [](uint32_t c) { return G(c) > 80 && R(c) < 40 && B(c) < 20; };
  const int area = (mark.x1 - mark.x0) * (mark.y1 - mark.y0);
  EXPECT_EQ(CountIn(before, mark, tinted), 0);
  EXPECT_GT(CountIn(elements, mark, tinted), area * 9 / 10)
      << "the wordmark over its box; box: " << BoxSummary(elements, mark);
  EXPECT_GT(CountIn(elements, mark, letter), area / 20)
      << "the wordmark's letters; box: " << BoxSummary(elements, mark);
  EXPECT_LT(CountIn(elements, mark, letter), area * 9 / 10)
      << "letters, not a filled box; box: " << BoxSummary(elements, mark);
}

// A WAV of half a second of a 500 Hz tone, 8 kHz mono 16-bit.
std::string ToneWav() {
  constexpr uint32_t kRate = 8000, kFrames = 4000;
  std::string wav = "RIFF";
  auto put = [&wav](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) wav.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(36 + kFrames * 2, 4);
  wav += "WAVEfmt ";
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(kRate, 4);
  put(kRate * 2, 4);
  put(2, 2);
  put(16, 2);
  wav += "data";
  put(kFrames * 2, 4);
  for (uint32_t i = 0; i < kFrames; ++i)
    put(static_cast<uint16_t>(static_cast<int16_t>(10000 * std::sin(6.283185307179586 * 500.0 * i / kRate))), 2);
  return wav;
}

std::vector<uint8_t> Sha256(const std::string& bytes) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::vector<uint8_t> digest(32);
  const bool ok =
      BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
      BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0)) &&
      BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                    static_cast<ULONG>(bytes.size()), 0)) &&
      BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), 32, 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (alg != nullptr) BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) digest.clear();
  return digest;
}

// The server's sounds, from a file already in the module's asset cache: the
// hit sound on a hit dealt (not on damage taken), and a radio station
// looping it, each counted where the module hands sound to WinMM.
TEST_F(GameSession, TheServersSoundsPlayFromTheCache) {
  const std::string wav = ToneWav();
  const std::vector<uint8_t> digest = Sha256(wav);
  ASSERT_EQ(digest.size(), 32u);
  std::string name = Hex(digest);
  name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
  constexpr uint32_t kAsset = 77;
  Script script;
  script.Out(2, 128, U32(0));
  script.In(4, RpcPacket(kAck, Cat({1, 2}, U32(0))));
  // The manifest names the cached file; the server registers it as its hit sound.
  script.In(5, RpcPacket(kAssets, Cat(Cat(Cat({0, 1, 0}, U32(kAsset)), Cat(U32(1), {0})), digest)));
  script.In(5, RpcPacket(kMisc, Cat({kHitSoundRegister, 1}, U32(kAsset))));
  script.Line(7, "await log HitSound: loaded slot 1 from");
  script.In(7, RpcPacket(kMisc, Cat(Cat({kHitEvent, 0, 3, 0}, U32(25)), {0})));   // a hit dealt
  script.In(9, RpcPacket(kMisc, Cat(Cat({kHitEvent, 2, 3, 0}, U32(25)), {0})));   // damage taken: no sound
  // The station from the cached file: start 0, volume 100 %, looping, named.
  const std::vector<uint8_t> tune = Cat(Cat({kRadioSet, 1}, U32(kAsset)), U32(0));
  script.In(10, RpcPacket(kMisc, Cat(tune, Cat({100, 0}, Str8("Session FM")))));
  script.Line(12, "await log RadioManager: playing 'Session FM'");
  script.Line(12, "await wave-worker");
  script.In(14, RpcPacket(kMisc, {kRadioSet, 0}));
  const std::string ini = "hello_proof_key=" + kKey + "\r\ncombat_hit_sound=1\r\n";
  const Session s =
      RunSession("sounds", QV_SAMP_R5, script, ini, 16, {{"qv-cache\\" + name + ".asset", wav}});
  const StoryOnFailure tell{s};
  ASSERT_EQ(s.outcome.exitCode, 0u);
  EXPECT_EQ(Count(s.out, "wave-watch import"), 1);
  EXPECT_EQ(Count(s.log, "HitSound: server registered 1 hit sound(s)"), 1);
  EXPECT_EQ(At(s, 7, "await "), std::vector<std::string>{"held log HitSound: loaded slot 1 from"})
      << "the hit sound decoded from the cached file";
  // The hit dealt plays the sound once, at once, on the game thread; the
  // damage taken plays nothing.
  EXPECT_EQ(At(s, 7, "wave-writes "), std::vector<std::string>{"game=1 worker=0"});
  EXPECT_TRUE(At(s, 9, "wave-writes ").empty());
  int game = 0, worker = 0, workerBefore = 0;
  for (const std::string& line : s.out) {
    int frame = 0, g = 0, w = 0;
    if (std::sscanf(line.c_str(), "frame=%d wave-writes game=%d worker=%d", &frame, &g, &w) != 3) continue;
    game += g;
    worker += w;
    if (frame < 10) workerBefore += w;
  }
  EXPECT_EQ(game, 1);
  // The station: tuned, its file opened and decoded, and its sound written
  // to the device from the radio's own thread.
  EXPECT_EQ(Count(s.log, "RadioManager: tune command received"), 1);
  EXPECT_EQ(Count(s.log, "RadioManager: playing 'Session FM' ("), 1);
  EXPECT_EQ(Count(s.log, "looping, synced"), 1);
  EXPECT_EQ(At(s, 12, "await "),
            (std::vector<std::string>{"held log RadioManager: playing 'Session FM'", "held wave-worker"}))
     ;
  EXPECT_EQ(workerBefore, 0);
  EXPECT_GT(worker, 0);
  EXPECT_EQ(Count(s.log, "RadioManager: stop command received"), 1);
  EXPECT_NE(Find(s.out, "exit-compared regions="), -1);
  EXPECT_EQ(Count(s.log, "CRASH-PROBE"), 0);
}

// Asset channel messages: the manifest's one entry, a transfer's start and
// a chunk.
constexpr uint8_t kManifest = 0, kXferBegin = 1, kXferChunk = 2, kTransferResult = 4;

std::vector<uint8_t> Manifest(uint32_t asset, const std::vector<uint8_t>& digest) {
  return Cat(Cat(Cat({kManifest, 1, 0}, U32(asset)), Cat(U32(1), {0})), digest);
}

std::vector<uint8_t> XferBegin(uint32_t transfer, uint32_t asset, uint32_t size, uint32_t chunks,
                               const std::vector<uint8_t>& digest) {
  std::vector<uint8_t> b = Cat(Cat({kXferBegin}, U32(transfer)), Cat(U32(asset), U32(1)));
  b = Cat(Cat(b, {0}), Cat(U32(size), U32(chunks)));
  return Cat(Cat(b, digest), {0});
}

std::vector<uint8_t> XferChunk(uint32_t transfer, uint32_t index, const std::string& bytes) {
  std::vector<uint8_t> b = Cat(Cat({kXferChunk}, U32(transfer)), U32(index));
  b = Cat(b, {static_cast<uint8_t>(bytes.size()), static_cast<uint8_t>(bytes.size() >> 8)});
  return Cat(b, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// An asset sent over the game connection in 400-byte chunks, out of order,
// lands in the module's cache under its SHA-256 with exactly its bytes;
// hostile chunks (one rewriting a chunk already in, one past the count, one
// longer than a chunk may be) change nothing; the server hears it is cached.
TEST_F(GameSession, AnAssetTransferredInChunksLandsInTheCache) {
  constexpr uint32_t kAsset = 88, kTransfer = 5;
  std::string file;
  for (int i = 0; i < 1000; ++i) file.push_back(static_cast<char>((i * 7 + i / 13) & 0xFF));
  const std::vector<uint8_t> digest = Sha256(file);
  ASSERT_EQ(digest.size(), 32u);
  std::string name = Hex(digest);
  name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
  Script script;
  script.Out(2, 128, U32(0));
  script.In(4, RpcPacket(kAck, Cat({1, 2}, U32(0))));
  script.In(5, RpcPacket(kAssets, Manifest(kAsset, digest)));
  script.In(6, RpcPacket(kAssets, XferBegin(kTransfer, kAsset, 1000, 3, digest)));
  script.In(7, RpcPacket(kAssets, XferChunk(kTransfer, 0, file.substr(0, 400))));
  script.In(7, RpcPacket(kAssets, XferChunk(kTransfer, 0, std::string(400, 'X'))));
  script.In(7, RpcPacket(kAssets, XferChunk(kTransfer, 3, std::string(400, 'Y'))));
  script.In(7, RpcPacket(kAssets, XferChunk(kTransfer, 1, std::string(600, 'Z'))));
  script.In(8, RpcPacket(kAssets, XferChunk(kTransfer, 2, file.substr(800))));
  script.In(9, RpcPacket(kAssets, XferChunk(kTransfer, 1, file.substr(400, 400))));
  script.Line(10, "await log TransferManager: xfer=5 verify+cache");
  const Session s = RunSession("transfer", QV_SAMP_R5, script, "hello_proof_key=" + kKey + "\r\n", 13);
  const StoryOnFailure tell{s};
  ASSERT_EQ(s.outcome.exitCode, 0u);
  EXPECT_EQ(Count(s.log, "TransferManager: xfer=5 verify+cache OK"), 1);
  const std::string cached = ReadAll(s.dir + "\\qv-plugin\\qv-cache\\" + name + ".asset");
  EXPECT_EQ(cached.size(), file.size());
  EXPECT_EQ(Hex(Sha256(cached)), Hex(digest)) << "the cached file's SHA-256";
  const std::string report = "sent rpc id=205 bits=48 " + Hex(Cat(Cat({kTransferResult}, U32(kTransfer)), {1}));
  EXPECT_EQ(Count(s.out, report), 1) << "the server hears the asset is cached";
  // Every frame ran, and the frames the wait for the cache ran besides.
  int idle = -1;
  for (const std::string& l : s.out) std::sscanf(l.c_str(), "idle=%d ", &idle);
  EXPECT_GE(idle, 13) << "the game ran every frame";
  ExpectEveryHookGoneAtExit(s);
}

constexpr uint8_t kApply = 6;
constexpr uint8_t kSampWorldPlayerAdd = 32, kSampCreateObject = 44;
constexpr uint8_t kKindObject = 1, kKindPlayerSkin = 2;

// An INSTANCE apply of a model file on one entity over its parent model: no
// texture dictionary, no collision.
std::vector<uint8_t> InstanceApply(uint8_t kind, uint16_t entity, uint32_t dffAsset, int32_t parent) {
  std::vector<uint8_t> b = Cat(Cat({kApply, 1}, U32(entity)), Cat(U32(dffAsset), U32(0)));
  b = Cat(b, Cat(U32(static_cast<uint32_t>(parent)), U32(0)));
  b.push_back(kind);
  return b;
}

// SA:MP's WorldPlayerAdd: player id, team, skin, place, facing, colour, fighting style.
std::vector<uint8_t> WorldPlayerAdd(uint16_t player, uint32_t skin) {
  std::vector<uint8_t> b = Cat({static_cast<uint8_t>(player), static_cast<uint8_t>(player >> 8), 255}, U32(skin));
  for (float f : {1500.5f, -1200.25f, 13.0f, 90.0f}) b = Cat(b, F32(f));
  return Cat(Cat(b, U32(0xFF8000FF)), {4});
}

// SA:MP's CreateObject: object id, model, place, rotation, draw distance,
// camera collision, no attachment, no material.
std::vector<uint8_t> CreateObject(uint16_t object, uint32_t model) {
  std::vector<uint8_t> b = Cat({static_cast<uint8_t>(object), static_cast<uint8_t>(object >> 8)}, U32(model));
  for (float f : {10.0f, 20.0f, 3.5f, 0.0f, 0.0f, 45.0f, 300.0f}) b = Cat(b, F32(f));
  return Cat(b, {0, 0xFF, 0xFF, 0xFF, 0xFF, 0});
}

std::vector<uint8_t> WithU32At(std::vector<uint8_t> b, size_t at, uint32_t v) {
  const std::vector<uint8_t> le = U32(v);
  std::copy(le.begin(), le.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  return b;
}

// What the stand-in game marks a model's art with: the FNV-1a of the file it was read from.
std::string ArtMark(const std::vector<uint8_t>& file) {
  uint32_t h = 2166136261u;
  for (uint8_t b : file) h = (h ^ b) * 16777619u;
  char text[12];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(h));
  return text;
}

// The clone the module told the server it made for an INSTANCE apply on
// `target` (APPLY_RESULT: mode 1, the target, ok, the clone, 0), or -1.
int32_t ReportedClone(const Session& s, uint16_t target) {
  const std::string head = "sent rpc id=205 bits=96 " + Hex(Cat(Cat({7, 1}, U32(target)), {1})) + " ";
  for (const std::string& l : s.out) {
    const size_t at = l.find(head);
    unsigned b[5] = {};
    if (at == std::string::npos ||
        std::sscanf(l.c_str() + at + head.size(), "%x %x %x %x %x", &b[0], &b[1], &b[2], &b[3], &b[4]) != 5 || b[4] != 0)
      continue;
    return static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
  }
  return -1;
}

// Two model files sent over the game connection in chunks, applied to
// player 3's skin and to object 12: each lands in the game's model table on a
// clone of its parent (the parent keeping its stock art), and SA:MP's own
// WorldPlayerAdd and CreateObject of those two entities reach SA:MP with the
// clone's id in place of the model, every other byte as the server sent it;
// the same messages for other entities, one too short to carry a model and
// one whose model is past the game's reach SA:MP untouched. An apply on an
// object id past every object is refused to the server.
TEST_F(GameSession, ServerModelsReachSampAsTheirClones) {
  using qv::test::rwfile::Dff;
  using qv::test::rwfile::Write;
  constexpr uint32_t kSkinAsset = 61, kObjectAsset = 62, kSkinTransfer = 31, kObjectTransfer = 32;
  constexpr uint16_t kPlayer = 3, kOtherPlayer = 4, kObject = 12, kOtherObject = 13, kFarObject = 5000;
  constexpr int32_t kSkin = 170, kObjectModel = 1337;
  const std::vector<uint8_t> skin = Write(Dff({.frames = 12, .triangles = 60, .vertices = 40}));
  const std::vector<uint8_t> object = Write(Dff({.triangles = 2, .vertices = 3}));
  ASSERT_GT(skin.size(), 800u) << "the skin goes in three chunks or more";
  const std::string skinBytes(skin.begin(), skin.end()), objectBytes(object.begin(), object.end());
  const std::vector<uint8_t> skinDigest = Sha256(skinBytes), objectDigest = Sha256(objectBytes);
  ASSERT_EQ(skinDigest.size(), 32u);
  ASSERT_EQ(objectDigest.size(), 32u);
  auto chunks = [](const std::string& file) { return static_cast<uint32_t>((file.size() + 399) / 400); };
  Script script;
  script.Out(2, 128, U32(0));
  script.In(4, RpcPacket(kAck, Cat({1, 2}, U32(0))));
  const std::vector<uint8_t> manifest =
      Cat(Cat(Cat({kManifest, 2, 0}, U32(kSkinAsset)), Cat(U32(1), {0})),
          Cat(Cat(skinDigest, U32(kObjectAsset)), Cat(Cat(U32(1), {0}), objectDigest)));
  script.In(5, RpcPacket(kAssets, manifest));
  script.In(6, RpcPacket(kAssets, XferBegin(kSkinTransfer, kSkinAsset, static_cast<uint32_t>(skin.size()),
                                            chunks(skinBytes), skinDigest)));
  script.In(6, RpcPacket(kAssets, XferBegin(kObjectTransfer, kObjectAsset, static_cast<uint32_t>(object.size()),
                                            chunks(objectBytes), objectDigest)));
  for (uint32_t i = chunks(skinBytes); i-- > 0;)  // last chunk first
    script.In(7, RpcPacket(kAssets, XferChunk(kSkinTransfer, i, skinBytes.substr(i * 400, 400))));
  for (uint32_t i = 0; i < chunks(objectBytes); ++i)
    script.In(7, RpcPacket(kAssets, XferChunk(kObjectTransfer, i, objectBytes.substr(i * 400, 400))));
  script.Line(8, "await log TransferManager: xfer=31 verify+cache");
  script.Line(8, "await log TransferManager: xfer=32 verify+cache");
  script.In(8, RpcPacket(kAssets, InstanceApply(kKindPlayerSkin, kPlayer, kSkinAsset, kSkin)));
  script.In(8, RpcPacket(kAssets, InstanceApply(kKindObject, kObject, kObjectAsset, kObjectModel)));
  // Hostile: an object id past every object.
  script.In(8, RpcPacket(kAssets, InstanceApply(kKindObject, kFarObject, kObjectAsset, kObjectModel)));
  script.Line(10, "await log AssetManager: player 3 -> clone model");
  script.Line(10, "await log AssetManager: object 12 -> clone model");
  const std::vector<uint8_t> shortObject = {static_cast<uint8_t>(kObject), 0, 0x39, 0x05, 0};
  const std::vector<std::vector<uint8_t>> sent = {
      RpcPacket(kSampWorldPlayerAdd, WorldPlayerAdd(kPlayer, kSkin)),
      RpcPacket(kSampWorldPlayerAdd, WorldPlayerAdd(kOtherPlayer, kSkin)),
      RpcPacket(kSampCreateObject, CreateObject(kObject, kObjectModel)),
      RpcPacket(kSampCreateObject, CreateObject(kOtherObject, kObjectModel)),
      RpcPacket(kSampCreateObject, shortObject),
      RpcPacket(kSampCreateObject, CreateObject(kObject, 20000))};  // a model past the game's
  for (const auto& p : sent) script.In(10, p);
  for (const char* id : {"170", "1337", "19999", "19998"}) script.Line(10, std::string("model ") + id);
  SetEnvironmentVariableA("QV_GAME_HOST_MODELS", "1");
  const Session s = RunSession("models", QV_SAMP_R5, script,
                               "hello_proof_key=" + kKey + "\r\nskin_hitbox_fix=0\r\n", 12);
  SetEnvironmentVariableA("QV_GAME_HOST_MODELS", nullptr);
  const StoryOnFailure tell{s};
  ASSERT_EQ(s.outcome.exitCode, 0u);
  EXPECT_EQ(Count(s.log, "TransferManager: xfer=31 verify+cache OK"), 1);
  EXPECT_EQ(Count(s.log, "TransferManager: xfer=32 verify+cache OK"), 1);
  const int32_t skinClone = ReportedClone(s, kPlayer), objectClone = ReportedClone(s, kObject);
  ASSERT_GT(skinClone, 0) << "the server hears the skin's clone";
  ASSERT_GT(objectClone, 0) << "the server hears the object's clone";
  EXPECT_NE(skinClone, objectClone);
  // The game's model table: each clone carries the art of its file, each parent its stock art.
  EXPECT_EQ(At(s, 10, "model " + std::to_string(skinClone) + " "),
            std::vector<std::string>{"type=ped rw=clump atomics=1 art=" + ArtMark(skin)});
  EXPECT_EQ(At(s, 10, "model " + std::to_string(objectClone) + " "),
            std::vector<std::string>{"type=atomic rw=atomic atomics=0 art=" + ArtMark(object)});
  EXPECT_EQ(At(s, 10, "model 170 "), std::vector<std::string>{"type=ped rw=clump atomics=1 art=stock"});
  EXPECT_EQ(At(s, 10, "model 1337 "), std::vector<std::string>{"type=atomic rw=atomic atomics=0 art=stock"});
  // The hostile apply: refused to the server.
  EXPECT_EQ(Count(s.out, "sent rpc id=205 bits=96 " + Hex(Cat(Cat({7, 1}, U32(kFarObject)), {0, 0, 0, 0, 0, 0}))), 1);
  // What SA:MP's own routine received.
  const std::vector<std::string> expected = {
      Hex(RpcPacket(kSampWorldPlayerAdd, WithU32At(WorldPlayerAdd(kPlayer, kSkin), 3, static_cast<uint32_t>(skinClone)))),
      Hex(sent[1]),
      Hex(RpcPacket(kSampCreateObject, WithU32At(CreateObject(kObject, kObjectModel), 2, static_cast<uint32_t>(objectClone)))),
      Hex(sent[3]),
      Hex(sent[4]),
      Hex(sent[5])};
  EXPECT_EQ(At(s, 10, "samp-in "), expected);
  // Every frame ran, and the frames the waits ran besides.
  int idle = -1;
  for (const std::string& l : s.out) std::sscanf(l.c_str(), "idle=%d ", &idle);
  EXPECT_GE(idle, 12) << "the game ran every frame";
  // A clone stays for the process: its model-table slot, its streaming entry
  // and the model id the game's atomic binding reads stay written.
  ExpectEveryHookGoneAtExit(s, {{0xA9B0C8, 0xA9B0C8 + 4 * 20000}, {0x8E4CC0, 0x8E4CC0 + 20 * 25000}, {0xB71840, 0xB71844}});
}

// The module's report of the local player goes out on the peer channel:
// the player's place as the game holds it, heading, speed, health, flags and
// the module's clock, byte for byte; a move is reported again.
TEST_F(GameSession, TheLocalPlayerIsReportedToTheServer) {
  Script script;
  script.Out(2, 128, U32(0));
  script.In(4, RpcPacket(kAck, Cat({1, 2}, U32(0))));
  script.Line(4, "clock hold");
  script.Line(5, "player 100 200 10");
  script.Line(20, "player 110 -50 12");
  const Session s = RunSession("self-report", QV_SAMP_R5, script, "hello_proof_key=" + kKey + "\r\n", 36);
  const StoryOnFailure tell{s};
  ASSERT_EQ(s.outcome.exitCode, 0u);
  const std::vector<std::string> held = At(s, 4, "clock held ");
  ASSERT_EQ(held.size(), 1u);
  const uint32_t heldAt = static_cast<uint32_t>(std::strtoul(held[0].c_str(), nullptr, 10));
  // What the report of a frame must hold: sent from the frame's step, before
  // the frame's own clock step.
  auto report = [&](int frame, float x, float y, float z) {
    std::vector<uint8_t> b{kPeerSelfReport, 3};
    for (float f : {x, y, z, 0.0f, 0.0f}) b = Cat(b, F32(f));
    b = Cat(b, {100, 0, 0});
    b = Cat(b, U32(heldAt + 16u * static_cast<uint32_t>(frame - 1 - 4)));
    for (float f : {0.0f, 0.0f, 0.0f}) b = Cat(b, F32(f));
    b = Cat(b, {0, 0});
    return "id=204 bits=" + std::to_string(b.size() * 8) + " " + Hex(b);
  };
  int first = 0, moved = 0;
  for (int frame = 0; frame < 36; ++frame) {
    for (const std::string& sent : At(s, frame, "sent rpc id=204 ")) {
      if (sent.compare(0, 9, "bits=344 ") != 0) continue;  // the screen size and the like
      const std::string line = "id=204 " + sent;
      if (frame > 5 && frame <= 20 && line == report(frame, 100, 200, 10)) ++first;
      else if (frame > 20 && line == report(frame, 110, -50, 12)) ++moved;
      else ADD_FAILURE() << "frame " << frame << ": " << line;
    }
  }
  EXPECT_GE(first, 1) << "the player reported where the game holds it";
  EXPECT_GE(moved, 1) << "the move reported";
  ExpectEveryHookGoneAtExit(s);
}

// The recognised builds' stand-ins: R5 with the incoming-RPC routine the
// module detours, R4-2 without one on record.
struct SampBuild {
  const char* name;
  const char* samp;
  const char* hooks;  // the "samp-hooks" record after start-up
  bool incomingHooked;
};
const SampBuild kBuilds[] = {
    {"0.3.7-R5", QV_SAMP_R5, "samp-hooks handle_rpc=E9 command=E9 client-slots=8", true},
    {"0.3.7-R4-2", QV_SAMP_R4_2, "samp-hooks handle_rpc=8B command=E9 client-slots=8", false},
};

// Each recognised build: the hello ahead of SA:MP's request through the
// client's RPC slot, SA:MP's RPCs, packets and chat reaching SA:MP as they
// came, the module's command kept, the server's private RPC dispatched only
// where the incoming routine is hooked, and every hook gone at exit.
TEST_F(GameSession, EachRecognisedBuildCarriesTheSession) {
  const std::vector<uint8_t> message = RpcPacket(kSampClientMessage, kClientMessage);
  const std::vector<uint8_t> sync = SyncPacket(kPlayerSync, 3, 0x11);
  for (const SampBuild& build : kBuilds) {
    SCOPED_TRACE(build.name);
    Script script;
    script.Out(2, 128, U32(0));
    script.In(4, RpcPacket(kAck, Cat({1, 2}, U32(0))));
    script.In(5, message);
    script.Line(5, "packet " + Hex(sync));
    script.Line(6, "command /qvdlgpos");
    script.Line(6, "command /pm 1 hi");
    script.In(7, RpcPacket(kMisc, {253}));
    const Session s = RunSession(build.name, build.samp, script, "hello_proof_key=" + kKey + "\r\n", 10);
    const StoryOnFailure tell{s};
    ASSERT_EQ(s.outcome.exitCode, 0u);
    EXPECT_EQ(Count(s.out, build.hooks), 1);
    EXPECT_EQ(Count(s.log, std::string("detected ") + build.name), 1);
    const std::vector<std::string> join = At(s, 2, "sent rpc ");
    ASSERT_EQ(join.size(), 2u);
    EXPECT_EQ(join[0], "id=200 bits=120 " + Hex(ExpectedHello(kKey, kCapabilities, 0)));
    EXPECT_EQ(join[1], "id=128 bits=32 00 00 00 00");
    EXPECT_EQ(At(s, 5, "samp-in "), std::vector<std::string>{Hex(message)});
    EXPECT_EQ(At(s, 5, "samp-packet "), std::vector<std::string>{Hex(sync)});
    EXPECT_EQ(At(s, 6, "samp-command "), std::vector<std::string>{"/pm 1 hi"});
    // A private RPC: the module's where it can see it, else SA:MP's untouched.
    if (build.incomingHooked) {
      EXPECT_TRUE(At(s, 4, "samp-in ").empty());
      EXPECT_TRUE(At(s, 7, "samp-in ").empty());
      EXPECT_EQ(Count(s.log, "[WRN] RpcManager: unknown command 253 on channel #1 - dropped"), 1);
    } else {
      EXPECT_EQ(At(s, 7, "samp-in "), std::vector<std::string>{Hex(RpcPacket(kMisc, {253}))});
      EXPECT_EQ(Count(s.log, "unknown command 253"), 0);
    }
    EXPECT_NE(Find(s.out, "idle=10 "), -1) << "the game ran every frame";
    ExpectEveryHookGoneAtExit(s);
  }
}

// A samp.dll whose header carries no build on record: one warning, nothing
// hooked, no chat command of the module's, the game goes on, and at exit every
// hook the rest of the module made is gone.
TEST_F(GameSession, ABuildNotOnRecordIsLeftAlone) {
  Script script;
  script.Out(2, 128, U32(0));
  script.In(4, RpcPacket(kChallengeRpc, U32(kChallenge)));
  script.In(6, RpcPacket(kSampClientMessage, kClientMessage));
  script.Line(8, "command /qvdlgpos");
  const Session s = RunSession("r3-1", QV_SAMP_R3_1, script, "hello_proof_key=" + kKey + "\r\n", 12);
  const StoryOnFailure tell{s};
  ASSERT_EQ(s.outcome.exitCode, 0u);
  EXPECT_EQ(Count(s.log, "[WRN] RakNet hooks: SA:MP build not recognised, nothing is hooked; the private protocol "
                         "cannot start"),
            1)
     ;
  EXPECT_EQ(Count(s.out, "samp-hooks handle_rpc=8B command=8B client-slots=0"), 1);
  // SA:MP's traffic passes untouched: the request goes out alone, the packets
  // and the command reach SA:MP as they came.
  EXPECT_EQ(At(s, 2, "sent rpc "), std::vector<std::string>{"id=128 bits=32 00 00 00 00"});
  EXPECT_EQ(Count(s.out, "sent rpc id=200 "), 0);
  EXPECT_EQ(At(s, 4, "samp-in "), std::vector<std::string>{Hex(RpcPacket(kChallengeRpc, U32(kChallenge)))});
  EXPECT_EQ(At(s, 6, "samp-in "), std::vector<std::string>{Hex(RpcPacket(kSampClientMessage, kClientMessage))})
     ;
  EXPECT_EQ(At(s, 8, "samp-command "), std::vector<std::string>{"/qvdlgpos"});
  EXPECT_NE(Find(s.out, "idle=12 "), -1) << "the game ran every frame";
  ExpectEveryHookGoneAtExit(s);
}

// --- The server's world: actors, objects, handling and state bags ---------

constexpr uint8_t kActorChannel = 202;
constexpr uint8_t kActorSpawn = 0, kActorDespawn = 1, kActorMove = 3, kActorSetAuthority = 10, kActorTeleport = 19,
                  kActorDrivePath = 20;
constexpr uint8_t kActorPosSync = 1, kActorPositionReport = 0;  // on the peer channel
constexpr uint8_t kStateSet = 3, kStateRemove = 4, kStateClear = 5, kObjectSet = 9, kObjectRemove = 10,
                  kHandling = 23;

std::vector<uint8_t> U16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

std::vector<uint8_t> Floats(std::initializer_list<float> values) {
  std::vector<uint8_t> b;
  for (float f : values) b = Cat(b, F32(f));
  return b;
}

// A spawn: its invulnerable flag is one bit, so what follows is off the byte grid.
std::vector<uint8_t> ActorSpawn(uint16_t actor, float x, float y, float z, uint8_t type) {
  Bits b;
  for (uint8_t x8 : Cat(Cat({kActorSpawn}, U16(actor)), Cat(U32(0), Floats({x, y, z, 0.0f, 100.0f})))) b.Byte(x8);
  b.Bit(false);
  b.Byte(type);
  for (int i = 0; i < 4; ++i) b.Byte(0);  // reserved
  return b.Bytes();
}

std::vector<uint8_t> ActorTeleport(uint16_t actor, float x, float y, float z) {
  return Cat(Cat({kActorTeleport}, U16(actor)), Floats({x, y, z}));
}

std::vector<uint8_t> ActorDrivePath(uint16_t actor, uint16_t vehicle, uint32_t ms,
                                    const std::vector<std::vector<float>>& points) {
  std::vector<uint8_t> b = Cat(Cat(Cat({kActorDrivePath}, U16(actor)), U16(vehicle)), U32(ms));
  b = Cat(b, {0, static_cast<uint8_t>(points.size())});
  for (const std::vector<float>& p : points) b = Cat(b, Floats({p[0], p[1], p[2]}));
  return b;
}

std::vector<uint8_t> ActorPosSync(uint16_t actor, float x, float y, float z, float heading, float vx, bool atRest) {
  return Cat(Cat(Cat({kActorPosSync}, U16(actor)), Floats({x, y, z, heading, vx, 0.0f, 0.0f})),
             {static_cast<uint8_t>(atRest ? 1 : 0)});
}

std::vector<uint8_t> ObjectSet(uint16_t slot, uint32_t model, float x, float y, float z, float rotZ) {
  return Cat(Cat(Cat({kObjectSet}, U16(slot)), U32(model)), Floats({x, y, z, rotZ, 50.0f}));
}

// A handling command: op, target, flags, then (field, raw value) pairs; `count`
// says how many pairs the command claims.
std::vector<uint8_t> Handling(uint8_t op, uint16_t target, const std::vector<std::pair<uint8_t, uint32_t>>& fields,
                              int count = -1) {
  std::vector<uint8_t> b = Cat(Cat({kHandling, op}, U16(target)),
                               {0, static_cast<uint8_t>(count < 0 ? fields.size() : static_cast<size_t>(count))});
  for (const auto& [field, value] : fields) b = Cat(Cat(b, {field}), U32(value));
  return b;
}

uint32_t Raw(float f) {
  uint32_t v = 0;
  std::memcpy(&v, &f, 4);
  return v;
}

std::vector<uint8_t> StateSetInt(uint16_t player, const std::string& key, int32_t value) {
  return Cat(Cat(Cat({kStateSet}, U16(player)), Str8(key)), Cat({0}, U32(static_cast<uint32_t>(value))));
}

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

float FloatOf(uint32_t bits) {
  float f = 0;
  std::memcpy(&f, &bits, 4);
  return f;
}

// "<key>=<hex>,<hex>,<hex>" in a world record: three floats by their bits.
bool Field3(const std::string& line, const std::string& key, Vec3* out) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos && line.compare(0, key.size() + 1, key + "=") != 0) return false;
  const char* p = line.c_str() + (at == std::string::npos ? 0 : at + 1) + key.size() + 1;
  unsigned a = 0, b = 0, c = 0;
  if (std::sscanf(p, "%x,%x,%x", &a, &b, &c) != 3) return false;
  *out = {FloatOf(a), FloatOf(b), FloatOf(c)};
  return true;
}

unsigned HexField(const std::string& line, const std::string& key) {
  const size_t at = line.find(key + "=");
  return at == std::string::npos ? 0 : static_cast<unsigned>(std::strtoul(line.c_str() + at + key.size() + 1, nullptr, 16));
}

bool Near(const Vec3& a, const Vec3& b, float tolerance = 1e-3f) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

std::string Text(const Vec3& v) {
  char t[96];
  std::snprintf(t, sizeof t, "(%.4f %.4f %.4f)", v.x, v.y, v.z);
  return t;
}

// The one record of `what` (e.g. "ped 7 ") at a frame; empty when there is none.
std::string Record(const Session& s, int frame, const std::string& what) {
  const std::vector<std::string> found = At(s, frame, what);
  return found.size() == 1 ? found[0] : std::string();
}

// Where the world record of `what` puts the entity at a frame.
Vec3 PosAt(const Session& s, int frame, const std::string& what) {
  Vec3 v{-1e9f, -1e9f, -1e9f};
  Field3(Record(s, frame, what), "pos", &v);
  return v;
}

constexpr uint16_t kDriver = 3, kWalker = 7, kStroller = 9, kCar = 12;
constexpr int32_t kCarModel = 411;
constexpr uint32_t kObjectModel = 1598, kStockBlock = 0xC2B9DC + 5 * 224;
constexpr int kWorldFrames = 100;
// Frames of the world session.
constexpr int kRouteSent = 8, kRouteBackSent = 60, kDriverGone = 70;
constexpr int kTeleported = 10, kAtRestSync = 13, kMovingSync = 16, kWalkerGone = 30;
constexpr int kObjectSent = 20, kObjectTurned = 24, kPlayerAway = 26, kPlayerBack = 33, kObjectRemoved = 38;
constexpr int kHandlingSet = 40, kHandlingHostile = 42, kHandlingRestored = 44;
constexpr int kBagsFull = 46, kBagsMarkerA = 49, kBagsMarkerB = 51, kBagsOver = 52;
constexpr int kStrollerSpawned = 60, kStrollerSent = 62, kStrollerGone = 92;
constexpr int kCrowdSent = 80, kCrowdRemoved = 86;
// The route: 40 m along +x in 800 ms, then back in 1600 ms.
const Vec3 kRouteStart{100, 200, 10}, kRouteEnd{140, 200, 10};
constexpr float kRouteMs = 800, kRouteBackMs = 1600;
// The walker's relayed sync: from (60, 70, 6) at 9 m/s along +x.
constexpr float kSyncX = 60, kSyncSpeed = 9;

// The server drives its world through the module: actors spawned onto the
// peds SA:MP shows, a route driven, a relayed sync followed, both despawned;
// an object streamed in, turned and out by distance and removed; a handling
// override applied and restored; state bags filled to their limit; hostile
// commands among them. One run, judged in the steps below.
Session RunWorldSession() {
  Script script;
  script.Out(2, 128, U32(0));
  script.In(4, RpcPacket(kAck, Cat({1, 2}, U32(0))));
  script.Line(4, "clock hold");
  script.Line(5, "player 0 0 0");
  script.Line(5, "vehicle " + std::to_string(kCar) + " " + std::to_string(kCarModel) + " 90 190 10");
  script.Line(5, "actor 3 95 200 10");
  script.Line(5, "actor 7 50 60 5");
  script.Line(5, "actor 9 20 20 5");
  script.In(6, RpcPacket(kActorChannel, ActorSpawn(kDriver, 95, 200, 10, 1)));
  script.In(6, RpcPacket(kActorChannel, ActorSpawn(kWalker, 50, 60, 5, 0)));
  script.In(6, RpcPacket(kActorChannel, ActorSpawn(1001, 1, 1, 1, 0)));             // no such id
  script.In(6, RpcPacket(kActorChannel, ActorSpawn(4, std::nanf(""), 1, 1, 0)));    // nowhere
  script.In(7, RpcPacket(kActorChannel, ActorDrivePath(kDriver, kCar, 800, {{100, 200, 10}, {1e30f, 200, 10}})));
  script.In(kRouteSent, RpcPacket(kActorChannel, ActorDrivePath(kDriver, kCar, 800, {{100, 200, 10}, {140, 200, 10}})));
  script.In(kTeleported, RpcPacket(kActorChannel, ActorTeleport(kWalker, 55, 66, 6)));
  script.In(11, RpcPacket(kActorChannel, ActorTeleport(kWalker, std::nanf(""), 66, 6)));
  script.In(11, RpcPacket(kActorChannel, ActorTeleport(kWalker, 1e9f, 66, 6)));
  script.In(12, RpcPacket(kActorChannel, Cat(Cat({kActorSetAuthority}, U16(kWalker)), {0})));
  script.In(kAtRestSync, RpcPacket(kPeerChannel, ActorPosSync(kWalker, 58, 70, 6, 1.0f, 0, true)));
  script.In(kMovingSync, RpcPacket(kPeerChannel, ActorPosSync(kWalker, kSyncX, 70, 6, 0, kSyncSpeed, false)));
  script.In(17, RpcPacket(kPeerChannel, ActorPosSync(kWalker, 90, 70, 6, 0, 11, false)));             // too fast
  script.In(17, RpcPacket(kPeerChannel, ActorPosSync(kWalker, 90, 70, 6, std::nanf(""), 1, false)));  // no heading
  script.In(kWalkerGone, RpcPacket(kActorChannel, Cat({kActorDespawn}, U16(kWalker))));
  script.In(32, RpcPacket(kPeerChannel, ActorPosSync(kWalker, 80, 80, 6, 0, 0, true)));
  script.In(32, RpcPacket(kActorChannel, ActorTeleport(kWalker, 80, 80, 6)));
  // Objects: slot 5 in range; a far one never; three hostile ones.
  script.In(kObjectSent, RpcPacket(kMisc, ObjectSet(5, kObjectModel, 30, 0, 0, 0)));
  script.In(kObjectSent, RpcPacket(kMisc, ObjectSet(8, kObjectModel, 500, 0, 0, 0)));
  script.In(kObjectSent, RpcPacket(kMisc, ObjectSet(5000, kObjectModel, 31, 0, 0, 0)));
  script.In(kObjectSent, RpcPacket(kMisc, ObjectSet(6, 30000, 32, 0, 0, 0)));
  script.In(kObjectSent, RpcPacket(kMisc, ObjectSet(7, kObjectModel, std::nanf(""), 0, 0, 0)));
  script.In(kObjectTurned, RpcPacket(kMisc, ObjectSet(5, kObjectModel, 40, 0, 0, 90)));
  script.Line(kPlayerAway, "player 200 0 0");
  script.Line(kPlayerBack, "player 0 0 0");
  script.In(kObjectRemoved, RpcPacket(kMisc, Cat({kObjectRemove}, U16(5))));
  // Handling: mass, traction, top speed, acceleration and four-wheel drive.
  const std::vector<std::pair<uint8_t, uint32_t>> fields = {
      {0, Raw(2500.0f)}, {7, Raw(1.5f)}, {11, Raw(250.0f)}, {12, Raw(20.0f)}, {14, '4'}};
  script.In(kHandlingSet, RpcPacket(kMisc, Handling(0, kCar, fields)));
  script.In(kHandlingHostile, RpcPacket(kMisc, Handling(0, 2000, {{0, Raw(9.0f)}})));
  script.In(kHandlingHostile, RpcPacket(kMisc, Handling(0, kCar, {{7, Raw(5.0f)}, {10, 3}}, 3)));  // runs short
  script.In(kHandlingHostile, RpcPacket(kMisc, Handling(0, kCar, {{0, Raw(std::nanf(""))}})));
  script.In(kHandlingRestored, RpcPacket(kMisc, Handling(1, kCar, {})));
  // State bags: a player's 128 keys with hostile ones among them, cleared,
  // 128 again; one removed, one replaced, one added; one more is over.
  for (int i = 0; i < 128; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "k%03d", i);
    script.In(kBagsFull, RpcPacket(kMisc, StateSetInt(5, key, i)));
  }
  script.In(kBagsFull, RpcPacket(kMisc, StateSetInt(5, std::string(65, 'K'), 1)));
  script.In(kBagsFull, RpcPacket(kMisc, Cat(Cat(Cat({kStateSet}, U16(5)), Str8("type3")), Cat({3}, U32(1)))));
  script.In(kBagsFull, RpcPacket(kMisc, Cat(Cat(Cat({kStateSet}, U16(5)), Str8("long")), Cat({2}, Str8(std::string(129, 'v'))))));
  script.In(kBagsFull, RpcPacket(kMisc, StateSetInt(1024, "far", 1)));
  script.In(47, RpcPacket(kMisc, Cat({kStateClear}, U16(5))));
  for (int i = 0; i < 128; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "m%03d", i);
    script.In(48, RpcPacket(kMisc, StateSetInt(5, key, i)));
  }
  script.In(kBagsMarkerA, RpcPacket(kMisc, {252}));
  script.In(50, RpcPacket(kMisc, Cat(Cat({kStateRemove}, U16(5)), Str8("m000"))));
  script.In(50, RpcPacket(kMisc, Cat(Cat({kStateRemove}, U16(5)), Str8("none"))));
  script.In(50, RpcPacket(kMisc, StateSetInt(5, "n000", 1)));
  script.In(50, RpcPacket(kMisc, StateSetInt(5, "m001", 2)));
  script.In(kBagsMarkerB, RpcPacket(kMisc, {251}));
  script.In(kBagsOver, RpcPacket(kMisc, StateSetInt(5, "n001", 1)));
  script.In(kRouteBackSent, RpcPacket(kActorChannel, ActorDrivePath(kDriver, kCar, 1600, {{140, 200, 10}, {100, 200, 10}})));
  script.In(kDriverGone, RpcPacket(kActorChannel, Cat({kActorDespawn}, U16(kDriver))));
  script.In(72, RpcPacket(kActorChannel, ActorDrivePath(kDriver, kCar, 800, {{100, 200, 10}, {140, 200, 10}})));
  // A stroller sent 4 m along +x at walking speed; an order to nowhere among it.
  script.In(kStrollerSpawned, RpcPacket(kActorChannel, ActorSpawn(kStroller, 20, 20, 5, 0)));
  script.In(kStrollerSent, RpcPacket(kActorChannel, Cat(Cat({kActorMove}, U16(kStroller)), Floats({24, 20, 5, 1.0f}))));
  script.In(63, RpcPacket(kActorChannel, Cat(Cat({kActorMove}, U16(kStroller)), Floats({std::nanf(""), 20, 5, 1.0f}))));
  script.In(kStrollerGone, RpcPacket(kActorChannel, Cat({kActorDespawn}, U16(kStroller))));
  // Ten objects in range at once, then every slot removed.
  for (uint16_t i = 0; i < 10; ++i)
    script.In(kCrowdSent, RpcPacket(kMisc, ObjectSet(static_cast<uint16_t>(100 + i), kObjectModel, 10.0f + i, 5, 0, 0)));
  script.In(kCrowdRemoved, RpcPacket(kMisc, Cat({kObjectRemove}, U16(0xFFFF))));
  Session s = RunSession("world", QV_SAMP_R5, script, "hello_proof_key=" + kKey + "\r\n", kWorldFrames);
  std::printf("world session log in %s\n", s.dir.c_str());
  return s;
}

const Session& WorldSession() {
  static const Session s = RunWorldSession();
  return s;
}

#define WORLD_STEP(s)                                               \
  const Session& s = WorldSession();                                \
  const StoryOnFailure tell{s};                                     \
  ASSERT_EQ(s.outcome.exitCode, 0u) << "the session did not finish"

// The address the stand-in game gave a ped or vehicle SA:MP took into its pool.
unsigned Made(const Session& s, const std::string& what) {
  for (const std::string& l : s.out) {
    if (l.find(" " + what + " ") == std::string::npos || l.find(" pooled") == std::string::npos) continue;
    const size_t at = l.find('=', l.find(what));
    if (at != std::string::npos) return static_cast<unsigned>(std::strtoul(l.c_str() + at + 1, nullptr, 16));
  }
  return 0;
}

// The spawned driver is bound to the ped SA:MP holds for its id: the module
// hands that ped to the game's own routine to seat it in the route's car.
TEST_F(GameSession, World1TheActorsAreBoundToThePedsSampShows) {
  WORLD_STEP(s);
  const unsigned driverPed = Made(s, "actor-shown 3"), car = Made(s, "vehicle-added 12");
  ASSERT_NE(driverPed, 0u);
  ASSERT_NE(car, 0u);
  char seated[96];
  std::snprintf(seated, sizeof seated, "ped-seated ped=%08X vehicle=%08X seat=0 driver=1", driverPed, car);
  EXPECT_EQ(At(s, kRouteSent + 1, seated).size(), 1u) << "seated by the game's routine on the route's first frame";
  EXPECT_EQ(Count(s.out, "ped-seated "), 1);
  char vehicle[24];
  std::snprintf(vehicle, sizeof vehicle, "vehicle=%08X", car);
  EXPECT_NE(Record(s, kRouteSent + 1, "ped 3 ").find(vehicle), std::string::npos);
}

// The route: from the frame after the command the car stands on the curve
// at the command's elapsed time, every frame, 0.8 m a frame of 16 ms, facing
// along it, and ends exactly on the last point; the second route is cut
// where the actor was despawned, and the car stays there.
TEST_F(GameSession, World2TheCarDrivesTheRouteFrameByFrameAndStopsAtTheDespawn) {
  WORLD_STEP(s);
  const std::string car = "vehicle 12 ";
  EXPECT_TRUE(Near(PosAt(s, kRouteSent, car), {90, 190, 10})) << Text(PosAt(s, kRouteSent, car));
  for (int n = kRouteSent + 1; n < kRouteBackSent; ++n) {
    const float e = 16.0f * static_cast<float>(n - kRouteSent - 1);
    const Vec3 want{kRouteStart.x + 40.0f * std::min(1.0f, e / kRouteMs), 200, 10};
    const std::string line = Record(s, n, car);
    Vec3 pos, fwd, up;
    ASSERT_TRUE(Field3(line, "pos", &pos) && Field3(line, "fwd", &fwd) && Field3(line, "up", &up)) << n;
    EXPECT_TRUE(Near(pos, want)) << "frame " << n << ": " << Text(pos) << " want " << Text(want);
    EXPECT_TRUE(Near(fwd, {1, 0, 0}, 1e-5f) && Near(up, {0, 0, 1}, 1e-5f)) << n << ": " << line;
    // Held by the route (status 1 over the entity type), handed back at its end.
    EXPECT_EQ(HexField(line, "status"), e < kRouteMs ? 0x0Au : 0x02u) << n;
  }
  EXPECT_EQ(Count(s.log, "ActorManager: DrivePath actor=3 veh=12 finished (40 m over 0.8 s)"), 1);
  Vec3 last;
  for (int n = kRouteBackSent + 1; n <= kDriverGone; ++n) {
    const float e = 16.0f * static_cast<float>(n - kRouteBackSent - 1);
    const Vec3 want{kRouteEnd.x - 40.0f * e / kRouteBackMs, 200, 10};
    last = PosAt(s, n, car);
    EXPECT_TRUE(Near(last, want)) << "frame " << n << ": " << Text(last) << " want " << Text(want);
  }
  for (int n = kDriverGone + 1; n < kWorldFrames; ++n) {
    const std::string line = Record(s, n, car);
    Vec3 pos;
    ASSERT_TRUE(Field3(line, "pos", &pos)) << n;
    EXPECT_TRUE(Near(pos, last, 0)) << "frame " << n << ": moved after the despawn to " << Text(pos);
    EXPECT_EQ(HexField(line, "status"), 0x02u) << n;
  }
  EXPECT_EQ(Count(s.log, "ActorManager: OnQvActorDrivePath dropped for actor=3 - actor not streamed in on this client"), 1);
}

// What the server hears of the driven car: each position report carries the
// car's place, heading, speed and rows as the game holds them at that frame,
// at rest only at the end of the route; none after the despawn.
TEST_F(GameSession, World3TheDriversReportsCarryTheCarAsTheGameHoldsIt) {
  WORLD_STEP(s);
  const std::string head = "sent rpc id=204 bits=448 " + Hex(Cat({kActorPositionReport}, U16(kDriver))) + " ";
  std::vector<float> xs;
  std::vector<int> rests;
  for (int n = 0; n < kWorldFrames; ++n) {
    for (const std::string& sent : At(s, n, head)) {
      std::vector<uint8_t> b;
      for (size_t i = 0; i + 1 < sent.size(); i += 3) b.push_back(static_cast<uint8_t>(std::strtoul(sent.substr(i, 2).c_str(), nullptr, 16)));
      ASSERT_EQ(b.size(), 53u) << sent;  // after the command byte and the actor
      auto f = [&](int i) {
        uint32_t v = 0;
        std::memcpy(&v, b.data() + 4 * i, 4);
        return FloatOf(v);
      };
      const Vec3 pos{f(0), f(1), f(2)}, speed{f(4), f(5), f(6)};
      const uint8_t atRest = b[28];
      auto g = [&](int i) {
        uint32_t v = 0;
        std::memcpy(&v, b.data() + 29 + 4 * i, 4);
        return FloatOf(v);
      };
      const Vec3 fwd{g(0), g(1), g(2)}, up{g(3), g(4), g(5)};
      EXPECT_LE(n, kDriverGone) << "a report after the despawn";
      const std::string line = Record(s, n, "vehicle 12 ");
      Vec3 gp, gf, gu, gs;
      ASSERT_TRUE(Field3(line, "pos", &gp) && Field3(line, "fwd", &gf) && Field3(line, "up", &gu) &&
                  Field3(line, "speed", &gs))
          << n;
      EXPECT_TRUE(Near(pos, gp, 0) && Near(fwd, gf, 0) && Near(up, gu, 0)) << "frame " << n << ": " << sent << "\n" << line;
      EXPECT_NEAR(f(3), std::atan2(gf.y, gf.x), 1e-6) << n;
      EXPECT_TRUE(Near(speed, atRest ? Vec3{} : gs, 0)) << "frame " << n << ": " << Text(speed) << " game " << Text(gs);
      xs.push_back(pos.x);
      rests.push_back(atRest);
    }
  }
  // The route's start, its report half a second in, its end at rest; the
  // route back's start.
  ASSERT_EQ(xs.size(), 4u);
  EXPECT_NEAR(xs[0], 100.0f, 1e-3);
  EXPECT_NEAR(xs[1], 100.0f + 40.0f * 512 / 800, 1e-3);
  EXPECT_NEAR(xs[2], 140.0f, 1e-3);
  EXPECT_NEAR(xs[3], 140.0f, 1e-3);
  EXPECT_EQ(rests, (std::vector<int>{0, 0, 1, 0}));
}

// The walker: teleported, then (its position handed to another client) placed
// exactly at the relayed at-rest point and turned to its heading, then kept
// within 1.5 m of the point the moving sync extrapolates to, frame by frame;
// once despawned it is left where it was, though the sync would still have
// moved it.
TEST_F(GameSession, World4TheWalkerFollowsTheServerUntilDespawned) {
  WORLD_STEP(s);
  const std::string ped = "ped 7 ";
  EXPECT_TRUE(Near(PosAt(s, 5, ped), {50, 60, 5}, 0));
  EXPECT_TRUE(Near(PosAt(s, kTeleported, ped), {55, 66, 6}, 0)) << Text(PosAt(s, kTeleported, ped));
  EXPECT_TRUE(Near(PosAt(s, 11, ped), {55, 66, 6}, 0)) << "moved by a hostile teleport: " << Text(PosAt(s, 11, ped));
  EXPECT_TRUE(Near(PosAt(s, kAtRestSync + 1, ped), {58, 70, 6}, 0)) << Text(PosAt(s, kAtRestSync + 1, ped));
  Vec3 facing;
  ASSERT_TRUE(Field3(Record(s, kAtRestSync + 1, ped), "fwd", &facing));
  EXPECT_TRUE(Near(facing, {std::cos(1.0f), std::sin(1.0f), 0}, 1e-5f)) << "turned to the relayed heading: " << Text(facing);
  // The rule run here: target = sync + speed x age (at most 0.6 s); placed
  // there when more than 1.5 m away.
  Vec3 p = PosAt(s, kMovingSync, ped);
  auto step = [&](int n) {
    const float t = std::min(0.6f, 0.016f * static_cast<float>(n - kMovingSync - 1));
    const Vec3 target{kSyncX + kSyncSpeed * t, 70, 6};
    const float dx = p.x - target.x, dy = p.y - target.y, dz = p.z - target.z;
    if (dx * dx + dy * dy + dz * dz > 2.25f) p = target;
  };
  int placed = 0;
  for (int n = kMovingSync + 1; n <= kWalkerGone; ++n) {
    const Vec3 before = p;
    step(n);
    placed += before.x != p.x;
    EXPECT_TRUE(Near(PosAt(s, n, ped), p, 1e-4f)) << "frame " << n << ": " << Text(PosAt(s, n, ped)) << " want " << Text(p);
  }
  EXPECT_EQ(placed, 2) << "placed at the sync and once more as it ran ahead";
  const Vec3 left = PosAt(s, kWalkerGone, ped);
  for (int n = kWalkerGone + 1; n < kWorldFrames; ++n) {
    step(n);
    EXPECT_TRUE(Near(PosAt(s, n, ped), left, 0)) << "frame " << n << ": " << Text(PosAt(s, n, ped));
  }
  EXPECT_GT(p.x, left.x + 1.0f) << "the sync would have moved it on";
}

// The server's object: created by the game's routine when the player is
// within its distance, posed where the server put it, turned in place by a
// second set, removed and deleted once the player is far, made again when
// the player is back, and removed and deleted by the server's remove.
TEST_F(GameSession, World5AnObjectStreamsInAndOut) {
  WORLD_STEP(s);
  std::vector<std::pair<int, unsigned>> created;
  for (int n = 0; n < kCrowdSent; ++n)
    for (const std::string& c : At(s, n, "object-created "))
      created.push_back({n, static_cast<unsigned>(std::strtoul(c.c_str(), nullptr, 16))});
  ASSERT_EQ(created.size(), 2u) << "made twice: on the first tick in range and after the player came back";
  EXPECT_EQ(created[0].first, kObjectSent + 1);
  EXPECT_EQ(created[1].first, kPlayerBack + 1);
  char first[16], second[16];
  std::snprintf(first, sizeof first, "%08X", created[0].second);
  std::snprintf(second, sizeof second, "%08X", created[1].second);
  EXPECT_EQ(At(s, kObjectSent + 1, "model-requested "), std::vector<std::string>{"1598 flags=26"});
  auto object = [&](int n, const char* at) { return Record(s, n, std::string("object ") + at + " "); };
  auto pose = [&](const std::string& line, Vec3 pos, Vec3 fwd) {
    Vec3 p, f, place;
    return Field3(line, "pos", &p) && Field3(line, "fwd", &f) && Field3(line, "place", &place) && Near(p, pos, 0) &&
           Near(place, pos, 0) && Near(f, fwd, 1e-5f) && line.find("world=1") != std::string::npos &&
           line.find("model=1598 ") != std::string::npos;
  };
  EXPECT_TRUE(pose(object(kObjectSent + 1, first), {30, 0, 0}, {0, 1, 0})) << object(kObjectSent + 1, first);
  EXPECT_TRUE(pose(object(kObjectTurned, first), {40, 0, 0}, {-1, 0, 0})) << object(kObjectTurned, first);
  EXPECT_EQ(At(s, kPlayerAway + 1, "object-removed "), std::vector<std::string>{first});
  EXPECT_EQ(At(s, kPlayerAway + 1, "object-deleted "), std::vector<std::string>{std::string(first) + " free=1"});
  EXPECT_TRUE(pose(object(kPlayerBack + 1, second), {40, 0, 0}, {-1, 0, 0})) << object(kPlayerBack + 1, second);
  EXPECT_EQ(At(s, kObjectRemoved, "object-removed "), std::vector<std::string>{second});
  EXPECT_EQ(At(s, kObjectRemoved, "object-deleted "), std::vector<std::string>{std::string(second) + " free=1"});
  // No object lives in the game outside those frames.
  for (int n = 0; n < kCrowdSent; ++n) {
    const bool live = (n > kObjectSent && n <= kPlayerAway) || (n > kPlayerBack && n < kObjectRemoved);
    EXPECT_EQ(At(s, n, "object ").size(), live ? 1u : 0u) << n;
  }
  EXPECT_EQ(Count(s.log, "ObjectStreamer: slot 6 - model 30000 is not a model id, object dropped"), 1);
  EXPECT_EQ(Count(s.log, "ObjectStreamer: slot 7 - position or rotation out of the world, object dropped"), 1);
}

// Ten objects coming into range in one frame are made four a frame (4, 4,
// 2), each where the server put it; removing every slot takes each out of
// the world and deletes it at once, and no object is left.
TEST_F(GameSession, World10ACrowdOfObjectsComesInFourAFrameAndGoesAtOnce) {
  WORLD_STEP(s);
  std::vector<size_t> made;
  for (int n = kCrowdSent + 1; n <= kCrowdSent + 4; ++n) made.push_back(At(s, n, "object-created ").size());
  EXPECT_EQ(made, (std::vector<size_t>{4, 4, 2, 0}));
  const std::vector<std::string> live = At(s, kCrowdRemoved - 1, "object ");
  ASSERT_EQ(live.size(), 10u);
  std::vector<float> xs;
  for (const std::string& l : live) {
    Vec3 p;
    ASSERT_TRUE(Field3(l, "pos", &p)) << l;
    EXPECT_EQ(p.y, 5.0f) << l;
    EXPECT_NE(l.find(" world=1"), std::string::npos) << l;
    xs.push_back(p.x);
  }
  std::sort(xs.begin(), xs.end());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(xs[i], 10.0f + i);
  EXPECT_EQ(At(s, kCrowdRemoved, "object-removed ").size(), 10u);
  EXPECT_EQ(At(s, kCrowdRemoved, "object-deleted ").size(), 10u);
  for (int n = kCrowdRemoved; n < kWorldFrames; ++n) EXPECT_TRUE(At(s, n, "object ").empty()) << n;
  EXPECT_EQ(Count(s.out, " object-created "), Count(s.out, " object-deleted ")) << "every object made was deleted";
}

// The handling block of a 224-byte record's bytes in a world record.
std::vector<uint8_t> Block(const std::string& line) {
  std::vector<uint8_t> b;
  const size_t at = line.find("block=");
  if (at == std::string::npos) return b;
  for (size_t i = at + 6; i + 1 < line.size() && b.size() < 224; i += 2)
    b.push_back(static_cast<uint8_t>(std::strtoul(line.substr(i, 2).c_str(), nullptr, 16)));
  return b;
}
float BlockFloat(const std::vector<uint8_t>& b, uint32_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return FloatOf(v);
}

// The override gives the car a block of its own: the fields the server set,
// in the game's units as the game's conversion makes them, every other field
// as the stock block holds it; the car's own mass follows. A hostile NaN mass
// is stored as the lowest mass, a command that runs short and one for a
// vehicle id past the pool change nothing; the restore gives the stock block
// back, and the stock block is never written.
TEST_F(GameSession, World6AHandlingOverrideRewritesTheCarsBlock) {
  WORLD_STEP(s);
  const std::vector<uint8_t> stock = Block(Record(s, 5, "handling 12 "));
  ASSERT_EQ(stock.size(), 224u);
  EXPECT_EQ(HexField(Record(s, 5, "handling 12 "), "at"), kStockBlock);
  EXPECT_EQ(Count(s.out, "stock-handling-changed"), 0);
  const std::string applied = Record(s, kHandlingSet, "handling 12 ");
  const std::vector<uint8_t> block = Block(applied);
  ASSERT_EQ(block.size(), 224u) << "the car's block did not change at the override";
  const unsigned own = HexField(applied, "at");
  EXPECT_TRUE(own < kStockBlock || own >= 0xC2B9DC + 210 * 224) << std::hex << own;
  struct Want {
    uint32_t at;
    float value;
  };
  // Mass and traction as sent; top speed 250 (file) and 250 x 0.00555556
  // (game); acceleration 20 x 0.0004 over four driven wheels; the collision
  // damage the stock block's, its file value over the new mass.
  const float stockDamage = BlockFloat(stock, 0xC8);
  const Want wants[] = {{0x04, 2500.0f}, {0x28, 1.5f}, {0x84, 250.0f}, {0x88, 250.0f * 0.00555556f},
                        {0x7C, 20.0f * 0.0004f / 4.0f}, {0xC8, stockDamage * 1400.0f / 2500.0f}};
  for (const Want& w : wants)
    EXPECT_NEAR(BlockFloat(block, w.at), w.value, std::fabs(w.value) * 1e-5) << std::hex << w.at;
  EXPECT_EQ(block[0x74], '4');
  for (uint32_t at = 0; at < 224; at += 4) {
    bool set = false;
    for (const Want& w : wants) set = set || w.at == at;
    if (set || at == 0x74) continue;
    const float a = BlockFloat(stock, at), b = BlockFloat(block, at);
    if (std::memcmp(stock.data() + at, block.data() + at, 4) == 0) continue;
    EXPECT_NEAR(b, a, std::fabs(a) * 1e-5) << "field at 0x" << std::hex << at;
  }
  EXPECT_EQ(HexField(Record(s, kHandlingSet, "vehicle 12 "), "mass"), Raw(2500.0f));
  const std::vector<uint8_t> hostile = Block(Record(s, kHandlingHostile, "handling 12 "));
  ASSERT_EQ(hostile.size(), 224u);
  EXPECT_EQ(BlockFloat(hostile, 0x04), 1.0f) << "a NaN mass is the lowest mass";
  EXPECT_EQ(BlockFloat(hostile, 0x28), 1.5f) << "the short command changed the traction";
  EXPECT_EQ(hostile[0x76], block[0x76]) << "the short command changed the gears";
  EXPECT_EQ(HexField(Record(s, kHandlingHostile, "vehicle 12 "), "mass"), Raw(1.0f));
  EXPECT_EQ(HexField(Record(s, kHandlingRestored, "vehicle 12 "), "handling"), kStockBlock);
  EXPECT_EQ(HexField(Record(s, kHandlingRestored, "vehicle 12 "), "mass"), Raw(1400.0f));
  for (int n = kHandlingRestored; n < kWorldFrames; ++n)
    EXPECT_EQ(HexField(Record(s, n, "vehicle 12 "), "handling"), kStockBlock) << n;
}

// State bags have no answer to the server: the client only keeps the keys,
// 128 a player, and says once when a new key finds no room. Hostile keys (too
// long a key, an unknown type, too long a text, a player past the pool) take
// no room; a clear empties the bag; a remove makes room and a replace takes
// none: the one limit line comes after the second marker and never before.
TEST_F(GameSession, World7StateBagsKeepTheirLimitsAndSayItOnce) {
  WORLD_STEP(s);
  const std::string limit = "[WRN] StateBagManager: state key limit reached - new remote keys dropped";
  EXPECT_EQ(Count(s.log, limit), 1);
  const int markerA = Find(s.log, "unknown command 252 on channel #1");
  const int markerB = Find(s.log, "unknown command 251 on channel #1");
  const int over = Find(s.log, limit);
  ASSERT_NE(markerA, -1);
  ASSERT_NE(markerB, -1);
  EXPECT_LT(markerA, markerB);
  EXPECT_GT(over, markerB) << "the key limit was reached before the last key";
  // Nothing goes back to the server on the misc channel.
  EXPECT_EQ(Count(s.out, "sent rpc id=203 "), 0);
}

// The stroller: the move order reaches the game as its walking opcode for the
// ped's handle, the point and the walking move state; the game walks it
// there, and each report the server hears carries the ped as the game held it
// when the report was made (its place, heading and speed; no speed at rest):
// reports while it walks, then at rest; none once despawned.
TEST_F(GameSession, World9AWalkingActorIsReportedAsTheGameMovesIt) {
  WORLD_STEP(s);
  char order[96];
  std::snprintf(order, sizeof order, "05D3 3 %08X %08X %08X 4 -1", Raw(24.0f), Raw(20.0f), Raw(5.0f));
  EXPECT_EQ(At(s, kStrollerSent, "script "), std::vector<std::string>{order}) << "the ped's handle is its third place";
  EXPECT_EQ(Count(s.out, " script "), 1) << "the order to nowhere reached the game";
  EXPECT_TRUE(Near(PosAt(s, kStrollerGone, "ped 9 "), {24, 20, 5}, 0)) << "the game walked it there";
  const std::string head = "sent rpc id=204 bits=256 " + Hex(Cat({kActorPositionReport}, U16(kStroller))) + " ";
  std::vector<float> xs;
  std::vector<int> rests;
  for (int n = 0; n < kWorldFrames; ++n) {
    for (const std::string& sent : At(s, n, head)) {
      std::vector<uint8_t> b;
      for (size_t i = 0; i + 1 < sent.size(); i += 3)
        b.push_back(static_cast<uint8_t>(std::strtoul(sent.substr(i, 2).c_str(), nullptr, 16)));
      ASSERT_EQ(b.size(), 29u) << sent;
      auto f = [&](int i) {
        uint32_t v = 0;
        std::memcpy(&v, b.data() + 4 * i, 4);
        return FloatOf(v);
      };
      EXPECT_LE(n, kStrollerGone) << "a report after the despawn";
      // Made in the frame's step, before the game's part of the frame.
      const std::string line = Record(s, n - 1, "ped 9 ");
      Vec3 gp, gf, gs;
      ASSERT_TRUE(Field3(line, "pos", &gp) && Field3(line, "fwd", &gf) && Field3(line, "speed", &gs)) << n;
      const bool atRest = b[28] != 0;
      EXPECT_TRUE(Near({f(0), f(1), f(2)}, gp, 0)) << "frame " << n << ": " << sent << "\n" << line;
      EXPECT_NEAR(f(3), std::atan2(gf.y, gf.x), 1e-6) << n;
      EXPECT_TRUE(Near({f(4), f(5), f(6)}, atRest ? Vec3{} : gs, 0)) << "frame " << n << ": " << sent << "\n" << line;
      xs.push_back(f(0));
      rests.push_back(atRest ? 1 : 0);
    }
  }
  ASSERT_GE(xs.size(), 5u);
  int moving = 0;
  while (moving < static_cast<int>(rests.size()) && rests[moving] == 0) ++moving;
  EXPECT_GE(moving, 4) << "reports while it walked";
  for (int i = 1; i < moving; ++i) EXPECT_GT(xs[i], xs[i - 1]) << i;
  EXPECT_GE(static_cast<int>(rests.size()) - moving, 1) << "reported at rest once it stood";
  for (size_t i = moving; i < rests.size(); ++i) {
    EXPECT_EQ(rests[i], 1) << i;
    EXPECT_EQ(xs[i], 24.0f) << i;
  }
  EXPECT_EQ(Count(s.log, "ActorManager: OnQvActorMove dropped for actor=9 - non-finite or out-of-world value"), 1);
}

// Hostile actor commands are dropped, each with its line; the game ran every
// frame, and every hook is gone at exit.
TEST_F(GameSession, World8HostileWorldCommandsAreDroppedAndTheGameGoesOn) {
  WORLD_STEP(s);
  const char* const lines[] = {
      "ActorManager: OnQvActorSpawn dropped for actor=1001 - actor id out of range",
      "ActorManager: OnQvActorSpawn dropped for actor=4 - non-finite or out-of-world value",
      "ActorManager: DrivePath actor=3 - dropped waypoints with out-of-world coordinates",
      "ActorManager: OnQvActorDrivePath dropped for actor=3 - a route needs at least two waypoints",
      "ActorManager: OnQvActorPosSync dropped for actor=7 - actor not streamed in on this client",
      "ActorManager: OnQvActorTeleport dropped for actor=7 - actor not streamed in on this client",
  };
  for (const char* l : lines) EXPECT_EQ(Count(s.log, l), 1) << l;
  EXPECT_EQ(Count(s.log, "ActorManager: OnQvActorTeleport dropped for actor=7 - non-finite or out-of-world value"), 2);
  EXPECT_EQ(Count(s.log, "ActorManager: OnQvActorPosSync dropped for actor=7 - non-finite or out-of-world value"), 2);
  EXPECT_NE(Find(s.out, "idle=" + std::to_string(kWorldFrames) + " "), -1) << "the game ran every frame";
  ExpectEveryHookGoneAtExit(s);
}


}  // namespace
