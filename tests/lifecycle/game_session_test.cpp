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
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "patches/patch_catalogue_copy.h"
#include "support/child_process.h"

namespace {

using Outcome = qv::test::ChildOutcome;

std::string Folder(const char* tag, const std::string& ini) {
  char tmp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tmp);
  const std::string dir = std::string(tmp) + "qv-session-" + tag + "-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  const std::string data = dir + "\\qv-plugin";
  CreateDirectoryA(data.c_str(), nullptr);
  DeleteFileA((data + "\\qv-plugin.log").c_str());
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

TEST(GameSession, TheHelloProofFormulaMatchesTheWorkedExample) {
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

// What a failing case prints: the module's log and the session's records.
std::string Story(const Session& s) { return "--- log\n" + Join(s.log) + "--- host\n" + Join(s.out); }

// The records of frame `frame` that start with `what`.
std::vector<std::string> At(const Session& s, int frame, const std::string& what) {
  std::vector<std::string> found;
  const std::string prefix = "frame=" + std::to_string(frame) + " " + what;
  for (const std::string& l : s.out) {
    if (l.compare(0, prefix.size(), prefix) == 0) found.push_back(l.substr(prefix.size()));
  }
  return found;
}

// The clock the harness read at a frame ("tick" lines), or -1.
int64_t TickAt(const Session& s, int frame) {
  const std::vector<std::string> ticks = At(s, frame, "tick ");
  return ticks.size() == 1 ? std::strtoll(ticks[0].c_str(), nullptr, 10) : -1;
}

// Whether a toast shown after the clock read at frame `from` must still be
// up in a frame drawn before the read at frame `to`. A toast lives by the
// wall clock, and one emulated frame has taken longer than the longest toast
// a server may ask for: such a run says what it saw and leaves the picture
// of that toast unjudged.
bool ToastShouldStand(const Session& s, int from, int to, uint32_t lifeMs) {
  const int64_t a = TickAt(s, from), b = TickAt(s, to);
  EXPECT_TRUE(a >= 0 && b >= 0) << "no clock read at frames " << from << " and " << to;
  if (a < 0 || b < 0) return false;
  const uint32_t spent = static_cast<uint32_t>(b) - static_cast<uint32_t>(a);
  if (spent <= lifeMs) return true;
  std::printf("frames %d to %d took %lu ms, past a toast's %lu ms: its picture is not judged\n", from, to,
              static_cast<unsigned long>(spent), static_cast<unsigned long>(lifeMs));
  return false;
}

const std::string kKey = "qv-session-key";
// The longest toast a server may ask for, and the screenshot's own.
constexpr uint32_t kSessionToastMs = 20000;
constexpr uint32_t kScreenshotToastMs = 4000;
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

// Every hook gone at exit: samp.dll's code as it was, and in the game's range
// only what rightly stays changed; nothing written up as a crash.
void ExpectEveryHookGoneAtExit(const Session& s) {
  EXPECT_EQ(Count(s.out, "exit-compared regions="), 1) << Story(s);
  EXPECT_EQ(Count(s.out, "exit-unreadable "), 0) << Story(s);
  EXPECT_EQ(Count(s.out, "exit-diff samp "), 0) << Story(s);
  for (const std::string& line : s.out) {
    unsigned address = 0;
    unsigned long length = 0;
    if (std::sscanf(line.c_str(), "exit-diff game 0x%x %lu", &address, &length) != 2) continue;
    EXPECT_TRUE(StaysAtExit(address, length)) << line << "\n" << Story(s);
  }
  EXPECT_EQ(Count(s.log, "CRASH-PROBE"), 0) << Story(s);
  // The rows ran, not only the exit detour around them.
  EXPECT_EQ(Count(s.log, "] RE Vozadu shutting down"), 1) << Story(s);
  EXPECT_EQ(Count(s.log, "Plugin: orderly teardown done in"), 1) << Story(s);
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

// Join, challenge, acknowledgement, what the server then drives, hostile
// packets, refusal and reconnect, exit.
TEST(GameSession, AServerSessionThroughTheShippedModule) {
  Script script;
  script.Out(2, 128, U32(0));                               // SA:MP asks for a class: the hello goes first
  script.In(4, RpcPacket(kChallengeRpc, U32(kChallenge)));   // the server's challenge
  script.In(6, RpcPacket(kMisc, {250}));                     // a private RPC before the handshake
  script.In(6, RpcPacket(kSampClientMessage, kClientMessage));
  script.In(8, RpcPacket(kAck, Cat({1, 2}, U32(0))));        // accepted
  script.In(10, RpcPacket(kMisc, {251}));                    // now dispatched
  script.In(10, RpcPacket(kSampClientMessage, kClientMessage));
  script.Line(12, "command /qvdlgpos");                      // the module's command
  script.Line(12, "command /pm 1 hi");                       // SA:MP's
  // 3. What the server drives, with a frame of the game alone before it.
  script.Line(13, "shot session-before");
  script.In(14, RpcPacket(kMisc, HudSet(1, 0, 0.05f, 0.05f, 0, 0, kGreen, 0, "QVQVQVQVQV")));
  script.In(14, RpcPacket(kMisc, HudSet(2, 1, 0.05f, 0.60f, 0.30f, 0.05f, kRed, 1.0f, "")));
  // A toast lives by the wall clock: the longest a server may ask for, sent
  // the frame before the shot. An emulated frame under load has taken 24 s,
  // so the clock is read around it (see ToastShouldStand).
  script.Line(15, "tick");
  script.In(15, RpcPacket(kMisc, Cat(Cat({kNotify, 0}, U32(kSessionToastMs)), Cat(Str8("Server"), Str8("A toast from the server")))));
  script.Line(16, "shot session-elements");
  script.Line(17, "tick");
  script.In(17, RpcPacket(kMisc, {kPostFxPush, 1, 255, 64, 64, 128, 0}));
  script.Line(19, "shot session-graded");
  script.Line(20, "tick");
  script.In(20, RpcPacket(kMisc, {kCapture, 0}));
  script.In(21, RpcPacket(kMisc, Cat({kUiOpen, 0, 0}, Str8("https://qv-plugin.example/ui"))));
  // The grade switched from the red tint to a vignette alone; SA:MP's dialog
  // put in the bottom-right corner, 10 and 20 pixels in.
  script.Line(21, "dialog");
  script.In(22, RpcPacket(kMisc, {kPostFxPush, 1, 255, 255, 255, 128, 255}));
  script.In(22, RpcPacket(kMisc, {kDialogPosition, 0, 8, 0xF6, 0xFF, 0xEC, 0xFF}));
  script.Line(24, "shot session-switched");
  script.Line(24, "dialog");
  // 4. Hostile packets: each dropped with its line, nothing else changes.
  script.In(23, RpcPacket(kMisc, {kHudSet, 3, 0}, 4000));      // declares more bits than it holds
  script.In(23, RpcPacket(kMisc, HudSet(3, 0, std::nanf(""), 0.5f, 0, 0, kGreen, 0, "nan")));
  script.In(23, RpcPacket(kMisc, HudSet(4, 0, 0.5f, 0.5f, 0, 0, kGreen, 0, std::string(200, 'X'))));
  script.In(23, RpcPacket(kMisc, HudSet(300, 0, 0.5f, 0.5f, 0, 0, kGreen, 0, "id")));
  script.In(23, RpcPacket(kMisc, {kPostFxPush, 1, 0}));
  script.In(23, RpcPacket(kMisc, {253}));
  script.In(23, RpcPacket(230, {1, 2, 3}));
  script.Line(25, "shot session-after-hostile");
  script.Line(26, "tick");
  script.In(26, RpcPacket(kAck, Cat({0, 2}, U32(0))));       // refused
  script.In(28, RpcPacket(kMisc, {252}));
  script.Line(30, "connect");
  script.Out(31, 128, U32(0));
  char tmp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tmp);
  const std::string captures = std::string(tmp) + "qv-session-captures-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(captures.c_str(), nullptr);
  const std::string ini =
      "hello_proof_key=" + kKey + "\r\ncapture_dir=" + captures + "\r\ncapture_format=png\r\n";
  const Session s = RunSession("r5", QV_SAMP_R5, script, ini, 36);
  ASSERT_EQ(s.outcome.exitCode, 0u) << Story(s);
  std::printf("session log and shots in %s\n", s.dir.c_str());

  // Start-up hooked the client's slots and the incoming-RPC routine.
  EXPECT_EQ(Count(s.out, "samp-hooks handle_rpc=E9 command=E9 client-slots=8"), 1) << Story(s);

  // 1. The hello with the proof for challenge 0 ahead of SA:MP's request,
  // then once more with the challenge's proof.
  const std::vector<std::string> join = At(s, 2, "sent rpc ");
  ASSERT_EQ(join.size(), 2u) << Story(s);
  EXPECT_EQ(join[0], "id=200 bits=120 " + Hex(ExpectedHello(kKey, kCapabilities, 0))) << Story(s);
  EXPECT_EQ(join[1], "id=128 bits=32 00 00 00 00") << Story(s);
  const std::vector<std::string> resend = At(s, 4, "sent rpc ");
  ASSERT_EQ(resend.size(), 1u) << Story(s);
  EXPECT_EQ(resend[0], "id=200 bits=120 " + Hex(ExpectedHello(kKey, kCapabilities, kChallenge))) << Story(s);

  // SA:MP's own RPC reaches SA:MP byte for byte; the private ones never do.
  const std::string message = Hex(RpcPacket(kSampClientMessage, kClientMessage));
  for (int frame : {6, 10}) EXPECT_EQ(At(s, frame, "samp-in "), std::vector<std::string>{message}) << Story(s);
  for (int frame : {4, 8, 14, 17, 20, 21, 22, 26, 28})
    EXPECT_TRUE(At(s, frame, "samp-in").empty()) << frame << "\n" << Story(s);
  // Of the hostile ones only the id no one handles goes on, as SA:MP would
  // get it without the module; the truncated one is dropped.
  EXPECT_EQ(At(s, 23, "samp-in "), std::vector<std::string>{Hex(RpcPacket(230, {1, 2, 3}))}) << Story(s);

  // 2. Before the acknowledgement a private RPC is not dispatched; after it, it is.
  EXPECT_EQ(Count(s.log, "unknown command 250 on channel #1"), 0) << Story(s);
  EXPECT_EQ(Count(s.log, "HelloHandler: server ACK accepted=1 proto=2 flags=0x00000000"), 1) << Story(s);
  EXPECT_EQ(Count(s.log, "[WRN] RpcManager: unknown command 251 on channel #1 - dropped"), 1) << Story(s);

  // The module's chat command is its own; SA:MP's goes on to SA:MP.
  EXPECT_EQ(At(s, 12, "samp-command "), std::vector<std::string>{"/pm 1 hi"}) << Story(s);

  // 3. The pictures, region by region against the frame of the game alone.
  Picture before, elements, graded, switched, after;
  for (auto [name, picture] : {std::pair<const char*, Picture*>{"session-before", &before},
                               {"session-elements", &elements},
                               {"session-graded", &graded},
                               {"session-switched", &switched},
                               {"session-after-hostile", &after}}) {
    const std::string path = s.dir + "\\" + name + ".bmp";
    ASSERT_TRUE(ReadBmp(path, picture)) << path << "\n" << Story(s);
  }
  const int W = before.width, H = before.height;
  const Box toast{W / 2, 0, W, H / 3};
  auto green = [](uint32_t c) { return G(c) > 150 && R(c) < 110 && B(c) < 110; };
  const uint32_t game = before.At(W / 2, H / 2);
  auto notGame = [game](uint32_t c) { return c != game; };
  // The HUD elements' pixels are judged in their own case below.
  EXPECT_EQ(CountIn(before, toast, notGame), 0) << Story(s);
  if (ToastShouldStand(s, 15, 17, kSessionToastMs))
    EXPECT_GT(CountIn(elements, toast, notGame), 500) << "the toast in the top-right\n" << Story(s);
  // The grade multiplies green and blue down and leaves red.
  double m0[3], m1[3];
  Mean(elements, m0);
  Mean(graded, m1);
  EXPECT_LT(m1[1], m0[1] - 10) << Story(s);
  EXPECT_LT(m1[2], m0[2] - 5) << Story(s);
  EXPECT_GT(m1[0], m0[0] - 10) << Story(s);
  EXPECT_EQ(Count(s.log, "PostFX: server push - enabled=1 tint=255,64,64 brightness=128 vignette=0"), 1) << Story(s);
  // Switched to the vignette: the tint is gone from the middle of the frame,
  // and the corners go dark while the middle keeps the game's colour.
  const Box middle{W * 45 / 100, H * 45 / 100, W * 55 / 100, H * 55 / 100};
  const Box corner{0, H * 85 / 100, W * 15 / 100, H};
  auto brightness = [](const Picture& p, Box b) {
    double sum = 0;
    int n = 0;
    for (int y = b.y0; y < b.y1 && y < p.height; ++y)
      for (int x = b.x0; x < b.x1 && x < p.width; ++x, ++n) sum += R(p.At(x, y)) + G(p.At(x, y)) + B(p.At(x, y));
    return n != 0 ? sum / n : 0.0;
  };
  EXPECT_EQ(Count(s.log, "PostFX: server push - enabled=1 tint=255,255,255 brightness=128 vignette=255"), 1)
      << Story(s);
  EXPECT_NEAR(brightness(switched, middle), brightness(elements, middle), 12)
      << "the middle as without a grade; graded " << brightness(graded, middle) << "\n" << Story(s);
  EXPECT_LT(brightness(switched, corner), brightness(elements, corner) - 40)
      << "the vignette darkens the corner\n" << Story(s);
  // SA:MP's dialog (300 x 200) moved from where SA:MP showed it into the
  // bottom-right corner of the game window's client area, 10 and 20 pixels in.
  const std::vector<std::string> shown = At(s, 21, "samp-dialog ");
  int clientW = 0, clientH = 0;
  const bool whereShown = shown.size() == 1 &&
                          std::sscanf(shown[0].c_str(), "corner=5,7 dxut=5,7 client=%dx%d", &clientW, &clientH) == 2;
  EXPECT_TRUE(whereShown) << "the dialog where SA:MP showed it\n" << Story(s);
  const std::string placed = std::to_string(clientW - 300 - 10) + "," + std::to_string(clientH - 200 - 20);
  if (whereShown) {
    EXPECT_EQ(At(s, 24, "samp-dialog "),
              std::vector<std::string>{"corner=" + placed + " dxut=" + placed + " client=" + std::to_string(clientW) +
                                       "x" + std::to_string(clientH)})
        << Story(s);
  }
  // The capture command wrote a picture into the capture folder.
  WIN32_FIND_DATAA found{};
  HANDLE find = FindFirstFileA((captures + "\\*.png").c_str(), &found);
  EXPECT_NE(find, INVALID_HANDLE_VALUE) << "no capture in " << captures << "\n" << Story(s);
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  // The layer cannot open without a browser runtime: it says so, once.
  EXPECT_EQ(Count(s.log, "NuiManager: layer 0 opened"), 0) << Story(s);

  // 4. The hostile packets: their lines, and the frame as it was.
  EXPECT_EQ(Count(s.log, "[WRN] HudManager: HudSet dropped - a position, size or value is not a finite number"), 1)
      << Story(s);
  EXPECT_EQ(Count(s.log, "[WRN] PostFX: server push shorter than six bytes - ignored"), 1) << Story(s);
  EXPECT_EQ(Count(s.log, "[WRN] RpcManager: unknown command 253 on channel #1 - dropped"), 1) << Story(s);
  // The server's toast, or the screenshot's from frame 20.
  if (ToastShouldStand(s, 15, 26, kSessionToastMs) || ToastShouldStand(s, 20, 26, kScreenshotToastMs))
    EXPECT_GT(CountIn(after, toast, notGame), 500) << "the toast is still up\n" << Story(s);
  EXPECT_EQ(CountIn(after, {W * 45 / 100, H * 45 / 100, W * 55 / 100, H * 55 / 100}, green), 0)
      << "no element of the hostile ones drawn\n" << Story(s);
  EXPECT_NE(Find(s.out, "idle=36 "), -1) << "the game ran every frame\n" << Story(s);

  // 5. Refused: closed again; the reconnect sends no hello.
  EXPECT_EQ(Count(s.log, "HelloHandler: server ACK accepted=0 proto=2"), 1) << Story(s);
  EXPECT_EQ(Count(s.log, "unknown command 252"), 0) << Story(s);
  EXPECT_EQ(At(s, 30, "samp-connect "), std::vector<std::string>{"127.0.0.1:7777"}) << Story(s);
  EXPECT_EQ(At(s, 31, "sent rpc "), std::vector<std::string>{"id=128 bits=32 00 00 00 00"}) << Story(s);
  EXPECT_EQ(Count(s.out, "sent rpc id=200 "), 2) << Story(s);

  // 6. Every hook gone at exit.
  ExpectEveryHookGoneAtExit(s);
}

// The server's HUD text, bar, dial and wordmark on the frame, region by
// region against the frame before them. Before the overlay set every draw state it depends on,
// some emulated runs drew nothing of them while the toast was there; on a
// failure the message says what the boxes held (missing, or drawn dark).
TEST(GameSession, TheServersHudElementsAreDrawn) {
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
  ASSERT_EQ(s.outcome.exitCode, 0u) << Story(s);
  Picture before, elements;
  ASSERT_TRUE(ReadBmp(s.dir + "\\hud-before.bmp", &before)) << Story(s);
  ASSERT_TRUE(ReadBmp(s.dir + "\\hud-elements.bmp", &elements)) << Story(s);
  const int W = before.width, H = before.height;
  const Box text{W * 5 / 100, H * 5 / 100, W * 5 / 100 + 160, H * 5 / 100 + 40};
  const Box bar{W * 5 / 100, H * 60 / 100, W * 35 / 100, H * 65 / 100 + 2};
  auto green = [](uint32_t c) { return G(c) > 150 && R(c) < 110 && B(c) < 110; };
  auto red = [](uint32_t c) { return R(c) > 180 && G(c) < 90 && B(c) < 90; };
  EXPECT_EQ(CountIn(before, text, green), 0) << Story(s);
  EXPECT_GT(CountIn(elements, text, green), 20)
      << "the HUD text's glyphs in its colour; text box: " << BoxSummary(elements, text) << "\n" << Story(s);
  EXPECT_EQ(CountIn(before, bar, red), 0) << Story(s);
  EXPECT_GT(CountIn(elements, bar, red), 200)
      << "the full bar; bar box: " << BoxSummary(elements, bar) << "\n" << Story(s);
  // The dial: its dark face, and the value arc in its colour over most of the
  // scale (240 degrees at the radius, 6 pixels thick).
  const int r = W / 10, cx = W * 60 / 100 + r + 10, cy = H * 55 / 100 + r + 10;
  const Box dial{cx - r - 12, cy - r - 12, cx + r + 12, cy + r + 12};
  auto blue = [](uint32_t c) { return B(c) > 180 && R(c) < 90 && G(c) < 90; };
  auto dark = [](uint32_t c) { return R(c) + G(c) + B(c) < 90; };
  const int arc = static_cast<int>(2 * 3.14159 * r * 240 / 360 * 6);
  EXPECT_EQ(CountIn(before, dial, blue), 0) << Story(s);
  EXPECT_EQ(CountIn(before, dial, dark), 0) << Story(s);
  EXPECT_GT(CountIn(elements, dial, blue), arc / 2)
      << "the dial's value arc; dial box: " << BoxSummary(elements, dial) << "\n" << Story(s);
  EXPECT_GT(CountIn(elements, dial, dark), r * r)
      << "the dial's face; dial box: " << BoxSummary(elements, dial) << "\n" << Story(s);
  // The wordmark: its box covered by the image tinted green, dark ground and
  // the letters in green.
  const int markW = W * 30 / 100, markH = markW * 17 / 174;
  const Box mark{W * 55 / 100 + 2, H * 5 / 100 + 2, W * 55 / 100 + markW - 2, H * 5 / 100 + markH - 2};
  auto tinted = [](uint32_t c) { return R(c) < 40 && B(c) < 20; };
  auto letter = [](uint32_t c) { return G(c) > 80 && R(c) < 40 && B(c) < 20; };
  const int area = (mark.x1 - mark.x0) * (mark.y1 - mark.y0);
  EXPECT_EQ(CountIn(before, mark, tinted), 0) << Story(s);
  EXPECT_GT(CountIn(elements, mark, tinted), area * 9 / 10)
      << "the wordmark over its box; box: " << BoxSummary(elements, mark) << "\n" << Story(s);
  EXPECT_GT(CountIn(elements, mark, letter), area / 20)
      << "the wordmark's letters; box: " << BoxSummary(elements, mark) << "\n" << Story(s);
  EXPECT_LT(CountIn(elements, mark, letter), area * 9 / 10)
      << "letters, not a filled box; box: " << BoxSummary(elements, mark) << "\n" << Story(s);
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
TEST(GameSession, TheServersSoundsPlayFromTheCache) {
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
  ASSERT_EQ(s.outcome.exitCode, 0u) << Story(s);
  EXPECT_EQ(Count(s.out, "wave-watch import"), 1) << Story(s);
  EXPECT_EQ(Count(s.log, "HitSound: server registered 1 hit sound(s)"), 1) << Story(s);
  EXPECT_EQ(At(s, 7, "await "), std::vector<std::string>{"held log HitSound: loaded slot 1 from"})
      << "the hit sound decoded from the cached file\n" << Story(s);
  // The hit dealt plays the sound once, at once, on the game thread; the
  // damage taken plays nothing.
  EXPECT_EQ(At(s, 7, "wave-writes "), std::vector<std::string>{"game=1 worker=0"}) << Story(s);
  EXPECT_TRUE(At(s, 9, "wave-writes ").empty()) << Story(s);
  int game = 0, worker = 0, workerBefore = 0;
  for (const std::string& line : s.out) {
    int frame = 0, g = 0, w = 0;
    if (std::sscanf(line.c_str(), "frame=%d wave-writes game=%d worker=%d", &frame, &g, &w) != 3) continue;
    game += g;
    worker += w;
    if (frame < 10) workerBefore += w;
  }
  EXPECT_EQ(game, 1) << Story(s);
  // The station: tuned, its file opened and decoded, and its sound written
  // to the device from the radio's own thread.
  EXPECT_EQ(Count(s.log, "RadioManager: tune command received"), 1) << Story(s);
  EXPECT_EQ(Count(s.log, "RadioManager: playing 'Session FM' ("), 1) << Story(s);
  EXPECT_EQ(Count(s.log, "looping, synced"), 1) << Story(s);
  EXPECT_EQ(At(s, 12, "await "),
            (std::vector<std::string>{"held log RadioManager: playing 'Session FM'", "held wave-worker"}))
      << Story(s);
  EXPECT_EQ(workerBefore, 0) << Story(s);
  EXPECT_GT(worker, 0) << Story(s);
  EXPECT_EQ(Count(s.log, "RadioManager: stop command received"), 1) << Story(s);
  EXPECT_NE(Find(s.out, "exit-compared regions="), -1) << Story(s);
  EXPECT_EQ(Count(s.log, "CRASH-PROBE"), 0) << Story(s);
}

// A samp.dll whose header carries no build on record: one warning, nothing
// hooked, no chat command of the module's, the game goes on, and at exit every
// hook the rest of the module made is gone.
TEST(GameSession, ABuildNotOnRecordIsLeftAlone) {
  Script script;
  script.Out(2, 128, U32(0));
  script.In(4, RpcPacket(kChallengeRpc, U32(kChallenge)));
  script.In(6, RpcPacket(kSampClientMessage, kClientMessage));
  script.Line(8, "command /qvdlgpos");
  const Session s = RunSession("r3-1", QV_SAMP_R3_1, script, "hello_proof_key=" + kKey + "\r\n", 12);
  ASSERT_EQ(s.outcome.exitCode, 0u) << Story(s);
  EXPECT_EQ(Count(s.log, "[WRN] RakNet hooks: SA:MP build not recognised, nothing is hooked; the private protocol "
                         "cannot start"),
            1)
      << Story(s);
  EXPECT_EQ(Count(s.out, "samp-hooks handle_rpc=8B command=8B client-slots=0"), 1) << Story(s);
  // SA:MP's traffic passes untouched: the request goes out alone, the packets
  // and the command reach SA:MP as they came.
  EXPECT_EQ(At(s, 2, "sent rpc "), std::vector<std::string>{"id=128 bits=32 00 00 00 00"}) << Story(s);
  EXPECT_EQ(Count(s.out, "sent rpc id=200 "), 0) << Story(s);
  EXPECT_EQ(At(s, 4, "samp-in "), std::vector<std::string>{Hex(RpcPacket(kChallengeRpc, U32(kChallenge)))}) << Story(s);
  EXPECT_EQ(At(s, 6, "samp-in "), std::vector<std::string>{Hex(RpcPacket(kSampClientMessage, kClientMessage))})
      << Story(s);
  EXPECT_EQ(At(s, 8, "samp-command "), std::vector<std::string>{"/qvdlgpos"}) << Story(s);
  EXPECT_NE(Find(s.out, "idle=12 "), -1) << "the game ran every frame\n" << Story(s);
  ExpectEveryHookGoneAtExit(s);
}

}  // namespace
